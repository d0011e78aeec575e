#pragma once

#include <string>

namespace tavrinel {

// Result codes of mapping a network share, with the meanings the messages of the program give
// them. Every other value is a failure without a message of its own.
enum NetworkDriveResult : int {
    kNetDriveOk = 0,
    kNetDriveMountBaseNotWritable = 5,     // this user cannot make or use the mount point
    kNetDriveDeviceInUse = 85,             // the local name already holds a mapping
    kNetDriveBadPassword = 86,             // the server refused the password
    kNetDriveInvalidDevice = 1200,         // the local name cannot be used
    kNetDriveRememberedConnection = 1202,  // the local name remembers another share
    kNetDriveMultipleUserNames = 1219,     // the server holds a session of another user
    kNetDriveBadUserName = 2202,           // the user name is not acceptable
    kNetDriveFailed = 1,                   // any other failure
};

// One share to map: remote name "//host/share", local name "Z:" (its first character names the
// drive), and the account. The password never leaves this structure except to the mapping tool.
struct NetworkDriveRequest {
    std::string remoteName;
    std::string localName;
    std::string userName;
    std::string password;
};

// Maps network shares to local drive names.
class NetworkDriveMounter {
public:
    virtual ~NetworkDriveMounter() = default;

    // One of NetworkDriveResult.
    virtual int AddConnection(const NetworkDriveRequest& request) = 0;
    // Forcibly removes whatever the local name holds. kNetDriveOk, or a failure code.
    virtual int CancelConnection(const std::string& localName) = 0;
    // The folder the drives are mapped under, as read when the program started.
    virtual std::string MountBase() const = 0;
};

// The remote name of a share: "//host/share" (the "\\host\share" of Windows with "/").
std::string MakeRemoteName(const std::string& serviceName, const std::string& shareName);

}  // namespace tavrinel
