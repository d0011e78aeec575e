/*
 * Carries out HTTP exchanges through libcurl's blocking easy interface. Form and binary posts go
 * through Post, which adds cookie handling and code page conversion, while Send builds a request
 * of its own; both end in Perform, which sets up the handle, runs the transfer and turns the
 * outcome into a status or a negative code. The callbacks share one Transfer with Perform and
 * leave flags in it that tell why they stopped. The handle outlives a call so that its connection
 * can be reused, and may pass to other transports through the shelf.
 */
#include "tavrinel/cloud/HttpManageVX.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "halvane/StrUtility.h"
#include "tavrinel/base/AppLog.h"
#include "tavrinel/cloud/UploadRateLimit.h"

namespace tavrinel {

namespace {

// These bound the connect phase only; a transfer that stalls later is ended by the low-speed
// options set in Perform.
const long kFormConnectTimeoutMs = 10000;
const long kBinaryConnectTimeoutMs = 30000;
// Largest body in memory sent past the rate limit while it has no cap: a small-file block.
const std::size_t kUnmeteredBodyBytes = 128 * 1024;

// libcurl's global set-up has to come before its other calls. The once flag makes transports
// created on several threads at the same time wait for a single initialisation.
void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Changes ASCII letters only and ignores the locale, so bytes above 127 stay as they are.
std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Scheme, host and port of an http or https URL; false for anything else.
bool ParseOrigin(const std::string& url, std::string& origin) {
    CURLU* parsed = curl_url();
    if (parsed == nullptr) return false;
    bool ok = false;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            const std::string lowered = Lower(scheme);
            if ((lowered == "http" || lowered == "https") && host[0] != '\0') {
                origin = lowered + "://" + Lower(host) + ":" + port;
                ok = true;
            }
        }
        // libcurl allocates these strings for the caller. Those not reached after an earlier
        // failure are still null, which curl_free accepts.
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(parsed);
    return ok;
}

// Everything one transfer collects from the callbacks.
struct Transfer {
    // Not owned; OnBody asks it for the status of the reply being received.
    CURL* curl = nullptr;
    std::size_t limit = 0;
    bool anyStatusBody = false;  // read the body of every status, not only of a 200
    HttpBodySource* source = nullptr;
    UploadRateLimit* rateLimit = nullptr;  // null: no cap
    std::uint64_t bodySent = 0;            // of the source, since its last rewind
    const std::function<bool()>* keepGoing = nullptr;
    std::string body;
    std::string contentType;
    std::string setCookie;
    bool cookieSeen = false;
    // When a callback stops a transfer, libcurl reports only a general write or abort error. These
    // flags keep the real cause, from which Perform chooses the result code.
    bool statusNotOk = false;
    bool tooLarge = false;
    bool callerEnded = false;
    std::string failureReason;
    bool certificateRefused = false;
};

// Returning less than `length` makes libcurl end the transfer with a write error, so each refusal
// sets its flag first. The limit is inclusive and a piece is taken whole or not at all: with a
// limit of 10 and 8 bytes held, a piece of 2 is appended and a piece of 3 is refused.
std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    long status = 0;
    curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200 && !transfer.anyStatusBody) {
        // Only a 200 reply's body is read; stop here instead of draining the rest.
        transfer.statusNotOk = true;
        return 0;
    }
    if (transfer.body.size() + length > transfer.limit) {
        transfer.tooLarge = true;
        return 0;
    }
    transfer.body.append(data, length);
    return length;
}

std::string HeaderValue(const std::string& line, std::size_t colon) {
    std::size_t start = colon + 1;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
    return line.substr(start);
}

// libcurl calls this once per header line, the status line included. Returning the full length
// accepts the line, also when nothing in it is of use.
std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    std::string line(data, length);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.compare(0, 5, "HTTP/") == 0) {
        // A new response begins (an interim 1xx reply may come first): forget the old one.
        transfer.setCookie.clear();
        transfer.cookieSeen = false;
        transfer.contentType.clear();
        return length;
    }
    const std::size_t colon = line.find(':');
    // The blank line that closes the headers ends here too.
    if (colon == std::string::npos) return length;
    const std::string name = Lower(line.substr(0, colon));
    // The first Set-Cookie of a response wins. A separate flag is kept because the first value may
    // be empty, and a test of the string alone would then let a later one in.
    if (name == "set-cookie" && !transfer.cookieSeen) {
        transfer.setCookie = HeaderValue(line, colon);
        transfer.cookieSeen = true;
    } else if (name == "content-type") {
        transfer.contentType = HeaderValue(line, colon);
    }
    return length;
}

