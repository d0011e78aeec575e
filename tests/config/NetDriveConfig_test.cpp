/*
 * Tests the model of the three network drives kept in NetDriveConfig.ini. setConfigPath names the
 * folder, loadNetDriveConfig fills the drives, and the setters write their key to the file at
 * once. The drive number, 1 to 3, chooses the section and the key prefix: One, Two or Thr. Since
 * the file holds passwords in clear text, the later tests check its mode and that the log does not
 * show them.
 */
#include "tavrinel/config/NetDriveConfig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "config/ConfigFiles.h"
#include "support/TempDir.h"
#include "tavrinel/base/AppLog.h"

namespace tavrinel {
namespace {

using testing::FileMode;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Loading must not create the file; its absence just gives empty drives. The device name of an
// empty drive is empty too, not a lone colon.
TEST(NetDriveConfig, A_missing_file_gives_three_empty_drives_and_is_not_created) {
    TempDir dir;
    CNetDriveConfig config;
    config.setConfigPath(dir.dir());
    config.loadNetDriveConfig();
    for (int number = 1; number <= 3; ++number) {
        SCOPED_TRACE(number);
        EXPECT_EQ(config.drive(number), NetDrive());
        EXPECT_EQ(config.localDeviceName(number), "");
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "NetDriveConfig.ini"));
}

TEST(NetDriveConfig, Reads_a_file_in_the_existing_clear_text_format) {
    TempDir dir;
    WriteFile(dir.dir() + "NetDriveConfig.ini",
              "[One_NetDrive]\r\nOne_IsMountNetDrive=1\r\nOne_ServiceName=pacs01\r\n"
              "One_ShareDirName=images\r\nOne_UserName=radio\r\nOne_PassWD=s3cret!\r\n"
              "One_LocalName=Z\r\n[Thr_NetDrive]\r\nThr_IsMountNetDrive=0\r\nThr_LocalName=Y\r\n");
    CNetDriveConfig config;
    config.setConfigPath(dir.dir());
    config.loadNetDriveConfig();
    // The members stand in the order mount flag, service, share, user, password, local name.
    const NetDrive one{true, "pacs01", "images", "radio", "s3cret!", "Z"};
    EXPECT_EQ(config.drive(1), one);
    EXPECT_EQ(config.passWD(1), "s3cret!");
    EXPECT_EQ(config.drive(2), NetDrive());
    EXPECT_FALSE(config.isMountNetDrive(3));
    EXPECT_EQ(config.localName(3), "Y");
    // Numbers outside 1 to 3 read as an empty drive instead of an error. A setter refuses them
    // with false, as the next test shows with 4.
    EXPECT_EQ(config.drive(0), NetDrive());
    EXPECT_EQ(config.drive(4), NetDrive());
}

// The whole file is compared: the existing sections stay first and unchanged, and the new one
// grows at the end in the order of the setter calls.
TEST(NetDriveConfig, Saving_drive_two_changes_only_its_section) {
    TempDir dir;
    const std::string path = dir.dir() + "NetDriveConfig.ini";
    const std::string one = "[One_NetDrive]\nOne_IsMountNetDrive=1\nOne_ServiceName=a\n\n";
    const std::string three = "[Thr_NetDrive]\nThr_PassWD=keep\n";
    WriteFile(path, one + three);
    ::chmod(path.c_str(), 0600);

    CNetDriveConfig config;
    config.setConfigPath(dir.dir());
    config.loadNetDriveConfig();
    EXPECT_TRUE(config.setMountNetDrive(2, true));
    EXPECT_TRUE(config.setServiceName(2, "nas"));
    EXPECT_TRUE(config.setShareDirName(2, "dicom"));
    EXPECT_TRUE(config.setUserName(2, "op"));
    EXPECT_TRUE(config.setPassWD(2, "pw"));
    EXPECT_TRUE(config.setLocalName(2, "X"));
    EXPECT_EQ(ReadFile(path),
              one + three +
                  "[Two_NetDrive]\nTwo_IsMountNetDrive=1\nTwo_ServiceName=nas\n"
                  "Two_ShareDirName=dicom\nTwo_UserName=op\nTwo_PassWD=pw\nTwo_LocalName=X\n");
    EXPECT_FALSE(config.setPassWD(4, "nowhere"));

    // A second model reads the file, so the values come from disk and not from the memory of the
    // one that wrote them.
    CNetDriveConfig reader;
    reader.setConfigPath(dir.dir());
    reader.loadNetDriveConfig();
    EXPECT_EQ(reader.drive(2), (NetDrive{true, "nas", "dicom", "op", "pw", "X"}));
    EXPECT_EQ(reader.passWD(3), "keep");
}

// Just the first character counts and its case is kept, so Zeta and Z: both give Z: while m gives
// m:.
TEST(NetDriveConfig, The_local_device_is_the_first_character_and_a_colon) {
    struct Case {
        const char* localName;
        const char* device;
    };
    const Case cases[] = {{"Z", "Z:"}, {"Zeta", "Z:"}, {"Z:", "Z:"}, {"Z:\\", "Z:"}, {"m", "m:"}};
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.localName);
        CNetDriveConfig config;
        config.setConfigPath(dir.dir());
        // The setter works without a load before it, and in the first round it also creates the
        // file.
        EXPECT_TRUE(config.setLocalName(1, c.localName));
        CNetDriveConfig reader;
        reader.setConfigPath(dir.dir());
        reader.loadNetDriveConfig();
        EXPECT_EQ(reader.localDeviceName(1), c.device);
    }
}

