/*
 * Times a set of files sent by parallel threads and gives back the seconds taken or the first
 * failure's text. Upload puts the run's inputs in members before it starts the threads, which then
 * claim files through an atomic index and report errors through a locked string. For a claimed
 * file the name mapping goes first, then the blocks in order, and each request must succeed before
 * the next is sent. After a failure its thread stops, and the others stop before taking another
 * file. The run's state lives in the object, so one Upload must end before the next starts on the
 * same pool.
 */
#pragma once

// The reference client for the upload engine: libcurl alone, making the cloud protocol's
// requests for each file (the file name mapping, then the blocks with their headers, read from
// the file) over a number of kept-alive connections. Each connection is one reused easy handle
// on its own thread, which takes the next file as soon as its last one is stored.

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tavrinel/cloud/CloudProtocol.h"
#include "tavrinel/cloud/HttpManageVX.h"
#include "tavrinel/model/DicomFileReader.h"

// The UIDs are sent as given here, not read from the file; the last component of `path` becomes
// the name in the mapping.
struct CurlUploadFile {
    std::string path;
    std::string studyUid, seriesUid, sopUid;
};

// Keeps a reference to the caller's request sequence, which must outlive the pool.
class CurlUploadPool {
public:
    CurlUploadPool(std::string fileServerBase, std::string cookie,
                   tavrinel::RequestSequence& sequence)
        : m_base(std::move(fileServerBase)),
          m_cookie("Cookie:" + std::move(cookie)),
          m_sequence(sequence) {}

    // Uploads every file with `connections` connections at once, file ids from `firstFileId`
    // on. Seconds from the first request to the last reply; -1 when an exchange failed (its
    // reason in `error`).
    double Upload(const std::vector<CurlUploadFile>& files, int connections,
                  std::uint32_t firstFileId, std::string& error) {
        // Borrowed, not copied: the threads read the caller's list until the joins below.
        m_files = &files;
        m_firstFileId = firstFileId;
        m_next = 0;
        m_error.clear();
        // The clock covers thread start, handle setup and file reads as well as the requests.
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (int i = 0; i < connections; ++i) threads.emplace_back([this] { Connection(); });
        for (auto& thread : threads) thread.join();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Read without the lock, since every thread has been joined by now.
        error = m_error;
        return m_error.empty() ? seconds : -1;
    }

private:
    struct Headers {
        curl_slist* list = nullptr;
        Headers(const char* contentType, const std::string& cookie) {
            // "Expect:" with no value keeps libcurl from sending "Expect: 100-continue" and
            // waiting for an answer before larger bodies.
            for (const char* header : {contentType, "Expect:", cookie.c_str()}) {
                list = curl_slist_append(list, header);
            }
        }
        ~Headers() { curl_slist_free_all(list); }
    };

    // A reply may arrive in several pieces, so each is appended; returning fewer bytes than were
    // given would make libcurl abort the transfer.
    static std::size_t OnReply(char* data, std::size_t size, std::size_t count, void* text) {
        static_cast<std::string*>(text)->append(data, size * count);
        return size * count;
    }

    void Connection() {
        CURL* easy = curl_easy_init();
        const Headers form("Content-Type:application/x-www-form-urlencoded", m_cookie);
        const Headers binary("Content-Type:application/octet-stream", m_cookie);
        std::vector<char> buffer;
        while (true) {
            // fetch_add gives each index to one thread only. The index also sets the file id: with
            // firstFileId 100, the file at index 3 gets id 103, whichever thread sends it.
            const std::size_t index = m_next.fetch_add(1);
            if (index >= m_files->size() || Failed()) break;
            if (!UploadFile(easy, form.list, binary.list, (*m_files)[index],
                            m_firstFileId + static_cast<std::uint32_t>(index), buffer)) {
                break;
            }
        }
        curl_easy_cleanup(easy);
    }

