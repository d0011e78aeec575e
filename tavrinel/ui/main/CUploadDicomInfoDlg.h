#pragma once

#include <QWidget>
#include <cstdint>
#include <vector>

class QTableView;

namespace tavrinel {

class StringSource;
class UploadListController;
class UploadListModel;

// The upload list window: one table (control kUploadList) of the studies, newest on top, several
// rows selectable. The controller holds the rows and decides every change.
class CUploadDicomInfoDlg final : public QWidget {
public:
    CUploadDicomInfoDlg(UploadListController& controller, const StringSource& strings,
                        QWidget* parent = nullptr);

    // Study numbers of the selected rows, top row first.
    std::vector<std::int32_t> SelectedStudyNumbers() const;
    QTableView* Table() const { return m_table; }
    UploadListModel* Model() const { return m_model; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    UploadListModel* m_model;
    QTableView* m_table;
};

}  // namespace tavrinel
