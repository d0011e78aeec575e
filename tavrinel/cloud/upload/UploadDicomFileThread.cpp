/*
 * Sends one file to the file server on a worker thread and reports the ending through the result
 * queue. Work opens the file, lets Upload do the exchanges and posts a single closing message;
 * Upload checks the size, sends the name mapping, then the blocks in order, posting progress after
 * each accepted one. Failures travel as a text plus a kind kept in m_failure, which PostResult
 * attaches. Once the mapping has been sent, a stop also sends a cancel to the server. Block
 * buffers may be borrowed from a shelf shared between workers.
 */
#include "tavrinel/cloud/upload/UploadDicomFileThread.h"

#include <boost/make_shared.hpp>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "tavrinel/base/TextConvert.h"
#include "tavrinel/cloud/upload/UploadMessages.h"
#include "tavrinel/platform/FileProbe.h"

namespace tavrinel {

namespace {

// The failure texts are the program's own; the source holds them in UTF-8 and the log and the
// upload list expect the ANSI code page.
std::string FormatCode(const char* utf8Format, const char* step, int code) {
    char text[256];
    std::snprintf(text, sizeof text, utf8Format, step, code);
    try {
        // Should the conversion fail, the UTF-8 text is returned as it is, so the failure is still
        // reported.
        return WideToNarrow(Utf8ToWide(text), NarrowCharset());
    } catch (const TextConversionError&) {
        return text;
    }
}

// The transport's code for a transfer its keepGoing ended: the stop's grace is over.
constexpr int kEndedByStop = -6;

// A block buffer from the shelf (or of its own without one), handed back however the upload
// ends.
class ShelvedBuffer {
public:
    // The shelf is held by a plain pointer and must outlive this object; the worker's shared
    // pointer sees to that.
    ShelvedBuffer(BlockBufferShelf* shelf, std::size_t size)
        : m_shelf(shelf),
          m_bytes(shelf != nullptr ? shelf->Take(size) : std::vector<unsigned char>(size)) {}
    ~ShelvedBuffer() {
        if (m_shelf != nullptr) m_shelf->Give(std::move(m_bytes));
    }
    // A copy would hand a second buffer to the shelf for a single Take.
    ShelvedBuffer(const ShelvedBuffer&) = delete;
    ShelvedBuffer& operator=(const ShelvedBuffer&) = delete;
    std::vector<unsigned char>& bytes() { return m_bytes; }

private:
    BlockBufferShelf* m_shelf;
    std::vector<unsigned char> m_bytes;
};

}  // namespace

std::vector<unsigned char> BlockBufferShelf::Take(std::size_t size) {
    std::vector<unsigned char> buffer;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_buffers.empty()) {
            buffer = std::move(m_buffers.back());
            m_buffers.pop_back();
        }
    }
    // Resizing happens outside the lock, so an allocation here does not hold up other workers.
    buffer.resize(size);
    return buffer;
}

void BlockBufferShelf::Give(std::vector<unsigned char> buffer) {
    // Capacity is tested rather than size, since a buffer resized to a small file keeps its large
    // memory. A block of 1048576 bytes plus its header is already over the limit.
    if (buffer.capacity() > kMaxKeptBytes) return;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_buffers.size() < m_capacity) m_buffers.push_back(std::move(buffer));
}

// The queue, the cloud context and the open lock are kept as references and must outlive the
// worker.
UploadDicomFileThread::UploadDicomFileThread(FileObjectPtr file, Csafemsgqueue& resultQueue,
                                             const CloudContext& cloud, FileOpenLock& fileOpenLock,
                                             std::string fileServerBase, std::string cookie)
    : m_file(std::move(file)),
      m_resultQueue(resultQueue),
      m_cloud(cloud),
      m_fileOpenLock(fileOpenLock),
      m_fileServerBase(std::move(fileServerBase)),
      m_cookie(std::move(cookie)),
      m_http(cloud.http()) {}

