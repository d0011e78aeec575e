// Pictures of the settings window, the two receiver windows and a drive window, filled with a
// site's typical values from real settings files in a temporary folder.

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>

#include "Pictures.h"
#include "tavrinel/base/AppLog.h"
#include "tavrinel/config/DicomConfig.h"
#include "tavrinel/config/NetDriveConfig.h"
#include "tavrinel/platform/NetworkDriveMounter.h"
#include "tavrinel/ui/DialogControls.h"
#include "tavrinel/ui/SettingsDialogs.h"

namespace tavrinel::pictures {
namespace {

// Lets a settings window call its effects while nothing outside the window changes.
class NoEffects final : public ui::SettingsEffects {
public:
    void ApplyLanguage(int) override {}
    void SwitchReceiver(bool) override {}
    void StopWatch(int) override {}
    void RestartWatch(int, const std::string&) override {}
};

// Adding a connection reports failure, so no share is ever mounted, while cancelling reports
// success. The base folder matches the second watch path in SampleSite, /mnt/tavrinel/Z/mr.
class NoMounter final : public NetworkDriveMounter {
public:
    int AddConnection(const NetworkDriveRequest&) override { return kNetDriveFailed; }
    int CancelConnection(const std::string&) override { return kNetDriveOk; }
    std::string MountBase() const override { return "/mnt/tavrinel"; }
};

// The settings files and objects the windows edit, kept while a picture is made.
struct SampleSite {
    SampleSite() {
        QDir().mkpath(folder.path() + "/Logs");
        // The paths come before loadSettings so that it works on the temporary folder. The sample
        // values are set after it, since loading could otherwise replace them.
        config.setInstallPaths(Folder(), Folder() + "system/");
        config.setConfigPaths(Folder());
        config.loadSettings();
        // The folder of an installed machine, as the windows show it there; only written to
        // the sample's settings, so nothing is created in the real one.
        config.setDicomImagePath("/var/lib/tavrinel/dcm_images/");
        config.setWatchDirectory(true);
        config.setDicomFileTransfer(true);
        config.setWatchDirPathOne("/srv/modalities/ct");
        config.setWatchDirPathTwo("/mnt/tavrinel/Z/mr");
        config.setAutoLogin(true);
        DicomWebSettings archive;
        archive.enabled = true;
        archive.baseUrl = "https://pacs.example-hospital.org:8443/dicom-web";
        archive.auth = DicomWebAuth::Basic;
        archive.user = "radiology";
        archive.secretFile = "/etc/tavrinel/dicomweb.secret";
        archive.caFile = "/etc/ssl/certs/hospital-ca.pem";
        config.setDicomWeb(archive);
        config.setUploadPace(1);
        config.setUploadRateSchedule("Mon-Fri 07:30-18:00 20000; Sat,Sun 50000");
        CDicomConfig receiver;
        // The receiver and drive objects are locals of this constructor, so the windows get their
        // values from the files left in the folder. Each object is therefore given that folder
        // before its values.
        receiver.initDicomConfig(Folder());
        receiver.setRespondingAETitle("TAVRINEL_SCP");
        receiver.setOutputDirectory("/var/lib/tavrinel/received");
        CNetDriveConfig drives;
        drives.setConfigPath(Folder());
        // Index 2 is the drive that MakeDrive opens. Values stored under another index would not
        // be the ones that window is asked to show.
        drives.setMountNetDrive(2, true);
        drives.setServiceName(2, "pacs-nas");
        drives.setShareDirName(2, "mr-images");
        drives.setUserName(2, "radiology");
        drives.setPassWD(2, "sample");
        drives.setLocalName(2, "Z");
    }
    // Ends with a slash because callers append names directly, as in Folder() + "system/".
    std::string Folder() const { return folder.path().toStdString() + "/"; }

