/*
 * Runs CDicomConfig against real files in a temporary folder and compares both the bytes on disk
 * and the settings in memory. The usual path is initDicomConfig() to bind the object to a folder
 * and create a missing file, then a setter to write through to disk, then loadDicomConfig() to
 * read the file back. Tests that check stored values load after init, and some use a second object
 * so that values left in the writer's memory cannot hide a bad write. kNewFile is the shared
 * reference for a fresh file, so a changed default, key name or key order has to be changed there
 * too.
 */
#include "tavrinel/config/DicomConfig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "config/ConfigFiles.h"
#include "support/TempDir.h"
#include "tavrinel/base/AppLog.h"

namespace tavrinel {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// A new DicomConfig.ini: the 46 keys in creation order, LF line ends.
const char* const kNewFile =
    "[DicomSCP]\n"
    "IsUploadDPFile=0\n"
    "opt_ShowPresentationContexrs=0\n"
    "opt_UniqueFileNames=0\n"
    "opt_FileNameExtension=.dcm\n"
    "opt_TimeNames=0\n"
    "opt_port=5369\n"
    "opt_RefuseAssociation=0\n"
    "opt_RejectWithoutImplementationUID=0\n"
    "opt_SleepAfter=0\n"
    "opt_SleepDuring=0\n"
    "opt_MaxPDU=16384\n"
    "opt_UseMetaheader=1\n"
    "opt_AcceptAllXFers=0\n"
    "opt_NetWorkTransferSyntax=-1\n"
    "opt_WriteTransferSyntax=-1\n"
    "opt_GroupLength=3\n"
    "opt_SequenceType=0\n"
    "opt_PaddingType=1\n"
    "opt_FilePad=0\n"
    "opt_ItemPad=0\n"
    "opt_comPressionLevel=0\n"
    "opt_bitPreserving=0\n"
    "opt_ignore=0\n"
    "opt_AbortDuringStore=0\n"
    "opt_AbortAfterStore=0\n"
    "opt_promiscuous=0\n"
    "opt_RespondingAETitle=QRVNSCP\n"
    "opt_SecureConnection=0\n"
    "opt_OutputDirectory=/\n"
    "opt_SortStudyMode=1\n"
    "opt_SortStudyDirPreix=\n"
    "opt_execOnReception=\n"
    "opt_execOnEndOfStudy=\n"
    "opt_RenameOnEndOfStudy=0\n"
    "opt_EndOfStudyTimeout=-1\n"
    "opt_configFile=\n"
    "opt_profileName=\n"
    "opt_BlockMode=0\n"
    "opt_Dimse_Timeout=0\n"
    "opt_Acse_Timeout=30\n"
    "opt_Socket_Timeout=60\n"
    "opt_forkMode=0\n"
    "opt_forkedChild=0\n"
    "opt_execSync=0\n"
    "opt_inetd_mode=0\n"
    "opt_correctUIDPadding=0\n";

// Counts LF bytes, so a CRLF pair counts once and a last line without a line end is not counted. A
// fresh file gives 47: the section header plus 46 keys. The tests compare this with kKeyCount + 1
// to notice an added or lost line.
int CountLines(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST(DicomConfig, The_first_start_creates_the_file_with_every_key_in_order) {
    TempDir dir;
    CDicomConfig config;
    config.initDicomConfig(dir.dir());
    // The expected path is a plain join, so dir() has to end in a separator for the file to lie
    // inside the folder.
    EXPECT_EQ(config.filePath(), dir.dir() + "DicomConfig.ini");
    EXPECT_EQ(ReadFile(config.filePath()), kNewFile);
    EXPECT_EQ(CountLines(kNewFile), CDicomConfig::kKeyCount + 1);
    // No load has run yet: after creating the file, the object must already hold the default
    // values.
    EXPECT_EQ(config.settings(), DicomSCPSettings());
    // The literals pin two defaults on their own, because comparing with DicomSCPSettings() would
    // still pass if the struct's defaults changed.
    EXPECT_EQ(config.settings().opt_port, 5369);
    EXPECT_EQ(config.settings().opt_RespondingAETitle, "QRVNSCP");

    // What the file holds reads back as the same values.
    CDicomConfig reader;
    // The file exists by now, so this init takes the other branch: it leaves the file alone, and
    // the load below reads it.
    reader.initDicomConfig(dir.dir());
    reader.loadDicomConfig();
    EXPECT_EQ(reader.settings(), DicomSCPSettings());
}

// With no folder there is no path to write to, so the path stays empty and both kinds of write,
// the whole default file and a single key, report false.
TEST(DicomConfig, An_empty_folder_does_nothing) {
    CDicomConfig config;
    config.initDicomConfig("");
    EXPECT_EQ(config.filePath(), "");
    EXPECT_FALSE(config.writeDefaultDicomConfig());
    EXPECT_FALSE(config.setPort(1));
}

TEST(DicomConfig, An_existing_file_is_never_rewritten_and_missing_keys_read_as_defaults) {
    TempDir dir;
    const std::string path = dir.dir() + "DicomConfig.ini";
    // The comment line, the CRLF ends and the few keys each differ from a generated file, so any
    // rewrite during init would show in the byte comparison.
    const std::string handMade =
        "; edited by hand\r\n[DicomSCP]\r\nopt_port=104\r\nopt_SecureConnection=1\r\n"
        "opt_TimeNames=0\r\nopt_MaxPDU=999999999\r\nopt_GroupLength=77\r\n";
    WriteFile(path, handMade);
    CDicomConfig config;
    config.initDicomConfig(dir.dir());
    EXPECT_EQ(ReadFile(path), handMade);
    config.loadDicomConfig();
    // Starts from the defaults and overrides just the keys present in the text. A key that is
    // missing there, such as opt_Acse_Timeout, must therefore come back as its default, 30. The
    // value 77 is kept as read, like the large PDU size.
    DicomSCPSettings expected;
    expected.opt_port = 104;
    expected.opt_SecureConnection = true;
    expected.opt_TimeNames = false;
    expected.opt_MaxPDU = 999999999;  // out of any window's range: kept as it is
    expected.opt_GroupLength = 77;
    EXPECT_EQ(config.settings(), expected);

    // A window writing one key adds only that key.
    EXPECT_TRUE(config.setSocketTimeout(61));
    // The key was missing, so it is appended at the end of the section, and the new line takes the
    // CRLF style of the file instead of the LF used for new files.
    EXPECT_EQ(ReadFile(path), handMade + "opt_Socket_Timeout=61\r\n");
}

TEST(DicomConfig, Writers_store_the_exact_text_of_their_key) {
    struct Case {
        const char* name;
        // Takes the config as an argument because each case gets its own object and folder inside
        // the loop; no case sees a value written by another.
        std::function<bool(CDicomConfig&)> write;
        std::string line;
    };
    const Case cases[] = {
        {"data timeout of six digits", [](CDicomConfig& c) { return c.setDimseTimeout(100000); },
         "opt_Dimse_Timeout=100000\n"},
        {"end-of-study timeout -1", [](CDicomConfig& c) { return c.setEndOfStudyTimeout(-1); },
         "opt_EndOfStudyTimeout=-1\n"},
        {"boolean as 1", [](CDicomConfig& c) { return c.setSecureConnection(true); },
         "opt_SecureConnection=1\n"},
        {"port", [](CDicomConfig& c) { return c.setPort(65535); }, "opt_port=65535\n"},
        {"title", [](CDicomConfig& c) { return c.setRespondingAETitle("MY_AE"); },
         "opt_RespondingAETitle=MY_AE\n"},
        {"command text", [](CDicomConfig& c) { return c.setExecOnReception("notify #p #f"); },
         "opt_execOnReception=notify #p #f\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        CDicomConfig config;
        config.initDicomConfig(dir.dir());
        EXPECT_TRUE(c.write(config));
        const std::string text = ReadFile(config.filePath());
        // The leading line break ties the key to the start of a line, and the one ending c.line
        // ties down the end of the value. Without the latter, a stored 655350 would also satisfy a
        // search for opt_port=65535.
        EXPECT_NE(text.find("\n" + c.line), std::string::npos) << text;
        // Still 47 lines: the setter replaced the existing line and did not append a second one
        // for the same key.
        EXPECT_EQ(CountLines(text), CDicomConfig::kKeyCount + 1);
    }
}

TEST(DicomConfig, Every_writer_reaches_its_own_key) {
    TempDir dir;
    CDicomConfig writer;
    writer.initDicomConfig(dir.dir());
    // Every edited value away from its default; a writer aimed at a wrong key would either add
    // a 47th key or leave its value at the default in the reader below.
    writer.setUniqueFileNames(true);
    writer.setFileNameExtension(".dic");
    writer.setTimeNames(true);
    writer.setPort(11112);
    writer.setRefuseAssociation(true);
    writer.setRejectWithoutImplementationUID(true);
    writer.setSleepAfter(2);
    writer.setSleepDuring(3);
    writer.setMaxPDU(65536);
    writer.setUseMetaheader(false);
    writer.setAcceptAllXFers(true);
    writer.setNetWorkTransferSyntax(4);
    writer.setWriteTransferSyntax(5);
    writer.setGroupLength(2);
    writer.setSequenceType(1);
    writer.setPaddingType(2);
    writer.setFilePad(8);
    writer.setItemPad(9);
    writer.setComPressionLevel(6);
    writer.setBitPreserving(true);
    writer.setIgnore(true);
    writer.setAbortDuringStore(true);
    writer.setAbortAfterStore(true);
    writer.setPromiscuous(true);
    writer.setRespondingAETitle("ARCHIVE");
    writer.setSecureConnection(true);
    writer.setOutputDirectory("/srv/incoming");
    writer.setSortStudyMode(2);
    writer.setSortStudyDirPreix("st_");
    writer.setExecOnReception("a");
    writer.setExecOnEndOfStudy("b");
    writer.setRenameOnEndOfStudy(true);
    writer.setEndOfStudyTimeout(600);
    writer.setConfigFile("storescp.cfg");
    writer.setProfileName("default");
    writer.setBlockMode(1);
    writer.setDimseTimeout(10);
    writer.setAcseTimeout(11);
    writer.setSocketTimeout(12);
    writer.setForkMode(true);
    writer.setForkedChild(true);
    writer.setExecSync(true);
    writer.setInetdMode(true);
    writer.setCorrectUIDPadding(true);

    CDicomConfig reader;
    reader.initDicomConfig(dir.dir());
    reader.loadDicomConfig();
    // The writer's side comes from memory and the reader's from disk. A setter that updates the
    // right field but writes under another key makes the two differ: with a misdirected port, the
    // writer would hold 11112 and the reader 5369.
    EXPECT_EQ(reader.settings(), writer.settings());
    DicomSCPSettings untouched;
    EXPECT_EQ(reader.settings().IsUploadDPFile, untouched.IsUploadDPFile);
    // Writing under an unknown key would append a line and give 48 here, even if the value
    // comparison above did not notice it.
    EXPECT_EQ(CountLines(ReadFile(writer.filePath())), CDicomConfig::kKeyCount + 1);
}

// The length limit applies when reading, not when writing. The file keeps all 200 characters,
// while a load returns the first 127: the slash and 126 letters. Saving a loaded value again would
// therefore shorten the path on disk.
TEST(DicomConfig, A_200_character_folder_is_written_whole_and_reads_as_127) {
    TempDir dir;
    const std::string folder = "/" + std::string(199, 'f');
    CDicomConfig config;
    config.initDicomConfig(dir.dir());
    EXPECT_TRUE(config.setOutputDirectory(folder));
    EXPECT_NE(ReadFile(config.filePath()).find("opt_OutputDirectory=" + folder + "\n"),
              std::string::npos);
    config.loadDicomConfig();
    EXPECT_EQ(config.settings().opt_OutputDirectory, folder.substr(0, 127));
}

TEST(DicomConfig, A_file_that_cannot_be_written_keeps_its_bytes_and_the_failure_is_logged) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "Logs");
    AppLog log(dir.dir());
    CDicomConfig config(&log);
    // Has to come before the chmod below, since it creates the file that is then made read-only.
    config.initDicomConfig(dir.dir());
    ::chmod(config.filePath().c_str(), 0444);
    // A false result means the file was not updated, not that the call had no effect: memory now
    // says 4242 while the file still says 5369, and a later load would bring the old port back.
    EXPECT_FALSE(config.setPort(4242));
    EXPECT_EQ(config.settings().opt_port, 4242);  // the value in memory stays changed
    EXPECT_EQ(ReadFile(config.filePath()), kNewFile);
    const std::string logText = ReadFile(log.logFilePath());
    // The log line is matched in two pieces, its start and its end, which leaves the text between
    // them free to vary.
    EXPECT_NE(logText.find("[Error]: WritePrivateProfileString("), std::string::npos) << logText;
    EXPECT_NE(logText.find("opt_port) is Failed !"), std::string::npos) << logText;
}

TEST(DicomConfig, Garbage_in_the_file_reads_as_defaults) {
    TempDir dir;
    std::string garbage;
    // The multiplier is odd, so the low byte runs through all 256 values, NUL and line breaks
    // included, in every 256 steps, 16 times in total. It starts 0, 239, 222 and is the same on
    // each run, so a failure can be repeated.
    for (int i = 0; i < 4096; ++i) garbage.push_back(static_cast<char>((i * 7919) & 0xFF));
    // The section header lacks its closing bracket, so the well-formed port line after it belongs
    // to no DicomSCP section. The port must read as 5369, not 1.
    WriteFile(dir.dir() + "DicomConfig.ini", garbage + "\n[DicomSCP\nopt_port=1\n");
    CDicomConfig config;
    config.initDicomConfig(dir.dir());
    config.loadDicomConfig();
    EXPECT_EQ(config.settings(), DicomSCPSettings());
}

}  // namespace
}  // namespace tavrinel
