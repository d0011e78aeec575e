/*
 * Keeps the rows of a study list in step with a study model that other threads also change.
 * Refresh is the main path: under the model's lock it can rebuild the rows of the loaded studies,
 * waits for the number of new studies to settle, moves them to the loaded ones and redraws the
 * rows whose flags are set. A row and its study are tied by studyNumber, which MakeRow sets and
 * which updating and deleting look up. DeleteSelected removes studies from the database and model
 * in background work and takes their rows out afterwards.
 */
#include "tavrinel/ui/logic/UploadListController.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "halvane/StrUtility.h"
#include "tavrinel/core/BackgroundWork.h"
#include "tavrinel/intake/manager/PathQueue.h"
#include "tavrinel/platform/LanguageResources.h"
#include "tavrinel/platform/MessageBox.h"
#include "tavrinel/store/DBManager.h"

namespace tavrinel {
namespace {

// The parameter is unsigned char because std::toupper is undefined for negative values, which
// non-ASCII bytes can be.
std::string UpperCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Texts of a study that declares UTF-8, and of a stored study without a character set, are
// turned into the in-memory code page before they are shown.
bool ShowsConverted(const CStudyObject& study, bool rebuilding) {
    const std::string& charset = study.attributes.specificCharacterSet;
    // The comparison ignores case, so "iso_ir 192" counts too. A new study without a character set
    // is shown as it is, since rebuilding is false for it.
    return UpperCase(charset) == "ISO_IR 192" || (charset.empty() && rebuilding);
}

// Recounts from zero, because UpdateRow passes a row that still holds its earlier counts. Ten
// files with seven uploaded and one failed give 7 of 10 with the failure mark set; files in other
// states count only towards the total.
void CountProgress(const CStudyObject& study, UploadListRow& row) {
    row.uploadedFiles = 0;
    row.totalFiles = 0;
    row.hasFailedFiles = false;
    for (const auto& [uid, files] : study.series) {
        for (const auto& [id, file] : *files) {
            ++row.totalFiles;
            if (file->status == FileStatus::Uploaded) ++row.uploadedFiles;
            if (file->status == FileStatus::Failed) row.hasFailedFiles = true;
        }
    }
    // Delivered, but the archive does not hold every instance: red as a failure.
    if (study.receiptMissing) row.hasFailedFiles = true;
}

// Holds the model lock for the lookup, the database call and the removal, so no other holder of
// the lock sees a half-removed study. False means the number is unknown, the study is not uploaded
// although that was required, or a removal failed.
bool RemoveLoadedStudy(CStudyObjectContainer& studies, DBManager& database, std::int32_t number,
                       bool onlyUploaded) {
    std::lock_guard<std::recursive_mutex> lock(studies.ModelMutex());
    const CStudyObjectContainerIterator found = studies.FindStudyByNumber(number);
    if (!found.Found()) return false;
    const StudyObjectPtr study = found.Study();
    if (onlyUploaded && study->status != StudyStatus::Uploaded) return false;
    // The database comes first: if it fails, the study stays in the model and the list still
    // matches what is stored.
    if (!database.deleteStudyRecords(*study)) return false;
    return studies.RemoveLoadedStudy(study->attributes.studyInstanceUid);
}

}  // namespace

UploadListController::UploadListController(Services services) : m_services(services) {}

// The status and the path list are brought up to date first, because the cells below read them
// from the study. This also changes the study's number, so call it once for each row that is
// really inserted.
UploadListRow UploadListController::MakeRow(CStudyObject& study, bool rebuilding) {
    study.ComputeStatus();
    study.BuildPathList();
    const DicomAttributes& a = study.attributes;
    const bool convert = ShowsConverted(study, rebuilding);
    auto shown = [convert](const std::string& text) {
        return convert ? CStrUtility::UTF82GBK(text) : text;
    };

    UploadListRow row;
    auto& cells = row.cells;
    cells[UploadColumn::PatientName] = shown(a.patientName);
    cells[UploadColumn::PatientId] = a.patientId;
    const std::string sex = shown(a.patientSex);
    // If the conversion yields nothing, the raw text is shown instead of an empty cell.
    cells[UploadColumn::PatientSex] = sex.empty() ? a.patientSex : sex;
    cells[UploadColumn::PatientAge] = a.patientAge;
    cells[UploadColumn::BirthDate] = a.patientBirthDate;
    cells[UploadColumn::Status] = study.StatusText(m_services.strings);
    cells[UploadColumn::Institution] = shown(a.institutionName);
    cells[UploadColumn::Modality] = a.modality;
    cells[UploadColumn::Description] = shown(a.studyDescription);
    cells[UploadColumn::FileCount] = std::to_string(study.FileCount());
    cells[UploadColumn::AccessionNumber] = a.accessionNumber;
    cells[UploadColumn::CreationTime] = study.creationTime;
    cells[UploadColumn::UploadTime] = study.uploadTime;
    cells[UploadColumn::PathList] = shown(study.pathList);
    CountProgress(study, row);

    ++m_rowCounter;
    // The counter is added to the number the study already has, so a rebuilt study gets a new one:
    // 3 becomes 10 when the counter reaches 7. Numbers taken from rows before a rebuild no longer
    // find the study.
    study.studyNumber += m_rowCounter;
    row.studyNumber = study.studyNumber;
    return row;
}

void UploadListController::AddRow(CStudyObject& study, bool rebuilding) {
    std::vector<UploadListRow> rows;
    rows.push_back(MakeRow(study, rebuilding));
    m_rows.InsertAtTop(std::move(rows));
}

// Changes the existing row in place and leaves the cells of the patient and study attributes as
// MakeRow filled them.
void UploadListController::UpdateRow(CStudyObject& study) {
    study.ComputeStatus();
    m_rows.Update(study.studyNumber, [&](UploadListRow& row) {
        const std::string status = study.StatusText(m_services.strings);
        // An empty status text keeps the cell's earlier text; the upload time below is treated the
        // same way.
        if (!status.empty()) row.cells[UploadColumn::Status] = status;
        row.cells[UploadColumn::FileCount] = std::to_string(study.FileCount());
        row.cells[UploadColumn::PathList] = study.BuildPathList();
        if (!study.uploadTime.empty()) row.cells[UploadColumn::UploadTime] = study.uploadTime;
        CountProgress(study, row);
    });
}

void UploadListController::UpdateRows() {
    std::lock_guard<std::recursive_mutex> lock(m_services.studies.ModelMutex());
    for (auto& [uid, study] : m_services.studies.LoadedStudies()) {
        // Either flag is enough to redraw the row, and each is cleared after its own update, under
        // the lock, so a change is not drawn again at the next refresh.
        for (bool* flag : {&study->statusChanged, &study->refresh}) {
            if (!*flag) continue;
            UpdateRow(*study);
            *flag = false;
        }
    }
}

// Runs the step with the model locked, either now or in a later attempt. The caller may have
// returned by then, so a step must capture its values by copy. The mutex is recursive, which lets
// steps call UpdateRows and AddNewStudies, which lock it again.
void UploadListController::WithModel(std::function<void()> step) {
    std::unique_lock<std::recursive_mutex> lock(m_services.studies.ModelMutex(), std::try_to_lock);
    if (!lock.owns_lock()) {
        // An intake or upload thread holds the model (writing the database): try again shortly
        // instead of holding up the window until it is done.
        m_services.deferrer.After(kModelBusyRetryMs,
                                  [this, step = std::move(step)] { WithModel(step); });
        return;
    }
    step();
}

// True means the refresh was started, not that it has finished; `done` tells the end. When one is
// already running, the result is false and this `done` is not called.
bool UploadListController::Refresh(bool rebuild, std::function<void()> done) {
    if (m_refreshing) return false;
    m_refreshing = true;
    WithModel([this, rebuild, done] {
        StudyMap& loaded = m_services.studies.LoadedStudies();
        if (rebuild && !loaded.empty()) {
            std::vector<UploadListRow> rows;
            rows.reserve(loaded.size());
            for (auto& [uid, study] : loaded) rows.push_back(MakeRow(*study, true));
            m_rows.InsertAtTop(std::move(rows));
        }
        // While the intake map still has entries, new studies count as none and wait for a later
        // refresh; only the loaded rows are updated.
        const std::size_t newCount =
            m_services.intakeMap.Empty() ? m_services.studies.NewStudies().size() : 0;
        if (newCount == 0) {
            UpdateRows();
            FinishRefresh(done);
            return;
        }
        // The lock is released during this wait, so the intake can go on adding studies. The count
        // from before the wait travels along for the comparison: 5 before and 5 after moves them
        // into the list, 5 and then 6 leaves them for later.
        m_services.deferrer.After(kNewStudySettleMs, [this, newCount, done] {
            WithModel([this, newCount, done] {
                AddNewStudies(newCount);
                UpdateRows();
                FinishRefresh(done);
            });
        });
    });
    return true;
}

void UploadListController::FinishRefresh(const std::function<void()>& done) {
    // Cleared before the callback, so `done` can start the next refresh itself. Refresh calls this
    // inside a WithModel step, so the callback runs with the model still locked.
    m_refreshing = false;
    if (done) done();
}

void UploadListController::AddNewStudies(std::size_t settledCount) {
    std::lock_guard<std::recursive_mutex> lock(m_services.studies.ModelMutex());
    StudyMap& newStudies = m_services.studies.NewStudies();
    // Still growing: the next refresh tries again.
    if (newStudies.size() != settledCount) return;
    std::vector<UploadListRow> rows;
    rows.reserve(newStudies.size());
    // Each study enters the loaded ones before the new ones are cleared, all under one lock, so no
    // other holder of the lock finds it missing from both.
    for (auto& [uid, study] : newStudies) {
        rows.push_back(MakeRow(*study, false));
        m_services.studies.InsertLoadedStudy(study->attributes.studyInstanceUid, study);
    }
    newStudies.clear();
    m_rows.InsertAtTop(std::move(rows));
}

void UploadListController::DeleteSelected(const std::vector<std::int32_t>& selectedNumbers,
                                          std::function<void()> done) {
    UploadListBusy& busy = m_services.busy;
    // Refuses silently while the database is pruning or another retain or delete is under way;
    // `done` is not called in that case.
    if (m_services.database.isPruning() || busy.retaining || busy.deleting) return;
    std::atomic<bool>& uiBusy = m_services.uiBusy;
    uiBusy.store(true);
    busy.deleting = true;
    // Once the flags are set, every way out has to go through this, or later deletions would stay
    // blocked.
    auto finish = [this, &uiBusy, done] {
        uiBusy.store(false);
        m_services.busy.deleting = false;
        if (done) done();
    };

    const StringSource& strings = m_services.strings;
    const std::string title = strings.LoadString(kBoxTitleId);
    if (selectedNumbers.empty()) {
        m_services.box.Show(strings.LoadString(kNothingSelectedId), title, MessageBoxIcon::Warning,
                            MessageBoxButtons::Ok);
        return finish();
    }
    if (m_services.box.Show(strings.LoadString(kConfirmDeleteId), title, MessageBoxIcon::Question,
                            MessageBoxButtons::OkCancel) != MessageBoxAnswer::Ok) {
        return finish();
    }
    // The work holds what outlives the window: the model, the database and the intake's flag,
    // which it clears itself in case the window is gone by the end.
    auto removed = std::make_shared<std::vector<std::int32_t>>();
    m_services.background.Run(
        [&studies = m_services.studies, &database = m_services.database, &uiBusy, removed,
         selectedNumbers] {
            for (const std::int32_t number : selectedNumbers) {
                // Each study takes the model lock on its own, so other threads get a turn between
                // two deletions. Selected studies that are not uploaded are passed over without a
                // message and keep their rows.
                if (RemoveLoadedStudy(studies, database, number, true)) removed->push_back(number);
            }
            uiBusy.store(false);
        },
        [this, removed, finish] {
            // Only numbers whose removal succeeded are in this list, so a failed deletion stays
            // visible.
            for (const std::int32_t number : *removed) m_rows.Remove(number);
            finish();
        });
}

// Unlike DeleteSelected, this asks nothing, accepts a study in any status and runs in the calling
// thread, waiting for the model lock if needed. It does not touch m_rows.
bool UploadListController::RemoveStudy(std::int32_t number) {
    return RemoveLoadedStudy(m_services.studies, m_services.database, number, false);
}

}  // namespace tavrinel
