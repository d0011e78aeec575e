#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "halvane/MsgQueue.h"
#include "halvane/Threads.h"
#include "tavrinel/cloud/CloudContext.h"
#include "tavrinel/cloud/upload/UploadMessages.h"
#include "tavrinel/cloud/upload/UploadTarget.h"
#include "tavrinel/config/PipelineSettings.h"
#include "tavrinel/model/StudyModel.h"

namespace tavrinel {

// Serialises the opening of files among all upload workers of the process.
class FileOpenLock {
public:
    FileOpenLock() { m_mutex.Initialize(); }
    ~FileOpenLock() { m_mutex.Uninitialize(); }
    FileOpenLock(const FileOpenLock&) = delete;
    FileOpenLock& operator=(const FileOpenLock&) = delete;
    CRTMutex& mutex() { return m_mutex; }

private:
    CRTMutex m_mutex;
};

// Block buffers the workers of the fast pace hand on to each other: a run of small files then
// reads into memory already mapped instead of fresh pages for every file. Buffers larger than
// kMaxKeptBytes are not kept (their files are long enough for the cost not to matter). Safe
// across threads.
class BlockBufferShelf {
public:
    static constexpr std::size_t kMaxKeptBytes = 1 << 20;

    explicit BlockBufferShelf(std::size_t capacity) : m_capacity(capacity) {}
    // `size` bytes; their contents are whatever the last user left.
    std::vector<unsigned char> Take(std::size_t size);
    void Give(std::vector<unsigned char> buffer);

private:
    std::mutex m_lock;
    std::vector<std::vector<unsigned char>> m_buffers;
    std::size_t m_capacity;
};

// Uploads one file and ends: the file name mapping, then the file block by block. Posts any
// number of 8101 and exactly one 8102 (result 1 or -1 with the failing step's text) or 8103
// (stopped on request) to the result queue.
class UploadDicomFileThread : public UploadWorker {
public:
    static constexpr std::int64_t kMaxUploadFileSize = 524288000;

    // The cookie and base are copied: later session changes do not reach a running worker.
    UploadDicomFileThread(FileObjectPtr file, Csafemsgqueue& resultQueue, const CloudContext& cloud,
                          FileOpenLock& fileOpenLock, std::string fileServerBase,
                          std::string cookie);
    ~UploadDicomFileThread() override;

    // A cancel (RequestCancel) after the mapping tells the server.

    // The transport's options; the cloud context's unless set (before Start).
    void SetHttpOptions(HttpOptions options) { m_http = std::move(options); }
    // Where the block buffer comes from and goes back to; null: a buffer of its own.
    void SetBlockBuffers(std::shared_ptr<BlockBufferShelf> shelf) { m_buffers = std::move(shelf); }

    const FileObjectPtr& file() const { return m_file; }

protected:
    void Work() override;

private:
    enum class Ending { Done, Cancelled };
    Ending Upload(std::FILE* stream, int& result, std::string& text);
    // The failure text of an exchange that did not succeed, and its kind in m_failure.
    std::string ExchangeFailure(const char* step, const ExchangeOutcome& outcome,
                                const CHttpResponseData& reply);
    void SendCancel(CHttpManageVX& manager);
    void PostResult(int id, int result, const std::string& text);

    FileObjectPtr m_file;
    Csafemsgqueue& m_resultQueue;
    const CloudContext& m_cloud;
    FileOpenLock& m_fileOpenLock;
    std::string m_fileServerBase;
    std::string m_cookie;
    HttpOptions m_http;
    std::shared_ptr<BlockBufferShelf> m_buffers;
    UploadFailure m_failure = UploadFailure::None;
};

// The cloud file server: one worker per file, on the session of the login.
class CloudUploadTarget final : public UploadTarget {
public:
    CloudUploadTarget(Csafemsgqueue& resultQueue, const CloudContext& cloud,
                      FileOpenLock& fileOpenLock)
        : m_resultQueue(resultQueue), m_cloud(cloud), m_fileOpenLock(fileOpenLock) {}
    std::unique_ptr<UploadWorker> MakeWorker(std::vector<FileObjectPtr> files,
                                             const SessionValues& session) override {
        auto worker = std::make_unique<UploadDicomFileThread>(
            files.front(), m_resultQueue, m_cloud, m_fileOpenLock, session.fileServerBase,
            session.sessionCookie);
        HttpOptions options = WithSharedConnections(m_cloud.http());
        // The fast pace shares connections, and buffers with them.
        if (options.connections) worker->SetBlockBuffers(m_buffers);
        worker->SetHttpOptions(std::move(options));
        return worker;
    }

private:
    Csafemsgqueue& m_resultQueue;
    const CloudContext& m_cloud;
    FileOpenLock& m_fileOpenLock;
    std::shared_ptr<BlockBufferShelf> m_buffers = std::make_shared<BlockBufferShelf>(
        static_cast<std::size_t>(PipelineSettings::kMaxTaskCountLimit));
};

}  // namespace tavrinel
