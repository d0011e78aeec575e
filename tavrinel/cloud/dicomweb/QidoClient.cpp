/*
 * Asks a DICOMweb archive questions over HTTP GET and turns status code and JSON body into an
 * outcome for the caller. Both public queries go through Get, which makes a new transport object
 * for each request, and both read the body with ReadInstances. A study's instances are gathered
 * page by page into one set, while the probe sends a single query and looks only at whether the
 * answer has the right shape. No state is kept between calls beyond the access data and the
 * keepGoing callback.
 */
#include "tavrinel/cloud/dicomweb/QidoClient.h"

#include <json/json.h>

#include <memory>

#include "tavrinel/cloud/HttpManageVX.h"

namespace tavrinel {

namespace {

// The SOP Instance UIDs of a QIDO-RS reply (an array of DICOM JSON objects); false when it is
// not one. `count` is the number of objects on the page.
bool ReadInstances(const std::string& body, std::set<std::string>& sopUids, std::size_t& count) {
    // Counts objects rather than UIDs, because the caller compares the count with the page size to
    // tell a full page from the last one. UIDs are added to what earlier pages left in the set.
    count = 0;
    if (body.empty()) return true;  // some archives answer an empty page so
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(body.data(), body.data() + body.size(), &root, &errors) || !root.isArray()) {
        return false;
    }
    for (const Json::Value& item : root) {
        if (!item.isObject()) return false;
        ++count;
        // On a const value, a missing tag reads as null instead of being created, so an object
        // without a UID still counts but adds nothing.
        const Json::Value& value = item["00080018"]["Value"];
        if (value.isArray() && !value.empty() && value[0].isString()) {
            sopUids.insert(value[0].asString());
        }
    }
    return true;
}

}  // namespace

// StudyInstances puts the UID into the URL path without escaping, so this check has to come first.
bool IsPlainUid(const std::string& uid) {
    if (uid.empty() || uid.size() > 64) return false;
    for (char c : uid) {
        if (c != '.' && (c < '0' || c > '9')) return false;
    }
    return true;
}

QidoClient::QidoClient(const AppLog& log, DicomWebAccess access, std::function<bool()> keepGoing)
    : m_log(log), m_access(std::move(access)), m_keepGoing(std::move(keepGoing)) {}

// The cookie stays empty, as the login travels in the authorization value. A negative return means
// that no HTTP status came back; only then do the callers use the certificate flag and the reason.
int QidoClient::Get(const std::string& url, std::string& body, bool& certificate,
                    std::string& reason) {
    CHttpManageVX manager(m_log, {}, m_access.http);
    HttpExchange exchange;
    exchange.method = HttpExchange::Method::Get;
    exchange.url = url;
    exchange.accept = "application/dicom+json";
    exchange.authorization = m_access.authorization;
    exchange.keepGoing = m_keepGoing;
    HttpReply reply;
    const int code = manager.Send(exchange, reply);
    body = std::move(reply.body);
    certificate = reply.certificateRefused;
    reason = reply.failureReason;
    return code;
}

QidoClient::Outcome QidoClient::StudyInstances(const std::string& studyUid,
                                               std::set<std::string>& sopUids,
                                               std::string& failure) {
    sopUids.clear();
    failure.clear();
    if (!IsPlainUid(studyUid)) {
        failure = "the study UID '" + studyUid + "' is not a plain UID";
        return Outcome::Failed;
    }
    // With 1200 instances the offsets are 0, 500 and 1000, and the third page's 200 objects end
    // the loop. With exactly 1000, the third request brings an empty page or a 204, which ends it
    // as Ok too. After any other outcome the set may still hold the UIDs of earlier pages.
    for (int offset = 0;; offset += kPageSize) {
        const std::string url = m_access.baseUrl + "/studies/" + studyUid +
                                "/instances?limit=" + std::to_string(kPageSize) +
                                "&offset=" + std::to_string(offset);
        std::string body;
        bool certificate = false;
        std::string reason;
        const int code = Get(url, body, certificate, reason);
        if (code == 404 || code == 501) {
            failure = "the archive has no QIDO-RS (HTTP " + std::to_string(code) + ")";
            return Outcome::NoQido;
        }
        if (code == 401 || code == 403) {
            failure = "the archive refused the login (HTTP " + std::to_string(code) + ")";
            return Outcome::LoginRefused;
        }
        if (code == 204) return Outcome::Ok;
        if (code != 200) {
            failure = code < 0
                          ? "no answer from the archive" + (reason.empty() ? "" : ": " + reason)
                          : "QIDO-RS answered HTTP " + std::to_string(code);
            return Outcome::Failed;
        }
        const std::size_t before = sopUids.size();
        std::size_t count = 0;
        if (!ReadInstances(body, sopUids, count)) {
            failure = "the archive's QIDO-RS reply is not DICOM JSON";
            return Outcome::Failed;
        }
        // A short page is the last; an archive that ignores paging shows nothing new.
        if (count < static_cast<std::size_t>(kPageSize) || sopUids.size() == before) {
            return Outcome::Ok;
        }
    }
}

ArchiveProbe QidoClient::Probe() {
    ArchiveProbe probe;
    std::string body;
    bool certificate = false;
    std::string reason;
    const int code = Get(m_access.baseUrl + "/studies?limit=1", body, certificate, reason);
    if (code < 0) {
        probe.result =
            certificate ? ArchiveProbeResult::Certificate : ArchiveProbeResult::Unreachable;
        probe.detail = reason.empty() ? "no answer" : reason;
        return probe;
    }
    probe.detail = "HTTP " + std::to_string(code);
    if (code == 401 || code == 403) {
        probe.result = ArchiveProbeResult::LoginRefused;
        return probe;
    }
    std::set<std::string> ignored;
    std::size_t count = 0;
    // ReadInstances serves here only to check that the body is a JSON array of objects, so its
    // UIDs are dropped. An empty 200 body passes; an HTML page with status 200 does not.
    if (code == 204 || (code == 200 && ReadInstances(body, ignored, count))) {
        probe.result = ArchiveProbeResult::Reachable;
        return probe;
    }
    probe.result = ArchiveProbeResult::NotDicomWeb;
    return probe;
}

}  // namespace tavrinel