// Hands libcurl the next piece of the body, cut down to what the rate limit grants. With 100 bytes
// in all, 90 sent and room for 64, credit is asked for 10. At the end the capacity becomes 0, Read
// produces nothing, and that zero tells libcurl that the body is complete.
std::size_t OnRead(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t capacity = size * count;
    if (transfer.rateLimit != nullptr) {
        // Credit is asked only for bytes the body still has, so the end wastes none.
        const std::uint64_t length = transfer.source->Length();
        // The min keeps this unsigned subtraction from wrapping should a source produce more than
        // its stated length.
        const std::uint64_t left = length - std::min(transfer.bodySent, length);
        capacity = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, left));
        if (capacity > 0) {
            static const std::function<bool()> kAlways;
            capacity = transfer.rateLimit->Grant(
                capacity, transfer.keepGoing != nullptr ? *transfer.keepGoing : kAlways);
            if (capacity == 0) {
                transfer.callerEnded = true;
                return CURL_READFUNC_ABORT;
            }
        }
    }
    std::size_t produced = 0;
    if (!transfer.source->Read(buffer, capacity, produced)) {
        transfer.callerEnded = true;
        return CURL_READFUNC_ABORT;
    }
    // Counts what was really produced, which may be less than what was granted.
    transfer.bodySent += produced;
    return produced;
}

// libcurl calls this when it must send the body again, for instance after a reused connection
// turned out to be closed. Only a return to the start is supported. bodySent goes back with the
// source; otherwise OnRead would find too few bytes left and end the second sending early.
int OnSeek(void* user, curl_off_t offset, int origin) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (offset == 0 && origin == SEEK_SET && transfer.source->Rewind()) {
        transfer.bodySent = 0;
        return CURL_SEEKFUNC_OK;
    }
    return CURL_SEEKFUNC_CANTSEEK;
}

// Perform installs this only when keepGoing is set, hence no null check. A nonzero return aborts
// the transfer.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    if ((*transfer.keepGoing)()) return 0;
    transfer.callerEnded = true;
    return 1;
}

}  // namespace

// The last piece may be short: with 10 bytes, offset 8 and capacity 4 it produces 2, and the next
// call produces 0, which marks the end.
bool MemoryBody::Read(char* buffer, std::size_t capacity, std::size_t& produced) {
    produced = std::min(capacity, m_length - m_offset);
    if (produced > 0) std::memcpy(buffer, m_bytes + m_offset, produced);
    m_offset += produced;
    return true;
}

// Only the latest failure of an origin is remembered, so the codes 7, 7, 28, 7 give true, false,
// true, true. Test and update share one lock, so when several threads meet the same new failure
// together, just one is told that it is new.
bool TransportFailureMemo::IsNew(const std::string& origin, int failure) {
    std::lock_guard<std::mutex> hold(m_lock);
    const auto [entry, added] = m_last.try_emplace(origin, failure);
    if (added) return true;
    if (entry->second == failure) return false;
    entry->second = failure;
    return true;
}

void TransportFailureMemo::Answered(const std::string& origin) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_last.erase(origin);
}

// The pointers are borrowed: what they refer to must stay alive until Perform returns, and copying
// a Request copies no body bytes.
struct CHttpManageVX::Request {
    Request(const char* type, long timeoutMs, const char* bytes, std::size_t size)
        : contentType(type), connectTimeoutMs(timeoutMs), body(bytes), length(size) {}
    const char* contentType;  // a whole header line; null sends none
    long connectTimeoutMs;
    const char* body;  // in memory, or null with `source`
    std::size_t length;
    bool post = true;
    std::string accept = "Accept:*/*";
    std::string authorization;  // a whole header line; empty sends none
    HttpBodySource* source = nullptr;
    const std::function<bool()>* keepGoing = nullptr;
    bool anyStatusBody = false;
    bool carryCookie = true;
};

HttpConnectionShelf::~HttpConnectionShelf() {
    for (void* handle : m_handles) curl_easy_cleanup(static_cast<CURL*>(handle));
}

// Hands out the handle given back last, whose connection has had the least time to be dropped as
// idle. The caller owns it from then on.
void* HttpConnectionShelf::Take() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_handles.empty()) return nullptr;
    void* handle = m_handles.back();
    m_handles.pop_back();
    return handle;
}

