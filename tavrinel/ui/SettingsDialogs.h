#pragma once

// The settings window (template 505), the two receiver windows (507, 508) and the drive window
// (512, one class for drives 1 to 3). Their logic lives in SettingsForm, ReceiverForms and
// NetDriveForm; these widgets lay out the numbered controls and forward.

#include <functional>
#include <string>

#include "shared/kit/CCustomUIDlg.h"
#include "tavrinel/core/BackgroundWork.h"
#include "tavrinel/core/pipeline/PipelineController.h"
#include "tavrinel/ui/QtBackgroundWork.h"
#include "tavrinel/ui/WindowServices.h"
#include "tavrinel/ui/logic/DicomWebForm.h"
#include "tavrinel/ui/logic/NetDriveForm.h"
#include "tavrinel/ui/logic/ReceiverForms.h"
#include "tavrinel/ui/logic/SettingsForm.h"
#include "tavrinel/ui/logic/SettingsMessage.h"
#include "tavrinel/ui/logic/UploadPaceForm.h"

namespace tavrinel {
class AppLog;
class NetworkDriveMounter;
}  // namespace tavrinel

namespace tavrinel::ui {

// Everything the settings family of windows reaches.
struct SettingsWindowContext {
    const WindowServices& services;
    CSystemConfig& settings;  // the main window's copy; the save writes it and config.ini
    SettingsEffects& effects;
    std::string configDirectory;
    NetworkDriveMounter& mounter;
    // The drive names of this run (the pipeline's), read and set by the drive windows.
    std::function<NetDriveNames(int drive)> driveNames;
    std::function<void(int drive, const NetDriveNames&)> setDriveNames;
    // The administrator gate; true when the administrator confirmed.
    std::function<bool(QWidget* parent)> administratorGate;
    std::function<bool(const std::string& path)> isOnMappedDrive;
    // Message kSettingsMessage to the main window, with a parameter of SettingsMessage.h.
    std::function<void(int parameter, int restartMark)> notify;
    // Where the archive Test writes its log lines; it must outlive a Test still running.
    const AppLog& log;
    // The thread of the archive Test and of the drive windows' mapping; null: the Qt thread pool.
    BackgroundWork* background = nullptr;
    // The language chosen for the next start (1 English, 0 Chinese), which an earlier save of
    // this run may have changed; -1: the windows' own language.
    int chosenLanguage = -1;
};

class CMountNetDriveDlg : public kit::CCustomUIDlg {
    Q_OBJECT
public:
    CMountNetDriveDlg(int drive, const SettingsWindowContext& context, QWidget* parent = nullptr);

    NetDriveFormValues Values() const;
    // Both map away from the window thread; the window's controls wait disabled meanwhile.
    void Test();  // drive_control::kTest
    void
    Save();  // drive_control::kSave: closes with OK in every case, once the mapping has answered
    bool IsMapping() const { return m_mapping; }

private:
    void Fill(const NetDriveFormValues& values);
    void EnableFields(bool mount);
    void SetMapping(bool mapping);
    // Runs a step of the form with the run's names of this drive, read before and stored after.
    void WithNames(const std::function<void(NetDriveForm&, NetDriveForm::Done)>& step,
                   std::function<void()> then = {});

    int m_drive;
    const SettingsWindowContext& m_context;
    QtBackgroundWork m_ownBackground{this};
    NetDriveNames m_names;
    NetDriveForm m_form;
    bool m_mapping = false;
};

class CReceiverConfigDlg : public kit::CCustomUIDlg {
    Q_OBJECT
public:
    // The basic window is CSCPBaseConfigDlg, the advanced one CSCPSeniorConfigDlg.
    CReceiverConfigDlg(ReceiverWindow window, const SettingsWindowContext& context,
                       QWidget* parent = nullptr);

    ReceiverFormValues Values() const;
    void Reset();    // kBasicReset, kAdvancedReset: what the file holds
    void Confirm();  // kBasicConfirm, kAdvancedConfirm

private:
    void BuildBasic();
    void BuildAdvanced();
    void ChooseOutputFolder();

    ReceiverWindow m_window;
    const SettingsWindowContext& m_context;
    CDicomConfig m_config;
};

class CSCPBaseConfigDlg : public CReceiverConfigDlg {
    Q_OBJECT
public:
    explicit CSCPBaseConfigDlg(const SettingsWindowContext& context, QWidget* parent = nullptr)
        : CReceiverConfigDlg(ReceiverWindow::Basic, context, parent) {}
};

class CSCPSeniorConfigDlg : public CReceiverConfigDlg {
    Q_OBJECT
public:
    explicit CSCPSeniorConfigDlg(const SettingsWindowContext& context, QWidget* parent = nullptr)
        : CReceiverConfigDlg(ReceiverWindow::Advanced, context, parent) {}
};

class CSettingManageDlg : public kit::CCustomUIDlg {
    Q_OBJECT
public:
    explicit CSettingManageDlg(const SettingsWindowContext& context, QWidget* parent = nullptr);

    SettingsFormValues Values() const;
    DicomWebFormValues DicomWebValues() const;
    UploadPaceFormValues UploadPaceValues() const;
    void Save();          // settings_control::kSave
    void CloseUnsaved();  // settings_control::kClose
    void TestArchive();   // kDicomWebTest: the result comes to kDicomWebTestResult later, from the
                          // background work

    // Every end of the window passes here (its buttons, the window manager's close, a reject
    // from outside): one that did not save reports closed, so the main window's flag clears.
    void done(int result) override;

    // The windows it opens, replaceable so that tests answer them without a modal loop.
    std::function<bool(int drive)> openDriveWindow;
    std::function<void(ReceiverWindow)> openReceiverWindow;

private:
    void Build();
    void BuildDicomWeb();
    void Fill(const SettingsFormValues& values);
    void FillDicomWeb(const DicomWebFormValues& values);
    void BuildUploadPace();
    void FillUploadPace(const UploadPaceFormValues& values);
    void EnableSections();
    void ChooseWatchFolder(int number);
    void ChooseImageFolder();
    void OpenReceiver(ReceiverWindow window);

    const SettingsWindowContext& m_context;
    std::array<std::string, 3> m_openedFolders;
    std::vector<std::string> m_keptRateRules;  // schedule rules beyond the window's rows
    bool m_reported = false;                   // kSettingsMessage sent for this opening
    QtBackgroundWork m_ownBackground{this};
};

}  // namespace tavrinel::ui
