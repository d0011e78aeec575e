// Pictures of the main window: the home page, and the data collection page with studies in
// several states (uploaded, uploading, waiting, failed).
#include <QDir>
#include <boost/make_shared.hpp>
#include <mutex>

#include "Pictures.h"
#include "tavrinel/core/AgentContext.h"
#include "tavrinel/core/pipeline/PipelineRuntime.h"
#include "tavrinel/platform/NetworkPath.h"
#include "tavrinel/platform/linux/CifsNetworkDriveMounter.h"
#include "tavrinel/platform/linux/PosixProcessLauncher.h"
#include "tavrinel/platform/linux/XdgAutostartEntry.h"
#include "tavrinel/ui/main/CCollectDataDlg.h"
#include "tavrinel/ui/main/CTavrinelDlg.h"

namespace tavrinel::pictures {
namespace {

// What the main window stands on: a context in a scratch folder and an idle pipeline runtime
// (prepared never, so nothing is read, written or started).
struct MainWindowWorld {
    explicit MainWindowWorld(const ui::WindowServices& services)
        : scratch(QDir::tempPath().toStdString() + "/tavrinel-pictures/"),
          context(MakeGlobalPaths(services.programDirectory.toStdString(), scratch),
                  services.languageCode, std::make_unique<LanguageResources>(services.resources),
                  {}),
          mounter(DefaultMountBase(), DefaultMountPrograms()),
          autostart(scratch + "autostart"),
          runtime(context,
                  PipelinePlatform{clock, services.messageBox, mounter, launcher, autostart, ""}) {}

    std::string scratch;
    AgentContext context;
    SystemClock clock;
    PosixProcessLauncher launcher;
    CifsNetworkDriveMounter mounter;
    XdgAutostartEntry autostart;
    PipelineRuntime runtime;
};

// The main window owning the world it stands on (made before the window, gone after it).
class MainWindowPicture : private std::unique_ptr<MainWindowWorld>, public CTavrinelDlg {
    using WorldPointer = std::unique_ptr<MainWindowWorld>;

public:
    explicit MainWindowPicture(const PictureContext& picture)
        : WorldPointer(std::make_unique<MainWindowWorld>(picture.services)),
          CTavrinelDlg(WindowServicesOf(picture, *WorldPointer::get())) {}
    MainWindowWorld& World() { return *WorldPointer::get(); }

private:
    static Services WindowServicesOf(const PictureContext& picture, MainWindowWorld& world) {
        return {picture.services,
                world.context,
                world.runtime,
                world.launcher,
                world.clock,
                nullptr,
                {},
                {},
                false,
                {}};
    }
};

// One study of `files` files of which the first `uploaded` are uploaded and `failed` failed;
// `receipt` as an archive's delivery receipt left it ("missing": the archive lacks instances).
void AddStudy(AgentContext& context, const std::string& uid, const std::string& patient,
              const std::string& description, int files, int uploaded, int failed,
              const std::string& receipt = {}) {
    auto study = boost::make_shared<CStudyObject>();
    // Named, not a temporary: g++ 12 warns (-Wrestrict) on a literal plus a temporary string.
    const std::string uidTail = uid.substr(uid.size() - 4);
    for (int i = 0; i < files; ++i) {
        auto file = boost::make_shared<CFileObject>(context.FileIds());
        DicomAttributes& a = file->attributes;
        a.studyInstanceUid = uid;
        a.seriesInstanceUid = uid + ".1";
        a.sopInstanceUid = uid + ".1." + std::to_string(i);
        a.patientName = patient;
        a.patientId = "P" + uidTail;
        a.patientSex = "F";
        a.patientAge = "046Y";
        a.patientBirthDate = "19790412";
        a.institutionName = "Riverside General Hospital";
        a.modality = "CT";
        a.studyDescription = description;
        a.accessionNumber = "A" + uidTail;
        a.specificCharacterSet = "ISO_IR 192";
        SplitFilePath("/data/dcm_images/" + uid + "/IM" + std::to_string(i) + ".dcm",
                      file->fileInfo);
        file->status = i < uploaded            ? FileStatus::Uploaded
                       : i < uploaded + failed ? FileStatus::Failed
                                               : FileStatus::Waiting;
        study->AddFileToSeries(file);
    }
    study->receiptMissing = receipt == "missing";
    if (!study->receiptMissing) study->receipt = receipt;
    study->creationTime = "20261213091502";
    if (uploaded > 0) study->uploadTime = "20261213093041";
    std::lock_guard<std::recursive_mutex> lock(context.Studies().ModelMutex());
    context.Studies().InsertLoadedStudy(uid, study);
}

std::unique_ptr<QWidget> MakeHome(const PictureContext& context) {
    return std::make_unique<MainWindowPicture>(context);
}

std::unique_ptr<QWidget> MakeCollect(const PictureContext& picture) {
    auto window = std::make_unique<MainWindowPicture>(picture);
    AgentContext& context = window->World().context;
    AddStudy(context, "1.2.826.0.1.7001", "张^伟", "胸部 CT 平扫", 120, 120, 0);
    AddStudy(context, "1.2.826.0.1.7002", "Li^Na", "Abdomen with contrast", 240, 96, 0);
    AddStudy(context, "1.2.826.0.1.7003", "王^芳", "头颅 MR", 64, 0, 0);
    AddStudy(context, "1.2.826.0.1.7004", "Chen^Jie", "Knee left", 30, 27, 3);
    // As after the login: the rebuild first, then the page is shown.
    window->CollectPage()->Scheduler().RequestRefresh(true, true);
    window->Logic().OnCommand(MainCommand::CollectData);
    return window;
}

// Uploading to a DICOMweb archive: the title band names it, studies show the archive's receipt.
std::unique_ptr<QWidget> MakeArchive(const PictureContext& picture) {
    auto window = std::make_unique<MainWindowPicture>(picture);
    window->NameUploadTarget("DICOMweb: https://pacs.example-hospital.org:8443");
    AgentContext& context = window->World().context;
    AddStudy(context, "1.2.826.0.1.7101", "张^伟", "胸部 CT 平扫", 120, 120, 0, "120/120");
    AddStudy(context, "1.2.826.0.1.7102", "Li^Na", "Abdomen with contrast", 240, 240, 0);
    AddStudy(context, "1.2.826.0.1.7103", "Chen^Jie", "Knee left", 30, 30, 0, "missing");
    AddStudy(context, "1.2.826.0.1.7104", "王^芳", "头颅 MR", 64, 12, 0);
    window->CollectPage()->Scheduler().RequestRefresh(true, true);
    window->Logic().OnCommand(MainCommand::CollectData);
    return window;
}

const Registration kMainWindowPictures("main", {{"main_home", MakeHome},
                                                {"main_collect", MakeCollect},
                                                {"main_archive", MakeArchive}});

}  // namespace
}  // namespace tavrinel::pictures