void HttpConnectionShelf::Give(void* handle) {
    if (handle == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_handles.size() < m_capacity) {
            m_handles.push_back(handle);
            return;
        }
    }
    // Reached when the shelf is full. The lock is already released, so closing a connection does
    // not hold up other threads.
    curl_easy_cleanup(static_cast<CURL*>(handle));
}

CHttpManageVX::CHttpManageVX(const AppLog& log, std::string cookie, HttpOptions options)
    : m_log(log), m_cookie(std::move(cookie)), m_options(std::move(options)) {
    InitCurlOnce();
    // An empty shelf gives null, which is fine: Perform makes a handle when it finds none.
    if (m_options.connections) m_curl = m_options.connections->Take();
}

CHttpManageVX::~CHttpManageVX() {
    if (m_curl == nullptr) return;
    // The flag starts out true, so a handle taken from the shelf and never used goes back as well.
    // Options left on the handle do not matter to the next owner, since Perform resets it before
    // use.
    if (m_options.connections && m_endedCleanly) {
        m_options.connections->Give(m_curl);
    } else {
        curl_easy_cleanup(static_cast<CURL*>(m_curl));
    }
}

// Fields {a: "1", b: ""} become "a=1&b=". Names go out unencoded, so they must not contain
// characters special to a form. The check before pop_back matters for an empty map, where there is
// no trailing "&" to remove.
std::string CHttpManageVX::EncodeForm(const FormFieldMap& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        body += name;
        body += '=';
        body += CStrUtility::UrlEncode(CStrUtility::GBK2UTF8(value));
        body += '&';
    }
    if (!body.empty()) body.pop_back();
    return body;
}

int CHttpManageVX::PostForm(std::string& reply, const std::string& url,
                            const FormFieldMap& fields) {
    // Must be a named variable: the Request only points into it while Post runs.
    const std::string body = EncodeForm(fields);
    return Post(reply, url,
                Request{"Content-Type:application/x-www-form-urlencoded", kFormConnectTimeoutMs,
                        body.data(), body.size()});
}

int CHttpManageVX::PostBinary(std::string& reply, const std::string& url, const void* data,
                              std::size_t length) {
    // A null body would make the library read the body from a callback instead.
    const char* bytes = data != nullptr ? static_cast<const char*>(data) : "";
    // With null `data` the body is empty whatever `length` says.
    return Post(reply, url,
                Request{"Content-Type:application/octet-stream", kBinaryConnectTimeoutMs, bytes,
                        data != nullptr ? length : 0});
}

int CHttpManageVX::Send(const HttpExchange& exchange, HttpReply& reply) {
    reply = HttpReply();
    const bool post = exchange.method == HttpExchange::Method::Post;
    // Kept in a local because the request holds only its c_str().
    const std::string contentType = "Content-Type:" + exchange.contentType;
    Request request{post && !exchange.contentType.empty() ? contentType.c_str() : nullptr,
                    kBinaryConnectTimeoutMs, exchange.body != nullptr ? nullptr : "", 0};
    request.post = post;
    request.accept = "Accept:" + exchange.accept;
    if (!exchange.authorization.empty()) {
        request.authorization = "Authorization:" + exchange.authorization;
    }
    request.source = post ? exchange.body : nullptr;
    // Covers a GET, whose `body` is ignored, and a POST without one; the latter needs a non-null
    // pointer so that libcurl sends an empty body instead of reading one from a callback.
    if (request.source == nullptr) request.body = "";
    // Only the exchange's own keepGoing counts here; the one given to SetKeepGoing is applied in
    // Post.
    request.keepGoing = exchange.keepGoing ? &exchange.keepGoing : nullptr;
    request.anyStatusBody = true;
    request.carryCookie = false;
    Transfer transfer;
    const int code = Perform(exchange.url, request, &transfer);
    reply.contentType = std::move(transfer.contentType);
    // After a failure the part of a body received so far is dropped, so a caller never takes it
    // for a whole one.
    if (code > 0) reply.body = std::move(transfer.body);
    reply.failureReason = std::move(transfer.failureReason);
    reply.certificateRefused = transfer.certificateRefused;
    return code;
}

