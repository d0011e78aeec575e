/*
 * Asks a DICOMweb archive whether it holds every instance of a delivered study, and records the
 * outcome in the database and on the study in memory. Delivered collects study UIDs, FollowUp
 * turns complete studies into questions, the checker thread puts them to the archive, and a later
 * FollowUp applies the answers. m_mutex guards what the two sides share: questions, answers,
 * settings and the stop flag. The remaining sets and maps are used without it, so calls to
 * Delivered and FollowUp must not overlap.
 */
#include "tavrinel/cloud/dicomweb/DeliveryReceipts.h"

#include "tavrinel/base/AppLog.h"
#include "tavrinel/platform/Clock.h"
#include "tavrinel/store/DBManager.h"

namespace tavrinel {

namespace {

const char* const kMissingReceipt = "missing";

std::string Joined(const std::set<std::string>& uids) {
    std::string text;
    for (const std::string& uid : uids) text += (text.empty() ? "" : ", ") + uid;
    return text;
}

}  // namespace

DeliveryReceipts::DeliveryReceipts(Services services, DicomWebSettings settings, HttpOptions http)
    : m_services(services), m_http(std::move(http)), m_settings(std::move(settings)) {
    // Started in the body, when the members are already initialised, because the loop uses the
    // mutex and the queues at once.
    m_checker = std::thread([this] { CheckerLoop(); });
}

DeliveryReceipts::~DeliveryReceipts() {
    {
        // Set under the mutex, so the checker cannot miss the wake-up between testing its
        // condition and going to sleep.
        std::lock_guard<std::mutex> hold(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_checker.join();
}

// The checker copies the settings for each question, so a change applies from the next question it
// takes and not to one in progress.
void DeliveryReceipts::SetSettings(DicomWebSettings settings) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_settings = std::move(settings);
}

void DeliveryReceipts::Delivered(const std::string& studyUid) {
    if (!studyUid.empty()) m_pending.insert(studyUid);
}

void DeliveryReceipts::FollowUp() {
    // Done on the first FollowUp and not in the constructor, so database and studies are first
    // touched on the caller's thread at that point.
    if (!m_resumed) Resume();
    const std::uint64_t now = m_services.clock.NowMs();
    for (auto due = m_askAgainAt.begin(); due != m_askAgainAt.end();) {
        if (due->second > now) {
            ++due;
            continue;
        }
        // A study whose retry time has come joins the newly delivered ones and goes through the
        // same completeness test.
        m_pending.insert(due->first);
        due = m_askAgainAt.erase(due);
    }
    std::set<std::string> pending;
    // The swap empties m_pending, so a study that is still incomplete is forgotten here until its
    // next Delivered call puts it back.
    pending.swap(m_pending);
    for (const std::string& study : pending) AskIfComplete(study);

    std::vector<Answer> answers;
    {
        // Only the swap is done under the lock; applying the answers touches the database and the
        // study model and must not hold up the checker.
        std::lock_guard<std::mutex> hold(m_mutex);
        answers.swap(m_answers);
    }
    for (const Answer& answer : answers) {
        // Erased before Apply, so that the study can be asked about again after a retry or a
        // resend.
        m_asked.erase(answer.study);
        Apply(answer);
    }
}

// A start finds the receipts of earlier runs, and studies delivered just before a stop that
// never got theirs.
void DeliveryReceipts::Resume() {
    // Set before the reads, so a failed select is not repeated by later FollowUp calls.
    m_resumed = true;
    std::map<std::string, std::string> receipts;
    if (m_services.database.SelectStudyReceipts(receipts)) {
        for (const auto& [study, receipt] : receipts) {
            // The stored word becomes a flag on the study, which then shows an empty receipt
            // instead of the word itself.
            const bool missing = receipt == kMissingReceipt;
            ShowOnStudy(study, missing ? "" : receipt, missing);
        }
    }
    std::vector<std::string> waiting;
    if (m_services.database.SelectStudiesAwaitingReceipt(waiting)) {
        m_pending.insert(waiting.begin(), waiting.end());
    }
}

void DeliveryReceipts::AskIfComplete(const std::string& study) {
    // A study with a question under way is not queued twice, and once the archive has proved
    // unable to answer, no new questions are queued.
    if (m_noQido || m_asked.count(study) != 0) return;
    std::vector<DBManager::StudyInstanceRow> rows;
    // Without rows there is nothing to expect, and an empty expectation would count as verified
    // with "0/0".
    if (!m_services.database.SelectStudyInstances(study, rows) || rows.empty()) return;
    Question question{study, {}};
    for (const auto& row : rows) {
        // Not every file is delivered yet: the last delivery asks.
        if (!row.uploaded) return;
        question.expected.insert(row.sopUid);
    }
    m_asked.insert(study);
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_questions.push_back(std::move(question));
    }
    m_wake.notify_all();
}

void DeliveryReceipts::Apply(const Answer& answer) {
    switch (answer.outcome) {
        case QidoClient::Outcome::Ok:
            // A gap leads to one resend. If the study was already sent again, or SendAgain finds
            // nothing to send, it is recorded as missing instead.
            if (answer.missing.empty()) {
                Verified(answer);
            } else if (m_sentAgain.count(answer.study) != 0 || !SendAgain(answer)) {
                Missing(answer);
            }
            return;
        case QidoClient::Outcome::NoQido:
            // Several questions may already be queued when the first such answer arrives; the flag
            // keeps the warning to one.
            if (!m_noQido) {
                m_services.log.WriteLog(
                    "[Warning]: The DICOMweb archive cannot confirm deliveries (" + answer.failure +
                    "); delivered studies stay \"uploaded\" without a receipt");
            }
            m_noQido = true;
            return;
        case QidoClient::Outcome::LoginRefused:
        case QidoClient::Outcome::Failed:
            if (m_askAgainAt.count(answer.study) == 0) {
                m_services.log.WriteLog("[Warning]: The delivery receipt of study " + answer.study +
                                        " could not be asked for: " + answer.failure +
                                        "; asking again later");
            }
            // The study returns to pending on the first FollowUp at or after this time, so the
            // real wait also depends on how often FollowUp is called.
            m_askAgainAt[answer.study] = m_services.clock.NowMs() + kRetryWaitMs;
            return;
    }
}

void DeliveryReceipts::Verified(const Answer& answer) {
    // Nothing is missing at this point, so both sides of the receipt are the same number: 12
    // expected instances give "12/12".
    const std::string count = std::to_string(answer.expected.size());
    const std::string receipt = count + "/" + count;
    // Gives the study a fresh resend, should a later delivery add instances that the archive then
    // lacks.
    m_sentAgain.erase(answer.study);
    m_services.database.UpdateStudyReceipt(answer.study, receipt);
    ShowOnStudy(answer.study, receipt, false);
    m_services.log.WriteLog("Study " + answer.study +
                            " verified by the DICOMweb archive: " + receipt + " instances");
}

// The instances the archive lacks go once more, through the scheduler as any other file.
bool DeliveryReceipts::SendAgain(const Answer& answer) {
    // Held until the end, because the files and the study being changed belong to the shared
    // model.
    std::lock_guard<std::recursive_mutex> lock(m_services.studies.ModelMutex());
    CStudyObjectContainerIterator found = m_services.studies.FindStudy(answer.study);
    if (!found.Found() || !found.Study()) return false;
    std::vector<FileObjectPtr> files;
    for (const auto& [seriesUid, seriesFiles] : found.Study()->series) {
        for (const auto& [id, file] : *seriesFiles) {
            if (answer.missing.count(file->attributes.sopInstanceUid) != 0) files.push_back(file);
        }
    }
    // The study is in memory but none of the missing instances are, so the caller records them as
    // missing.
    if (files.empty()) return false;
    // Noted only when something will be sent; the next incomplete answer for this study then goes
    // to Missing and does not start another round.
    m_sentAgain.insert(answer.study);
    m_services.log.WriteLog("[Warning]: The DICOMweb archive does not list " +
                            std::to_string(answer.missing.size()) + " instance(s) of study " +
                            answer.study + "; sending them again: " + Joined(answer.missing));
    for (const FileObjectPtr& file : files) {
        file->status = FileStatus::Waiting;
        m_services.database.ExUpdateFileUploadFlag(*file);
        // Keyed by full path, so a file that is already queued takes the same slot and is not
        // queued twice.
        m_services.queues.active[file->fileInfo.fullPath] = file;
    }
    found.Study()->UpdateFileStatus(*files.front());
    found.Study()->refresh = true;
    return true;
}

void DeliveryReceipts::Missing(const Answer& answer) {
    // Stores the fixed word and not a count, which is how Resume recognises the state after a
    // restart.
    m_services.database.UpdateStudyReceipt(answer.study, kMissingReceipt);
    ShowOnStudy(answer.study, "", true);
    m_services.log.WriteLog("[Error]: The DICOMweb archive does not hold " +
                            std::to_string(answer.missing.size()) + " instance(s) of study " +
                            answer.study +
                            " after they were sent again: " + Joined(answer.missing));
}

void DeliveryReceipts::ShowOnStudy(const std::string& study, const std::string& receipt,
                                   bool missing) {
    std::lock_guard<std::recursive_mutex> lock(m_services.studies.ModelMutex());
    CStudyObjectContainerIterator found = m_services.studies.FindStudy(study);
    // A study that left memory keeps its receipt in the study database only.
    if (!found.Found() || !found.Study()) return;
    found.Study()->receipt = receipt;
    found.Study()->receiptMissing = missing;
    found.Study()->refresh = true;
}

void DeliveryReceipts::CheckerLoop() {
    for (;;) {
        Question question;
        DicomWebSettings settings;
        {
            std::unique_lock<std::mutex> hold(m_mutex);
            m_wake.wait(hold, [this] { return m_stop || !m_questions.empty(); });
            // Stop is tested before the queue is read, so questions still waiting at shutdown are
            // dropped.
            if (m_stop) return;
            question = std::move(m_questions.front());
            m_questions.pop_front();
            // Copied under the lock and used after its release, so that SetSettings and FollowUp
            // do not wait for the network.
            settings = m_settings;
        }
        Answer answer;
        answer.study = question.study;
        answer.expected = question.expected;
        DicomWebAccess access;
        std::string problem;
        if (!DicomWebAccess::Make(settings, &m_services.log, m_http, access, problem)) {
            // Unusable settings count as a failed request, so the study is asked about again
            // later, by then perhaps with other settings.
            answer.outcome = QidoClient::Outcome::Failed;
            answer.failure = problem;
        } else {
            std::set<std::string> held;
            // The callback locks m_mutex, which is not recursive, so the mutex must not be held
            // while the client runs.
            QidoClient client(m_services.log, access, [this] {
                std::lock_guard<std::mutex> hold(m_mutex);
                return !m_stop;
            });
            answer.outcome = client.StudyInstances(question.study, held, answer.failure);
            // With A, B and C expected and A and C held, B is missing; extra instances in the
            // archive are ignored. This is filled in after a failed query too, but Apply reads it
            // only for Ok.
            for (const std::string& sop : question.expected) {
                if (held.count(sop) == 0) answer.missing.insert(sop);
            }
        }
        std::lock_guard<std::mutex> hold(m_mutex);
        // Nobody is woken: the answer waits in the queue until the next FollowUp collects it.
        m_answers.push_back(std::move(answer));
    }
}

}  // namespace tavrinel
