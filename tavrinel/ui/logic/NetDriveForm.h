#pragma once

// The drive window's logic, one class for the windows of drives 1, 2 and 3: the values it
// shows, building the names, the mapping test and the save with its writes.

#include <functional>
#include <string>

#include "tavrinel/config/NetDriveConfig.h"

namespace tavrinel {
class BackgroundWork;
class MessageBox;
class NetworkDriveMounter;
struct NetDriveNames;
}  // namespace tavrinel

namespace tavrinel::ui {

// Control numbers of the drive window.
namespace drive_control {
inline constexpr int kClose = 1227;  // title button
inline constexpr int kHeading = 1243;
inline constexpr int kMapLabel = 1229;
inline constexpr int kMapOn = 1230;
inline constexpr int kMapOff = 1231;
inline constexpr int kServerLabel = 1232;
inline constexpr int kServer = 1233;
inline constexpr int kShareLabel = 1234;
inline constexpr int kShare = 1235;
inline constexpr int kUserLabel = 1236;
inline constexpr int kUser = 1237;
inline constexpr int kPasswordLabel = 1238;
inline constexpr int kPassword = 1242;
inline constexpr int kLocalNameLabel = 1239;
inline constexpr int kLocalName = 1240;
inline constexpr int kTest = 1241;
inline constexpr int kSave = 1224;
}  // namespace drive_control

// What the window's controls hold.
struct NetDriveFormValues {
    bool mount = false;
    std::string serviceName;
    std::string shareName;
    std::string userName;
    std::string password;
    std::string localName;
};

// The text and caption of the result box of a mapping's result code.
struct NetDriveResultBox {
    std::string text;
    std::string caption;
};
NetDriveResultBox NetDriveResultMessage(int resultCode, int languageCode);

// The mapping tools run on `background` (they may take until their time-out); the boxes and the
// writes follow on the caller's thread, then `done` with the result code. One step at a time.
class NetDriveForm {
public:
    using Done = std::function<void(int resultCode)>;

    // `drive` is 1, 2 or 3; `names` are the drive's names for this run (kept across windows),
    // rebuilt by a test or a save.
    NetDriveForm(int drive, const std::string& configDirectory, NetworkDriveMounter& mounter,
                 MessageBox& messageBox, int languageCode, NetDriveNames& names,
                 BackgroundWork& background);

    // The drive's values from NetDriveConfig.ini, as the window opens.
    NetDriveFormValues Load();
    // The mapping test: builds the names, maps and shows the result (success too). A successful
    // mapping stays in place.
    void Test(const NetDriveFormValues& values, Done done);
    // The save: with the mount flag on, maps after cancelling whatever the local name holds and
    // writes the six keys only when that worked; with it off writes only the flag (at once). The
    // window closes with OK afterwards in every case. The code is 0 when off.
    void Save(const NetDriveFormValues& values, Done done);

private:
    void BuildNames(const NetDriveFormValues& values);
    // Maps away from this thread, after freeing the local name when `freeFirst`.
    void Map(const NetDriveFormValues& values, bool freeFirst, std::function<void(int)> then);
    void ShowResult(int resultCode);

    int m_drive;
    CNetDriveConfig m_config;
    NetworkDriveMounter& m_mounter;
    MessageBox& m_messageBox;
    int m_languageCode;
    NetDriveNames& m_names;
    BackgroundWork& m_background;
};

}  // namespace tavrinel::ui
