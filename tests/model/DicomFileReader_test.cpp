/*
 * Exercises the steps that take an incoming file from its path to its DICOM attributes: splitting
 * the path, checking the size and choosing a block layout, then loading and validating the data
 * set. The file-based cases put a real file, folder, pipe or link into a temporary folder, wrap
 * its path in a file object, run a step on it and compare the verdict, the filled fields and the
 * exact log text. The log collects messages over a whole test, so expected texts follow the order
 * of the calls unless a test deletes the log in between.
 */
#include "tavrinel/model/DicomFileReader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "support/DicomFixture.h"
#include "support/LogReader.h"
#include "support/TempDir.h"
#include "tavrinel/base/AppLog.h"
#include "tavrinel/model/StudyModel.h"

namespace {

namespace fs = std::filesystem;
using tavrinel::testing::DicomFixture;
using tavrinel::testing::ReadLogMessages;

// Gives each test its own folder, log and id sequence, so neither messages nor ids carry over from
// one test to the next.
class IntakeFiles : public ::testing::Test {
protected:
    IntakeFiles() : log(dir.dir()) { fs::create_directory(dir.path() / "Logs"); }

    // Adds no separator, so it relies on dir.dir() ending in a slash.
    std::string Path(const std::string& name) const { return dir.dir() + name; }
    std::string Messages() const { return ReadLogMessages(log.logFilePath()); }

    // Builds the file object as the checks expect it: a fresh id from the fixture's sequence and
    // only the path fields filled in, with nothing read from disk yet.
    tavrinel::CFileObject FileAt(const std::string& path) {
        tavrinel::CFileObject file(ids);
        tavrinel::SplitFilePath(path, file.fileInfo);
        return file;
    }

    // Sets the length without writing data, so even the 500 MiB cases need hardly any disk space
    // or time. A failed ASSERT leaves only this helper, not the calling test.
    void MakeSparse(const std::string& path, off_t size) {
        std::ofstream(path, std::ios::binary).close();
        ASSERT_EQ(truncate(path.c_str(), size), 0);
    }

