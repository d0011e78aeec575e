/*
 * Takes the drive window's values through a mapping and back to the configuration. Test and Save
 * first put the names into the NetDriveNames shared across windows, then Map copies them into a
 * request for the background worker, and the result code comes back to a completion that shows the
 * box or writes the keys. Those completions capture the form itself, so the form has to exist when
 * they run. Save stores the fields only after a mapping that worked, while the shared names change
 * before the attempt and stay changed if it fails.
 */
#include "tavrinel/ui/logic/NetDriveForm.h"

#include <memory>

#include "tavrinel/core/BackgroundWork.h"
#include "tavrinel/core/pipeline/PipelineController.h"
#include "tavrinel/platform/MessageBox.h"
#include "tavrinel/platform/NetworkDriveMounter.h"

namespace tavrinel::ui {
namespace {

// An empty text counts as blank too, because the search finds nothing in it.
bool BlankAfterTrim(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Takes a single byte, so "Z", "Z:" and " Z:\" all give "Z", and BuildNames puts the colon back to
// make "Z:".
std::string TrimmedFirstCharacter(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : text.substr(first, 1);
}

}  // namespace

NetDriveResultBox NetDriveResultMessage(int resultCode, int languageCode) {
    struct Row {
        int code;
        const char* english;
        const char* chinese;
    };
    static const Row kRows[] = {
        {kNetDriveOk, "The operation completed successfully.", "映射网络驱动器成功!"},
        {kNetDriveDeviceInUse, "The local device name is already in use.",
         "本地设备名称已在使用中!"},
        {kNetDriveBadPassword, "The specified network password is not correct.",
         "指定的网络密码不正确!"},
        {kNetDriveInvalidDevice, "The specified device name is invalid.", "指定的设备名无效!"},
        {kNetDriveRememberedConnection,
         "The local device name has a remembered connection to another network resource.",
         "本地设备名称具有与另一网络资源的已记住连接!"},
        {kNetDriveMultipleUserNames,
         "Multiple connections to a server or shared resource by the same user, using more than "
         "one user name, are not allowed.",
         "不允许使用多于一个用户名的同一用户对服务器或共享资源的多个连接!"},
        {kNetDriveBadUserName, "The specified username is invalid.", "指定的用户名无效!"},
        {kNetDriveMountBaseNotWritable,
         "This user cannot write the mount base, where drives are mapped (/mnt/tavrinel unless "
         "MountBase in config.ini names another folder): mapping a drive needs root rights, or "
         "a mount base this user owns.",
         "当前用户无法写入映射驱动器所用的挂载目录（默认 /mnt/tavrinel，可在 config.ini 的 "
         "MountBase 中另设）：映射驱动器需要 root 权限，或当前用户自己的挂载目录!"},
    };
    // A code without a row in the table keeps this general failure text.
    const char* english = "The operation completed unsuccessfully.";
    const char* chinese = "映射网络驱动器失败!";
    for (const Row& row : kRows) {
        if (row.code == resultCode) {
            english = row.english;
            chinese = row.chinese;
        }
    }
    // Only 0 selects Chinese; any other language code gets English.
    if (languageCode == 0) return {chinese, "提示"};
    return {english, "Prompt"};
}

NetDriveForm::NetDriveForm(int drive, const std::string& configDirectory,
                           NetworkDriveMounter& mounter, MessageBox& messageBox, int languageCode,
                           NetDriveNames& names, BackgroundWork& background)
    : m_drive(drive),
      m_mounter(mounter),
      m_messageBox(messageBox),
      m_languageCode(languageCode),
      m_names(names),
      m_background(background) {
    m_config.setConfigPath(configDirectory);
}

NetDriveFormValues NetDriveForm::Load() {
    m_config.loadNetDriveConfig();
    const NetDrive& drive = m_config.drive(m_drive);
    // The values are matched by position with the members of NetDriveFormValues. Five of them are
    // strings, so a changed order would compile and put them in the wrong fields.
    return {drive.isMount,  drive.serviceName, drive.shareName,
            drive.userName, drive.password,    drive.localName};
}

void NetDriveForm::BuildNames(const NetDriveFormValues& values) {
    // Blank fields keep the names of the start or of an earlier attempt in this run.
    if (!BlankAfterTrim(values.serviceName) && !BlankAfterTrim(values.shareName)) {
        // The remote name needs both parts: a server typed without a share leaves the earlier name
        // whole.
        m_names.remoteName = MakeRemoteName(values.serviceName, values.shareName);
    }
    if (!BlankAfterTrim(values.localName)) {
        m_names.localName = TrimmedFirstCharacter(values.localName) + ":";
    }
}

void NetDriveForm::Map(const NetDriveFormValues& values, bool freeFirst,
                       std::function<void(int)> then) {
    // The work holds copies only: it may outlive the window that asked.
    const NetworkDriveRequest request{m_names.remoteName, m_names.localName, values.userName,
                                      values.password};
    // Shared by both lambdas: the work writes it and the completion reads it. It starts as failed,
    // so success is reported only if AddConnection returned it.
    auto result = std::make_shared<int>(kNetDriveFailed);
    // A local reference lets the work capture the mounter without capturing the form. The mounter
    // itself must outlive the work.
    NetworkDriveMounter& mounter = m_mounter;
    m_background.Run(
        [&mounter, request, freeFirst, result] {
            // With no local name there is nothing to free. AddConnection follows the cancel in
            // either case, and its code alone is reported.
            if (freeFirst && !request.localName.empty()) {
                mounter.CancelConnection(request.localName);
            }
            *result = mounter.AddConnection(request);
        },
        [result, then = std::move(then)] { then(*result); });
}

void NetDriveForm::ShowResult(int resultCode) {
    const NetDriveResultBox box = NetDriveResultMessage(resultCode, m_languageCode);
    m_messageBox.Show(box.text, box.caption, MessageBoxIcon::Error, MessageBoxButtons::Ok);
}

void NetDriveForm::Test(const NetDriveFormValues& values, Done done) {
    BuildNames(values);
    // The false means no connection is cancelled for a test, and nothing is written to the
    // configuration afterwards.
    Map(values, false, [this, done = std::move(done)](int result) {
        ShowResult(result);
        if (done) done(result);
    });
}

void NetDriveForm::Save(const NetDriveFormValues& values, Done done) {
    if (!values.mount) {
        // Switching off leaves the names and any existing mapping alone. `done` runs before Save
        // returns here, so a caller must be ready for it during the call.
        m_config.setMountNetDrive(m_drive, false);
        if (done) done(kNetDriveOk);
        return;
    }
    BuildNames(values);
    // The values are captured by copy, since the caller's reference may be gone when the mapping
    // ends.
    Map(values, true, [this, values, done = std::move(done)](int result) {
        if (result != kNetDriveOk) {
            ShowResult(result);
        } else {
            // Reached only after success, so a failed mapping leaves the stored keys as they were.
            // The fields are passed on as typed: a local name of "Z" goes to the setter as "Z",
            // while the mapping used "Z:".
            m_config.setMountNetDrive(m_drive, true);
            m_config.setServiceName(m_drive, values.serviceName);
            m_config.setShareDirName(m_drive, values.shareName);
            m_config.setUserName(m_drive, values.userName);
            m_config.setPassWD(m_drive, values.password);
            m_config.setLocalName(m_drive, values.localName);
        }
        if (done) done(result);
    });
}

}  // namespace tavrinel::ui
