// The DICOM toolkit's own messages land in the application log with the file they are about,
// not on standard error. A program of its own: the routing is process-wide.
#include "tavrinel/model/DicomToolkitLog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/DicomFixture.h"
#include "support/LogReader.h"
#include "support/TempDir.h"
#include "tavrinel/base/AppLog.h"
#include "tavrinel/model/DicomFileReader.h"
#include "tavrinel/model/StudyModel.h"

namespace {

namespace fs = std::filesystem;

TEST(DicomToolkitLog, Damaged_files_are_named_in_the_application_log_and_stderr_stays_quiet) {
    tavrinel::testing::TempDir dir;
    fs::create_directory(dir.path() / "Logs");
    const tavrinel::AppLog log(dir.dir());
    tavrinel::RouteDicomToolkitLog(log);

    tavrinel::testing::DicomFixture fixture;
    fixture.pixelDataBytes = 8192;
    const std::string whole = dir.dir() + "whole.dcm";
    ASSERT_TRUE(fixture.Write(whole));
    // Pixel data cut short, and noise whose first "element" has an odd and a huge length.
    const std::string truncated = dir.dir() + "truncated.dcm";
    fs::copy_file(whole, truncated);
    fs::resize_file(truncated, fs::file_size(whole) - 4000);
    std::string noise(3000, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i) {
        noise[i] = static_cast<char>((i * 131 + 7) % 251);
    }
    const std::string garbage = dir.dir() + "garbage.dcm";
    std::ofstream(garbage, std::ios::binary) << noise;

    tavrinel::FileIdSequence ids;
    ::testing::internal::CaptureStderr();
    for (const std::string& path : {truncated, garbage}) {
        tavrinel::CFileObject file(ids);
        tavrinel::SplitFilePath(path, file.fileInfo);
        EXPECT_FALSE(tavrinel::ValidateDicomFile(file, log));
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    const std::string messages = tavrinel::testing::ReadLogMessages(log.logFilePath());
    for (const std::string& line :
         {"[Error]: DICOM toolkit: DcmElement: PixelData (7fe0,0010) larger (8192) than "
          "remaining bytes in file (file " +
              truncated + ")\n[Error]: LoadDicomFileInfo is Failed !\n",
          "[Warning]: DICOM toolkit: DcmItem: Length of element (8a07,9512) is odd (file " +
              garbage + ")\n"}) {
        EXPECT_NE(messages.find(line), std::string::npos) << line << "\nin\n" << messages;
    }
}

}  // namespace
