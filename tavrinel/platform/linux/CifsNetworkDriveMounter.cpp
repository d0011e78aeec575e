/*
 * Maps drive letters to CIFS shares by running external mount tools and turning their exit codes
 * and messages into network drive results. AddConnection checks the request, derives a folder from
 * the letter, makes it and runs the mount tool; CancelConnection derives the same folder again and
 * runs umount. No list of mappings is kept: the kernel's mount table, read afresh for each new
 * mapping, tells whether a letter is taken. A mount therefore outlives this object and can be
 * removed through another one with the same mount base.
 */
#include "tavrinel/platform/linux/CifsNetworkDriveMounter.h"

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <regex>
#include <sstream>
#include <system_error>
#include <vector>

#include "tavrinel/platform/SafeFile.h"
#include "tavrinel/platform/linux/ChildProcess.h"

namespace tavrinel {

namespace {

// mount.cifs takes its options as one comma-separated "name=value" list, so a user name such as
// "user1,uid=0" would otherwise become two options.
bool InjectsOptions(const std::string& text) {
    return text.find_first_of(",=") != std::string::npos;
}

// Undoes the octal escapes of /proc/self/mountinfo ("\040" for a blank).
std::string UnescapeMountPath(const std::string& field) {
    std::string path;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() &&
            std::isdigit(static_cast<unsigned char>(field[i + 1])) &&
            std::isdigit(static_cast<unsigned char>(field[i + 2])) &&
            std::isdigit(static_cast<unsigned char>(field[i + 3]))) {
            // Three octal digits make one byte: "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
            path += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                      (field[i + 3] - '0'));
            i += 3;
        } else {
            path += field[i];
        }
    }
    return path;
}

// A mount table that cannot be read counts as not mounted; AddConnection then goes on and leaves
// the verdict to the mount tool.
bool CurrentlyMounted(const std::string& mountPoint) {
    std::string mountInfo;
    if (ReadWholeFile("/proc/self/mountinfo", mountInfo) != ReadResult::Ok) return false;
    return IsMountPoint(mountInfo, mountPoint);
}

}  // namespace

// Trailing slashes go because IsMountPoint compares whole paths: "/media/x/" must lead to
// "/media/x/z", not "/media/x//z".
CifsNetworkDriveMounter::CifsNetworkDriveMounter(std::string mountBase, Programs programs,
                                                 std::chrono::milliseconds timeout)
    : m_mountBase(std::move(mountBase)), m_programs(std::move(programs)), m_timeout(timeout) {
    while (m_mountBase.size() > 1 && m_mountBase.back() == '/') m_mountBase.pop_back();
}

// Only the first character counts, with its case kept: "z:" under "/mnt/t" gives "/mnt/t/z".
// Anything but a letter or digit there is refused, so "/" or "." cannot lead out of the mount
// base.
std::string CifsNetworkDriveMounter::MountPoint(const std::string& localName) const {
    if (localName.empty() || m_mountBase.empty()) return {};
    const unsigned char letter = static_cast<unsigned char>(localName[0]);
    if (!std::isalnum(letter)) return {};
    return m_mountBase + "/" + static_cast<char>(letter);
}

int CifsNetworkDriveMounter::AddConnection(const NetworkDriveRequest& request) {
    // The password travels in PASSWD, not in the options, so any character is fine there.
    if (InjectsOptions(request.remoteName) || InjectsOptions(request.userName)) {
        return kNetDriveFailed;
    }
    // The shortest name of the form "//a/b" has five characters.
    if (request.remoteName.size() < 5 || request.remoteName.compare(0, 2, "//") != 0) {
        return kNetDriveFailed;
    }
    const std::string mountPoint = MountPoint(request.localName);
    if (mountPoint.empty()) return kNetDriveInvalidDevice;
    // Tested before the folder is touched, since a second mount on top would hide the first one.
    if (CurrentlyMounted(mountPoint)) return kNetDriveDeviceInUse;
    std::error_code error;
    std::filesystem::create_directories(mountPoint, error);
    // A desktop user under a mount base that only root may write (the default one): mount.cifs
    // takes only a mount point the user may write.
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted ||
        error == std::errc::read_only_file_system) {
        return kNetDriveMountBaseNotWritable;
    }
    if (error || !std::filesystem::is_directory(mountPoint, error)) return kNetDriveInvalidDevice;
    if (::access(mountPoint.c_str(), W_OK) != 0) return kNetDriveMountBaseNotWritable;

    std::vector<std::string> arguments{request.remoteName, mountPoint};
    if (!request.userName.empty()) {
        arguments.insert(arguments.end(), {"-o", "user=" + request.userName});
    } else if (request.password.empty()) {
        arguments.insert(arguments.end(), {"-o", "guest"});
    }
    // PASSWD is always set, even empty, so mount.cifs never waits for a password on a terminal.
    const std::vector<std::string> environment{"PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                               "PASSWD=" + request.password};
    const linux_platform::ChildResult result = linux_platform::RunChild(
        linux_platform::FindProgram(m_programs.mountCifs), arguments, environment, m_timeout);
    if (!result.started || result.timedOut) return kNetDriveFailed;
    if (result.exitStatus == 0) return kNetDriveOk;
    return MapMountCifsFailure(result.exitStatus, result.output);
}

int CifsNetworkDriveMounter::CancelConnection(const std::string& localName) {
    const std::string mountPoint = MountPoint(localName);
    if (mountPoint.empty()) return kNetDriveInvalidDevice;
    // -l detaches the folder at once even while files on it are open. The folder itself stays, and
    // the next AddConnection uses it again.
    const linux_platform::ChildResult result = linux_platform::RunChild(
        linux_platform::FindProgram(m_programs.umount), {"-l", mountPoint},
        std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, m_timeout);
    return result.started && result.exitStatus == 0 ? kNetDriveOk : kNetDriveFailed;
}

CifsNetworkDriveMounter::Programs DefaultMountPrograms() {
    return {"mount.cifs", "umount"};
}

int MapMountCifsFailure(int exitStatus, const std::string& output) {
    if (exitStatus == 0) return kNetDriveOk;
    static const std::regex kernelError(R"(mount error\((\d+)\))");
    std::smatch match;
    // "mount error(13): Permission denied" gives 13. A number without a case below falls through
    // to the text search.
    if (std::regex_search(output, match, kernelError)) {
        const int error = std::atoi(match[1].str().c_str());
        if (error == 13) return kNetDriveBadPassword;    // EACCES: logon refused
        if (error == 16) return kNetDriveDeviceInUse;    // EBUSY
        if (error == 20) return kNetDriveInvalidDevice;  // ENOTDIR: mount point
    }
    std::string lower;
    for (char c : output) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("username") != std::string::npos) return kNetDriveBadUserName;
    return kNetDriveFailed;
}

// The fifth field is compared whole after unescaping: "40 25 0:50 / /mnt/my\040disk rw" matches
// "/mnt/my disk" but not "/mnt". A line with fewer fields is passed over.
bool IsMountPoint(const std::string& mountInfo, const std::string& mountPoint) {
    std::istringstream lines(mountInfo);
    std::string line;
    while (std::getline(lines, line)) {
        // id, parent id, device, root, mount point, ...
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 5 && (fields >> field); ++i) {
            if (i == 4 && UnescapeMountPath(field) == mountPoint) return true;
        }
    }
    return false;
}

}  // namespace tavrinel