UploadDicomFileThread::~UploadDicomFileThread() {
    // The thread has to be stopped before the members are destroyed, because Work uses them.
    Stop();
}

// Called only after IsResultSuccess said no, so a 200 with a parsed reply is a refusal, and the
// server's own message becomes the text.
std::string UploadDicomFileThread::ExchangeFailure(const char* step, const ExchangeOutcome& outcome,
                                                   const CHttpResponseData& reply) {
    if (outcome.code < 0) {
        m_failure = UploadFailure::Network;
        return FormatCode("%s http local error：%d", step, outcome.code);
    }
    m_failure = UploadFailure::Server;
    if (outcome.code == 401 || outcome.code == 403) m_failure = UploadFailure::Refused;
    if (outcome.code != 200) return FormatCode("%s http response fail：%d", step, outcome.code);
    if (!outcome.parsed) return std::string("parse json string in ") + step + " fail!";
    m_failure = UploadFailure::Refused;
    return reply.message;
}

void UploadDicomFileThread::PostResult(int id, int result, const std::string& text) {
    auto message = boost::make_shared<CResultMessage>(id, m_file);
    message->result = result;
    message->text = text;
    // The kind is left out on success because m_failure then still holds the value Upload set in
    // advance for its size checks.
    if (result != 1) message->failure = m_failure;
    m_resultQueue.Push_back(message);
}

// The manager has no keepGoing afterwards, so this must be its last exchange. The outcome is not
// looked at: the worker ends as cancelled either way.
void UploadDicomFileThread::SendCancel(CHttpManageVX& manager) {
    manager.SetKeepGoing({});  // the cancel itself must go, whatever the stop's grace
    CancelFileUploadRequestData request(m_cloud.sequence(),
                                        static_cast<std::uint32_t>(m_file->fileId));
    SendCancelUpload(manager, m_fileServerBase, request);
}

void UploadDicomFileThread::Work() {
    std::FILE* stream = nullptr;
    int openError = 0;
    {
        HeldLock held(m_fileOpenLock.mutex());
        stream = OpenRegularFileForReading(m_file->fileInfo.fullPath);
        // Read while the lock is still held, before releasing it can change errno.
        if (stream == nullptr) openError = errno;
    }
    if (stream == nullptr) {
        m_failure = openError == ENOENT || openError == ENOTDIR ? UploadFailure::FileGone
                                                                : UploadFailure::Local;
        PostResult(kUploadResultMsgId, -1, "open file fail!");
        return;
    }
    int result = 1;
    std::string text;
    const Ending ending = Upload(stream, result, text);
    // Closed before the message is posted, so its receiver does not find the file still held open
    // by this worker.
    std::fclose(stream);
    if (ending == Ending::Cancelled) {
        PostResult(kUploadCancelledMsgId, 1, "cancel the uploads success.");
    } else {
        PostResult(kUploadResultMsgId, result, text);
    }
}

