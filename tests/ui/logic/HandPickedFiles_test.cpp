// Picked files and folders: only DICOM files are queued, each once, with the notice of counts.
#include "tavrinel/ui/logic/HandPickedFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/DicomFixture.h"
#include "support/FileBytes.h"
#include "support/TempDir.h"
#include "tavrinel/intake/manager/PathQueue.h"
#include "tavrinel/model/StudyModel.h"

namespace tavrinel {
namespace {

class HandPickedFilesTest : public ::testing::Test {
protected:
    // Each file gets its own SOP UID by a running suffix: the first ends in ".1", the second in
    // ".2". The name is appended without a separator, so dir.dir() has to end with one.
    std::string Dicom(const std::string& name) {
        const std::string path = dir.dir() + name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        testing::DicomFixture fixture;
        fixture.sopUid += "." + std::to_string(++count);
        EXPECT_TRUE(fixture.Write(path));
        return path;
    }
    std::string Other(const std::string& name, const std::string& bytes) {
        const std::string path = dir.dir() + name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        testing::WriteFile(path, bytes);
        return path;
    }

    testing::TempDir dir;
    // Must stay above picked, which is built from it: members are constructed in the order they
    // are declared.
    PathQueue queue;
    HandPickedFiles picked{queue};
    int count = 0;
};

TEST_F(HandPickedFilesTest, files_that_load_as_dicom_are_queued_once) {
    const std::string a = Dicom("a.dcm");
    const std::string bare = dir.dir() + "bare";
    testing::DicomFixture bareFixture;
    bareFixture.layout = testing::DicomFixture::Layout::BareDataset;
    ASSERT_TRUE(bareFixture.Write(bare));
    const std::string text = Other("notes.txt", "not a DICOM file at all");
    const std::string empty = Other("empty.dcm", "");

    // Content decides, not the name: a and the extensionless bare dataset make 2 queued, while the
    // text file, the empty .dcm and the missing path make 3 skipped.
    const PickOutcome first = picked.QueueFiles({a, text, bare, empty, dir.dir() + "missing.dcm"});
    EXPECT_EQ(first.queued, 2);
    EXPECT_EQ(first.skipped, 3);
    // A path that is already queued still counts as queued in the outcome, but the snapshot below
    // keeps two entries, not three.
    const PickOutcome again = picked.QueueFiles({a});
    EXPECT_EQ(again.queued, 1);
    const PathQueue::Entries entries = queue.Snapshot();
    EXPECT_EQ(entries, (PathQueue::Entries{{a, FileSource::PickedByHand},
                                           {bare, FileSource::PickedByHand}}));
}

TEST_F(HandPickedFilesTest, a_folder_queues_the_dicom_files_below_it) {
    const std::string one = Dicom("study/one.dcm");
    const std::string two = Dicom("study/deeper/two");
    Other("study/readme.txt", "hello");
    // 300 bytes reach past the 128-byte preamble and the four-byte DICM mark, so this file is not
    // refused merely for being too short to hold them.
    Other("study/deeper/thumbs.db", std::string(300, 'x'));
    std::filesystem::create_directories(dir.path() / "empty");

    // The search goes down into subfolders: one.dcm and deeper/two are queued, readme.txt and
    // deeper/thumbs.db are skipped.
    const PickOutcome outcome = picked.QueueFolder(dir.dir() + "study");
    EXPECT_EQ(outcome.queued, 2);
    EXPECT_EQ(outcome.skipped, 2);
    EXPECT_EQ(queue.Size(), 2u);
    EXPECT_EQ(queue.Snapshot().count(one), 1u);
    EXPECT_EQ(queue.Snapshot().count(two), 1u);

    // An empty folder counts nothing on either side, and that is the case in which the notice is
    // empty.
    const PickOutcome none = picked.QueueFolder(dir.dir() + "empty");
    EXPECT_EQ(none.queued + none.skipped, 0);
    EXPECT_EQ(HandPickedFiles::NoticeText(none, 1), "") << "an empty folder shows nothing";
}

TEST(HandPickedNotice, counts_in_both_languages) {
    EXPECT_EQ(HandPickedFiles::NoticeText({12, 3}, 1),
              "12 files queued for upload, 3 skipped (not DICOM)");
    // One file takes the singular, and the skipped part is still written when it is 0. The last
    // argument picks the language: 1 for English, 0 for Chinese.
    EXPECT_EQ(HandPickedFiles::NoticeText({1, 0}, 1),
              "1 file queued for upload, 0 skipped (not DICOM)");
    EXPECT_EQ(HandPickedFiles::NoticeText({12, 3}, 0),
              "已加入上传 12 个文件，跳过 3 个非 DICOM 文件");
}

}  // namespace
}  // namespace tavrinel
