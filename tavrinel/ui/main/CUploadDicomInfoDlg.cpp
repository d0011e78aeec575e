/*
 * Shows the controller's upload rows in a table that fills the whole widget. The constructor
 * builds a model over those rows and registers it as their listener, so later changes reach the
 * table through the model and not through this class. The selection is read back as study numbers.
 */
#include "tavrinel/ui/main/CUploadDicomInfoDlg.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableView>
#include <algorithm>

#include "tavrinel/ui/logic/HomePageLayout.h"
#include "tavrinel/ui/logic/UploadListController.h"
#include "tavrinel/ui/main/UploadListModel.h"

namespace tavrinel {

CUploadDicomInfoDlg::CUploadDicomInfoDlg(UploadListController& controller,
                                         const StringSource& strings, QWidget* parent)
    : QWidget(parent),
      m_model(new UploadListModel(controller.Rows(), strings, this)),
      m_table(new QTableView(this)) {
    setObjectName(QString::number(page_control::kUploadListWindow));
    // From here on the rows announce their changes to the model, which passes them on to the table
    // as Qt's own row signals.
    controller.Rows().SetListener(m_model);
    m_table->setObjectName(QString::number(page_control::kUploadList));
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setWordWrap(false);
    m_table->setShowGrid(false);
    m_table->verticalHeader()->hide();
    // Fixed row heights: no measuring of ten thousand rows.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(22);
    m_table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_table->horizontalHeader()->setHighlightSections(false);
    // The widths come after setModel because the header has no sections to resize before it has a
    // model.
    for (int column = 0; column < UploadColumn::Count; ++column) {
        m_table->setColumnWidth(column,
                                UploadColumnLooks()[static_cast<std::size_t>(column)].width);
    }
}

std::vector<std::int32_t> CUploadDicomInfoDlg::SelectedStudyNumbers() const {
    QModelIndexList rows = m_table->selectionModel()->selectedRows();
    // The selection model promises no row order: rows picked as 5, 1, 3 are sorted to 1, 3, 5
    // first.
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<std::int32_t> numbers;
    numbers.reserve(static_cast<std::size_t>(rows.size()));
    for (const QModelIndex& row : rows) numbers.push_back(m_model->StudyNumberAt(row.row()));
    return numbers;
}

void CUploadDicomInfoDlg::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // No layout manages the table, so its size has to follow the widget here.
    m_table->setGeometry(0, 0, width(), height());
}

}  // namespace tavrinel
