/*
 * Sends a batch of files to a DICOMweb archive in one STOW-RS POST and turns the outcome into a
 * result message for each file. Work opens and measures the files, builds the login, streams the
 * open files through a multipart body and matches the reply to them by SOP Instance UID. An
 * entry's stream tells whether it takes part in the request, and its posted flag keeps a file that
 * failed early from being reported again. The streams must stay open until SendBatch returns,
 * because the body reads them while the transport sends. DicomWebTarget hands out the batch limits
 * and makes the workers.
 */
#include "tavrinel/cloud/dicomweb/DicomWebUploader.h"

#include <boost/make_shared.hpp>
#include <cerrno>
#include <set>

#include "tavrinel/base/AppLog.h"
#include "tavrinel/cloud/dicomweb/MultipartDicomBody.h"
#include "tavrinel/cloud/dicomweb/StowResponse.h"
#include "tavrinel/platform/FileProbe.h"

namespace tavrinel {

namespace {

// New boundaries tried when a file happens to hold the one chosen.
const int kBoundaryAttempts = 3;

// SendBatch's own outcomes beside the transport's codes.
const int kStopped = -6;           // the transport's "the caller ended it": a stop request
const int kFileUnreadable = -7;    // a file could not be read to its measured end
const int kNoUsableBoundary = -8;  // every boundary tried occurs in a file

// Negative codes come from the transport or from SendBatch, the others from the archive: -7 ends
// the text with "(code -7)", 503 with "(HTTP 503)".
std::string WithStatus(const char* text, int code) {
    return std::string(text) + " (" + (code < 0 ? "code " : "HTTP ") + std::to_string(code) + ")";
}

// Statuses whose body lists, instance by instance, what the archive stored: partial success is
// normal for STOW-RS.
bool ListsInstances(int code) {
    return code == 200 || code == 202 || code == 400 || code == 409 || code == 415;
}

}  // namespace

DicomWebUploadThread::DicomWebUploadThread(std::vector<FileObjectPtr> files,
                                           Csafemsgqueue& resultQueue, const AppLog& log,
                                           DicomWebSettings settings, HttpOptions http,
                                           FileOpenLock& fileOpenLock)
    : m_resultQueue(resultQueue),
      m_log(log),
      m_settings(std::move(settings)),
      m_http(std::move(http)),
      m_fileOpenLock(fileOpenLock) {
    for (FileObjectPtr& file : files) m_entries.push_back(Entry{std::move(file)});
}

DicomWebUploadThread::~DicomWebUploadThread() {
    // Stop has to come before the closing, since Work may still be reading the streams. It is
    // called here because this class's members are already gone when the base class's destructor
    // runs.
    Stop();
    CloseFiles();
}

void DicomWebUploadThread::PostOne(Entry& entry, int id, int result, const std::string& text,
                                   UploadFailure kind) {
    // The first outcome posted for a file stands. This lets PostRest run over all entries after
    // some have failed in OpenFiles.
    if (entry.posted) return;
    entry.posted = true;
    auto message = boost::make_shared<CResultMessage>(id, entry.file);
    message->result = result;
    message->text = text;
    // Result 1 covers both a stored file and a cancelled one; the message id tells them apart, and
    // `kind` is ignored for them.
    if (result != 1) message->failure = kind;
    m_resultQueue.Push_back(message);
}

void DicomWebUploadThread::PostRest(int id, int result, const std::string& text,
                                    UploadFailure kind) {
    for (Entry& entry : m_entries) PostOne(entry, id, result, text, kind);
}

void DicomWebUploadThread::CloseFiles() {
    for (Entry& entry : m_entries) {
        if (entry.stream != nullptr) std::fclose(entry.stream);
        // The null makes a second call harmless: Work closes the files and the destructor calls
        // this again.
        entry.stream = nullptr;
    }
}

// Files that cannot go (gone, changed, empty, without a study) fail on their own; the others
// stay open for the request.
void DicomWebUploadThread::OpenFiles() {
    // Held while the whole batch is opened and measured, but not during the transfer, which starts
    // after this method returns.
    HeldLock held(m_fileOpenLock.mutex());
    for (Entry& entry : m_entries) {
        const CFileObject& file = *entry.file;
        // JudgeResponse finds a file's outcome by its SOP Instance UID, so a file without one
        // could not be matched to the reply.
        if (file.attributes.studyInstanceUid.empty() || file.attributes.sopInstanceUid.empty()) {
            PostOne(entry, kUploadResultMsgId, -1,
                    "the file has no Study or SOP Instance UID; a DICOMweb archive cannot take it",
                    UploadFailure::Unusable);
            continue;
        }
        entry.stream = OpenRegularFileForReading(file.fileInfo.fullPath);
        if (entry.stream == nullptr) {
            // Saved at once, because later calls may overwrite errno. ENOENT and ENOTDIR mean the
            // path no longer leads to a file; other errors count as local trouble.
            const int error = errno;
            PostOne(entry, kUploadResultMsgId, -1, "open file fail!",
                    error == ENOENT || error == ENOTDIR ? UploadFailure::FileGone
                                                        : UploadFailure::Local);
            continue;
        }
        // Stays -1 when the seek fails, which is reported as a local failure and not as a changed
        // file.
        std::int64_t size = -1;
        if (std::fseek(entry.stream, 0, SEEK_END) == 0) size = ftello(entry.stream);
        const char* problem = nullptr;
        // The recorded size becomes the part's length in SendBatch, so it must match the file. A
        // file recorded with 1200 bytes that now has 1000 fails here as changed.
        if (size < 0)
            problem = "open file fail!";
        else if (size == 0)
            problem = "empty file!";
        else if (size != file.fileInfo.fileSize)
            problem = "file was changed!";
        if (problem != nullptr) {
            // Without a stream the entry is left out of the request, while the rest of the batch
            // goes on.
            std::fclose(entry.stream);
            entry.stream = nullptr;
            PostOne(entry, kUploadResultMsgId, -1, problem,
                    size < 0 ? UploadFailure::Local : UploadFailure::FileChanged);
        }
    }
}

void DicomWebUploadThread::Work() {
    OpenFiles();
    const bool anyOpen = std::any_of(m_entries.begin(), m_entries.end(),
                                     [](const Entry& entry) { return entry.stream != nullptr; });
    // Every entry has had its failure posted by OpenFiles, so nothing is left to report.
    if (!anyOpen) return;
    // A stop request seen here spares reading the secret and contacting the archive. Files that
    // already failed keep their failure.
    if (IsCancelRequested()) {
        CloseFiles();
        PostRest(kUploadCancelledMsgId, 1, "cancel the uploads success.", UploadFailure::None);
        return;
    }
    DicomWebAccess access;
    std::string problem;
    // The login is built for each batch, so a changed secret file takes effect with the next
    // worker.
    if (!DicomWebAccess::Make(m_settings, &m_log, m_http, access, problem)) {
        CloseFiles();
        PostRest(kUploadResultMsgId, -1, "DICOMweb archive not usable: " + problem,
                 UploadFailure::Local);
        return;
    }
    std::string body;
    const int code = SendBatch(access, body);
    // As on the early exits above, the files are closed before their results are posted, so
    // whoever handles a message does not find them still held open here.
    CloseFiles();
    JudgeResponse(code, body);
}

// Returns the HTTP status, a negative transport code or one of the outcomes defined above.
// `replyBody` holds the reply of the last attempt.
int DicomWebUploadThread::SendBatch(const DicomWebAccess& access, std::string& replyBody) {
    std::vector<MultipartDicomBody::Part> parts;
    for (const Entry& entry : m_entries) {
        if (entry.stream != nullptr) {
            parts.push_back(
                {entry.stream, static_cast<std::uint64_t>(entry.file->fileInfo.fileSize)});
        }
    }
    CHttpManageVX manager(m_log, {}, access.http);
    int code = kStopped;
    for (int attempt = 0; attempt < kBoundaryAttempts; ++attempt) {
        // Each attempt gets a fresh body with a new boundary over the same open streams; the body
        // seeks each stream back to its start before reading it.
        MultipartDicomBody body(parts, MultipartDicomBody::NewBoundary());
        HttpExchange exchange;
        exchange.method = HttpExchange::Method::Post;
        exchange.url = access.baseUrl + "/studies";
        exchange.accept = "application/dicom+json";
        exchange.contentType = body.ContentType();
        exchange.authorization = access.authorization;
        exchange.body = &body;
        exchange.keepGoing = [this] { return InFlightMayGoOn(false); };
        HttpReply reply;
        code = manager.Send(exchange, reply);
        replyBody = std::move(reply.body);
        // The transport gives the same code for a stop request and for a body that broke off, so
        // the body's own flags tell which it was.
        if (code == kStopped && body.ReadFailed()) return kFileUnreadable;
        // Just a boundary collision leads to another attempt; a stop request or any answer ends
        // the loop. After three collisions the batch fails with kNoUsableBoundary.
        if (code != kStopped || !body.BoundaryCollision()) return code;
    }
    return kNoUsableBoundary;
}

void DicomWebUploadThread::JudgeResponse(int code, const std::string& body) {
    // The specific outcomes are checked before the general `code < 0` below, which would otherwise
    // report them all as network failures.
    if (code == kStopped) {
        PostRest(kUploadCancelledMsgId, 1, "cancel the uploads success.", UploadFailure::None);
        return;
    }
    if (code == kFileUnreadable) {
        PostRest(kUploadResultMsgId, -1, "read file fail!", UploadFailure::Local);
        return;
    }
    if (code == kNoUsableBoundary) {
        PostRest(kUploadResultMsgId, -1, "no multipart boundary found that the files do not hold",
                 UploadFailure::Local);
        return;
    }
    if (code < 0) {
        PostRest(kUploadResultMsgId, -1, WithStatus("STOW-RS: no answer from the archive", code),
                 UploadFailure::Network);
        return;
    }
    if (code == 401 || code == 403) {
        PostRest(kUploadResultMsgId, -1, WithStatus("STOW-RS: the archive refused the login", code),
                 UploadFailure::LoginRefused);
        return;
    }
    StowResponse response;
    // The body is parsed just for statuses that list instances. A 200 with an unreadable body
    // still fails the files, since nothing in it confirms that they were stored.
    if (!ListsInstances(code) || !response.Parse(body)) {
        const bool answered = code == 200 || code == 202;
        PostRest(kUploadResultMsgId, -1,
                 WithStatus(answered ? "STOW-RS: the archive's reply is not DICOM JSON"
                                     : "STOW-RS: the archive did not store the files",
                            code),
                 UploadFailure::Server);
        return;
    }
    LogUnsentListed(response);
    for (Entry& entry : m_entries) {
        if (entry.posted) continue;
        const std::string& sop = entry.file->attributes.sopInstanceUid;
        const auto failed = response.failed.find(sop);
        // A duplicate counts as delivered because the archive already has the instance, so sending
        // a file again does not fail it. An instance listed both as stored and as failed counts as
        // stored.
        if (response.referenced.count(sop) != 0 ||
            (failed != response.failed.end() &&
             failed->second == StowResponse::kDuplicateInstance)) {
            PostOne(entry, kUploadResultMsgId, 1, "upload file ok!", UploadFailure::None);
        } else if (failed != response.failed.end()) {
            const std::string reason = FailureReasonText(failed->second);
            m_log.WriteLog("[Warning]: The DICOMweb archive refused instance " + sop + " of " +
                           entry.file->fileInfo.fullPath + ": " + reason);
            PostOne(entry, kUploadResultMsgId, -1, "STOW-RS: the archive refused it, " + reason,
                    UploadFailure::Refused);
        } else {
            // Silence about an instance is a failure even when the status is 200.
            PostOne(entry, kUploadResultMsgId, -1,
                    WithStatus("STOW-RS: the archive's reply does not list the instance", code),
                    UploadFailure::Server);
        }
    }
}

// An archive that claims instances it was not sent is confused; nothing of it is counted.
void DicomWebUploadThread::LogUnsentListed(const StowResponse& response) {
    std::set<std::string> sent;
    for (const Entry& entry : m_entries) sent.insert(entry.file->attributes.sopInstanceUid);
    std::string unsent;
    for (const std::string& uid : response.referenced) {
        if (sent.count(uid) == 0) unsent += (unsent.empty() ? "" : ", ") + uid;
    }
    for (const auto& [uid, reason] : response.failed) {
        if (sent.count(uid) == 0) unsent += (unsent.empty() ? "" : ", ") + uid;
    }
    if (unsent.empty()) return;
    m_log.WriteLog("[Warning]: The DICOMweb archive's reply lists instances that were not sent: " +
                   unsent);
}

// Read from the settings at each call, so limits changed through SetSettings apply to the next
// batch.
UploadBatchLimits DicomWebTarget::BatchLimits() const {
    UploadBatchLimits limits;
    limits.maxFiles = static_cast<std::size_t>(m_settings.maxInstancesPerRequest);
    limits.maxBytes = static_cast<std::uint64_t>(m_settings.maxBytesPerRequest);
    return limits;
}

// The session values go unused, as the login comes from the settings. The worker keeps references
// to the queue, the log and the file lock, which must outlive it.
std::unique_ptr<UploadWorker> DicomWebTarget::MakeWorker(std::vector<FileObjectPtr> files,
                                                         const SessionValues&) {
    return std::make_unique<DicomWebUploadThread>(std::move(files), m_resultQueue, m_log,
                                                  m_settings, WithSharedConnections(m_http),
                                                  m_fileOpenLock);
}

}  // namespace tavrinel