TEST(NetDriveConfig, The_file_holds_passwords_so_it_stays_private) {
    TempDir dir;
    const std::string path = dir.dir() + "NetDriveConfig.ini";
    CNetDriveConfig config;
    config.setConfigPath(dir.dir());
    EXPECT_TRUE(config.setPassWD(1, "pw"));
    EXPECT_EQ(FileMode(path), 0600);
    // A file left readable by an older installation is narrowed at the next write.
    ::chmod(path.c_str(), 0644);
    EXPECT_TRUE(config.setPassWD(1, "pw2"));
    EXPECT_EQ(FileMode(path), 0600);
}

// A drive file holding drive one's password "old" with the given mode, and a logging model of it.
struct LoggedDriveFile {
    explicit LoggedDriveFile(mode_t mode) {
        std::filesystem::create_directory(dir.path() / "Logs");
        WriteFile(path, "[One_NetDrive]\nOne_PassWD=old\n");
        ::chmod(path.c_str(), mode);
        config.setConfigPath(dir.dir());
    }
    // Members are built in the order they stand, before the constructor body runs: log and path
    // need dir, and config is given a pointer to log. Putting dir below the others would use it
    // before it exists.
    TempDir dir;
    AppLog log{dir.dir()};
    const std::string path = dir.dir() + "NetDriveConfig.ini";
    CNetDriveConfig config{&log};
};

TEST(NetDriveConfig, A_file_others_can_read_is_narrowed_when_loaded_with_a_warning) {
    LoggedDriveFile file(0644);
    const std::string& path = file.path;
    // The load alone narrows the file here; no write follows.
    file.config.loadNetDriveConfig();
    EXPECT_EQ(file.config.drive(1).password, "old");
    EXPECT_EQ(FileMode(path), 0600);
    const std::string text = ReadFile(file.log.logFilePath());
    EXPECT_NE(text.find("[Warning]: '" + path + "' was readable by other users; narrowed to 0600"),
              std::string::npos);
    EXPECT_EQ(text.find("old"), std::string::npos);
}

TEST(NetDriveConfig, A_failed_write_logs_the_key_but_never_the_password) {
    // 0400 is already private, so there is nothing to narrow, and the lack of write permission
    // makes the replacement fail, even for root.
    LoggedDriveFile file(0400);
    const std::string& path = file.path;
    CNetDriveConfig& config = file.config;
    AppLog& log = file.log;
    EXPECT_FALSE(config.setPassWD(1, "TopSecret42"));
    EXPECT_EQ(ReadFile(path), "[One_NetDrive]\nOne_PassWD=old\n");
    const std::string logText = ReadFile(log.logFilePath());
    // The key is enough to find the setting that failed; the value stays out of the line because
    // it is a password.
    EXPECT_NE(logText.find("One_PassWD) is Failed !"), std::string::npos) << logText;
    EXPECT_EQ(logText.find("TopSecret42"), std::string::npos) << logText;
}

}  // namespace
}  // namespace tavrinel
