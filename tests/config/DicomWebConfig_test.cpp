/*
 * Checks how DICOMweb settings come out of INI text, how they are written back, and how the secret
 * they point to is read. DicomWebSettings::Read takes a parsed IniDocument and cleans the values,
 * Problem puts into words why the result cannot be used, and ReadDicomWebSecret opens the file
 * named in secretFile. The tests that touch the disk work in a TempDir, while the parsing tests
 * pass text straight to IniDocument. One test also goes through CSystemConfig, so the section is
 * seen the way the rest of the program gets it.
 */
#include "tavrinel/config/DicomWebConfig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "config/ConfigFiles.h"
#include "support/LogReader.h"
#include "support/TempDir.h"
#include "tavrinel/base/AppLog.h"
#include "tavrinel/config/IniFile.h"
#include "tavrinel/config/SystemConfig.h"

namespace tavrinel::testing {
namespace {

TEST(DicomWebConfigTest, AFileWithoutTheSectionKeepsTheCloudAndTheKeysRoundTrip) {
    TempDir dir;
    const std::string path = dir.dir() + "config.ini";
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the next line loads it.
    std::ofstream(path) << "[SysConfig]\nmaxTaskCount=7\n";
    const DicomWebSettings none = DicomWebSettings::Read(IniFile(path).Load());
    EXPECT_EQ(none, DicomWebSettings());
    EXPECT_FALSE(none.enabled);

    DicomWebSettings settings;
    settings.enabled = true;
    // Longer than the 127 bytes the older keys keep.
    settings.baseUrl =
        "https://healthcare.example.org/v1/projects/radiology-west/locations/"
        "europe-west4/datasets/imaging/dicomStores/acquisitions/dicomWeb";
    settings.auth = DicomWebAuth::Bearer;
    settings.secretFile = "/etc/tavrinel/token";
    settings.caFile = "/etc/ssl/site-ca.pem";
    settings.maxInstancesPerRequest = 40;
    settings.maxBytesPerRequest = 100 * 1024 * 1024;
    // The write adds the section to a file that already has another one; the maxTaskCount check
    // below shows that the old key survives.
    ASSERT_TRUE(settings.Write(IniFile(path)));
    EXPECT_EQ(DicomWebSettings::Read(IniFile(path).Load()), settings);
    EXPECT_EQ(IniFile(path).ReadInt("SysConfig", "maxTaskCount", 0), 7);

    // Read through the program's settings model as every start does.
    CSystemConfig config;
    // Both install folders lie inside the TempDir because loading creates folders, such as the
    // default image folder under the system path.
    config.setInstallPaths(dir.dir(), dir.dir() + "system/");
    config.setConfigPaths(dir.dir());
    config.loadSettings();
    EXPECT_EQ(config.dicomWeb, settings);
}

// Read repairs what it can and otherwise falls back, without reporting an error. The blanks around
// the address and both closing slashes go, and the Auth name is matched without regard to letter
// case. A count that is negative or not wholly a number gives the default: 12MB is not read as 12,
// unlike IniFile::ReadInt, which takes 12 from 12abc. A count that is too large, here 100000, is
// cut to the limit instead.
TEST(DicomWebConfigTest, ValuesAreCleanedAndLimited) {
    const IniDocument ini(
        "[DicomWeb]\nEnabled=1\nBaseUrl= http://pacs:8042/dicom-web// \nAuth=BASIC\n"
        "MaxInstancesPerRequest=-3\nMaxBytesPerRequest=12MB\n");
    const DicomWebSettings settings = DicomWebSettings::Read(ini);
    EXPECT_EQ(settings.baseUrl, "http://pacs:8042/dicom-web");
    EXPECT_EQ(settings.auth, DicomWebAuth::Basic);
    EXPECT_EQ(settings.maxInstancesPerRequest, DicomWebSettings::kDefaultMaxInstancesPerRequest);
    EXPECT_EQ(settings.maxBytesPerRequest, DicomWebSettings::kDefaultMaxBytesPerRequest);
    const DicomWebSettings many =
        DicomWebSettings::Read(IniDocument("[DicomWeb]\nMaxInstancesPerRequest=100000\n"));
    EXPECT_EQ(many.maxInstancesPerRequest, DicomWebSettings::kMaxInstancesLimit);
}

// Problem returns an empty text for usable settings and otherwise a line that names the key at
// fault. Each bad case breaks one rule, so the expected text does not depend on the order of the
// checks.
TEST(DicomWebConfigTest, UnusableSettingsAreNamed) {
    struct Case {
        const char* name;
        std::string section;
        std::string problem;  // a part of the English line; empty: usable
    };
    const Case cases[] = {
        {"plain http", "BaseUrl=http://pacs/dicom-web\n", ""},
        {"https with basic", "BaseUrl=HTTPS://pacs/dw\nAuth=basic\nUser=u\nSecretFile=/s\n", ""},
        {"no address", "", "BaseUrl must be an http:// or https://"},
        {"another scheme", "BaseUrl=ftp://pacs/dicom-web\n", "not 'ftp://pacs/dicom-web'"},
        {"a file url", "BaseUrl=file:///etc/passwd\n", "BaseUrl must be"},
        {"no host", "BaseUrl=http://\n", "BaseUrl must be"},
        {"blank inside", "BaseUrl=http://pacs/dicom web\n", "BaseUrl must be"},
        {"unknown auth", "BaseUrl=http://pacs\nAuth=digest\n",
         "Auth must be none, basic or bearer"},
        {"basic without user", "BaseUrl=http://pacs\nAuth=basic\nSecretFile=/s\n", "User is empty"},
        {"bearer without file", "BaseUrl=http://pacs\nAuth=bearer\n", "SecretFile is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DicomWebSettings settings =
            DicomWebSettings::Read(IniDocument("[DicomWeb]\nEnabled=1\n" + c.section));
        const std::string problem = settings.Problem();
        if (c.problem.empty()) {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
            // The other wording is checked just for being there, since the expected parts are
            // English.
            EXPECT_FALSE(settings.Problem(false).empty());
        }
    }
}

TEST(DicomWebConfigTest, TheSecretIsReadOnlyFromAFileOfTheAgentsOwn) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "Logs");
    AppLog log(dir.dir());
    const std::string logPath = log.logFilePath();
    DicomWebSettings settings;
    settings.baseUrl = "http://pacs/dicom-web";
    settings.auth = DicomWebAuth::Bearer;
    settings.secretFile = dir.dir() + "token";
    std::string secret;
    std::string problem;

