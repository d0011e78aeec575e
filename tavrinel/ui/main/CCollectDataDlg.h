#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "tavrinel/ui/logic/HandPickedFiles.h"
#include "tavrinel/ui/logic/UploadListController.h"
#include "tavrinel/ui/logic/UploadListScheduler.h"
#include "tavrinel/ui/main/QtDeferral.h"

namespace tavrinel {
namespace kit {
class CButtonST;
}
namespace ui {
struct WindowServices;
}

class CUploadDicomInfoDlg;
class Clock;
class DBManager;
class PipelineLoop;
struct IntakeQueues;

// The data collection page: add files, add a folder, delete finished studies, refresh, and the
// upload list below. Files are checked away from the user-interface thread.
class CCollectDataDlg final : public QWidget {
public:
    struct Services {
        const ui::WindowServices& window;
        CStudyObjectContainer& studies;
        IntakeQueues& queues;
        DBManager& database;
        Clock& clock;
        PipelineLoop& loop;  // where the retention pass runs
        // Shows a text in the main window's notice label.
        std::function<void(const std::string&)> showNotice;
    };

    explicit CCollectDataDlg(Services services, QWidget* parent = nullptr);
    ~CCollectDataDlg() override;

    UploadListController& List() { return m_list; }
    UploadListScheduler& Scheduler() { return m_scheduler; }
    CUploadDicomInfoDlg* ListWindow() const { return m_listWindow; }

    void AddFiles();
    void AddFolder();
    // Button kDeleteDone; the button waits disabled until the delete is done.
    void DeleteSelected();
    // Files still being checked by the last add.
    bool IsChecking() const { return m_checking; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    kit::CButtonST* MakeButton(int id, int iconHover, int iconNormal, int textId);
    void CheckInBackground(std::function<PickOutcome(HandPickedFiles&)> pick);

    Services m_services;
    QtDeferrer m_deferrer;
    PipelineLoopRunner m_background;
    UploadListBusy m_busy;
    UploadListController m_list;
    UploadListScheduler m_scheduler;
    HandPickedFiles m_handPicked;
    bool m_checking = false;
    kit::CButtonST* m_addFiles;
    kit::CButtonST* m_addFolder;
    kit::CButtonST* m_delete;
    kit::CButtonST* m_refresh;
    CUploadDicomInfoDlg* m_listWindow;
};

}  // namespace tavrinel