    bool UploadFile(CURL* easy, curl_slist* form, curl_slist* binary, const CurlUploadFile& file,
                    std::uint32_t fileId, std::vector<char>& buffer) {
        std::FILE* stream = std::fopen(file.path.c_str(), "rb");
        if (stream == nullptr) return Fail("cannot open " + file.path);
        std::fseek(stream, 0, SEEK_END);
        const auto layout = tavrinel::ComputeBlockLayout(ftello(stream));
        std::rewind(stream);
        const auto slash = file.path.rfind('/');
        const tavrinel::FileNameMappingRequestData mapping(
            m_sequence, fileId, file.path.substr(slash == std::string::npos ? 0 : slash + 1),
            file.studyUid, file.seriesUid, file.sopUid);
        tavrinel::FormFieldMap fields;
        mapping.FillFields(fields);
        const std::string body = tavrinel::CHttpManageVX::EncodeForm(fields);
        // A failed mapping leaves `ok` false, so the loop below sends no block, but the stream is
        // still closed.
        bool ok = Post(easy, form, m_base + "/fileNameMap", body.data(), body.size());
        const std::string header =
            tavrinel::FileBlockHeader(fileId, static_cast<unsigned>(layout.blockCount), 0);
        // One buffer holds the header with the block right after it, so each block goes out as one
        // contiguous body. The caller keeps the buffer, so its memory is reused from file to file.
        buffer.resize(header.size() + static_cast<std::size_t>(layout.blockSize));
        std::copy(header.begin(), header.end(), buffer.begin());
        const std::string url = m_base + "/fileUpload";
        for (int block = 0; ok && block < layout.blockCount; ++block) {
            // Only the header's block number changes between blocks: block 3 puts 3 in byte 5.
            buffer[5] = static_cast<char>(block & 0xff);
            const std::size_t n = std::fread(buffer.data() + header.size(), 1,
                                             static_cast<std::size_t>(layout.blockSize), stream);
            // `n` is what was really read, so a last block shorter than blockSize goes out at its
            // own length.
            ok = n > 0 ? Post(easy, binary, url, buffer.data(), n + header.size())
                       : Fail("short read of " + file.path);
        }
        std::fclose(stream);
        return ok;
    }

    // One POST on the handle's kept connection; true when the reply says result 1.
    bool Post(CURL* easy, curl_slist* headers, const std::string& url, const char* body,
              std::size_t length) {
        std::string text;
        // Clears the options of the previous request but keeps the handle's open connection, which
        // is what makes the reuse work.
        curl_easy_reset(easy);
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        // libcurl does not copy these bytes, so the body must stay unchanged until
        // curl_easy_perform returns.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length));
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnReply);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &text);
        const CURLcode code = curl_easy_perform(easy);
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        // An HTTP error status still gives CURLE_OK here, so both values are checked.
        if (code != CURLE_OK || status != 200) {
            return Fail(url + ": " + curl_easy_strerror(code) + ", HTTP " + std::to_string(status));
        }
        // The same reading of the reply as the agent's.
        tavrinel::CHttpResponseData reply;
        tavrinel::ExchangeOutcome outcome{200, reply.ParseReply(text), false};
        if (!tavrinel::IsResultSuccess(outcome, reply)) return Fail(url + ": " + text);
        return true;
    }

    bool Fail(const std::string& why) {
        std::lock_guard<std::mutex> hold(m_lock);
        // The first reason is kept; later failures of other threads do not replace it.
        if (m_error.empty()) m_error = why;
        return false;
    }
    bool Failed() {
        std::lock_guard<std::mutex> hold(m_lock);
        return !m_error.empty();
    }

    std::string m_base;
    std::string m_cookie;
    tavrinel::RequestSequence& m_sequence;
    const std::vector<CurlUploadFile>* m_files = nullptr;
    std::uint32_t m_firstFileId = 0;
    std::atomic<std::size_t> m_next{0};
    std::mutex m_lock;
    std::string m_error;
};