    // The file does not exist yet. secret and problem are reused by the later calls, so a check
    // reads what the latest call left in them.
    EXPECT_FALSE(ReadDicomWebSecret(settings, &log, secret, problem));
    EXPECT_NE(problem.find("missing or not owned"), std::string::npos);

    std::ofstream(settings.secretFile) << "";
    ::chmod(settings.secretFile.c_str(), 0600);
    EXPECT_FALSE(ReadDicomWebSecret(settings, &log, secret, problem));
    EXPECT_NE(problem.find("is empty"), std::string::npos);

    // Readable by others: narrowed first, with a warning that does not show the secret.
    std::ofstream(settings.secretFile) << "tok-123\n";
    ::chmod(settings.secretFile.c_str(), 0644);
    ASSERT_TRUE(ReadDicomWebSecret(settings, &log, secret, problem)) << problem;
    // The line end that closes the file's text is not part of the secret.
    EXPECT_EQ(secret, "tok-123");
    EXPECT_EQ(FileMode(settings.secretFile), 0600);
    const std::string text = ReadLogMessages(logPath);
    EXPECT_NE(text.find("[Warning]: '" + settings.secretFile +
                        "' was readable by other users; narrowed to 0600"),
              std::string::npos);
    EXPECT_EQ(text.find("tok-123"), std::string::npos);

    // Someone else's file could be swapped under the agent: refused. Only root can make one.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(settings.secretFile.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(ReadDicomWebSecret(settings, &log, secret, problem));
        EXPECT_NE(problem.find("not owned by the user the agent runs as"), std::string::npos);
        // secret still held the token from the successful read above, so this shows that a refused
        // read clears it.
        EXPECT_EQ(secret, "");
    }
}

}  // namespace
}  // namespace tavrinel::testing
