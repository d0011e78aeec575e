#include "tavrinel/ui/main/CCollectDataDlg.h"

#include <QPushButton>
#include <QThreadPool>

#include "tavrinel/intake/manager/PathQueue.h"
#include "tavrinel/platform/LanguageResources.h"
#include "tavrinel/store/DBManager.h"
#include "tavrinel/ui/main/CHomePageDialog.h"
#include "tavrinel/ui/main/CUploadDicomInfoDlg.h"
#include "tavrinel/ui/shell/HomePageLayout.h"

namespace tavrinel {
namespace {

constexpr int kAddFilesTitleId = 151;
constexpr int kAddFolderTitleId = 152;
constexpr int kRefreshTextId = 192;

}  // namespace

CCollectDataDlg::CCollectDataDlg(Services services, QWidget* parent)
    : QWidget(parent),
      m_services(std::move(services)),
      m_deferrer(this),
      m_background(m_services.loop, this),
      m_list({m_services.studies, m_services.queues.intakeMap, m_services.database,
              m_services.resources, m_services.box, m_services.queues.uiBusy, m_deferrer,
              m_busy}),
      m_scheduler({m_services.clock, m_list, m_busy,
                   [database = &m_services.database] { return database->isPruning(); },
                   m_deferrer, m_background,
                   [database = &m_services.database](int days) {
                       return database->cleanTransferredFiles(days);
                   }}),
      m_handPicked(std::make_shared<HandPickedFiles>(m_services.queues.handPicked)) {
    setObjectName("504");
    setAutoFillBackground(true);
    QPalette look = palette();
    look.setColor(QPalette::Window, Qt::white);
    setPalette(look);
    setStyleSheet(
        "QPushButton#1020, QPushButton#1021, QPushButton#1022 { border: none; background: "
        "transparent; }"
        "QPushButton#1023 { background: white; color: rgb(69,69,69); font-size: 15px;"
        "  border: 1px solid rgb(63,99,99); }"
        "QPushButton#1023:hover { background: rgb(63,99,99); color: white; }");

    m_addFiles = MakeButton("1020", 212, 209);
    m_addFolder = MakeButton("1021", 213, 210);
    m_delete = MakeButton("1022", 214, 211);
    m_refresh = new QPushButton(
        QString::fromStdString(m_services.resources.LoadString(kRefreshTextId)), this);
    m_refresh->setObjectName("1023");
    m_listWindow = new CUploadDicomInfoDlg(m_list, m_services.resources, this);

    connect(m_addFiles, &QPushButton::clicked, this, [this] { AddFiles(); });
    connect(m_addFolder, &QPushButton::clicked, this, [this] { AddFolder(); });
    connect(m_delete, &QPushButton::clicked, this,
            [this] { m_list.DeleteSelected(m_listWindow->SelectedStudyNumbers()); });
    connect(m_refresh, &QPushButton::clicked, this,
            [this] { m_scheduler.RequestRefresh(false, true); });
}

CCollectDataDlg::~CCollectDataDlg() {
    // The rows go with this page; the table must not hear of them any more.
    m_list.Rows().SetListener(nullptr);
}

QPushButton* CCollectDataDlg::MakeButton(const char* id, int iconHover, int iconNormal) {
    auto* button = new QPushButton(this);
    button->setObjectName(id);
    QIcon icon = ResourceIcon(m_services.resources, m_services.programDirectory, iconNormal);
    const QIcon hover = ResourceIcon(m_services.resources, m_services.programDirectory, iconHover);
    for (const QSize& size : hover.availableSizes()) {
        icon.addPixmap(hover.pixmap(size), QIcon::Active);
    }
    button->setIcon(icon);
    button->setIconSize(QSize(120, 32));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void CCollectDataDlg::AddFiles() {
    const std::vector<std::string> paths =
        m_services.pickFiles(m_services.resources.LoadString(kAddFilesTitleId));
    if (paths.empty()) return;
    CheckInBackground([paths](HandPickedFiles& picked) { return picked.QueueFiles(paths); });
}

void CCollectDataDlg::AddFolder() {
    const std::string folder =
        m_services.pickFolder(m_services.resources.LoadString(kAddFolderTitleId));
    if (folder.empty()) return;
    CheckInBackground([folder](HandPickedFiles& picked) { return picked.QueueFolder(folder); });
}

void CCollectDataDlg::CheckInBackground(std::function<PickOutcome(HandPickedFiles&)> pick) {
    m_checking = true;
    QPointer<CCollectDataDlg> page(this);
    // The checker holds the queue object; the queue itself outlives every window.
    std::shared_ptr<HandPickedFiles> picked = m_handPicked;
    QThreadPool::globalInstance()->start([page, picked, pick = std::move(pick)] {
        const PickOutcome outcome = pick(*picked);
        PostToUi([page, outcome] {
            if (!page) return;
            page->m_checking = false;
            const std::string notice =
                HandPickedFiles::NoticeText(outcome, page->m_services.languageCode());
            if (!notice.empty()) page->m_services.showNotice(notice);
        });
    });
}

void CCollectDataDlg::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const QRect client = rect();
    const CollectPageLayout layout = CollectPageLayout::Compute(
        client.left(), client.top(), client.right() + 1, client.bottom() + 1);
    auto place = [](QWidget* widget, const LayoutRect& r) {
        widget->setGeometry(r.x, r.y, r.width, r.height);
    };
    place(m_addFiles, layout.addFiles);
    place(m_addFolder, layout.addFolder);
    place(m_delete, layout.deleteDone);
    place(m_refresh, layout.refresh);
    place(m_listWindow, layout.list);
}

}  // namespace tavrinel
