/*
 * Tests the settings model of the program: CSystemConfig reads config.ini, two encrypted password
 * files and security.ini from the configuration folder, and its setters write their keys back.
 * Paths have to be set before loadSettings, because defaults such as the image and log folders are
 * built from them. The fixture's Loaded helper makes these calls in order, and calling it again
 * acts like a restart that sees just what is on disk. Password files are compared with OpenSSL's
 * DES, so a mistake made alike in writing and reading still shows. The last tests cover
 * SystemConfigHolder, which shares the model between threads, and MountBaseSetting.
 */
#include "tavrinel/config/SystemConfig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "config/ConfigFiles.h"
#include "support/TempDir.h"
#include "tavrinel/base/AppLog.h"
#include "tavrinel/config/PasswordFile.h"

// libcrypto is the independent reference for the password files.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

namespace tavrinel {
namespace {

using testing::FileMode;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Runs DES in ECB mode over data with OpenSSL, one block at a time and without chaining, so there
// is no initial vector to pass. The input should be a multiple of 8 bytes: the loop stops before a
// partial block, whose place in the result stays zero.
std::string OpenSslEcb(const std::string& data, const std::string& keyText, bool encrypt) {
    // A key text shorter than 8 bytes leaves the rest of the key zero, and anything past 8 is
    // ignored. The security.ini test relies on the same zero filling.
    DES_cblock key = {};
    for (std::size_t i = 0; i < 8 && i < keyText.size(); ++i) {
        key[i] = static_cast<unsigned char>(keyText[i]);
    }
    DES_key_schedule schedule;
    // The unchecked call skips the tests for odd parity and weak keys, which a key made of plain
    // text does not pass in general.
    DES_set_key_unchecked(&key, &schedule);
    // The OpenSSL prototype takes the input without const.
    std::string in = data;
    std::string out(data.size(), '\0');
    for (std::size_t offset = 0; offset + 8 <= data.size(); offset += 8) {
        DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(in.data() + offset),
                        reinterpret_cast<DES_cblock*>(out.data() + offset), &schedule,
                        encrypt ? DES_ENCRYPT : DES_DECRYPT);
    }
    return out;
}

// Rounds the length up to a multiple of 8: 14 bytes give (14 + 7) / 8 * 8 = 16, while 16 bytes
// stay 16 and an empty text stays empty. A text that fills its last block therefore gets no extra
// one.
std::string ZeroPadded(const std::string& text) {
    std::string padded = text;
    padded.resize((text.size() + 7) / 8 * 8, '\0');
    return padded;
}

// A configuration folder, a program folder and a system folder inside one temporary folder.
class SystemConfigTest : public ::testing::Test {
protected:
    // The folders have to be there before a test writes files into them. googletest builds a new
    // fixture for each test, so the tests do not share files.
    SystemConfigTest() {
        std::filesystem::create_directories(m_dir.path() / "config");
        std::filesystem::create_directories(m_dir.path() / "program" / "Logs");
        std::filesystem::create_directories(m_dir.path() / "system");
    }

    std::string configDir() const { return m_dir.dir() + "config/"; }
    std::string programDir() const { return m_dir.dir() + "program/"; }
    std::string systemDir() const { return m_dir.dir() + "system/"; }
    std::string configFile() const { return configDir() + "config.ini"; }

    // An empty iniText leaves config.ini as it is, so Loaded() without an argument reloads what an
    // earlier write left. Any other text replaces the whole file.
    CSystemConfig Loaded(const std::string& iniText = {}) const {
        if (!iniText.empty()) WriteFile(configFile(), iniText);
        CSystemConfig config(&m_log);
        // Both calls come before loadSettings, which needs the install paths for the default
        // folders and the configuration path to find its files.
        config.setInstallPaths(programDir(), systemDir());
        config.setConfigPaths(configDir());
        config.loadSettings();
        return config;
    }

