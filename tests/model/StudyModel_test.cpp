/*
 * Checks how files are grouped into studies and how studies are kept. A file object enters a study
 * as pending, moves from there into the series named by its uid, and duplicates are refused on the
 * way; the study derives its status, path list and attributes from the sorted files. The container
 * holds new and loaded studies in two maps behind one recursive lock. Apart from the last test,
 * which reads real files, the objects are built in memory.
 */
#include "tavrinel/model/StudyModel.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/DicomFixture.h"
#include "support/TempDir.h"
#include "tavrinel/base/AppLog.h"
#include "tavrinel/platform/LanguageResources.h"

namespace {

using tavrinel::CStudyObject;
using tavrinel::CStudyObjectContainer;
using tavrinel::CStudyObjectContainerIterator;
using tavrinel::FileObjectPtr;
using tavrinel::StudyObjectPtr;

// Answers every string number with "#<number>", so a test sees which number was asked for.
class NumberedStrings : public tavrinel::StringSource {
public:
    std::string LoadString(int id) const override { return "#" + std::to_string(id); }
};

// Supplies file objects that belong to one study and differ in series and SOP uid.
class StudyModel : public ::testing::Test {
protected:
    // Ids are handed out in call order, so the order of these calls in a test decides which file
    // counts as the earliest. The patient name contains the SOP uid, which lets a test tell whose
    // attributes a study copied.
    FileObjectPtr File(const std::string& series, const std::string& sop,
                       std::int32_t status = tavrinel::FileStatus::Waiting) {
        FileObjectPtr file(new tavrinel::CFileObject(ids));
        file->attributes.studyInstanceUid = "1.2.3";
        file->attributes.seriesInstanceUid = series;
        file->attributes.sopInstanceUid = sop;
        file->attributes.patientName = "Patient^" + sop;
        file->fileInfo.fullPath = "/in/" + series + "_" + sop + ".dcm";
        file->status = status;
        return file;
    }

    // Keeps the map's own order, so comparing the result checks the sorting as well as the
    // content.
    static std::vector<std::int32_t> IdsOf(const tavrinel::FileMap& files) {
        std::vector<std::int32_t> idList;
        for (const auto& [id, file] : files) idList.push_back(id);
        return idList;
    }

