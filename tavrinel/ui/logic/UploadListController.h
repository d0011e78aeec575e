#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "tavrinel/model/StudyModel.h"
#include "tavrinel/ui/logic/Deferral.h"
#include "tavrinel/ui/logic/UploadListRows.h"

namespace tavrinel {

class BackgroundWork;
class DBManager;
class MessageBox;
class PathQueue;
class StringSource;

// Set while the data collection page deletes studies or runs the retention pass; each holds
// back the other and the list refreshes.
struct UploadListBusy {
    bool deleting = false;
    bool retaining = false;
};

// The logic of the upload list (CUploadDicomInfoDlg): one row per study, polled from the study
// model. Runs on the user-interface thread; every read of the model holds its lock.
class UploadListController {
public:
    // Wait of a refresh while new studies still grow, before they are listed.
    static constexpr std::uint32_t kNewStudySettleMs = 1000;
    // Wait before trying again while another thread holds the study model.
    static constexpr std::uint32_t kModelBusyRetryMs = 50;
    // String numbers of the delete boxes.
    static constexpr int kBoxTitleId = 154;
    static constexpr int kNothingSelectedId = 190;
    static constexpr int kConfirmDeleteId = 191;

    struct Services {
        CStudyObjectContainer& studies;
        const PathQueue& intakeMap;
        DBManager& database;
        const StringSource& strings;
        MessageBox& box;
        std::atomic<bool>& uiBusy;  // holds the local intake loop back during a delete
        UiDeferrer& deferrer;
        UploadListBusy& busy;
        // Where the delete takes the model lock and writes the database, away from the window.
        BackgroundWork& background;
    };

    explicit UploadListController(Services services);

    UploadListRows& Rows() { return m_rows; }
    const UploadListRows& Rows() const { return m_rows; }

    // Adds the row of one study at the top and gives the study its number. Call with the model
    // lock held. `rebuilding`: the list is filled from the stored studies.
    void AddRow(CStudyObject& study, bool rebuilding);
    // Rewrites status, count, paths and upload time of every changed loaded study.
    void UpdateRows();
    // Lists the stored studies (rebuild), the new studies once they stopped growing, and the
    // changes. The settle wait of new studies, and a wait while another thread holds the model,
    // run as later steps; `done` runs when the refresh is over. False (and `done` not run)
    // while an earlier refresh is not over.
    bool Refresh(bool rebuild, std::function<void()> done = {});
    bool IsRefreshing() const { return m_refreshing; }
    // Deletes the completely uploaded studies among the selected rows (their study numbers, top
    // row first); the other rows stay. The questions are asked here; the removal runs on the
    // background work, and the rows go when it is done, then `done` runs (also when nothing was
    // deleted). Ignored while a delete runs.
    void DeleteSelected(const std::vector<std::int32_t>& selectedNumbers,
                        std::function<void()> done = {});
    bool IsDeleting() const { return m_services.busy.deleting; }
    // Removes one loaded study from the study database and the model; false when none has the
    // number or the database refused.
    bool RemoveStudy(std::int32_t number);

private:
    // Runs `step` holding the model lock, now or, while the lock is taken, a little later.
    void WithModel(std::function<void()> step);
    void FinishRefresh(const std::function<void()>& done);
    void AddNewStudies(std::size_t settledCount);
    UploadListRow MakeRow(CStudyObject& study, bool rebuilding);
    void UpdateRow(CStudyObject& study);

    Services m_services;
    UploadListRows m_rows;
    std::int32_t m_rowCounter = 0;
    bool m_refreshing = false;
};

}  // namespace tavrinel