UploadDicomFileThread::Ending UploadDicomFileThread::Upload(std::FILE* stream, int& result,
                                                            std::string& text) {
    // Failure is the starting assumption, so the early returns need only set the text.
    result = -1;
    std::int64_t size = -1;
    if (std::fseek(stream, 0, SEEK_END) == 0) size = ftello(stream);
    // Set ahead of the checks below: an unknown size is a local error, while a file that is too
    // large, empty or of another size counts as changed. A file of exactly 524288000 bytes passes
    // the limit.
    m_failure = size < 0 ? UploadFailure::Local : UploadFailure::FileChanged;
    if (size > kMaxUploadFileSize) {
        text = "file is too large,must <= 500M!";
        return Ending::Done;
    }
    if (size <= 0) {
        text = size == 0 ? "empty file!" : "open file fail!";
        return Ending::Done;
    }
    if (size != m_file->fileInfo.fileSize) {
        text = "file was changed!";
        return Ending::Done;
    }
    // Nothing has reached the server yet, so this stop needs no cancel request.
    if (IsCancelRequested()) return Ending::Cancelled;

    const std::uint32_t fileId = static_cast<std::uint32_t>(m_file->fileId);
    CHttpManageVX manager(m_cloud.log(), m_cookie, m_http);
    // A block on its way is finished (the server may be storing the file's last one).
    manager.SetKeepGoing([this] { return InFlightMayGoOn(true); });
    {
        const DicomAttributes& a = m_file->attributes;
        FileNameMappingRequestData request(m_cloud.sequence(), fileId, m_file->fileInfo.fileName,
                                           a.studyInstanceUid, a.seriesInstanceUid,
                                           a.sopInstanceUid);
        CHttpResponseData reply;
        const ExchangeOutcome outcome =
            SendFileNameMapping(manager, m_fileServerBase, request, reply);
        // The mapping may have arrived although its reply did not, so the server is told.
        if (outcome.code == kEndedByStop) {
            SendCancel(manager);
            return Ending::Cancelled;
        }
        if (!IsResultSuccess(outcome, reply)) {
            text = ExchangeFailure("mappingFileName", outcome, reply);
            return Ending::Done;
        }
    }
    if (IsCancelRequested()) {
        SendCancel(manager);
        return Ending::Cancelled;
    }

    const std::int32_t blockSize = m_file->fileInfo.blockSize;
    const std::int32_t blockCount = m_file->fileInfo.blockCount;
    if (blockSize <= 0) {
        m_failure = UploadFailure::FileChanged;
        text = "file was changed!";
        return Ending::Done;
    }
    // Built once with index 0; the loop then rewrites only byte 5, which carries the low byte of
    // the block index.
    const std::string header = FileBlockHeader(fileId, static_cast<unsigned>(blockCount), 0);
    // Header and data lie in one buffer, so each block goes out in a single send without being
    // copied together.
    ShelvedBuffer shelved(m_buffers.get(), static_cast<std::size_t>(blockSize) + header.size());
    std::vector<unsigned char>& buffer = shelved.bytes();
    std::copy(header.begin(), header.end(), buffer.begin());
    // The size check left the position at the end of the file; rewind also clears the end and
    // error flags that the loop tests.
    std::rewind(stream);
    std::int32_t blockIndex = 0;
    while (!std::feof(stream) && !std::ferror(stream)) {
        buffer[5] = static_cast<unsigned char>(blockIndex & 0xff);
        const std::size_t n = std::fread(buffer.data() + header.size(), 1,
                                         static_cast<std::size_t>(blockSize), stream);
        // A file of 2500000 bytes in blocks of 1000000, with a block count of 3, goes out as two
        // full blocks and one of 500000. A read that returns nothing sends no block.
        if (n > 0) {
            UploadFileResponseData reply;
            const ExchangeOutcome outcome =
                SendFileBlock(manager, m_fileServerBase, buffer.data(), n + header.size(), reply);
            if (outcome.code == kEndedByStop) {
                SendCancel(manager);
                return Ending::Cancelled;
            }
            if (!IsResultSuccess(outcome, reply)) {
                text = ExchangeFailure("uploadFile", outcome, reply);
                return Ending::Done;
            }
            // Raised before the message is made, so progress reports blocks accepted: 1 after the
            // first.
            ++blockIndex;
            m_resultQueue.Push_back(
                boost::make_shared<UploadProgressMsg>(m_file, blockCount, blockIndex));
            // The server holds the whole file now: a stop asked for meanwhile must not turn the
            // finished upload into a cancelled one that the next start sends again.
            if (blockIndex >= blockCount) break;
        }
        if (IsCancelRequested()) {
            SendCancel(manager);
            return Ending::Cancelled;
        }
    }
    // A read error is not the end of the file: the server holds only part of it.
    if (std::ferror(stream)) {
        m_failure = UploadFailure::Local;
        text = "read file fail!";
        return Ending::Done;
    }
    result = 1;
    text = "upload file ok!";
    return Ending::Done;
}

}  // namespace tavrinel
