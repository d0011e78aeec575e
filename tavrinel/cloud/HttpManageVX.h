#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavrinel {

class AppLog;
class UploadRateLimit;

// The last failure logged for each server, so that an outage logs its reason once instead of
// at every exchange; any reply from the server clears it. Shared by the transports of a process
// (see CloudContext); safe across threads.
class TransportFailureMemo {
public:
    // True when `failure` (the transport's failure code) is new for `origin` since its last
    // reply, and remembers it.
    bool IsNew(const std::string& origin, int failure);
    void Answered(const std::string& origin);

private:
    std::mutex m_lock;
    std::map<std::string, int> m_last;
};

// Open connections kept between short-lived transports (an upload worker lives for its files
// only): a transport takes one when it is made and gives it back at its end when its last
// exchange ended cleanly; otherwise the connection is closed. Safe across threads.
class HttpConnectionShelf {
public:
    explicit HttpConnectionShelf(std::size_t capacity) : m_capacity(capacity) {}
    ~HttpConnectionShelf();  // closes what it holds
    HttpConnectionShelf(const HttpConnectionShelf&) = delete;
    HttpConnectionShelf& operator=(const HttpConnectionShelf&) = delete;

    void* Take();  // a transfer handle with its open connection, or null
    void Give(void* handle);

private:
    std::mutex m_lock;
    std::vector<void*> m_handles;
    std::size_t m_capacity;
};

// Transport settings that do not change what goes on the wire.
struct HttpOptions {
    // PEM bundle of trusted certificate authorities; empty uses the system's store.
    std::string caFile;
    // A transfer that moves no byte for this many seconds is ended (result -4).
    long stallSeconds = 60;
    // Reply bodies larger than this are refused (result -4) instead of being read into memory.
    std::size_t maxReplyBytes = 16u * 1024 * 1024;
    // Hosts reached without a proxy (libcurl's no-proxy list); empty leaves it to the
    // environment (http_proxy, https_proxy, no_proxy).
    std::string noProxy;
    // Null: every failed exchange is logged.
    std::shared_ptr<TransportFailureMemo> failureMemo;
    // Null: each transport opens its own connections and closes them at its end.
    std::shared_ptr<HttpConnectionShelf> connections;
    // Null: request bodies go as fast as the link takes them. Otherwise every body byte waits
    // for this limit, shared with the other transports that hold it.
    std::shared_ptr<UploadRateLimit> rateLimit;
};

// Form fields by name; the map's byte-wise ascending key order is the order on the wire.
using FormFieldMap = std::map<std::string, std::string>;

// A request body produced while it is sent, so that a body of many files never sits in memory.
class HttpBodySource {
public:
    virtual ~HttpBodySource() = default;
    // The exact number of bytes Read will produce in all (sent as Content-Length).
    virtual std::uint64_t Length() const = 0;
    // Fills up to `capacity` bytes; 0 at the end. False ends the transfer (result -6).
    virtual bool Read(char* buffer, std::size_t capacity, std::size_t& produced) = 0;
    // Back to the first byte, for a transfer that must send the body again.
    virtual bool Rewind() = 0;
};

// A body held in memory (not copied; it must outlive the transfer), read out piece by piece
// so that a rate limit can pace it.
class MemoryBody final : public HttpBodySource {
public:
    MemoryBody(const char* bytes, std::size_t length) : m_bytes(bytes), m_length(length) {}
    std::uint64_t Length() const override { return m_length; }
    bool Read(char* buffer, std::size_t capacity, std::size_t& produced) override;
    bool Rewind() override {
        m_offset = 0;
        return true;
    }

private:
    const char* m_bytes;
    std::size_t m_length;
    std::size_t m_offset = 0;
};

