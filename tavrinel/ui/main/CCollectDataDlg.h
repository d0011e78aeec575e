#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tavrinel/ui/main/QtDeferral.h"
#include "tavrinel/ui/shell/HandPickedFiles.h"
#include "tavrinel/ui/shell/UploadListController.h"
#include "tavrinel/ui/shell/UploadListScheduler.h"

class QPushButton;

namespace tavrinel {

class CUploadDicomInfoDlg;
class Clock;
class DBManager;
class LanguageResources;
class MessageBox;
class PipelineLoop;
struct IntakeQueues;

// The data collection page: add files, add a folder, delete finished studies, refresh, and the
// upload list below. Files are checked away from the user-interface thread.
class CCollectDataDlg final : public QWidget {
public:
    struct Services {
        CStudyObjectContainer& studies;
        IntakeQueues& queues;
        DBManager& database;
        const LanguageResources& resources;
        std::string programDirectory;
        MessageBox& box;
        Clock& clock;
        PipelineLoop& loop;  // where the retention pass runs
        std::function<int()> languageCode;
        // The pickers: full paths as the file system names them; empty when cancelled.
        std::function<std::vector<std::string>(const std::string& title)> pickFiles;
        std::function<std::string(const std::string& title)> pickFolder;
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
    // Files still being checked by the last add.
    bool IsChecking() const { return m_checking; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPushButton* MakeButton(const char* id, int iconHover, int iconNormal);
    void CheckInBackground(std::function<PickOutcome(HandPickedFiles&)> pick);

    Services m_services;
    QtDeferrer m_deferrer;
    PipelineLoopRunner m_background;
    UploadListBusy m_busy;
    UploadListController m_list;
    UploadListScheduler m_scheduler;
    std::shared_ptr<HandPickedFiles> m_handPicked;
    bool m_checking = false;
    QPushButton* m_addFiles;
    QPushButton* m_addFolder;
    QPushButton* m_delete;
    QPushButton* m_refresh;
    CUploadDicomInfoDlg* m_listWindow;
};

}  // namespace tavrinel