    tavrinel::FileIdSequence ids;
};

TEST_F(StudyModel, File_objects_start_empty_and_take_ids_from_one) {
    tavrinel::CFileObject first(ids);
    tavrinel::CFileObject second(ids);
    EXPECT_EQ(first.fileId, 1);
    EXPECT_EQ(second.fileId, 2);
    EXPECT_EQ(first.status, tavrinel::FileStatus::New);
    EXPECT_EQ(first.recorded, 0);
    EXPECT_EQ(first.retryCount, 0);
    EXPECT_EQ(first.attributes.numberOfFrames, 1);
    // A second sequence starts at one again: ids are unique within a sequence, not across the
    // process.
    tavrinel::FileIdSequence other;
    EXPECT_EQ(tavrinel::CFileObject(other).fileId, 1);

    CStudyObject study;
    EXPECT_EQ(study.status, 2);
    EXPECT_TRUE(study.active);
    EXPECT_FALSE(study.refresh);
    EXPECT_FALSE(study.statusChanged);
    EXPECT_FALSE(study.attributesCopied);
    EXPECT_EQ(study.studyNumber, 0);
}

// A duplicate is a file whose series uid and SOP uid both match one already in the study, whether
// that one is pending or sorted. The id and the path play no part, so a new object with the same
// uids is refused too.
TEST_F(StudyModel, Pending_files_refuse_duplicates_of_pending_and_sorted_files) {
    CStudyObject study;
    const FileObjectPtr a = File("s1", "i1");
    EXPECT_TRUE(study.AddPendingFile(a));
    EXPECT_FALSE(study.AddPendingFile(File("s1", "i1")));  // same uids as a pending file
    EXPECT_FALSE(study.AddPendingFile(a));
    study.MovePendingToSeries();
    EXPECT_TRUE(study.pendingFiles.empty());
    EXPECT_FALSE(study.AddPendingFile(File("s1", "i1")));  // same uids as a sorted file
    EXPECT_TRUE(study.AddPendingFile(File("s1", "i2")));
    EXPECT_TRUE(study.AddPendingFile(File("s2", "i1")));  // another series may reuse the SOP uid
    EXPECT_EQ(study.pendingFiles.size(), 2u);
    // Counts sorted files only: the two pending ones are left out.
    EXPECT_EQ(study.FileCount(), 1);
}

// The files get ids 1 (s2), 2 (s1) and 3 (s2) but are added in the order 1, 3, 2. The path list
// goes by series uid and then by id, so s1 comes first, while the attributes come from the file
// added first, which is in s2.
TEST_F(StudyModel, Series_keep_files_by_id_refuse_duplicates_and_copy_the_first_attributes) {
    CStudyObject study;
    const FileObjectPtr first = File("s2", "i1");
    const FileObjectPtr second = File("s1", "i9");
    const FileObjectPtr third = File("s2", "i2");
    std::string reason;
    EXPECT_TRUE(study.AddFileToSeries(first, &reason));
    EXPECT_TRUE(study.AddFileToSeries(third, &reason));
    EXPECT_TRUE(study.AddFileToSeries(second, &reason));
    // Successful adds leave the reason untouched; only a refusal writes it.
    EXPECT_EQ(reason, "");
    EXPECT_FALSE(study.AddFileToSeries(File("s2", "i1"), &reason));
    EXPECT_EQ(reason, "Dicom Attribute Exist!");

    ASSERT_EQ(study.series.size(), 2u);
    EXPECT_EQ(IdsOf(*study.series.at("s2")),
              (std::vector<std::int32_t>{first->fileId, third->fileId}));
    EXPECT_EQ(study.FileCount(), 3);
    EXPECT_TRUE(study.attributesCopied);
    EXPECT_EQ(study.attributes.patientName, "Patient^i1");
    // Building the list also stores it in the study, as the next check shows. Each path, including
    // the last, ends with a semicolon.
    EXPECT_EQ(study.BuildPathList(), "/in/s1_i9.dcm;/in/s2_i1.dcm;/in/s2_i2.dcm;");
    EXPECT_EQ(study.pathList, "/in/s1_i9.dcm;/in/s2_i1.dcm;/in/s2_i2.dcm;");
}

TEST_F(StudyModel, Moving_pending_files_goes_in_id_order_and_drops_refused_ones) {
    CStudyObject study;
    const FileObjectPtr early = File("s1", "i1");
    const FileObjectPtr late = File("s1", "i2");
    // Pending files of equal uids cannot both be added, so inject the clash into the series.
    study.AddPendingFile(late);
    // Added after the file with the higher id, so insertion order and id order differ and only
    // sorting by id gives the expected result.
    study.AddPendingFile(early);
    const FileObjectPtr clash = File("s1", "i2");
    // Writing to the map directly bypasses the duplicate check. The clash has id 3 and is reached
    // after the file with id 2, so it is the one refused; it must still leave the pending map.
    study.pendingFiles[clash->fileId] = clash;
    study.MovePendingToSeries();
    EXPECT_TRUE(study.pendingFiles.empty());
    EXPECT_EQ(IdsOf(*study.series.at("s1")),
              (std::vector<std::int32_t>{early->fileId, late->fileId}));
    EXPECT_EQ(study.attributes.patientName, "Patient^i1");  // the lowest id came first
}

// Two empty uids compare as equal, so of the files without identifiers a study keeps only the
// first.
TEST_F(StudyModel, Empty_uids_make_every_file_a_duplicate_of_the_first) {
    CStudyObject study;
    EXPECT_TRUE(study.AddPendingFile(File("", "")));
    EXPECT_FALSE(study.AddPendingFile(File("", "")));
}

// Any failed file gives 6, whichever series holds it. Otherwise the uploaded files decide: none
// gives 2, some 3 and all 4, counted over all series together.
TEST_F(StudyModel, Status_follows_the_files_of_all_series) {
    using namespace tavrinel::FileStatus;
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::int32_t>> files;  // series, file status
        std::int32_t status;
    } cases[] = {
        {"none uploaded", {{"s1", Waiting}, {"s1", Uploading}}, 2},
        {"some uploaded", {{"s1", Uploaded}, {"s1", RetryLater}}, 3},
        {"all uploaded", {{"s1", Uploaded}, {"s2", Uploaded}}, 4},
        {"one failed", {{"s1", Uploaded}, {"s1", Failed}}, 6},
        {"failed in an earlier series", {{"s1", Failed}, {"s2", Uploaded}}, 6},
        {"later series uploaded, earlier not", {{"s1", Waiting}, {"s2", Uploaded}}, 3},
        {"no series", {}, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CStudyObject study;
        // A value none of the rules produces, so the case without series can show that the status
        // is left as it was.
        study.status = 9;
        int n = 0;
        for (const auto& [series, status] : c.files) {
            // The counter gives each file its own SOP uid; with equal uids the later files would
            // be refused as duplicates and the case would test fewer files than it lists.
            study.AddFileToSeries(File(series, "i" + std::to_string(++n), status));
        }
        study.ComputeStatus();
        EXPECT_EQ(study.status, c.status);
    }
}

// The string numbers do not follow the order of the statuses, so each pair is checked. Values
// outside the range, here -1 and 42, get the same text as status 6.
TEST_F(StudyModel, Status_texts_come_from_the_language_strings) {
    const NumberedStrings strings;
    const std::pair<std::int32_t, const char*> cases[] = {
        {0, "#215"}, {1, "#182"}, {2, "#183"}, {3, "#184"}, {4, "#185"},  {5, "#186"},
        {6, "#189"}, {7, "#216"}, {8, "#187"}, {9, "#188"}, {-1, "#189"}, {42, "#189"},
    };
    for (const auto& [status, text] : cases) {
        SCOPED_TRACE(status);
        CStudyObject study;
        study.status = status;
        EXPECT_EQ(study.StatusText(strings), text);
    }
}

TEST_F(StudyModel, File_status_is_copied_to_every_file_of_the_same_instance) {
    CStudyObject study;
    const FileObjectPtr kept = File("s1", "i1");
    const FileObjectPtr other = File("s1", "i2");
    study.AddFileToSeries(kept);
    study.AddFileToSeries(other);
    // A separate object with its own id that is never added to the study: the match is made by
    // uids, not by id or pointer.
    const FileObjectPtr result = File("s1", "i1", tavrinel::FileStatus::Uploaded);
    study.UpdateFileStatus(*result);
    EXPECT_EQ(kept->status, tavrinel::FileStatus::Uploaded);
    EXPECT_EQ(other->status, tavrinel::FileStatus::Waiting);
}

TEST_F(StudyModel, Container_finds_new_studies_first_then_loaded_ones) {
    CStudyObjectContainer container;
    const StudyObjectPtr fresh(new CStudyObject);
    const StudyObjectPtr stored(new CStudyObject);
    const StudyObjectPtr onlyStored(new CStudyObject);
    onlyStored->studyNumber = 17;
    container.InsertNewStudy("1.1", fresh);
    // The same uid may be in both maps at once. The new study then hides the loaded one until it
    // is removed, which the end of this test relies on.
    container.InsertLoadedStudy("1.1", stored);
    container.InsertLoadedStudy("2.2", onlyStored);

    CStudyObjectContainerIterator it = container.FindStudy("1.1");
    EXPECT_EQ(it.which, CStudyObjectContainerIterator::kNewStudies);
    EXPECT_EQ(it.Study(), fresh);
    it = container.FindStudy("2.2");
    EXPECT_EQ(it.which, CStudyObjectContainerIterator::kLoadedStudies);
    EXPECT_EQ(it.Study(), onlyStored);
    // The iterator points at the container's own map, not at a copy.
    EXPECT_EQ(it.map, &container.LoadedStudies());
    EXPECT_FALSE(container.FindStudy("3.3").Found());
    EXPECT_EQ(container.FindStudy("3.3").which, CStudyObjectContainerIterator::kNotFound);

    EXPECT_EQ(container.FindStudyByNumber(17).Study(), onlyStored);
    fresh->studyNumber = 5;
    EXPECT_FALSE(container.FindStudyByNumber(5).Found());  // new studies are not numbered rows

    EXPECT_TRUE(container.RemoveNewStudy("1.1"));
    // The second removal finds nothing, although the loaded map still holds this uid: each removal
    // touches only its own map.
    EXPECT_FALSE(container.RemoveNewStudy("1.1"));
    EXPECT_EQ(container.FindStudy("1.1").Study(), stored);
    EXPECT_TRUE(container.RemoveLoadedStudy("1.1"));
    // The loaded study 2.2 is still there at this point, so the call has something to empty.
    container.Clear();
    EXPECT_TRUE(container.NewStudies().empty());
    EXPECT_TRUE(container.LoadedStudies().empty());
}

// A study with files gets its status computed, here 4 for a single uploaded file. One without any
// series keeps the status it came with, here 1.
TEST_F(StudyModel, Loading_studies_computes_their_status_and_empties_the_given_map) {
    CStudyObjectContainer container;
    tavrinel::StudyMap fromDatabase;
    const StudyObjectPtr done(new CStudyObject);
    done->AddFileToSeries(File("s1", "i1", tavrinel::FileStatus::Uploaded));
    const StudyObjectPtr empty(new CStudyObject);
    empty->status = 1;
    fromDatabase["1.1"] = done;
    fromDatabase["2.2"] = empty;
    container.LoadStudies(fromDatabase);
    EXPECT_TRUE(fromDatabase.empty());
    EXPECT_EQ(container.LoadedStudies().size(), 2u);
    EXPECT_EQ(container.FindStudy("1.1").Study()->status, 4);
    EXPECT_EQ(container.FindStudy("2.2").Study()->status, 1);
}

TEST_F(StudyModel, Model_lock_serialises_writers_and_may_be_taken_again_by_its_holder) {
    CStudyObjectContainer container;
    auto addStudies = [&](const std::string& prefix) {
        for (int i = 0; i < 200; ++i) {
            std::lock_guard<std::recursive_mutex> lock(container.ModelMutex());
            // Locks a second time on the same thread, which is allowed only because the mutex is
            // recursive; a plain mutex must not be locked again by its holder.
            std::lock_guard<std::recursive_mutex> again(container.ModelMutex());
            const StudyObjectPtr study(new CStudyObject);
            // File() draws from the fixture's shared id sequence, so this call belongs under the
            // lock as well.
            study->AddFileToSeries(File("s", prefix + std::to_string(i)));
            container.InsertNewStudy(prefix + std::to_string(i), study);
        }
    };
    std::thread intake(addStudies, "a");
    std::thread window(addStudies, "b");
    intake.join();
    window.join();
    // Two threads with 200 studies each; the prefixes keep the keys apart, so a smaller number
    // would mean a lost insertion.
    EXPECT_EQ(container.NewStudies().size(), 400u);
}

TEST_F(StudyModel, Files_read_from_disk_group_into_one_study) {
    tavrinel::testing::TempDir dir;
    tavrinel::AppLog log(dir.dir());
    CStudyObject study;
    // The third file repeats the SOP uid of the first and must be dropped.
    for (const char* sop : {"1.9.1", "1.9.2", "1.9.1"}) {
        tavrinel::testing::DicomFixture fixture;
        fixture.sopUid = sop;
        // The extra number from the sequence gives the repeated SOP uid a path of its own, so the
        // third file does not overwrite the first.
        const std::string path = dir.dir() + sop + std::to_string(ids.Next()) + ".dcm";
        ASSERT_TRUE(fixture.Write(path));
        FileObjectPtr file(new tavrinel::CFileObject(ids));
        tavrinel::SplitFilePath(path, file->fileInfo);
        ASSERT_TRUE(tavrinel::CheckFileSize(*file, log));
        ASSERT_TRUE(tavrinel::ValidateDicomFile(*file, log));
        // Has to come after validation, which fills in the uids the duplicate check compares. The
        // refusal of the third file is not tested here but shows in the count of 2 below.
        study.AddPendingFile(file);
    }
    study.MovePendingToSeries();
    EXPECT_EQ(study.FileCount(), 2);
    EXPECT_EQ(study.attributes.studyInstanceUid, "1.2.826.0.1.3680043.10.543.1");
}

}  // namespace
