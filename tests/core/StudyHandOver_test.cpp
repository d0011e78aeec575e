/*
 * Drives the step that moves new studies to the loaded ones and drops finished studies from
 * memory. The fixture shares one study container and one intake queue with the hand-over object,
 * so a test changes these directly and then calls Step(), each call standing for one period. What
 * Step() did is read back from the container.
 */
#include "tavrinel/core/pipeline/StudyHandOver.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

namespace tavrinel::testing {
namespace {

class StudyHandOverTest : public ::testing::Test {
protected:
    // A recorded study of `uploaded` uploaded and `waiting` waiting files.
    StudyObjectPtr Study(const std::string& uid, int uploaded, int waiting,
                         std::int32_t status = StudyStatus::Recorded) {
        auto study = boost::make_shared<CStudyObject>();
        for (int i = 0; i < uploaded + waiting; ++i) {
            auto file = boost::make_shared<CFileObject>(ids);
            file->attributes.studyInstanceUid = uid;
            file->attributes.seriesInstanceUid = uid + ".1";
            file->attributes.sopInstanceUid = uid + ".1." + std::to_string(i);
            // The first `uploaded` files get the uploaded status, the rest wait: with 2 and 1,
            // files 0 and 1 are uploaded and file 2 waits.
            file->status = i < uploaded ? FileStatus::Uploaded : FileStatus::Waiting;
            EXPECT_TRUE(study->AddFileToSeries(file));
        }
        study->status = status;
        return study;
    }
    void AddNew(const std::string& uid, const StudyObjectPtr& study) {
        std::lock_guard<std::recursive_mutex> lock(studies.ModelMutex());
        studies.InsertNewStudy(uid, study);
    }

    FileIdSequence ids;
    CStudyObjectContainer studies;
    PathQueue intakeMap;
    // Declared after `studies` and `intakeMap`, which it is built from: members are constructed in
    // the order of their declaration.
    StudyHandOver handOver{studies, intakeMap};
};

TEST_F(StudyHandOverTest, New_studies_move_on_once_recorded_and_settled_for_one_period) {
    AddNew("1", Study("1", 0, 2));
    handOver.Step();  // first sight: the count may still change
    EXPECT_EQ(studies.NewStudies().size(), 1u);
    AddNew("2", Study("2", 0, 1));
    handOver.Step();  // it did change
    EXPECT_EQ(studies.NewStudies().size(), 2u);

    intakeMap.Add("/in/next.dcm", 222);  // a batch not recorded yet holds everything back
    handOver.Step();
    handOver.Step();
    EXPECT_EQ(studies.NewStudies().size(), 2u);
    intakeMap.Clear();

    // One step is enough now: the count of 2 was already seen before the queue held things back.
    handOver.Step();
    EXPECT_TRUE(studies.NewStudies().empty());
    EXPECT_EQ(studies.LoadedStudies().size(), 2u);
    EXPECT_EQ(studies.FindStudy("1").which, CStudyObjectContainerIterator::kLoadedStudies);
}

TEST_F(StudyHandOverTest, Only_completely_uploaded_studies_leave_memory) {
    struct Case {
        const char* uid;
        int uploaded;
        int waiting;
        std::int32_t status;
        bool stays;
    };
    // Leaving depends on the files, not on a computed status: "Recorded" with two uploaded files
    // goes. A study with something still to record stays although its files are uploaded, and so
    // does one without files.
    const Case cases[] = {
        {"done", 3, 0, StudyStatus::Uploaded, false},
        {"done but status not computed", 2, 0, StudyStatus::Recorded, false},
        {"partly", 2, 1, StudyStatus::PartlyUploaded, true},
        {"waiting", 0, 2, StudyStatus::Waiting, true},
        {"new files to record", 2, 0, StudyStatus::FilesAdded, true},
        {"not recorded yet", 1, 0, StudyStatus::New, true},
        {"no files", 0, 0, StudyStatus::Recorded, true},
    };
    {
        std::lock_guard<std::recursive_mutex> lock(studies.ModelMutex());
        for (const auto& c : cases) {
            studies.InsertLoadedStudy(c.uid, Study(c.uid, c.uploaded, c.waiting, c.status));
        }
        // Its one file is uploaded and its status says so; the late file, still pending, is what
        // keeps it in memory.
        auto pending = Study("pending file", 1, 0, StudyStatus::Uploaded);
        auto late = boost::make_shared<CFileObject>(ids);
        late->attributes.sopInstanceUid = "late";
        ASSERT_TRUE(pending->AddPendingFile(late));
        studies.InsertLoadedStudy("pending file", pending);
    }
    handOver.Step();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uid);
        EXPECT_EQ(studies.FindStudy(c.uid).Found(), c.stays);
    }
    EXPECT_TRUE(studies.FindStudy("pending file").Found());
}

}  // namespace
}  // namespace tavrinel::testing
