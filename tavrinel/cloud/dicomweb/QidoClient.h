#pragma once

#include <functional>
#include <set>
#include <string>

#include "tavrinel/cloud/dicomweb/DicomWebAccess.h"

namespace tavrinel {

class AppLog;

// What the settings window's Test learnt of the archive.
enum class ArchiveProbeResult {
    Reachable,     // a DICOMweb server answered the query for one study
    LoginRefused,  // 401 or 403
    NotDicomWeb,   // it answered, but not as a DICOMweb server (HTML, another status)
    Certificate,   // the server's certificate was refused
    Unreachable,   // no answer at all (or the settings cannot be used)
};

struct ArchiveProbe {
    ArchiveProbeResult result = ArchiveProbeResult::Unreachable;
    std::string detail;  // the status or the transport's reason, for the window
};

// QIDO-RS questions to the archive: the delivery receipt and the settings window's Test.
class QidoClient {
public:
    enum class Outcome {
        Ok,
        NoQido,        // 404 or 501: the archive has no QIDO-RS
        LoginRefused,  // 401 or 403
        Failed,        // no answer, another status, or a reply that is not DICOM JSON
    };
    // Instances asked for per page.
    static constexpr int kPageSize = 500;

    // `keepGoing` (may be empty) is asked during a transfer; false ends it as a failure.
    QidoClient(const AppLog& log, DicomWebAccess access, std::function<bool()> keepGoing = {});

    // Every SOP Instance UID the archive lists for the study, page by page; `failure` says why
    // when not Ok.
    Outcome StudyInstances(const std::string& studyUid, std::set<std::string>& sopUids,
                           std::string& failure);
    ArchiveProbe Probe();

private:
    int Get(const std::string& url, std::string& body, bool& certificate, std::string& reason);

    const AppLog& m_log;
    DicomWebAccess m_access;
    std::function<bool()> m_keepGoing;
};

// True for a UID that may stand in a URL path as it is: digits and dots.
bool IsPlainUid(const std::string& uid);

}  // namespace tavrinel
