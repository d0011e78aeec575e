#pragma once

// The drive window's logic, one class for the windows of drives 1, 2 and 3: the values it
// shows, building the names, the mapping test and the save with its writes.

#include <string>

#include "tavrinel/config/NetDriveConfig.h"

namespace tavrinel {
class MessageBox;
class NetworkDriveMounter;
struct NetDriveNames;
}  // namespace tavrinel

namespace tavrinel::ui {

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

class NetDriveForm {
public:
    // `drive` is 1, 2 or 3; `names` are the drive's names for this run (kept across windows),
    // rebuilt by a test or a save.
    NetDriveForm(int drive, const std::string& configDirectory, NetworkDriveMounter& mounter,
                 MessageBox& messageBox, int languageCode, NetDriveNames& names);

    // The drive's values from NetDriveConfig.ini, as the window opens.
    NetDriveFormValues Load();
    // The mapping test: builds the names, maps and shows the result (success too). A successful
    // mapping stays in place. Returns the result code.
    int Test(const NetDriveFormValues& values);
    // The save: with the mount flag on, maps after cancelling whatever the local name holds and
    // writes the six keys only when that worked; with it off writes only the flag. The window
    // closes with OK afterwards in every case. Returns the mapping's result code (0 when off).
    int Save(const NetDriveFormValues& values);

private:
    void BuildNames(const NetDriveFormValues& values);
    int Map(const NetDriveFormValues& values);

    int m_drive;
    CNetDriveConfig m_config;
    NetworkDriveMounter& m_mounter;
    MessageBox& m_messageBox;
    int m_languageCode;
    NetDriveNames& m_names;
};

}  // namespace tavrinel::ui
