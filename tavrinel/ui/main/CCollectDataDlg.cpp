/*
 * Builds the data collection page and connects its buttons to the logic behind them. Delete goes
 * to the list controller with the numbers selected in the list window, and refresh goes through
 * the scheduler, which may drop it. Files and folders picked by hand are turned into native paths,
 * queued away from the window's thread and answered with a notice if there is something to say.
 * Controller and scheduler share one busy record, one deferrer and one background runner, so a
 * delete or retention pass started through one is seen by the other.
 */
#include "tavrinel/ui/main/CCollectDataDlg.h"

#include "halvane/StrUtility.h"
#include "shared/kit/ButtonStyles.h"
#include "shared/kit/CButtonST.h"
#include "shared/kit/KitFonts.h"
#include "shared/kit/ThreadBridge.h"
#include "tavrinel/intake/manager/PathQueue.h"
#include "tavrinel/store/DBManager.h"
#include "tavrinel/ui/WindowServices.h"
#include "tavrinel/ui/main/CUploadDicomInfoDlg.h"
#include "tavrinel/ui/main/Placement.h"

namespace tavrinel {
namespace {

constexpr int kAddFilesTitleId = 151;
constexpr int kAddFolderTitleId = 152;
constexpr int kAllFilesFilterId = 181;
constexpr int kRefreshTextId = 192;

// The pickers name paths in UTF-8; the file system and the queue use the in-memory code page
// (the same bytes on a UTF-8 system). Paths found below a picked folder are already native.
std::string InMemoryPath(const std::string& utf8Path) {
    return CStrUtility::UTF82GBK(utf8Path);
}

}  // namespace

// The parameter is moved into m_services first, so the initialisers after it read the member and
// not the emptied parameter. The controller and scheduler receive references to m_busy, m_deferrer
// and m_background, which therefore have to live as long as they do.
CCollectDataDlg::CCollectDataDlg(Services services, QWidget* parent)
    : QWidget(parent),
      m_services(std::move(services)),
      m_deferrer(this),
      m_background(m_services.loop, m_services.window.dispatcher, this),
      m_list({m_services.studies, m_services.queues.intakeMap, m_services.database,
              m_services.window.resources, m_services.window.messageBox, m_services.queues.uiBusy,
              m_deferrer, m_busy, m_background}),
      m_scheduler({m_services.clock, m_list, m_busy,
                   [database = &m_services.database] { return database->isPruning(); }, m_deferrer,
                   m_background,
                   [database = &m_services.database](int days) {
                       // Runs on the background runner, so it captures the database pointer and
                       // not the page.
                       return database->cleanTransferredFiles(days);
                   }}),
      m_handPicked(m_services.queues.handPicked) {
    using namespace page_control;
    setObjectName(QString::number(kCollectPage));
    // A plain child widget does not paint its own background in Qt; without this the white palette
    // colour would not show.
    setAutoFillBackground(true);
    QPalette look = palette();
    look.setColor(QPalette::Window, Qt::white);
    setPalette(look);

    m_addFiles = MakeButton(kAddFiles, 212, 209, 231);
    m_addFolder = MakeButton(kAddFolder, 213, 210, 232);
    m_delete = MakeButton(kDeleteDone, 214, 211, 233);
    m_refresh = new kit::CButtonST(this);
    m_refresh->setObjectName(QString::number(kRefresh));
    m_refresh->setText(m_services.window.Text(kRefreshTextId));
    m_refresh->setFont(kit::KitFont(kit::kFaceYaHei, 15));
    kit::StyleRefreshButton(*m_refresh);
    m_refresh->setCursor(Qt::PointingHandCursor);
    m_listWindow = new CUploadDicomInfoDlg(m_list, m_services.window.resources, this);

    connect(m_addFiles, &QAbstractButton::clicked, this, [this] { AddFiles(); });
    connect(m_addFolder, &QAbstractButton::clicked, this, [this] { AddFolder(); });
    connect(m_delete, &QAbstractButton::clicked, this, [this] { DeleteSelected(); });
    // Asks for changes, not a rebuild, and throttled: clicking again within 3000 ms of the last
    // started refresh does nothing.
    connect(m_refresh, &QAbstractButton::clicked, this,
            [this] { m_scheduler.RequestRefresh(false, true); });
}

// This body runs while m_list still exists. The child windows are deleted later, by QWidget's
// destructor, when the page's own members are already gone.
CCollectDataDlg::~CCollectDataDlg() {
    // The rows go with this page; the table must not hear of them any more.
    m_list.Rows().SetListener(nullptr);
}

// The hover picture comes before the normal one, in the parameters as in SetIcon; swapping two
// numbers at a call would swap the looks without any error.
kit::CButtonST* CCollectDataDlg::MakeButton(int id, int iconHover, int iconNormal, int textId) {
    auto* button = new kit::CButtonST(this);
    button->setObjectName(QString::number(id));
    // The pictures carry no words: the text beside them says what the button does.
    button->setText(m_services.window.Text(textId));
    button->setFont(kit::KitFont(kit::kFaceYaHei, 13));
    button->SetIcon(m_services.window.Icon(iconHover), m_services.window.Icon(iconNormal));
    button->setIconSize(QSize(24, 24));
    button->DrawTransparent(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void CCollectDataDlg::DeleteSelected() {
    // Disabled before the call, not after it: a callback that ran during the call would enable the
    // button, and disabling it then would leave it off for good.
    m_delete->setEnabled(false);
    m_list.DeleteSelected(m_listWindow->SelectedStudyNumbers(),
                          [this] { m_delete->setEnabled(true); });
    // Ignored (pruning, retention pass): nothing will call back.
    if (!m_list.IsDeleting()) m_delete->setEnabled(true);
}

void CCollectDataDlg::AddFiles() {
    const ui::WindowServices& window = m_services.window;
    std::vector<std::string> paths =
        window.filePicker.PickFiles(window.Text(kAddFilesTitleId).toStdString(), "",
                                    window.Text(kAllFilesFilterId).toStdString() + " (*)");
    // No paths means there is nothing to queue, so no check starts and no notice appears.
    if (paths.empty()) return;
    for (std::string& path : paths) path = InMemoryPath(path);
    // The step owns a copy of the paths, since it may run after this function has returned and its
    // local list is gone.
    CheckInBackground([paths](HandPickedFiles& picked) { return picked.QueueFiles(paths); });
}

void CCollectDataDlg::AddFolder() {
    const ui::WindowServices& window = m_services.window;
    const std::optional<std::string> folder =
        window.filePicker.PickFolder(window.Text(kAddFolderTitleId).toStdString(), "");
    // A missing folder and an empty name end the same way, before the name is converted.
    if (!folder || folder->empty()) return;
    CheckInBackground([folder = InMemoryPath(*folder)](HandPickedFiles& picked) {
        return picked.QueueFolder(folder);
    });
}

// Shared end of both pickers: the caller passes the queueing step, and this method supplies the
// queue object, the move off the window's thread and the notice.
void CCollectDataDlg::CheckInBackground(std::function<PickOutcome(HandPickedFiles&)> pick) {
    m_checking = true;
    // A copy: it refers to the hand-picked queue only, which outlives every window.
    kit::RunOffUiThread<PickOutcome>(
        this, [picked = m_handPicked, pick = std::move(pick)]() mutable { return pick(picked); },
        [this](PickOutcome outcome) {
            // This callback uses members of the page and so belongs on its thread; the step before
            // it works on its own copies alone.
            m_checking = false;
            const std::string notice =
                HandPickedFiles::NoticeText(outcome, m_services.window.languageCode);
            // An empty text is the sign that the outcome needs no word to the user.
            if (!notice.empty()) m_services.showNotice(notice);
        });
}

void CCollectDataDlg::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Children are placed relative to the page, so the layout starts at 0, 0 wherever the page
    // itself sits, and depends on its size alone.
    const CollectPageLayout layout = CollectPageLayout::Compute(0, 0, width(), height());
    Place(m_addFiles, layout.addFiles);
    Place(m_addFolder, layout.addFolder);
    Place(m_delete, layout.deleteDone);
    Place(m_refresh, layout.refresh);
    Place(m_listWindow, layout.list);
}

}  // namespace tavrinel
