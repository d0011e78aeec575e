#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tavrinel/cloud/HttpManageVX.h"
#include "tavrinel/cloud/dicomweb/QidoClient.h"
#include "tavrinel/config/DicomWebConfig.h"
#include "tavrinel/model/StudyModel.h"
#include "tavrinel/model/UploadQueues.h"

namespace tavrinel {

class AppLog;
class Clock;
class DBManager;

// Once every recorded file of a study is delivered, asks the archive (QIDO-RS, on a thread of
// its own) whether it holds every SOP instance the agent recorded for the study. All listed:
// the study is verified ("n/n", in the study database and the upload list). Instances it does
// not list are sent once more; still missing after that, the study shows as failed and the log
// names them. An archive without QIDO-RS leaves studies uploaded, logged once.
//
// Delivered and FollowUp run on the scheduler's thread; the questions run on the checker thread.
class DeliveryReceipts {
public:
    // A receipt the archive could not give (no answer, refused login) is asked for again after
    // this long.
    static constexpr std::uint64_t kRetryWaitMs = 60000;

    struct Services {
        const AppLog& log;
        Clock& clock;
        DBManager& database;
        CStudyObjectContainer& studies;  // its model lock also guards `queues`
        UploadQueues& queues;
    };

    DeliveryReceipts(Services services, DicomWebSettings settings, HttpOptions http);
    ~DeliveryReceipts();
    DeliveryReceipts(const DeliveryReceipts&) = delete;
    DeliveryReceipts& operator=(const DeliveryReceipts&) = delete;

    void Delivered(const std::string& studyUid);
    // Questions asked from now on use these.
    void SetSettings(DicomWebSettings settings);
    void FollowUp();

private:
    struct Question {
        std::string study;
        std::set<std::string> expected;
    };
    struct Answer {
        std::string study;
        std::set<std::string> expected;
        QidoClient::Outcome outcome = QidoClient::Outcome::Failed;
        std::set<std::string> missing;
        std::string failure;
    };

    void Resume();
    void AskIfComplete(const std::string& study);
    void Apply(const Answer& answer);
    void Verified(const Answer& answer);
    bool SendAgain(const Answer& answer);
    void Missing(const Answer& answer);
    void ShowOnStudy(const std::string& study, const std::string& receipt, bool missing);
    void CheckerLoop();

    Services m_services;
    HttpOptions m_http;

    // Scheduler's thread only.
    std::set<std::string> m_pending;
    std::set<std::string> m_asked;
    std::set<std::string> m_sentAgain;
    std::map<std::string, std::uint64_t> m_askAgainAt;
    bool m_resumed = false;
    bool m_noQido = false;

    std::mutex m_mutex;  // guards what follows
    DicomWebSettings m_settings;
    std::condition_variable m_wake;
    std::deque<Question> m_questions;
    std::vector<Answer> m_answers;
    bool m_stop = false;
    std::thread m_checker;
};

}  // namespace tavrinel