int CHttpManageVX::Post(std::string& reply, const std::string& url, const Request& given) {
    reply.clear();
    // Copied so that the transport's keepGoing can be added to it.
    Request request = given;
    if (m_keepGoing) request.keepGoing = &m_keepGoing;
    Transfer transfer;
    const int code = Perform(url, request, &transfer);
    if (code != 200) return code;
    // A cookie equal to the current one leaves m_cookieOrigin alone. A handed-in cookie that the
    // server merely repeats therefore keeps its empty origin and still goes to every server.
    if (!transfer.setCookie.empty() && transfer.setCookie != m_cookie) {
        m_cookie = transfer.setCookie;
        m_cookieOrigin = m_lastOrigin;
    }
    reply = CStrUtility::UTF82GBK(transfer.body);
    return 200;
}

// `collected` is a Transfer, passed as void* because that type is local to the .cpp and the header
// cannot name it. The caller owns it and reads the reply from it afterwards.
int CHttpManageVX::Perform(const std::string& url, const Request& request, void* collected) {
    Transfer& transfer = *static_cast<Transfer*>(collected);
    // A worker sends to the same two or three addresses again and again.
    if (m_parsedOrigin.empty() || url != m_parsedUrl) {
        std::string origin;
        if (!ParseOrigin(url, origin)) {
            m_log.WriteLog("[Error]: Parse URL Failed !");
            return -1;
        }
        // Stored only after a successful parse, so the URL and origin always belong together and a
        // bad URL leaves the earlier pair usable.
        m_parsedUrl = url;
        m_parsedOrigin = std::move(origin);
    }
    const std::string& origin = m_parsedOrigin;
    m_lastOrigin = origin;
    if (m_curl == nullptr) m_curl = curl_easy_init();
    CURL* curl = static_cast<CURL*>(m_curl);
    if (curl == nullptr) {
        m_log.WriteLog("[Error]: Get HttpConnection Failed !");
        return -2;
    }
    // Reset keeps the open connections of this handle, so consecutive calls may reuse one.
    curl_easy_reset(curl);

    // The cookie belongs to the server that set it; a handed-in cookie goes where the caller says.
    const bool sendCookie = request.carryCookie && !m_cookie.empty() &&
                            (m_cookieOrigin.empty() || m_cookieOrigin == origin);
    curl_slist* headers = nullptr;
    const std::string cookieHeader = "Cookie:" + m_cookie;
    bool ok = true;
    const auto addHeader = [&](const char* header) {
        // On failure curl_slist_append returns null and leaves the old list intact, so `headers`
        // must keep the old pointer for it to be freed later.
        curl_slist* grown = curl_slist_append(headers, header);
        ok = ok && grown != nullptr;
        if (grown != nullptr) headers = grown;
    };
    if (request.contentType != nullptr) addHeader(request.contentType);
    addHeader(request.accept.c_str());
    // A header without a value removes the one libcurl would add itself. Otherwise a larger POST
    // could first wait for a "100 Continue" from the server.
    addHeader("Expect:");
    if (!request.authorization.empty()) addHeader(request.authorization.c_str());
    if (sendCookie) addHeader(cookieHeader.c_str());

    transfer.curl = curl;
    transfer.limit = m_options.maxReplyBytes;
    transfer.anyStatusBody = request.anyStatusBody;
    // With a cap, bodies in memory are read out through the callback as their bytes are granted.
    // While no cap is in force a small one goes straight out, as the callback costs every block
    // another pass and more sends; a cap that starts meanwhile holds from the next block.
    MemoryBody memoryBody(request.body, request.length);
    transfer.source = request.source;
    // With a limit object whose rate is 0, a body of 131072 bytes goes straight out and one of
    // 131073 goes through OnRead. With any other rate every body in memory goes through OnRead.
    if (transfer.source == nullptr && request.post && m_options.rateLimit &&
        (request.length > kUnmeteredBodyBytes || m_options.rateLimit->rate() != 0)) {
        transfer.source = &memoryBody;
    }
    transfer.rateLimit = m_options.rateLimit.get();
    transfer.keepGoing = request.keepGoing;
    char why[CURL_ERROR_SIZE] = {};
    // Every option is still attempted after a failure, but one failure is enough to return -3
    // below. So no request leaves with, say, the protocol limits or certificate checks not in
    // force.
    const auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
    set(curl_easy_setopt(curl, CURLOPT_URL, url.c_str()));
    set(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L));
    set(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, request.connectTimeoutMs));
    set(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L));
    set(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, m_options.stallSeconds));
    set(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L));
    if (!m_options.noProxy.empty()) {
        set(curl_easy_setopt(curl, CURLOPT_NOPROXY, m_options.noProxy.c_str()));
    }
    if (!m_options.caFile.empty()) {
        set(curl_easy_setopt(curl, CURLOPT_CAINFO, m_options.caFile.c_str()));
    }
    // Three ways to send: no body, a body pulled through OnRead, or a pointer handed to libcurl.
    // POSTFIELDS does not copy the bytes, and the explicit size lets a binary body contain zero
    // bytes.
    if (!request.post) {
        set(curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L));
    } else if (transfer.source != nullptr) {
        set(curl_easy_setopt(curl, CURLOPT_POST, 1L));
        set(curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(transfer.source->Length())));
        set(curl_easy_setopt(curl, CURLOPT_READFUNCTION, OnRead));
        set(curl_easy_setopt(curl, CURLOPT_READDATA, &transfer));
        set(curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, OnSeek));
        set(curl_easy_setopt(curl, CURLOPT_SEEKDATA, &transfer));
    } else {
        set(curl_easy_setopt(curl, CURLOPT_POST, 1L));
        set(curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body));
        set(curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.length)));
    }
    // Progress calls are off by default in libcurl; without NOPROGRESS set to 0, OnProgress would
    // never run.
    if (request.keepGoing != nullptr) {
        set(curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress));
        set(curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer));
        set(curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L));
    }
    set(curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers));
    set(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody));
    set(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer));
    set(curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader));
    set(curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer));
    set(curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, why));
    if (!ok) {
        curl_slist_free_all(headers);
        m_log.WriteLog("[Error]: Get HttpFile Failed !");
        return -3;
    }

    const CURLcode result = curl_easy_perform(curl);
    // A body refused by OnBody counts as not clean too, since the rest of that reply was never
    // read. The destructor then closes the connection instead of shelving it.
    m_endedCleanly = result == CURLE_OK;
    long status = 0;
    const bool haveStatus = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK;
    // The header list and the reason buffer must outlive the transfer; no later call may see
    // them.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(headers);

    // Any status counts as an answer, even if the transfer broke afterwards. Such a failure is
    // therefore new to the memo again below and gets logged each time.
    if (m_options.failureMemo && haveStatus && status > 0) m_options.failureMemo->Answered(origin);
    // Must come before the check of `result`: a 404 with a body was stopped by OnBody and shows up
    // as a write error, which would otherwise be logged and returned as -4. A 404 without a body
    // never reaches OnBody and is returned at the end.
    if (transfer.statusNotOk && status > 0) return static_cast<int>(status);
    // Also ahead of `result`, so that a transfer the caller stopped is not logged as a failure.
    if (transfer.callerEnded) return -6;
    if (result != CURLE_OK) {
        // The callers show only "no answer"; the reason (certificate, host name, refused,
        // time-out) is what the site's administrator needs. Origin only: a path may carry
        // names of patients' files.
        transfer.failureReason =
            transfer.tooLarge
                ? "the reply is larger than " + std::to_string(m_options.maxReplyBytes) + " bytes"
            : why[0] != '\0' ? why
                             : curl_easy_strerror(result);
        // Includes a CA file that cannot be read and a problem with a client certificate, not just
        // a rejected server certificate.
        transfer.certificateRefused =
            result == CURLE_PEER_FAILED_VERIFICATION || result == CURLE_SSL_CACERT_BADFILE ||
            result == CURLE_SSL_ISSUER_ERROR || result == CURLE_SSL_CERTPROBLEM;
        // The reason's text carries changing times; the kind of failure tells a new one.
        const int kind = transfer.tooLarge ? -1 : static_cast<int>(result);
        // The memo silences only the log; the code and the reason still reach the caller. The -1
        // for an oversized reply cannot clash with libcurl's codes, which are not negative.
        if (m_options.failureMemo && !m_options.failureMemo->IsNew(origin, kind)) return -4;
        m_log.WriteLog("[Warning]: HTTP request to " + origin +
                       " failed: " + transfer.failureReason);
        return -4;
    }
    // The transfer itself succeeded here, yet libcurl has no status to report.
    if (!haveStatus || status <= 0) return -5;
    return static_cast<int>(status);
}

}  // namespace tavrinel