    // The order of these members matters. The log takes its path from the folder and the config
    // takes the log's address, so each must be built after the one it uses. Destruction runs in
    // reverse, and the temporary directory is deleted last.
    QTemporaryDir folder;
    AppLog log{folder.path().toStdString() + "/"};
    CSystemConfig config{&log};
    NoEffects effects;
    NoMounter mounter;
};

// Keeps the site and the context alive as long as the window.
template <typename Window>
class Sample : public Window {
public:
    // The base window is built first, from *context, while the parameter still owns it. Moving the
    // two pointers into the members afterwards leaves the objects at the same addresses, so
    // references the window took stay valid. The window's own arguments come before the context.
    template <typename... Args>
    Sample(std::unique_ptr<SampleSite> site, std::unique_ptr<ui::SettingsWindowContext> context,
           Args... args)
        : Window(args..., *context), m_site(std::move(site)), m_context(std::move(context)) {}

private:
    // Declared before the context, which is built from the site's objects, so that the context is
    // destroyed first.
    std::unique_ptr<SampleSite> m_site;
    std::unique_ptr<ui::SettingsWindowContext> m_context;
};

// The callbacks give empty drive names, answer false or do nothing, so a window can call them
// without reaching a real drive or dialog. The site must outlive the returned context.
std::unique_ptr<ui::SettingsWindowContext> ContextFor(const PictureContext& picture,
                                                      SampleSite& site) {
    return std::make_unique<ui::SettingsWindowContext>(ui::SettingsWindowContext{
        picture.services, site.config, site.effects, site.Folder(), site.mounter,
        [](int) { return NetDriveNames{}; }, [](int, const NetDriveNames&) {},
        [](QWidget*) { return false; }, [](const std::string&) { return false; }, [](int, int) {},
        site.log});
}

// Each call builds a new site with its own temporary folder, so no picture sees values changed by
// another. The arguments go on to the window's constructor: MakeDrive's 2 ends up as
// CMountNetDriveDlg(2, context).
template <typename Window, typename... Args>
std::unique_ptr<QWidget> Make(const PictureContext& picture, Args... args) {
    auto site = std::make_unique<SampleSite>();
    auto context = ContextFor(picture, *site);
    return std::make_unique<Sample<Window>>(std::move(site), std::move(context), args...);
}

std::unique_ptr<QWidget> MakeSettings(const PictureContext& picture) {
    return Make<ui::CSettingManageDlg>(picture);
}

// After a Test whose answer is the longest the label shows: unreachable, with the transport's
// reason.
std::unique_ptr<QWidget> MakeSettingsArchiveTested(const PictureContext& picture) {
    auto window = Make<ui::CSettingManageDlg>(picture);
    const ArchiveProbe probe{ArchiveProbeResult::Unreachable,
                             "Failed to connect to pacs.example-hospital.org port 8443 after "
                             "3012 ms: Connection refused"};
    // The result is put straight into the label, so no archive is contacted. The text is built
    // from the picture's own resources and so follows its language, while the transport's reason
    // is fixed English.
    ui::Find<QLabel>(*window, ui::kDicomWebTestResult)
        ->setText(ui::Qt8(ui::DicomWebProbeText(probe, picture.services.resources)));
    return window;
}

std::unique_ptr<QWidget> MakeReceiverBasic(const PictureContext& picture) {
    return Make<ui::CSCPBaseConfigDlg>(picture);
}

std::unique_ptr<QWidget> MakeReceiverAdvanced(const PictureContext& picture) {
    return Make<ui::CSCPSeniorConfigDlg>(picture);
}

std::unique_ptr<QWidget> MakeDrive(const PictureContext& picture) {
    return Make<ui::CMountNetDriveDlg>(picture, 2);
}

// Its constructor adds this family to the table before main runs, and nothing else refers to the
// object. The names here are what the command line prefix is compared with and what the files are
// called, so "drive_window" gives drive_window_en.png and drive_window_zh.png.
const Registration kSettingsPictures("settings",
                                     {{"settings_window", MakeSettings},
                                      {"settings_archive_tested", MakeSettingsArchiveTested},
                                      {"receiver_basic", MakeReceiverBasic},
                                      {"receiver_advanced", MakeReceiverAdvanced},
                                      {"drive_window", MakeDrive}});

}  // namespace
}  // namespace tavrinel::pictures