    // m_dir has to stay above m_log, whose path is built from it.
    TempDir m_dir;
    AppLog m_log{m_dir.dir() + "program/"};
};

TEST_F(SystemConfigTest, An_absent_file_gives_every_default) {
    const CSystemConfig config = Loaded();
    EXPECT_FALSE(config.isSavePassword);
    EXPECT_FALSE(config.isAutoLogin);
    EXPECT_EQ(config.userName, "");
    EXPECT_EQ(config.userNameType, 3);
    EXPECT_EQ(config.UploadOperatorType, 0);
    EXPECT_EQ(config.ManagerName, "tivmakes");
    EXPECT_FALSE(config.isChange);
    EXPECT_FALSE(config.isExitApp);
    EXPECT_TRUE(config.isAutoOpenApp);
    EXPECT_FALSE(config.isBatchProcess);
    EXPECT_EQ(config.Langure, 0);
    EXPECT_EQ(config.maxTaskCount, 5);
    EXPECT_EQ(config.DBBatchCount, "20");
    EXPECT_EQ(config.validateMaxTaskCount, 5);
    EXPECT_EQ(config.WebLoginURL, "");
    EXPECT_EQ(config.RegisterURL, "");
    EXPECT_EQ(config.RetrievalPWDURL, "");
    EXPECT_EQ(config.VersionManageURL, "");
    EXPECT_EQ(config.DicomUploadServeName, "Srv_DicomUpload");
    EXPECT_EQ(config.retryUploadCount, 0);
    EXPECT_FALSE(config.isDicomFileTransfer);
    EXPECT_EQ(config.DicomTransferServeName, "Srv_SCP_DicomFile");
    EXPECT_EQ(config.SortDicomFileTerm, 0);
    EXPECT_EQ(config.RefreshTimeInterval, 5);
    EXPECT_FALSE(config.isWatchDirectory);
    EXPECT_TRUE(config.isStartDicomUplaodService);
    EXPECT_EQ(config.WatchDirectoryServeName, "Srv_Watch_DicomDir");
    EXPECT_EQ(config.WatchDirPathOne, "/");
    EXPECT_EQ(config.WatchDirPathTwo, "/");
    EXPECT_EQ(config.WatchDirPathThr, "/");
    EXPECT_EQ(config.FileNameExtension, ".dcm;.DCM;.dic;.DIC");
    EXPECT_EQ(config.dicomImagePath, systemDir() + "dcm_images/");
    EXPECT_EQ(config.dicomImageBuffer, 10);
    EXPECT_EQ(config.dicomImageXV, 100);
    EXPECT_EQ(config.DataBaseHeightSize, 100);
    EXPECT_EQ(config.LogsPath, programDir() + "Logs");
    EXPECT_EQ(config.StartUploadStyle, 3);
    EXPECT_EQ(config.StartWatchDirStyle, 3);
    EXPECT_EQ(config.StartSCPStyle, 3);
    EXPECT_TRUE(config.isManualFileIntake);
    EXPECT_EQ(config.userPassword(), "");
    // There is no managePass file, so this is the built-in default. The user password has no such
    // default and stays empty.
    EXPECT_EQ(config.managerPassword(), "PELK_WIND.");
    EXPECT_TRUE(std::filesystem::is_directory(systemDir() + "dcm_images"));
    EXPECT_EQ(config.configFilePath(), configDir() + "config.ini");
    EXPECT_EQ(config.userPasswordFilePath(), configDir() + "pass");
    EXPECT_EQ(config.managerPasswordFilePath(), configDir() + "managePass");
    // Loading writes nothing.
    EXPECT_FALSE(std::filesystem::exists(configFile()));
    EXPECT_FALSE(std::filesystem::exists(configDir() + "pass"));
}

// The task counts and dicomImageBuffer pass through 16 bits before the limits apply, so -1 becomes
// 65535 and ends at the upper limit, 16 or 200, and 65546 becomes 10. For these keys zero means
// the default, not the lowest value. DataBaseHeightSize has no upper limit but takes 100 for
// anything below 1, while a negative retryUploadCount becomes 0.
TEST_F(SystemConfigTest, Numbers_are_cut_to_their_limits_on_read) {
    struct Case {
        const char* key;
        const char* value;
        // The row carries its own getter, so one loop can check fields that belong to different
        // keys.
        std::function<int(const CSystemConfig&)> field;
        int expected;
    };
    auto maxTasks = [](const CSystemConfig& c) { return c.maxTaskCount; };
    auto validateTasks = [](const CSystemConfig& c) { return c.validateMaxTaskCount; };
    auto buffer = [](const CSystemConfig& c) { return c.dicomImageBuffer; };
    auto xv = [](const CSystemConfig& c) { return c.dicomImageXV; };
    auto height = [](const CSystemConfig& c) { return c.DataBaseHeightSize; };
    auto retry = [](const CSystemConfig& c) { return c.retryUploadCount; };
    const Case cases[] = {
        {"maxTaskCount", "0", maxTasks, 5},
        {"maxTaskCount", "17", maxTasks, 16},
        {"maxTaskCount", "-1", maxTasks, 16},
        {"maxTaskCount", "16", maxTasks, 16},
        {"maxTaskCount", "1", maxTasks, 1},
        {"maxTaskCount", "65539", maxTasks, 3},  // low 16 bits
        {"maxTaskCount", "65536", maxTasks, 5},  // low 16 bits are 0
        {"maxTaskCount", "many", maxTasks, 5},
        {"maxTaskCount", "99999999999", maxTasks, 5},
        {"validateMaxTaskCount", "0", validateTasks, 5},
        {"validateMaxTaskCount", "17", validateTasks, 16},
        {"validateMaxTaskCount", "-1", validateTasks, 16},
        {"validateMaxTaskCount", "8", validateTasks, 8},
        {"dicomImageBuffer", "0", buffer, 10},
        {"dicomImageBuffer", "300", buffer, 200},
        {"dicomImageBuffer", "200", buffer, 200},
        {"dicomImageBuffer", "-1", buffer, 200},
        {"dicomImageBuffer", "65546", buffer, 10},
        {"dicomImageXV", "0", xv, 100},
        {"dicomImageXV", "900", xv, 500},
        {"dicomImageXV", "500", xv, 500},
        {"dicomImageXV", "50", xv, 50},
        {"DataBaseHeightSize", "0", height, 100},
        {"DataBaseHeightSize", "-5", height, 100},
        {"DataBaseHeightSize", "1", height, 1},
        {"DataBaseHeightSize", "2147483647", height, 2147483647},
        {"retryUploadCount", "-3", retry, 0},
        {"retryUploadCount", "4", retry, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        // Each row replaces the whole config.ini, so a key from the row before cannot affect the
        // result.
        const CSystemConfig config =
            Loaded(std::string("[SysConfig]\n") + c.key + "=" + c.value + "\n");
        EXPECT_EQ(c.field(config), c.expected);
    }
}

// Without the key each target keeps its own pace: the tick for the cloud, fast for an archive.
TEST_F(SystemConfigTest, The_upload_pace_is_the_key_or_the_target_s_own) {
    struct Case {
        const char* text;
        bool fast;
    };
    // UploadPace=1 is fast and 0 is not, and 0 holds even with DicomWeb enabled. Text that is no
    // number counts as no key, so x with DicomWeb enabled gives the archive's fast pace. Another
    // number, such as 7, is not fast for the cloud.
    const Case cases[] = {
        {"[SysConfig]\n", false},
        {"[SysConfig]\nUploadPace=1\n", true},
        {"[SysConfig]\nUploadPace=0\n", false},
        {"[SysConfig]\nUploadPace=7\n", false},
        {"[SysConfig]\n[DicomWeb]\nEnabled=1\nBaseUrl=http://pacs:8042/dicom-web\n", true},
        {"[SysConfig]\nUploadPace=0\n[DicomWeb]\nEnabled=1\nBaseUrl=http://pacs/dw\n", false},
        {"[SysConfig]\nUploadPace=x\n[DicomWeb]\nEnabled=1\nBaseUrl=http://pacs/dw\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Loaded(c.text).UsesFastPace(), c.fast);
    }
    // Starts again from a file without the key and without DicomWeb, so the fast pace after the
    // reload can come from nothing but the setter.
    CSystemConfig config = Loaded("[SysConfig]\n");
    ASSERT_TRUE(config.setUploadPace(1));
    EXPECT_TRUE(Loaded().UsesFastPace());
}

// Covers what such a file brings along: a byte-order mark before the first header, CR LF line
// ends, blanks around = and UTF-8 text. The user name is given as bytes, two characters of three
// bytes each, so the test does not depend on the encoding of this source. isDicomFileTransfer=7 is
// true because a boolean takes any non-zero number, and RefreshTimeInterval=0 is kept rather than
// replaced by its default of 5.
TEST_F(SystemConfigTest, Reads_a_file_written_on_Windows) {
    const CSystemConfig config = Loaded(
        "\xEF\xBB\xBF[Login]\r\nisSavePassword = 1\r\nisAutoLogin=1\r\nuserName = "
        "\xE5\xBC\xA0\xE4\xB8\x89\r\nuserNameType=2\r\nUploadOperatorType=3\r\nisExitApp=1\r\n"
        "isAutoOpenApp=0\r\n[Manager]\r\nManagerName=chief\r\n[SysConfig]\r\nLangure=1\r\n"
        "WatchDirPathOne=/srv/dicom one\r\nFileNameExtension=.dcm\r\nisWatchDirectory=1\r\n"
        "SortDicomFileTerm=4\r\nRefreshTimeInterval=0\r\nisDicomFileTransfer=7\r\n");
    EXPECT_TRUE(config.isSavePassword);
    EXPECT_TRUE(config.isAutoLogin);
    EXPECT_EQ(config.userName, "\xE5\xBC\xA0\xE4\xB8\x89");
    EXPECT_EQ(config.userNameType, 2);
    EXPECT_EQ(config.UploadOperatorType, 3);
    EXPECT_TRUE(config.isExitApp);
    EXPECT_FALSE(config.isAutoOpenApp);
    EXPECT_EQ(config.ManagerName, "chief");
    EXPECT_EQ(config.Langure, 1);
    EXPECT_EQ(config.WatchDirPathOne, "/srv/dicom one");
    EXPECT_EQ(config.WatchDirPathTwo, "/");
    EXPECT_EQ(config.FileNameExtension, ".dcm");
    EXPECT_TRUE(config.isWatchDirectory);
    EXPECT_EQ(config.SortDicomFileTerm, 4);
    EXPECT_EQ(config.RefreshTimeInterval, 0);
    EXPECT_TRUE(config.isDicomFileTransfer);
}

TEST_F(SystemConfigTest, Garbage_and_long_values_give_defaults_or_127_characters) {
    std::string garbage;
    // 251 is prime and 131 is no multiple of it, so 251 steps pass through the values 0 to 250
    // once each. NUL, line feed, brackets and = are therefore among the garbage, and the pattern
    // repeats up to 100000 bytes.
    for (int i = 0; i < 100000; ++i) garbage.push_back(static_cast<char>((i * 131) % 251));
    // The line break after the garbage puts [Login] on a line of its own. [SysConfig has no
    // closing bracket, so maxTaskCount=9 belongs to no section and the default 5 comes back.
    const CSystemConfig config = Loaded(garbage + "\n[Login]\nuserName=" + std::string(200, 'u') +
                                        "\n[SysConfig\nmaxTaskCount=9\n");
    EXPECT_EQ(config.userName, std::string(127, 'u'));
    EXPECT_EQ(config.maxTaskCount, 5);
    EXPECT_EQ(config.FileNameExtension, ".dcm;.DCM;.dic;.DIC");
}

// A path is kept when it is absolute, has at most 30 characters and can be created; otherwise the
// default folder under the system path takes its place, without an error for the caller.
TEST_F(SystemConfigTest, The_image_folder_falls_back_to_the_default_and_is_created) {
    const std::string base = m_dir.dir();  // "/tmp/tavrinel-XXXXXX/" under the usual TMPDIR
    if (base.size() > 24) GTEST_SKIP() << "temporary folder too long for a 30-character path";
    WriteFile(base + "afile", "x");
    // Both names are filled up to an exact length that includes the closing slash. A base of 21
    // characters takes 30 - 21 - 1 = 8 letters for the first and 9 for the second; with the
    // longest base let through, 24, there are still 5 letters for the first.
    const std::string thirty = base + std::string(30 - base.size() - 1, 'i') + "/";
    const std::string thirtyOne = base + std::string(31 - base.size() - 1, 'j') + "/";
    ASSERT_EQ(thirty.size(), 30u);
    ASSERT_EQ(thirtyOne.size(), 31u);
    const std::string fallback = systemDir() + "dcm_images/";
    struct Case {
        const char* name;
        std::string value;
        std::string expected;
    };
    const Case cases[] = {
        {"30 characters kept", thirty, thirty},
        {"31 characters replaced", thirtyOne, fallback},
        {"Windows path replaced", "C:\\dcm_images\\", fallback},
        {"relative path replaced", "images/", fallback},
        {"folder that cannot be made", base + "afile/sub/", fallback},
        {"blank value replaced", "", fallback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed so that the directory check below proves that this load made the folder and not
        // an earlier row.
        std::filesystem::remove_all(fallback);
        const CSystemConfig config = Loaded("[SysConfig]\ndicomImagePath=" + c.value + "\n");
        EXPECT_EQ(config.dicomImagePath, c.expected);
        EXPECT_TRUE(std::filesystem::is_directory(c.expected));
    }
    // A path that is turned down for its length must not be created on the way.
    EXPECT_FALSE(std::filesystem::exists(base + std::string(31 - base.size() - 1, 'j')));
}

TEST_F(SystemConfigTest, The_log_folder_is_trimmed_and_falls_back_to_the_default) {
    const std::string fallback = programDir() + "Logs";
    // afile is a plain file, so a folder below it cannot be made, even by root. The row therefore
    // fails alike for whatever user runs the tests.
    WriteFile(m_dir.dir() + "afile", "x");
    struct Case {
        const char* name;
        std::string value;
        std::string expected;
    };
    const Case cases[] = {
        {"only blanks", "   \t ", fallback},
        {"blanks around", "  " + m_dir.dir() + "mylogs  ", m_dir.dir() + "mylogs"},
        {"Windows path", "D:\\Logs", fallback},
        {"folder that cannot be made", m_dir.dir() + "afile/logs", fallback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CSystemConfig config = Loaded("[SysConfig]\nLogsPath=" + c.value + "\n");
        EXPECT_EQ(config.LogsPath, c.expected);
        // The folder in use has to exist after the load, whether it is the configured one or the
        // default.
        EXPECT_TRUE(std::filesystem::is_directory(c.expected));
    }
}

// A setter changes the member and stores the key at once; there is no separate save. The first
// half writes through one model, and the second half loads a new one and expects the same values.
TEST_F(SystemConfigTest, Writers_store_their_keys_and_a_reload_sees_them) {
    CSystemConfig config = Loaded();
    // Has to stay within the 30 characters allowed for the image folder, or the reload would
    // replace it: 21 + 4 = 25 with the usual temporary folder.
    const std::string image = m_dir.dir() + "img/";
    // userName is written first, so it stands right under the [Login] header, as the last check of
    // this test expects.
    EXPECT_TRUE(config.setUserName("operator1"));
    EXPECT_TRUE(config.setUserNameType(2));
    EXPECT_TRUE(config.setUploadOperatorType(1));
    EXPECT_TRUE(config.setAutoLogin(true));
    EXPECT_TRUE(config.setExitApp(true));
    EXPECT_TRUE(config.resetWebLoginURL("https://login.example/api"));
    EXPECT_TRUE(config.resetRegisterURL("https://login.example/register"));
    EXPECT_TRUE(config.resetRetrievalPWDURL("https://login.example/forgot"));
    EXPECT_TRUE(config.resetVersionManageURL("https://version.example/"));
    // The setter applies the same limit as the reader, so 40 becomes 16 in the member as well as
    // in the file.
    EXPECT_TRUE(config.setMaxTaskCount(40));
    EXPECT_TRUE(config.setValidateMaxTaskCount(7));
    EXPECT_TRUE(config.setDicomImageBuffer(150));
    EXPECT_TRUE(config.setDicomImageXV(250));
    EXPECT_TRUE(config.setDicomFileTransfer(true));
    EXPECT_TRUE(config.setWatchDirectory(true));
    EXPECT_TRUE(config.setSortDicomFileTerm(3));
    EXPECT_TRUE(config.setRefreshTimeInterval(2));
    EXPECT_TRUE(config.setLangure(1));
    EXPECT_TRUE(config.setDicomImagePath(image));
    EXPECT_TRUE(config.setFileNameExtension(".dcm;.img"));
    EXPECT_TRUE(config.setWatchDirPathOne("/srv/a"));
    EXPECT_TRUE(config.setWatchDirPathTwo("/srv/b"));
    EXPECT_TRUE(config.setWatchDirPathThr("/srv/c"));
    EXPECT_EQ(config.maxTaskCount, 16);
    // The line breaks around the text make the whole line match, not a part of a longer key or
    // number.
    EXPECT_NE(ReadFile(configFile()).find("\nmaxTaskCount=16\n"), std::string::npos);
    EXPECT_EQ(FileMode(configFile()), 0644);

    const CSystemConfig reloaded = Loaded();
    EXPECT_EQ(reloaded.userName, "operator1");
    EXPECT_EQ(reloaded.userNameType, 2);
    EXPECT_EQ(reloaded.UploadOperatorType, 1);
    EXPECT_TRUE(reloaded.isAutoLogin);
    EXPECT_TRUE(reloaded.isExitApp);
    EXPECT_EQ(reloaded.WebLoginURL, "https://login.example/api");
    EXPECT_EQ(reloaded.RegisterURL, "https://login.example/register");
    EXPECT_EQ(reloaded.RetrievalPWDURL, "https://login.example/forgot");
    EXPECT_EQ(reloaded.VersionManageURL, "https://version.example/");
    EXPECT_EQ(reloaded.maxTaskCount, 16);
    EXPECT_EQ(reloaded.validateMaxTaskCount, 7);
    EXPECT_EQ(reloaded.dicomImageBuffer, 150);
    EXPECT_EQ(reloaded.dicomImageXV, 250);
    EXPECT_TRUE(reloaded.isDicomFileTransfer);
    EXPECT_TRUE(reloaded.isWatchDirectory);
    EXPECT_EQ(reloaded.SortDicomFileTerm, 3);
    EXPECT_EQ(reloaded.RefreshTimeInterval, 2);
    EXPECT_EQ(reloaded.Langure, 1);
    EXPECT_EQ(reloaded.dicomImagePath, image);
    EXPECT_EQ(reloaded.FileNameExtension, ".dcm;.img");
    EXPECT_EQ(reloaded.WatchDirPathOne, "/srv/a");
    EXPECT_EQ(reloaded.WatchDirPathTwo, "/srv/b");
    EXPECT_EQ(reloaded.WatchDirPathThr, "/srv/c");
    // Keys in their sections: a Login key written under SysConfig would not read back.
    EXPECT_NE(ReadFile(configFile()).find("[Login]\nuserName=operator1\n"), std::string::npos);
}

// A failed setter leaves memory and disk apart: userName is new for the running program, but the
// file keeps old and the next start reads that. The caller learns of it through the false result,
// and the log names the file and the key.
TEST_F(SystemConfigTest, A_write_to_a_read_only_file_keeps_it_and_is_logged) {
    WriteFile(configFile(), "[Login]\nuserName=old\n");
    ::chmod(configFile().c_str(), 0444);
    CSystemConfig config = Loaded();
    EXPECT_FALSE(config.setUserName("new"));
    EXPECT_EQ(config.userName, "new");
    EXPECT_EQ(ReadFile(configFile()), "[Login]\nuserName=old\n");
    const std::string log = ReadFile(m_log.logFilePath());
    EXPECT_NE(
        log.find("[Error]: WritePrivateProfileString(" + configFile() + ", userName) is Failed !"),
        std::string::npos)
        << log;
}

// The size counts bytes, not characters, rounded up to blocks of 8: 9 bytes give 16, 16 bytes stay
// 16, and the last row has two characters in 6 bytes and gives 8. An empty password makes an empty
// file, which reads back as empty.
TEST_F(SystemConfigTest, Password_files_are_whole_DES_blocks) {
    struct Case {
        std::string password;
        std::uintmax_t size;
    };
    const Case cases[] = {{"", 0},
                          {"a", 8},
                          {"12345678", 8},
                          {"123456789", 16},
                          {std::string(16, 'p'), 16},
                          {"\xE5\xAF\x86\xE7\xA0\x81", 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        CSystemConfig config = Loaded();
        EXPECT_TRUE(config.saveUserPassword(c.password));
        EXPECT_EQ(std::filesystem::file_size(configDir() + "pass"), c.size);
        EXPECT_EQ(FileMode(configDir() + "pass"), 0600);
        // A new model reads it, so the password comes out of the file and not out of config's
        // memory.
        EXPECT_EQ(Loaded().userPassword(), c.password);
    }
}

// Each direction is checked against OpenSSL by itself, since a round trip through the program's
// own code would also pass with a wrong cipher used both ways.
TEST_F(SystemConfigTest, Password_files_match_standard_DES_ECB_of_libcrypto) {
    // Written here, decrypted by libcrypto: the password and zero padding.
    const std::string password = "Radiology#2026";
    CSystemConfig config = Loaded();
    ASSERT_TRUE(config.saveUserPassword(password));
    // The password has 14 bytes, so two zero bytes fill up the second block. They are compared as
    // well, because OpenSslEcb returns the blocks whole.
    EXPECT_EQ(OpenSslEcb(ReadFile(configDir() + "pass"), "pantreqo", false), ZeroPadded(password));
    ASSERT_TRUE(config.resetManagerPassword());
    EXPECT_EQ(OpenSslEcb(ReadFile(configDir() + "managePass"), "pantreqo", false),
              ZeroPadded("PELK_WIND."));

    // Written by libcrypto, read here.
    const std::string other = "s3cr3t pw, 25 characters";
    WriteFile(configDir() + "pass", OpenSslEcb(ZeroPadded(other), "pantreqo", true));
    WriteFile(configDir() + "managePass", OpenSslEcb(ZeroPadded("Admin.99"), "pantreqo", true));
    const CSystemConfig reloaded = Loaded();
    EXPECT_EQ(reloaded.userPassword(), other);
    EXPECT_EQ(reloaded.managerPassword(), "Admin.99");
}

// Calls PasswordFile directly, with no file and no settings model, so a failure here points at the
// cipher itself.
TEST(PasswordFile, Encrypts_the_standard_DES_test_vector) {
    // FIPS 46 worked example: key 133457799BBCDFF1, plain 0123456789ABCDEF.
    const PasswordFile::Key key = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    const std::string plain("\x01\x23\x45\x67\x89\xAB\xCD\xEF", 8);
    EXPECT_EQ(PasswordFile::Encrypt(plain, key),
              std::string("\x85\xE8\x13\x54\x0F\x0A\xB4\x05", 8));
    // Decryption stops at the first zero byte and ignores a trailing partial block.
    const std::string twoBlocks = PasswordFile::Encrypt("abc", key) + "xyz";
    EXPECT_EQ(PasswordFile::Decrypt(twoBlocks, key), "abc");
}

// The stored password counts as long as the file holds one. An empty file means the default here,
// whereas for the user password it means an empty password.
TEST_F(SystemConfigTest, The_administrator_password_returns_to_its_default) {
    CSystemConfig config = Loaded();
    WriteFile(configDir() + "managePass", OpenSslEcb(ZeroPadded("changed"), "pantreqo", true));
    EXPECT_EQ(Loaded().managerPassword(), "changed");
    // Deleting the file, or an empty file, gives the default.
    std::filesystem::remove(configDir() + "managePass");
    EXPECT_EQ(Loaded().managerPassword(), "PELK_WIND.");
    WriteFile(configDir() + "managePass", "");
    EXPECT_EQ(Loaded().managerPassword(), "PELK_WIND.");
    // The login's reset writes the default into the file.
    WriteFile(configDir() + "managePass", OpenSslEcb(ZeroPadded("changed"), "pantreqo", true));
    ::chmod((configDir() + "managePass").c_str(), 0644);
    // A new load is needed because config still dates from before the file was written. The file
    // is at 0644 at this point; the mode check below shows that load and reset together leave it
    // private.
    config = Loaded();
    EXPECT_TRUE(config.resetManagerPassword());
    EXPECT_EQ(config.managerPassword(), "PELK_WIND.");
    EXPECT_EQ(FileMode(configDir() + "managePass"), 0600);
    EXPECT_EQ(Loaded().managerPassword(), "PELK_WIND.");
}

// Loading narrows both password files and security.ini but leaves config.ini at 0644. Read access
// for the group alone (0640) or for others alone (0604) is enough to trigger it.
TEST_F(SystemConfigTest, Secret_files_others_can_read_are_narrowed_when_read_with_a_warning) {
    const std::string secret = OpenSslEcb(ZeroPadded("pw"), "pantreqo", true);
    WriteFile(configDir() + "pass", secret);
    WriteFile(configDir() + "managePass", secret);
    WriteFile(configDir() + "security.ini", "[Security]\n");
    WriteFile(configFile(), "[Login]\nuserName=u\n");
    const struct {
        const char* name;
        int mode;
        bool warned;
    } files[] = {{"pass", 0644, true},
                 {"managePass", 0640, true},
                 {"security.ini", 0604, true},
                 {"config.ini", 0644, false}};
    // The modes are set after the files are written and before the load, because the load is what
    // checks them.
    for (const auto& f : files) ::chmod((configDir() + f.name).c_str(), f.mode);
    const CSystemConfig config = Loaded();
    EXPECT_EQ(config.userPassword(), "pw");
    // Kept for the comparison at the end: a second load must add nothing to this text.
    const std::string log = ReadFile(m_log.logFilePath());
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const std::string path = configDir() + f.name;
        EXPECT_EQ(FileMode(path), f.warned ? 0600 : f.mode);
        const std::string warning =
            "[Warning]: '" + path + "' was readable by other users; narrowed to 0600";
        EXPECT_EQ(log.find(warning) != std::string::npos, f.warned);
    }
    // Once narrowed, the next read is silent.
    Loaded();
    EXPECT_EQ(ReadFile(m_log.logFilePath()), log);
}

// security.ini supplies both the default administrator password and the key for the password
// files. A file encrypted with one key does not decrypt with another, so the test writes both
// files after the load that brings in the new key.
TEST_F(SystemConfigTest, The_built_in_secrets_can_be_replaced_in_security_ini) {
    WriteFile(configDir() + "security.ini",
              "[Security]\nDefaultManagerPassword=Site.Admin\nPasswordFileKey=k3y\n");
    CSystemConfig config = Loaded();
    EXPECT_EQ(config.managerPassword(), "Site.Admin");
    EXPECT_TRUE(config.resetManagerPassword());
    EXPECT_TRUE(config.saveUserPassword("user-pw"));
    // The short key is zero-filled to 8 bytes.
    EXPECT_EQ(
        OpenSslEcb(ReadFile(configDir() + "managePass"), std::string("k3y\0\0\0\0\0", 8), false),
        ZeroPadded("Site.Admin"));
    // The new load takes the key from security.ini again, which is what makes the stored password
    // readable.
    EXPECT_EQ(Loaded().userPassword(), "user-pw");
    // Empty values count as missing.
    WriteFile(configDir() + "security.ini",
              "[Security]\nDefaultManagerPassword=\nPasswordFileKey=\n");
    // managePass was encrypted with the replaced key, which no longer applies. Without the file
    // the built-in default is used.
    std::filesystem::remove(configDir() + "managePass");
    config = Loaded();
    EXPECT_EQ(config.managerPassword(), "PELK_WIND.");
    // pass still holds data under the earlier key as well, so it is written anew before it is
    // compared.
    EXPECT_TRUE(config.saveUserPassword("x"));
    EXPECT_EQ(OpenSslEcb(ReadFile(configDir() + "pass"), "pantreqo", false), ZeroPadded("x"));
}

// The model keeps the new password in memory although the write failed, just as the plain setters
// do. The log line names the failed method and leaves out the value.
TEST_F(SystemConfigTest, A_password_that_cannot_be_saved_never_reaches_the_log) {
    std::filesystem::create_directory(configDir() + "pass");  // nothing can replace a folder
    CSystemConfig config = Loaded();
    EXPECT_FALSE(config.saveUserPassword("Very$ecret1"));
    EXPECT_EQ(config.userPassword(), "Very$ecret1");
    const std::string log = ReadFile(m_log.logFilePath());
    EXPECT_NE(log.find("[Error]: saveUserPassword() is Failed !"), std::string::npos) << log;
    EXPECT_EQ(log.find("Very$ecret1"), std::string::npos) << log;
}

// Copying carries the file paths and the passwords, not just the public fields, so a copy can be
// read and can write without being loaded again. Members changed in one copy do not show in the
// other, but keys written by either end up in the same file.
TEST_F(SystemConfigTest, Copies_are_independent_and_carry_every_field) {
    CSystemConfig original = Loaded("[Login]\nuserName=a\n");
    ASSERT_TRUE(original.saveUserPassword("pw1"));
    CSystemConfig copy(original);
    EXPECT_EQ(copy.userPassword(), "pw1");
    EXPECT_EQ(copy.configFilePath(), original.configFilePath());
    EXPECT_EQ(copy.dicomImagePath, original.dicomImagePath);
    copy.userName = "b";
    EXPECT_EQ(original.userName, "a");
    CSystemConfig assigned;
    assigned = copy;
    EXPECT_EQ(assigned.userName, "b");
    EXPECT_EQ(assigned.managerPassword(), "PELK_WIND.");
    // A copy writes to the same files.
    EXPECT_TRUE(assigned.setLangure(1));
    EXPECT_EQ(Loaded().Langure, 1);
}

// Three fields are tied together: DataBaseHeightSize as text equals userName, and WatchDirPathOne
// ends in userName. A copy that mixes two generations breaks this link and counts as torn. The
// workers copy without a pause while the main thread replaces the model 2000 times.
TEST_F(SystemConfigTest, Workers_copying_the_model_never_see_half_a_replacement) {
    CSystemConfig initial = Loaded();
    // The link between the fields must hold before the workers start, or their first copies would
    // count as torn.
    initial.userName = "1";
    initial.DataBaseHeightSize = 1;
    initial.WatchDirPathOne = "/w/1";
    SystemConfigHolder holder(initial);
    // Atomic because the workers and the main thread use these at the same time without a lock of
    // their own.
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<long> snapshots{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 3; ++i) {
        // The threads use locals by reference, so they have to be joined before the test returns.
        // An ASSERT between here and the join would return early and destroy threads that are
        // still joinable, which ends the process.
        workers.emplace_back([&] {
            while (!done.load()) {
                // A worker's pass: one copy, read only that.
                const CSystemConfig copy = holder.Copy();
                if (copy.userName != std::to_string(copy.DataBaseHeightSize) ||
                    copy.WatchDirPathOne != "/w/" + copy.userName) {
                    ++torn;
                }
                ++snapshots;
            }
        });
    }
    for (int generation = 100; generation < 2100; ++generation) {
        // The next generation is prepared on a private copy and handed over in one step, so a
        // worker gets the old model or the new one. Since this thread is the only writer, nothing
        // can change between Copy and Replace.
        CSystemConfig next = holder.Copy();
        next.userName = std::to_string(generation);
        next.DataBaseHeightSize = generation;
        next.WatchDirPathOne = "/w/" + next.userName;
        holder.Replace(std::move(next));
    }
    // Update takes the change as a function, so the caller need not copy and replace by hand. The
    // workers are still running at this point and check its result like the others.
    holder.Update([](CSystemConfig& config) {
        config.userName = "7";
        config.DataBaseHeightSize = 7;
        config.WatchDirPathOne = "/w/7";
    });
    done = true;
    for (std::thread& worker : workers) worker.join();
    EXPECT_EQ(torn.load(), 0);
    // Guards against a pass in which no worker got to check a copy.
    EXPECT_GT(snapshots.load(), 0);
    EXPECT_EQ(holder.Snapshot()->DataBaseHeightSize, 7);
}

// The drive windows' mount base: the setting when it is an absolute path, then the environment's,
// then the usual one.
TEST(MountBaseSetting, Setting_then_environment_then_the_usual_folder) {
    // A null setting writes no key, while an empty one writes the key without a value. Both fall
    // through to the next source, and so does a relative path, whether it comes from the setting
    // or from the environment.
    const struct {
        const char* setting;      // null: no key
        const char* environment;  // null: unset
        const char* expected;
    } cases[] = {
        {"/home/radio/shares", nullptr, "/home/radio/shares"},
        {"/home/radio/shares", "/srv/mounts", "/home/radio/shares"},
        {nullptr, "/srv/mounts", "/srv/mounts"},
        {"shares", "/srv/mounts", "/srv/mounts"},
        {"", nullptr, "/mnt/tavrinel"},
        {nullptr, "relative", "/mnt/tavrinel"},
        {nullptr, nullptr, "/mnt/tavrinel"},
    };
    const char* before = std::getenv("TAVRINEL_MOUNT_BASE");
    // setenv may make the pointer from getenv invalid, so the value is copied at once. The
    // optional keeps an unset variable apart from an empty one, which decides whether it is set or
    // removed at the end.
    const std::optional<std::string> saved =
        before ? std::optional<std::string>(before) : std::nullopt;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.setting ? c.setting : "(none)") + " / " +
                     (c.environment ? c.environment : "(unset)"));
        // A new folder for each row, so a MountBase written by an earlier row cannot remain.
        testing::TempDir dir;
        if (c.setting)
            IniFile(dir.dir() + "config.ini").WriteString("SysConfig", "MountBase", c.setting);
        if (c.environment) {
            ::setenv("TAVRINEL_MOUNT_BASE", c.environment, 1);
        } else {
            ::unsetenv("TAVRINEL_MOUNT_BASE");
        }
        EXPECT_EQ(MountBaseSetting(dir.dir()), c.expected);
    }
    // The environment belongs to the whole process, so later tests in the same run would otherwise
    // see what the last row left.
    if (saved) {
        ::setenv("TAVRINEL_MOUNT_BASE", saved->c_str(), 1);
    } else {
        ::unsetenv("TAVRINEL_MOUNT_BASE");
    }
}

}  // namespace
}  // namespace tavrinel