// One request of any kind, for peers that speak more than forms (DICOMweb).
struct HttpExchange {
    enum class Method { Get, Post };
    Method method = Method::Get;
    std::string url;
    std::string accept = "*/*";
    std::string contentType;  // POST only
    // The whole Authorization value ("Basic ...", "Bearer ..."); never logged.
    std::string authorization;
    HttpBodySource* body = nullptr;  // POST only; null sends an empty body
    // Asked now and then during the transfer; false ends it (result -6).
    std::function<bool()> keepGoing;
};

// What came back: any status's body (up to the reply limit) and its content type.
struct HttpReply {
    std::string contentType;
    std::string body;  // as received, not converted
    // For result -4: the transport's reason, and whether the server's certificate (or the CA
    // file) was what failed.
    std::string failureReason;
    bool certificateRefused = false;
};

// One conversation with a server: each call sends one POST and reads the whole reply. The
// session cookie is carried by hand from a reply to the next request; the HTTP library's own
// cookie engine stays off. Certificates and host names are always verified, redirects are
// never followed, only http and https URLs are accepted. Not shared between threads; a
// connection may be kept open between the calls of one instance.
//
// Result codes:
//   200  the reply body (converted from UTF-8 to the ANSI code page) is in `reply`
//   >0   any other HTTP status; `reply` is left empty
//   -1   the URL could not be parsed (logged "[Error]: Parse URL Failed !")
//   -2   no connection object could be made (logged "[Error]: Get HttpConnection Failed !")
//   -3   no request could be prepared (logged "[Error]: Get HttpFile Failed !")
//   -4   sending or reading failed: no connection, TLS refused, time-out, stalled or broken
//        transfer, reply body over the limit (logged "[Warning]: HTTP request to
//        <scheme://host:port> failed: <the transport's reason>", once per kind of failure
//        until the server answers again when the options carry a failure memo)
//   -5   the reply carried no readable status code
//   -6   the caller ended the transfer: a body source or keepGoing said so; not logged
class CHttpManageVX {
public:
    explicit CHttpManageVX(const AppLog& log, std::string cookie = {}, HttpOptions options = {});
    ~CHttpManageVX();
    CHttpManageVX(const CHttpManageVX&) = delete;
    CHttpManageVX& operator=(const CHttpManageVX&) = delete;

    // A URL-encoded form of the fields, values converted to UTF-8 and percent-encoded.
    int PostForm(std::string& reply, const std::string& url, const FormFieldMap& fields);
    // `length` bytes at `data` as the body, as they are.
    int PostBinary(std::string& reply, const std::string& url, const void* data,
                   std::size_t length);

    // Any method, headers and streamed body; the reply's body is read whatever the status.
    // Returns the HTTP status or a negative code as above. No cookie is sent or taken.
    int Send(const HttpExchange& exchange, HttpReply& reply);

    // Asked now and then during the transfers of PostForm and PostBinary; false ends the one on
    // its way with -6 (not logged). Empty: they always go on.
    void SetKeepGoing(std::function<bool()> keepGoing) { m_keepGoing = std::move(keepGoing); }

    // The current cookie; replaced by the Set-Cookie of a successful reply.
    const std::string& cookie() const { return m_cookie; }

    // The body PostForm sends for these fields (exposed for tests).
    static std::string EncodeForm(const FormFieldMap& fields);

private:
    struct Request;
    int Post(std::string& reply, const std::string& url, const Request& request);
    // The status (>0) or a negative code; `transfer` gets what the callbacks collected.
    int Perform(const std::string& url, const Request& request, void* transfer);

    const AppLog& m_log;
    std::string m_cookie;
    // Scheme, host and port the cookie was received from; empty when it was handed in.
    std::string m_cookieOrigin;
    std::string m_lastOrigin;  // of the request being answered
    std::string m_parsedUrl;   // the last URL that parsed, and its origin
    std::string m_parsedOrigin;
    HttpOptions m_options;
    void* m_curl = nullptr;  // kept between calls for connection reuse
    std::function<bool()> m_keepGoing;
    bool m_endedCleanly = true;  // the last transfer; decides whether the shelf gets m_curl
};

}  // namespace tavrinel