    // Must stay declared before the log: members are initialised in declaration order, and the
    // constructor passes this folder to the log.
    tavrinel::testing::TempDir dir;
    tavrinel::AppLog log;
    tavrinel::FileIdSequence ids;
};

// The text after the last slash becomes the name and the rest the directory, which keeps one
// closing slash. A doubled slash before the name shrinks to one in the directory, while fullPath
// stays exactly as given.
TEST(SplitFilePath, Splits_at_the_last_slash) {
    struct Case {
        std::string path, fileName, directory;
    } cases[] = {
        {"/data/in/a.dcm", "a.dcm", "/data/in/"},
        {"a.dcm", "a.dcm", ""},
        {"/data/in//a.dcm", "a.dcm", "/data/in/"},
        {"/data/in/", "", "/data/in/"},
        {"/a.dcm", "a.dcm", "/"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        tavrinel::FileInfo info;
        // A value unrelated to the path, to show that splitting leaves the other fields alone.
        info.fileSize = 7;
        tavrinel::SplitFilePath(c.path, info);
        EXPECT_EQ(info.fullPath, c.path);
        EXPECT_EQ(info.fileName, c.fileName);
        EXPECT_EQ(info.directory, c.directory);
        EXPECT_EQ(info.fileSize, 7);
    }
}

// Block sizes grow in steps of 10240 bytes until ten blocks hold the file, and stop growing at the
// first step of at least 2 MiB, 205 * 10240 = 2099200. The count is rounded up: 102401 bytes no
// longer fit ten blocks of 10240, so the size becomes 20480 and the count 6, as five blocks hold
// only 102400. Beyond 20992000 bytes only the count grows.
TEST(BlockLayout, Grows_blocks_until_ten_suffice_or_two_mebibytes_are_reached) {
    struct Case {
        std::int64_t size;
        std::int32_t blockSize, blockCount;
    } cases[] = {
        {1, 10240, 1},           {10240, 10240, 1},         {10241, 10240, 2},
        {102400, 10240, 10},     {102401, 20480, 6},        {204800, 20480, 10},
        {204801, 30720, 7},      {20971520, 2099200, 10},   {20971521, 2099200, 10},
        {23091200, 2099200, 11}, {524288000, 2099200, 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const tavrinel::BlockLayout layout = tavrinel::ComputeBlockLayout(c.size);
        EXPECT_EQ(layout.blockSize, c.blockSize);
        EXPECT_EQ(layout.blockCount, c.blockCount);
    }
}

// The limit of 500 MiB, 524288000 bytes, is itself accepted; one byte more is refused, and then
// size and layout stay zero.
TEST_F(IntakeFiles, Size_check_fills_the_layout_at_the_boundaries_of_sparse_files) {
    struct Case {
        off_t size;
        bool accepted;
        std::int32_t blockSize, blockCount;
    } cases[] = {
        {102400, true, 10240, 10},
        {102401, true, 20480, 6},
        {524288000, true, 2099200, 250},
        {524288001, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string path = Path("sparse_" + std::to_string(c.size) + ".dcm");
        MakeSparse(path, c.size);
        tavrinel::CFileObject file = FileAt(path);
        EXPECT_EQ(tavrinel::CheckFileSize(file, log), c.accepted);
        EXPECT_EQ(file.fileInfo.blockSize, c.blockSize);
        EXPECT_EQ(file.fileInfo.blockCount, c.blockCount);
        EXPECT_EQ(file.fileInfo.fileSize, c.accepted ? c.size : 0);
    }
    // Only the refused file leaves a message. The second newline is the one the log puts after
    // each entry.
    EXPECT_EQ(Messages(), Path("sparse_524288001.dcm") + " size > 500M!\n\n");
}

// Anything but a readable regular file gets the same message, whatever the cause; an empty file
// can be opened and gets its own.
TEST_F(IntakeFiles, Size_check_refuses_what_it_cannot_open_with_the_path_unchanged) {
    const std::string empty = Path("empty.dcm");
    std::ofstream(empty).close();
    const std::string fifo = Path("pipe.dcm");
    // A plain read-only open of a pipe waits for a writer. None exists here, so a check that
    // opened it that way would hang instead of failing.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string loop = Path("loop.dcm");
    // A link to itself can never be resolved, so opening it fails although the directory entry
    // exists.
    fs::create_symlink(loop, loop);
    const std::string folder = Path("folder.dcm");
    fs::create_directory(folder);

    struct Case {
        std::string path, message;
    } cases[] = {
        {Path("missing.dcm"), Path("missing.dcm") + " cann't open!\n"},
        {folder, folder + " cann't open!\n"},
        {fifo, fifo + " cann't open!\n"},
        {loop, loop + " cann't open!\n"},
        {empty, empty + " size = 0!\n"},
    };
    std::string expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        tavrinel::CFileObject file = FileAt(c.path);
        EXPECT_FALSE(tavrinel::CheckFileSize(file, log));
        EXPECT_EQ(file.fileInfo.fileSize, 0);
        expected += c.message + "\n";
    }
    EXPECT_EQ(Messages(), expected);
}

// Runs `check` as an unprivileged user when the tests run as root (who reads every file), and
// returns its result.
bool AsUnprivilegedUser(const std::function<bool()>& check) {
    if (geteuid() != 0) return check();
    const pid_t child = fork();
    if (child == 0) {
        // The group has to go first: once the user id is dropped, the process may no longer change
        // its group. Exit code 2 is kept apart from the check's own 0 and 1.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        // The result travels back as the exit code. _exit skips exit handlers and destructors, so
        // the child cannot delete the temporary folder the parent still uses.
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Without this, a child that crashed or kept its rights would look like an ordinary false,
    // which a test expecting a refusal would take as success.
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 2) ADD_FAILURE() << "could not drop root";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(IntakeFiles, Size_check_refuses_a_file_it_may_not_read) {
    // The other user needs the search right on the folder to reach the files by path; otherwise
    // the open file would be refused as well.
    fs::permissions(dir.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    // The child writes its message under its own user id, so it must be able to create or extend
    // the log file here.
    fs::permissions(dir.path() / "Logs", fs::perms::all);
    const std::string locked = Path("locked.dcm");
    const std::string open = Path("open.dcm");
    std::ofstream(locked) << "data";
    std::ofstream(open) << "data";
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(open, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    EXPECT_FALSE(AsUnprivilegedUser([&] {
        tavrinel::CFileObject file = FileAt(locked);
        return tavrinel::CheckFileSize(file, log);
    }));
    EXPECT_TRUE(AsUnprivilegedUser([&] {
        tavrinel::CFileObject file = FileAt(open);
        // The size is compared inside the lambda because a forked child fills its own copy of the
        // object, which the parent never sees.
        return tavrinel::CheckFileSize(file, log) && file.fileInfo.fileSize == 4;
    }));
    EXPECT_EQ(Messages(), locked + " cann't open!\n\n");
}

// One combination of encoding and file layout. GoogleTest finds PrintTo through the argument type
// and shows the name instead of the raw bytes of the struct.
struct EncodingCase {
    const char* name;
    E_TransferSyntax syntax;
    DicomFixture::Layout layout;
    friend void PrintTo(const EncodingCase& c, std::ostream* out) { *out << c.name; }
};

// Adds only the parameter interface, since IntakeFiles already brings in ::testing::Test and
// TestWithParam would add it a second time.
class DicomEncodings : public IntakeFiles, public ::testing::WithParamInterface<EncodingCase> {};

TEST_P(DicomEncodings, Reads_every_identifying_attribute) {
    DicomFixture fixture;
    fixture.transferSyntax = GetParam().syntax;
    fixture.layout = GetParam().layout;
    fixture.numberOfFrames = 12;
    fixture.pixelDataBytes = 16384;  // longer than the read limit: stays on disk
    const std::string path = Path("enc.dcm");
    ASSERT_TRUE(fixture.Write(path));
    // A DICOM file has the letters DICM after a 128-byte preamble, at offsets 128 to 131. Looking
    // for them proves that the fixture wrote the requested layout, so the bare cases really test
    // reading without that marker.
    std::string head(132, '\0');
    std::ifstream(path, std::ios::binary).read(head.data(), 132);
    EXPECT_EQ(head.substr(128) == "DICM", fixture.layout == DicomFixture::Layout::FileFormat);

    tavrinel::DicomAttributes attributes;
    ASSERT_TRUE(tavrinel::LoadDicomFileInfo(attributes, path, log));
    EXPECT_EQ(attributes.studyInstanceUid, fixture.studyUid);
    EXPECT_EQ(attributes.seriesInstanceUid, fixture.seriesUid);
    EXPECT_EQ(attributes.sopInstanceUid, fixture.sopUid);
    EXPECT_EQ(attributes.specificCharacterSet, "");
    EXPECT_EQ(attributes.patientName, "Doe^Jane");
    EXPECT_EQ(attributes.patientId, "PID-0001");
    EXPECT_EQ(attributes.patientSex, "F");
    EXPECT_EQ(attributes.patientAge, "042Y");
    EXPECT_EQ(attributes.patientBirthDate, "19840307");
    EXPECT_EQ(attributes.institutionName, "General Hospital");
    EXPECT_EQ(attributes.modality, "CT");
    EXPECT_EQ(attributes.studyDescription, "Chest");
    EXPECT_EQ(attributes.accessionNumber, "ACC42");
    EXPECT_EQ(attributes.numberOfFrames, 12);
    EXPECT_EQ(Messages(), "");
}

// The reader receives only a path, so it has to work out each encoding from the file itself. The
// names become part of the test names and may hold only letters and digits here.
INSTANTIATE_TEST_SUITE_P(
    Intake, DicomEncodings,
    ::testing::Values(
        EncodingCase{"ExplicitLittle", EXS_LittleEndianExplicit, DicomFixture::Layout::FileFormat},
        EncodingCase{"ImplicitLittle", EXS_LittleEndianImplicit, DicomFixture::Layout::FileFormat},
        EncodingCase{"ExplicitBig", EXS_BigEndianExplicit, DicomFixture::Layout::FileFormat},
        EncodingCase{"BareImplicit", EXS_LittleEndianImplicit, DicomFixture::Layout::BareDataset},
        EncodingCase{"BareExplicit", EXS_LittleEndianExplicit, DicomFixture::Layout::BareDataset}),
    [](const auto& info) { return std::string(info.param.name); });

// A backslash separates the values of an attribute, and only the first is taken. The name's bytes
// are not converted: the GBK case expects the same four bytes that stand before the backslash.
TEST_F(IntakeFiles, Takes_first_values_raw_bytes_and_one_frame_by_default) {
    struct Case {
        const char* charset;
        std::string patientName, firstName;
    } cases[] = {
        {"", "Doe^Jane\\Roe^Anna", "Doe^Jane"},
        {"ISO_IR 192", "\xE5\xBC\xA0\xE4\xB8\x89^\xE6\x9D\x8E",
         "\xE5\xBC\xA0\xE4\xB8\x89^\xE6\x9D\x8E"},
        {"GBK", "\xD5\xC5\xC8\xFD\\\xC0\xEE\xCB\xC4", "\xD5\xC5\xC8\xFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset);
        DicomFixture fixture;
        fixture.specificCharacterSet = c.charset;
        fixture.patientName = c.patientName;
        const std::string path = Path("names.dcm");
        ASSERT_TRUE(fixture.Write(path));
        tavrinel::DicomAttributes attributes;
        // A preset that differs from the expected 1, so the test fails if loading leaves the field
        // untouched.
        attributes.numberOfFrames = 99;
        ASSERT_TRUE(tavrinel::LoadDicomFileInfo(attributes, path, log));
        EXPECT_EQ(attributes.patientName, c.firstName);
        EXPECT_EQ(attributes.specificCharacterSet, c.charset);
        EXPECT_EQ(attributes.numberOfFrames, 1);
    }
}

// Missing identifiers are no reason to refuse a file; the institution name shows that the data set
// was still read.
TEST_F(IntakeFiles, Accepts_a_file_without_identifying_attributes) {
    DicomFixture fixture;
    fixture.studyUid = fixture.seriesUid = fixture.sopUid = "";
    fixture.patientName = fixture.patientId = fixture.modality = "";
    const std::string path = Path("anonymous.dcm");
    ASSERT_TRUE(fixture.Write(path));
    tavrinel::CFileObject file = FileAt(path);
    // Validation has to overwrite what an earlier use left in the object, even when the file holds
    // no value for it.
    file.attributes.patientName = "stale";
    EXPECT_TRUE(tavrinel::ValidateDicomFile(file, log));
    EXPECT_EQ(file.attributes.studyInstanceUid, "");
    EXPECT_EQ(file.attributes.patientName, "");
    EXPECT_EQ(file.attributes.institutionName, "General Hospital");
}

TEST_F(IntakeFiles, Validation_refuses_bad_input_and_logs_the_path) {
    DicomFixture fixture;
    fixture.pixelDataBytes = 8192;
    const std::string whole = Path("whole.dcm");
    ASSERT_TRUE(fixture.Write(whole));
    const auto wholeSize = fs::file_size(whole);

    const std::string truncated = Path("truncated.dcm");
    fs::copy_file(whole, truncated);
    // Cuts into the 8192 bytes of pixel data, so the attributes before them are intact and only
    // the missing tail makes the file invalid.
    fs::resize_file(truncated, wholeSize - 4000);
    const std::string text = Path("notes.dcm");
    std::ofstream(text) << "This is a text file with a .dcm name, not an image.\n";
    std::string noise(3000, '\0');
    // A fixed formula instead of random numbers keeps the bytes, which start 7, 138, 18, the same
    // in every run.
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 131 + 7) % 251);
    const std::string garbage = Path("garbage.dcm");
    std::ofstream(garbage, std::ios::binary) << noise;
    const std::string empty = Path("empty.dcm");
    std::ofstream(empty).close();
    const std::string fifo = Path("pipe.dcm");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string loop = Path("loop.dcm");
    fs::create_symlink(loop, loop);
    const std::string folder = Path("folder.dcm");
    fs::create_directory(folder);

    for (const std::string& path :
         {truncated, text, garbage, empty, fifo, loop, folder, Path("missing.dcm")}) {
        SCOPED_TRACE(path);
        // Starts each case with an empty log, so the comparison below covers this path alone.
        fs::remove(log.logFilePath());
        tavrinel::CFileObject file = FileAt(path);
        EXPECT_FALSE(tavrinel::ValidateDicomFile(file, log));
        // The exact match needs the toolkit's own messages to stay out of this log; routing them
        // there in the same process would add lines for the damaged files.
        EXPECT_EQ(Messages(), "[Error]: LoadDicomFileInfo is Failed !\n" + path +
                                  " isn't a valid dicom file!\n\n");
    }
    // The intact source of the truncated copy must come through all the refusals unchanged.
    EXPECT_TRUE(fs::exists(whole));
    EXPECT_EQ(fs::file_size(whole), wholeSize);
}

TEST_F(IntakeFiles, Logs_sizes_and_validation_failures_with_the_path_in_utf8) {
    // The narrow charset of the C locale is UTF-8, so a UTF-8 path is logged byte for byte.
    const std::string path = Path("\xE5\xBD\xB1\xE5\x83\x8F.dcm");
    std::ofstream(path).close();
    tavrinel::CFileObject file = FileAt(path);
    // An empty file fails both steps, so a single object yields both messages; validation does not
    // depend on the size check having passed.
    EXPECT_FALSE(tavrinel::CheckFileSize(file, log));
    EXPECT_FALSE(tavrinel::ValidateDicomFile(file, log));
    EXPECT_EQ(Messages(), path + " size = 0!\n\n[Error]: LoadDicomFileInfo is Failed !\n" + path +
                              " isn't a valid dicom file!\n\n");
}

}  // namespace
