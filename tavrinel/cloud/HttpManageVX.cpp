#include "tavrinel/cloud/HttpManageVX.h"

#include <curl/curl.h>

#include <mutex>

#include "halvane/StrUtility.h"
#include "tavrinel/base/AppLog.h"

namespace tavrinel {

namespace {

const long kFormConnectTimeoutMs = 10000;
const long kBinaryConnectTimeoutMs = 30000;

void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(parsed);
    return ok;
}

// Everything one transfer collects from the callbacks.
struct Transfer {
    CURL* curl = nullptr;
    std::size_t limit = 0;
    std::string body;
    std::string setCookie;
    bool cookieSeen = false;
    bool statusNotOk = false;
    bool tooLarge = false;
};

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    long status = 0;
    curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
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

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    std::string line(data, length);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.compare(0, 5, "HTTP/") == 0) {
        // A new response begins (an interim 1xx reply may come first): forget the old one.
        transfer.setCookie.clear();
        transfer.cookieSeen = false;
        return length;
    }
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos && !transfer.cookieSeen &&
        Lower(line.substr(0, colon)) == "set-cookie") {
        std::size_t start = colon + 1;
        while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
        transfer.setCookie = line.substr(start);
        transfer.cookieSeen = true;
    }
    return length;
}

}  // namespace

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

struct CHttpManageVX::Request {
    const char* contentType;
    long connectTimeoutMs;
    const char* body;
    std::size_t length;
};

CHttpManageVX::CHttpManageVX(const AppLog& log, std::string cookie, HttpOptions options)
    : m_log(log), m_cookie(std::move(cookie)), m_options(std::move(options)) {
    InitCurlOnce();
}

CHttpManageVX::~CHttpManageVX() {
    if (m_curl != nullptr) curl_easy_cleanup(static_cast<CURL*>(m_curl));
}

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
    const std::string body = EncodeForm(fields);
    return Post(reply, url,
                Request{"Content-Type:application/x-www-form-urlencoded", kFormConnectTimeoutMs,
                        body.data(), body.size()});
}

int CHttpManageVX::PostBinary(std::string& reply, const std::string& url, const void* data,
                              std::size_t length) {
    // A null body would make the library read the body from a callback instead.
    const char* bytes = data != nullptr ? static_cast<const char*>(data) : "";
    return Post(reply, url,
                Request{"Content-Type:application/octet-stream", kBinaryConnectTimeoutMs, bytes,
                        data != nullptr ? length : 0});
}

int CHttpManageVX::Post(std::string& reply, const std::string& url, const Request& request) {
    reply.clear();
    std::string origin;
    if (!ParseOrigin(url, origin)) {
        m_log.WriteLog("[Error]: Parse URL Failed !");
        return -1;
    }
    if (m_curl == nullptr) m_curl = curl_easy_init();
    CURL* curl = static_cast<CURL*>(m_curl);
    if (curl == nullptr) {
        m_log.WriteLog("[Error]: Get HttpConnection Failed !");
        return -2;
    }
    // Reset keeps the open connections of this handle, so consecutive calls may reuse one.
    curl_easy_reset(curl);

    // The cookie belongs to the server that set it; a handed-in cookie goes where the caller says.
    const bool sendCookie =
        !m_cookie.empty() && (m_cookieOrigin.empty() || m_cookieOrigin == origin);
    curl_slist* headers = nullptr;
    const std::string cookieHeader = "Cookie:" + m_cookie;
    bool ok = true;
    for (const char* header : {request.contentType, "Accept:*/*", "Expect:"}) {
        curl_slist* grown = curl_slist_append(headers, header);
        ok = ok && grown != nullptr;
        if (grown != nullptr) headers = grown;
    }
    if (sendCookie) {
        curl_slist* grown = curl_slist_append(headers, cookieHeader.c_str());
        ok = ok && grown != nullptr;
        if (grown != nullptr) headers = grown;
    }

    Transfer transfer;
    transfer.curl = curl;
    transfer.limit = m_options.maxReplyBytes;
    char why[CURL_ERROR_SIZE] = {};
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
    set(curl_easy_setopt(curl, CURLOPT_POST, 1L));
    set(curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body));
    set(curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.length)));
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
    long status = 0;
    const bool haveStatus = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK;
    // The header list and the reason buffer must outlive the transfer; no later call may see
    // them.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(headers);

    if (m_options.failureMemo && haveStatus && status > 0) m_options.failureMemo->Answered(origin);
    if (transfer.statusNotOk && status > 0) return static_cast<int>(status);
    if (result != CURLE_OK) {
        // The reason's text carries changing times; the kind of failure tells a new one.
        const int kind = transfer.tooLarge ? -1 : static_cast<int>(result);
        if (m_options.failureMemo && !m_options.failureMemo->IsNew(origin, kind)) return -4;
        // The callers show only "no answer"; the reason (certificate, host name, refused,
        // time-out) is what the site's administrator needs. Origin only: a path may carry
        // names of patients' files.
        const std::string reason =
            transfer.tooLarge
                ? "the reply is larger than " + std::to_string(m_options.maxReplyBytes) + " bytes"
            : why[0] != '\0' ? why
                             : curl_easy_strerror(result);
        m_log.WriteLog("[Warning]: HTTP request to " + origin + " failed: " + reason);
        return -4;
    }
    if (!haveStatus || status <= 0) return -5;
    if (status != 200) return static_cast<int>(status);
    if (!transfer.setCookie.empty() && transfer.setCookie != m_cookie) {
        m_cookie = transfer.setCookie;
        m_cookieOrigin = origin;
    }
    reply = CStrUtility::UTF82GBK(transfer.body);
    return 200;
}

}  // namespace tavrinel
