#include "tavrinel/intake/watch/WatchedFileFilter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/TempDir.h"

namespace {

using tavrinel::AcceptWatchedFile;
using tavrinel::SplitFileNameExtensions;

TEST(SplitFileNameExtensions, Splits_at_semicolons_and_skips_empty_pieces) {
    using List = std::vector<std::string>;
    EXPECT_EQ(SplitFileNameExtensions(".dcm;.DCM;.dic;.DIC"),
              (List{".dcm", ".DCM", ".dic", ".DIC"}));
    EXPECT_EQ(SplitFileNameExtensions(";;.dcm;;.img;"), (List{".dcm", ".img"}));
    EXPECT_EQ(SplitFileNameExtensions(""), List{});
    EXPECT_EQ(SplitFileNameExtensions(".dicom"), List{".dicom"});
}

TEST(AcceptWatchedFile, Table_of_names_with_the_default_list) {
    tavrinel::testing::TempDir dir;
    const std::string root = dir.dir();
    std::filesystem::create_directories(root + "series1");
    std::filesystem::create_directories(root + "STUDY.DCM");  // a folder named like a file
    const auto extensions = SplitFileNameExtensions(".dcm;.DCM;.dic;.DIC");
    struct Case {
        std::string path;
        bool accepted;
    };
    const Case cases[] = {
        {root + "IM0001", true},     // no extension: DICOM files often have none
        {root + "scan.jpg", false},  // another three-letter extension
        {root + "SCAN.DCM", true},   // lower-cased before the comparison
        {root + "scan.dcm", true},
        {root + "Image.Dic", true},
        {root + "notes.jpeg", false},  // dot fifth-last
        {root + "study.dicom", true},  // dot sixth-last: not refused, though not listed
        {root + "a.b", true},          // dot third-last: neither refused nor listed
        {root + "1.2.840.113619.2.55.3.604688", true},  // UID-named files: last part long
        {root + "1.2.840.10008.5.1.4.1.1.2.1", false},  // ... or refused by its dots
        {root + "1.3.6.1.4.1.9590.100.1.2.12", false},
        {root + "series1", false},    // existing folder
        {root + "STUDY.DCM", false},  // existing folder, even with a listed extension
        {root + "series1/IM1", true},
        {root + "x.tmp", false},
        {".dcm", true},
        {"dcm", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(AcceptWatchedFile(c.path, extensions), c.accepted);
    }
}

TEST(AcceptWatchedFile, Only_lower_case_four_character_entries_can_match) {
    // An upper-case entry never matches the lower-cased path; a five-letter entry never matches.
    const auto upperOnly = SplitFileNameExtensions(".DCM;.dicom");
    EXPECT_FALSE(AcceptWatchedFile("/data/scan.dcm", upperOnly));
    EXPECT_FALSE(AcceptWatchedFile("/data/SCAN.DCM", upperOnly));
    EXPECT_TRUE(AcceptWatchedFile("/data/scan.dicom", upperOnly));  // by the dot rule alone
    const auto images = SplitFileNameExtensions(".jpg");
    EXPECT_TRUE(AcceptWatchedFile("/data/scan.JPG", images));
    EXPECT_FALSE(AcceptWatchedFile("/data/scan.dcm", images));
}

TEST(WatchedFileFilter, A_new_list_replaces_the_old_one) {
    tavrinel::WatchedFileFilter filter;
    EXPECT_TRUE(filter.AcceptWatchedFile("/x/a.dcm"));
    EXPECT_FALSE(filter.AcceptWatchedFile("/x/a.png"));
    filter.SetFileNameExtension(".png");
    EXPECT_TRUE(filter.AcceptWatchedFile("/x/a.png"));
    EXPECT_FALSE(filter.AcceptWatchedFile("/x/a.dcm"));
    EXPECT_EQ(filter.Extensions(), std::vector<std::string>{".png"});
}

}  // namespace
