/*
 * Runs a simulated cloud on one port: a login and block upload service beside a DICOMweb store and
 * query service, with faults that can be switched on. The port front is opened with the ports of
 * two loopback servers, plain and TLS, whose shared routes lead to Handle, Stow or Qido. These
 * record the request, wait out a silence, pick up a fault and then answer it or pass it to the
 * real work. Uploading needs an order of calls: webLogin gives a token, checkToken trades it for a
 * session cookie, fileNameMap announces a file, and fileUpload brings its blocks from 0 up. Server
 * threads and the public methods share the state in Impl, which its lock guards.
 */
#include "CloudSim.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "DicomWebArchive.h"
#include "FormCodec.h"
#include "LinkPacer.h"
#include "PortFront.h"

namespace cloudsim {

namespace {

const char* const kFormType = "application/x-www-form-urlencoded";
const char* const kBinaryType = "application/octet-stream";
const char* const kJsonType = "application/json;charset=UTF-8";
// SessionUser looks for this name in the Cookie header and NewSession writes it, so both must go
// on using the same constant.
const char* const kCookieName = "JSESSIONID";
const char* const kBadLogin = "ERROR Incorrect username or password or userType !";
const char* const kBadSession = "Session is invalid, please log in again !";
// Kept-alive connections: requests per connection and idle seconds, as a common front end
// keeps them; threads enough for every worker, heartbeat and test client at once.
constexpr std::size_t kKeepAliveRequests = 1000;
constexpr time_t kKeepAliveIdleSeconds = 60;
constexpr std::size_t kServerThreads = 64;
// STOW-RS bodies of a few hundred MiB must pass; nothing the agent sends comes near this.
constexpr std::size_t kMaxBodyBytes = 1024u * 1024 * 1024;
const char* const kDicomJsonType = "application/dicom+json";
const char* const kRealm = "cloudsim";

// Hashes a file block by block as it arrives, so a finished upload need not be read back from
// disk. It owns a raw OpenSSL context, and a copy would free that context twice, hence the deleted
// copies.
struct Md5Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    Md5Context() { EVP_DigestInit_ex(ctx, EVP_md5(), nullptr); }
    ~Md5Context() { EVP_MD_CTX_free(ctx); }
    Md5Context(const Md5Context&) = delete;
    Md5Context& operator=(const Md5Context&) = delete;
    void Update(const char* data, std::size_t length) { EVP_DigestUpdate(ctx, data, length); }
    // Ends the digest and writes it as lower-case hex, high half of each byte first: 0x3f becomes
    // "3f". Call it once, after the last Update, because the context takes no more data once it is
    // finalised.
    std::string Hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(ctx, digest, &length);
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        for (unsigned int i = 0; i < length; ++i) {
            hex += digits[digest[i] >> 4];
            hex += digits[digest[i] & 0x0f];
        }
        return hex;
    }
};

// One file between its name mapping and its last block.
struct Upload {
    // Held for the whole handling of a block, so two blocks of one file cannot mix. FileUpload
    // takes Impl::lock while holding this one; never wait for this lock while holding Impl::lock,
    // or the two can deadlock.
    std::mutex lock;
    StoredFile file;
    int blockCount = 0;  // 0 until the first block says it
    // The one index accepted next, apart from 0, which restarts the file.
    int nextIndex = 0;
    std::string partialPath;
    // Null until block 0 creates it. The block count check in FileUpload turns away later blocks
    // before they could reach a null digest.
    std::unique_ptr<Md5Context> md5;
};

// What an endpoint's method hands back to Handle, which does the sending and logging. A refusal by
// the service itself keeps status 200 and says so in the JSON; other statuses are for a wrong
// content type, an unreadable form or a fault.
struct Reply {
    int status = 200;
    std::string json;
    std::string setCookie;
    std::string detail;  // for the log line; never a secret
};

// A text shorter than the prefix compares as unequal, so it needs no length check of its own.
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Takes 1 to 10 decimal digits and leaves id untouched on failure. Ten digits cannot overflow the
// 64-bit sum, so the range is checked once at the end: 4294967295 passes and 4294967296 is
// refused.
bool ParseFileId(const std::string& text, std::uint32_t& id) {
    if (text.empty() || text.size() > 10) return false;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > 0xffffffffULL) return false;
    id = static_cast<std::uint32_t>(value);
    return true;
}

// Builds the reply shared by the session and file calls: 1 for success or 0 for refusal, a
// message, and the caller's own timestamp echoed back.
std::string ResultJson(int result, const std::string& message, const std::string& timestamp) {
    return JsonObject()
        .Number("result", result)
        .Text("message", message)
        .Text("timestamp", timestamp)
        .str();
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 0x7f can be.
std::string LowerText(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string Base64(const std::string& bytes) {
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock writes. Five bytes give 4 * (7 / 3) + 1 = 9, of which 8 are text.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    // Cuts off the NUL; left in, it would make the comparison with a client's credentials fail.
    text.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return text;
}

// Equal texts, compared in time that does not depend on where they differ.
bool SameSecret(const std::string& given, const std::string& expected) {
    // The lengths are compared first because CRYPTO_memcmp reads the same number of bytes from
    // both sides.
    return given.size() == expected.size() &&
           CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// The path as a regular expression that matches only itself.
std::string LiteralPattern(const std::string& path) {
    // The server takes its routes as regular expressions, so a configured prefix has to be
    // escaped: "/dicom-web/studies" becomes "/dicom\-web/studies", and a dot in a prefix matches
    // just a dot.
    static const std::string special = R"(\^$.|?*+()[]{}-)";
    std::string pattern;
    for (const char c : path) {
        if (special.find(c) != std::string::npos) pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// "" (absent) gives no value; digits give it; anything else is refused.
bool ParseCount(const std::string& text, std::optional<std::size_t>& count) {
    // Cleared first, so that an absent value stays apart from a given 0 and a refused text leaves
    // no old value behind.
    count.reset();
    if (text.empty()) return true;
    // Nine digits at most keep the number at or below 999999999, which std::stoul can hold even
    // where unsigned long has 32 bits, so the conversion cannot throw.
    if (text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    count = static_cast<std::size_t>(std::stoul(text));
    return true;
}

std::string NowText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // The reentrant form is needed because several server threads write log lines at once, and
    // std::localtime may share one buffer between them.
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

}  // namespace

// Set by a handler that wrote its own, more detailed line for the current request.
thread_local bool t_requestLogged = false;
// When the current request's headers were in, before its body: the body's time on the uplink
// starts there.
thread_local std::chrono::steady_clock::time_point t_requestArrived{};

// Everything the server threads and the public methods share. The lock member guards the maps, the
// files, the recorded requests and the silent flag; it is not recursive, so a method that takes it
// must not be called with it held. The options are read without it because nothing changes them
// after construction.
struct CloudSim::Impl {
    explicit Impl(Options o)
        : options(std::move(o)),
          link(options.linkBytesPerSecond),
          archive((std::filesystem::path(options.dataDir) / "dicomweb").string()) {}

    // Must stay declared ahead of link and archive: members are initialised in the order of
    // declaration, and both of those are built from the options.
    Options options;
    LinkPacer link;
    DicomWebArchive archive;
    mutable std::mutex lock;
    std::map<std::string, std::string> passwordMd5;  // user -> md5 of the password
    struct Token {
        std::string user;
    };
    std::map<std::string, Token> tokens;
    std::map<std::string, std::string> sessions;  // session id -> user
    // Shared pointers, because a block in progress must keep its Upload alive when a cancel or a
    // new mapping of the same id takes it out of the map.
    std::map<std::uint32_t, std::shared_ptr<Upload>> uploads;
    std::vector<StoredFile> files;
    // One fault for each endpoint name; setting another replaces it.
    std::map<std::string, Fault> faults;
    // Entries are appended and none is removed, so an index taken by RecordArrival stays right. A
    // reference does not, since a later append can move the whole vector.
    std::vector<RecordedRequest> requests;
    bool silent = false;
    std::condition_variable silenceEnded;

    httplib::Server plain;
    // Null when neither a certificate nor a key is configured; Start and Stop check for that.
    std::unique_ptr<httplib::SSLServer> tls;
    std::thread plainThread;
    std::thread tlsThread;
    PortFront front;
    // Set at the end of a successful Start and cleared by Stop, which does nothing while it is
    // false.
    bool running = false;

    // The options' log callback is called without a lock and from whichever server thread is at
    // work, so it has to cope with several calls at once. Lines to standard error are kept whole
    // by logLock.
    void Log(const std::string& line) {
        if (options.log) {
            options.log(line);
        } else {
            std::lock_guard<std::mutex> hold(logLock);
            std::cerr << line << '\n';
        }
    }
    std::mutex logLock;

    void Register(httplib::Server& server, bool secure);
    void Handle(const std::string& endpoint, bool secure, const httplib::Request& req,
                httplib::Response& res);
    Reply Dispatch(const std::string& endpoint, bool secure, const httplib::Request& req);
    Reply WebLogin(bool secure, const httplib::Request& req, const FormFields& fields);
    Reply CheckToken(const FormFields& fields);
    Reply HeartBeat(const httplib::Request& req, const FormFields& fields);
    Reply FileNameMap(const httplib::Request& req, const FormFields& fields);
    Reply FileUpload(const httplib::Request& req);
    Reply CancelUpload(const httplib::Request& req, const FormFields& fields);
    Reply Version(const FormFields& fields);
    std::string SessionUser(const httplib::Request& req);
    std::string NewSession(const std::string& user);
    bool TakeFault(const std::string& endpoint, const httplib::Request& req, Fault& fault);
    // Records a request as it arrives; true when the server was silent then (decided with the
    // record, so a silence that ends before the handler waits still holds it).
    bool RecordArrival(RecordedRequest record, std::size_t* index = nullptr);
    bool HeldBySilence();
    void SetSilent(bool on) {
        {
            std::lock_guard<std::mutex> hold(lock);
            silent = on;
        }
        // A waiter tests the flag under the same lock that set it, so it either sees the change or
        // is already waiting when this wakes it; no held request misses the end of a silence.
        if (!on) silenceEnded.notify_all();
    }
    std::string MappedFileName(const httplib::Request& req);
    void Control(const httplib::Request& req, httplib::Response& res);
    void Stow(bool secure, const httplib::Request& req, httplib::Response& res,
              const httplib::ContentReader& reader);
    void Qido(bool secure, const httplib::Request& req, httplib::Response& res);
    RecordedRequest DicomWebRecord(const std::string& endpoint, bool secure,
                                   const httplib::Request& req) const;
    bool DicomWebAuthorized(const httplib::Request& req) const;
    void RefuseDicomWeb(int status, httplib::Response& res) const;
    std::string DicomWebBase(bool secure, const httplib::Request& req) const;
    void LogDicomWeb(bool secure, const httplib::Request& req, int status, const std::string& notes,
                     std::chrono::steady_clock::time_point started);
    bool DigestMatches(const FormFields& fields, const std::string& user);
    std::string StatusJson() const;
};

// Finds which file an upload block belongs to, so that a fault can be aimed at one file. Gives an
// empty name for a body too short for an id or an id that is not mapped.
std::string CloudSim::Impl::MappedFileName(const httplib::Request& req) {
    if (req.body.size() < 4) return {};
    const auto byte = [&req](std::size_t i) { return static_cast<unsigned char>(req.body[i]); };
    // The id comes most significant byte first: 00 00 01 02 is 258. The casts come before the
    // shifts because a byte of 0x80 or more shifted by 24 would not fit a signed int.
    const std::uint32_t fileId = (static_cast<std::uint32_t>(byte(0)) << 24) |
                                 (static_cast<std::uint32_t>(byte(1)) << 16) |
                                 (static_cast<std::uint32_t>(byte(2)) << 8) | byte(3);
    std::lock_guard<std::mutex> hold(lock);
    auto it = uploads.find(fileId);
    // The upload's own lock is not needed here: the name is set before the upload enters the map
    // and does not change after that.
    return it == uploads.end() ? std::string() : it->second->file.fileName;
}

// Copies out the fault set for this endpoint, if it applies to the request, and counts down its
// uses.
bool CloudSim::Impl::TakeFault(const std::string& endpoint, const httplib::Request& req,
                               Fault& fault) {
    std::string fileName;
    // Looked up before the lock is taken, because MappedFileName takes the same lock itself.
    if (endpoint == "fileUpload") fileName = MappedFileName(req);
    std::lock_guard<std::mutex> hold(lock);
    auto it = faults.find(endpoint);
    if (it == faults.end()) return false;
    // A fault that names a file hits just the blocks of that file. A request it passes over uses
    // up none of its uses.
    if (!it->second.fileName.empty() &&
        (endpoint != "fileUpload" || it->second.fileName != fileName)) {
        return false;
    }
    fault = it->second;
    // A positive number counts down: with 2, the first request leaves 1 and the second removes the
    // fault. Zero or a negative number is never counted, so such a fault lasts until it is cleared
    // or replaced.
    if (it->second.uses > 0 && --it->second.uses == 0) faults.erase(it);
    return true;
}

// For a request that arrived while the server was silent: holds it until the silence ends;
// it is then dropped without a whole reply, as the connections of a hung server are.
bool CloudSim::Impl::RecordArrival(RecordedRequest record, std::size_t* index) {
    std::lock_guard<std::mutex> hold(lock);
    // Taken under the same lock as the append, so that another request cannot slip in between and
    // shift the position.
    if (index != nullptr) *index = requests.size();
    requests.push_back(std::move(record));
    return silent;
}

// Blocks the server thread until the silence is over. The result is true so that callers can chain
// it after their arrived-silent test. The condition is checked again on each wake-up, so a silence
// switched back on before the thread runs goes on holding it.
bool CloudSim::Impl::HeldBySilence() {
    std::unique_lock<std::mutex> hold(lock);
    silenceEnded.wait(hold, [this] { return !silent; });
    return true;
}

// Walks the Cookie header pair by pair and gives the user of the first session id it knows, or an
// empty name. "a=1; JSESSIONID=ab" splits into "a=1" and " JSESSIONID=ab", whose leading space is
// trimmed before the name is compared.
std::string CloudSim::Impl::SessionUser(const httplib::Request& req) {
    const std::string header = req.get_header_value("Cookie");
    std::size_t start = 0;
    while (start < header.size()) {
        std::size_t end = header.find(';', start);
        if (end == std::string::npos) end = header.size();
        std::string pair = header.substr(start, end - start);
        const std::size_t first = pair.find_first_not_of(' ');
        pair = first == std::string::npos ? "" : pair.substr(first);
        const std::string prefix = std::string(kCookieName) + "=";
        if (StartsWith(pair, prefix)) {
            std::lock_guard<std::mutex> hold(lock);
            // An unknown id does not end the search, so a stale cookie ahead of a live one does no
            // harm.
            auto it = sessions.find(pair.substr(prefix.size()));
            if (it != sessions.end()) return it->second;
        }
        start = end + 1;
    }
    return {};
}

// Opens a session and gives back the whole Set-Cookie value. Earlier sessions of the same user
// stay valid; they end when the sessions are forgotten.
std::string CloudSim::Impl::NewSession(const std::string& user) {
    const std::string id = RandomHex(16);
    {
        std::lock_guard<std::mutex> hold(lock);
        sessions[id] = user;
    }
    // Path makes the client send the cookie back just for addresses under the file prefix, where
    // the endpoints that need a session are.
    return std::string(kCookieName) + "=" + id + "; Path=" + options.filePrefix + "; HttpOnly";
}

// The client proves its password without sending it: the field must hold the MD5 of the timestamp
// followed by the hex MD5 of the password. An unknown user or a timestamp that is not 17
// characters long fails before any hashing.
bool CloudSim::Impl::DigestMatches(const FormFields& fields, const std::string& user) {
    // Copied out so that the hashing runs without holding up the other requests on the lock.
    std::string stored;
    {
        std::lock_guard<std::mutex> hold(lock);
        auto it = passwordMd5.find(user);
        if (it == passwordMd5.end()) return false;
        stored = it->second;
    }
    const std::string timestamp = FieldValue(fields, "timestamp");
    if (timestamp.size() != 17) return false;
    return FieldValue(fields, "password") == Md5Hex(timestamp + stored);
}

// First step of a login: checks the digest and gives out a token and the address to go on with. It
// opens no session; CheckToken does that.
Reply CloudSim::Impl::WebLogin(bool secure, const httplib::Request& req, const FormFields& fields) {
    Reply reply;
    const std::string user = FieldValue(fields, "userName");
    const std::string userType = FieldValue(fields, "userType");
    const std::string operatorType = FieldValue(fields, "operatorType");
    reply.detail = "user=" + user;
    const bool typesOk = (userType == "1" || userType == "2" || userType == "3") &&
                         (operatorType == "0" || operatorType == "1" || operatorType == "3") &&
                         FieldValue(fields, "version") == "1";
    // A wrong type and a wrong password get the same message, and the digest is checked just when
    // the types are right.
    if (!typesOk || !DigestMatches(fields, user)) {
        reply.json = ResultJson(0, kBadLogin, FieldValue(fields, "timestamp"));
        reply.detail += " refused";
        return reply;
    }
    const std::string token = RandomHex(16);
    {
        std::lock_guard<std::mutex> hold(lock);
        tokens[token] = Token{user};
    }
    // The Host header is what the client itself used, so the url built from it leads back the same
    // way, not to the loopback port of the inner server.
    std::string host = req.get_header_value("Host");
    if (host.empty()) host = options.host + ":" + std::to_string(req.local_port);
    const std::string url =
        std::string(secure ? "https" : "http") + "://" + host + options.filePrefix + "/";
    reply.json = JsonObject()
                     .Number("result", 1)
                     .Text("message", "")
                     .Text("timestamp", FieldValue(fields, "timestamp"))
                     .Text("url", url)
                     .Text("token", token)
                     .str();
    return reply;
}

// Second step of a login: trades a token for a session cookie, and wants the password digest once
// more.
Reply CloudSim::Impl::CheckToken(const FormFields& fields) {
    Reply reply;
    const std::string user = FieldValue(fields, "userName");
    reply.detail = "user=" + user;
    bool tokenOk = false;
    {
        std::lock_guard<std::mutex> hold(lock);
        auto it = tokens.find(FieldValue(fields, "token"));
        // The token must belong to the named user; shown under another name it is refused and
        // stays valid. With the right name it is spent even if the digest check below then fails,
        // so the client has to start again at webLogin.
        if (it != tokens.end() && it->second.user == user) {
            tokenOk = true;
            tokens.erase(it);  // a token opens one session
        }
    }
    // Stands after the locked block because DigestMatches takes the lock itself.
    if (!tokenOk || !DigestMatches(fields, user)) {
        reply.json = ResultJson(0, "Login Failure", FieldValue(fields, "timestamp"));
        reply.detail += " refused";
        return reply;
    }
    reply.setCookie = NewSession(user);
    reply.json = ResultJson(1, "", FieldValue(fields, "timestamp"));
    return reply;
}

// Reports whether the cookie still names a session. It extends nothing, as sessions have no expiry
// here; a client learns from result 0 that it must log in again.
Reply CloudSim::Impl::HeartBeat(const httplib::Request& req, const FormFields& fields) {
    Reply reply;
    const std::string user = SessionUser(req);
    reply.detail = user.empty() ? "no session" : "user=" + user;
    reply.json = ResultJson(user.empty() ? 0 : 1, user.empty() ? kBadSession : "",
                            FieldValue(fields, "timestamp"));
    return reply;
}

// Announces a file under an id of the client's choosing. Blocks for that id are accepted
// afterwards, from the same user; nothing is written to disk yet.
Reply CloudSim::Impl::FileNameMap(const httplib::Request& req, const FormFields& fields) {
    Reply reply;
    const std::string timestamp = FieldValue(fields, "timestamp");
    const std::string user = SessionUser(req);
    if (user.empty()) {
        reply.detail = "no session";
        reply.json = ResultJson(0, kBadSession, timestamp);
        return reply;
    }
    std::uint32_t fileId = 0;
    const std::string fileName = FieldValue(fields, "fileName");
    if (!ParseFileId(FieldValue(fields, "fileId"), fileId) || fileName.empty()) {
        reply.detail = "bad fields";
        reply.json = ResultJson(0, "fileId or fileName is invalid", timestamp);
        return reply;
    }
    // Filled in completely before it enters the map, so other threads can read its name, user and
    // paths without taking its lock.
    auto upload = std::make_shared<Upload>();
    upload->file.fileId = fileId;
    upload->file.user = user;
    upload->file.fileName = fileName;
    upload->file.studyUID = FieldValue(fields, "studyUID");
    upload->file.seriesUID = FieldValue(fields, "seriesUID");
    upload->file.sopUID = FieldValue(fields, "sopUID");
    // Named by the number alone, so the client's file name plays no part in where the partial file
    // lies.
    upload->partialPath =
        (std::filesystem::path(options.dataDir) / "partial" / (std::to_string(fileId) + ".part"))
            .string();
    {
        std::lock_guard<std::mutex> hold(lock);
        // Mapping an id again replaces the earlier upload, and its blocks must then start from 0
        // once more.
        uploads[fileId] = upload;
    }
    reply.detail = "fileId=" + std::to_string(fileId);
    reply.json = ResultJson(1, "", timestamp);
    return reply;
}

// Takes one block: four bytes of file id, one byte of block count, one byte of block index, then
// the data. Blocks are appended to a partial file in order; the last one moves it into the files
// folder and lists it.
Reply CloudSim::Impl::FileUpload(const httplib::Request& req) {
    Reply reply;
    // Fills in the shared reply and returns a copy of it, so a check can refuse and leave in one
    // statement. The HTTP status stays 200.
    auto refuse = [&reply](const std::string& why) {
        reply.json = JsonObject().Number("result", 0).Text("message", why).str();
        reply.detail += " refused: " + why;
        return reply;
    };
    const std::string user = SessionUser(req);
    if (user.empty()) {
        reply.detail = "no session";
        return refuse(kBadSession);
    }
    const std::string& body = req.body;
    // A body of exactly 6 bytes passes as a block without data, so an empty file can be sent as
    // one block with count 1.
    if (body.size() < 6) return refuse("block header is incomplete");
    const auto byte = [&body](std::size_t i) { return static_cast<unsigned char>(body[i]); };
    const std::uint32_t fileId = (static_cast<std::uint32_t>(byte(0)) << 24) |
                                 (static_cast<std::uint32_t>(byte(1)) << 16) |
                                 (static_cast<std::uint32_t>(byte(2)) << 8) | byte(3);
    // Count and index have one byte each, so a file has at most 255 blocks, numbered 0 to 254.
    const int count = byte(4);
    const int index = byte(5);
    reply.detail = "fileId=" + std::to_string(fileId) + " block=" + std::to_string(index) + "/" +
                   std::to_string(count) + " bytes=" + std::to_string(body.size() - 6);
    std::shared_ptr<Upload> upload;
    {
        std::lock_guard<std::mutex> hold(lock);
        auto it = uploads.find(fileId);
        if (it != uploads.end()) upload = it->second;
    }
    // Another user's file gets the same answer as an unknown id.
    if (!upload || upload->file.user != user) return refuse("file is not mapped");
    std::lock_guard<std::mutex> hold(upload->lock);
    // Checked ahead of the restart below, so a bad header with index 0 and count 0 does not wipe
    // what has already arrived. With count 3, the indexes 0, 1 and 2 pass.
    if (count == 0 || index >= count) return refuse("block index or count is invalid");
    if (index == 0) {
        // A first block (re)starts the file: a retried upload begins again from block 0.
        upload->blockCount = count;
        upload->nextIndex = 0;
        upload->file.size = 0;
        upload->md5 = std::make_unique<Md5Context>();
        std::error_code ignored;
        // A failure here is left to show itself below, where the block cannot be written and is
        // refused.
        std::filesystem::create_directories(
            std::filesystem::path(upload->partialPath).parent_path(), ignored);
        // Opening with trunc is enough to empty the leftovers of an earlier try. The stream closes
        // at the end of this branch, before the append opens the same file.
        std::ofstream truncate(upload->partialPath, std::ios::binary | std::ios::trunc);
    }
    // Also catches a file that starts with a later block: blockCount is then still 0, while count
    // is at least 1.
    if (count != upload->blockCount) return refuse("block count changed");
    // A repeated block is refused just like a skipped one. If block 2 is due, both 1 and 3 fail; a
    // client that has lost its place goes back to block 0.
    if (index != upload->nextIndex) {
        return refuse("block out of order: expected " + std::to_string(upload->nextIndex));
    }
    {
        // The inner scope closes the stream before the partial file may be renamed below.
        std::ofstream out(upload->partialPath, std::ios::binary | std::ios::app);
        out.write(body.data() + 6, static_cast<std::streamsize>(body.size() - 6));
        if (!out) return refuse("cannot store the block");
    }
    // Digest, size and next index move on after the write was accepted, so a refused block leaves
    // them as they were.
    upload->md5->Update(body.data() + 6, body.size() - 6);
    upload->file.size += body.size() - 6;
    upload->nextIndex = index + 1;
    // With count 3, block 2 sets nextIndex to 3 and completes the file.
    if (upload->nextIndex == upload->blockCount) {
        const auto folder = std::filesystem::path(options.dataDir) / "files";
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        // The id in front keeps files with the same name apart.
        const auto target =
            folder / (std::to_string(fileId) + "_" + SafeName(upload->file.fileName));
        // Partial and finished files both lie under the data folder, so this is normally a rename
        // within one file system. If it fails, nextIndex has already moved past the last block,
        // and the client has to begin again at block 0.
        std::filesystem::rename(upload->partialPath, target, error);
        if (error) return refuse("cannot store the file");
        upload->file.md5 = upload->md5->Hex();
        upload->file.path = target.string();
        // Taken inside the upload's lock, the order all code here must keep. Both changes are made
        // under one hold, so StatusJson does not count a file as stored and in progress at once.
        std::lock_guard<std::mutex> state(lock);
        files.push_back(upload->file);
        // The local shared pointer keeps the Upload, and the mutex still held in it, alive until
        // the method returns.
        uploads.erase(fileId);
        reply.detail += " stored";
    }
    reply.json = JsonObject()
                     .Number("result", 1)
                     .Text("message", "")
                     .Text("blockid", std::to_string(index))
                     .str();
    return reply;
}

// Drops an upload in progress and its partial file. An id that is unknown, already finished or
// another user's is also answered with result 1; the difference shows in the log line.
Reply CloudSim::Impl::CancelUpload(const httplib::Request& req, const FormFields& fields) {
    Reply reply;
    const std::string timestamp = FieldValue(fields, "timestamp");
    const std::string user = SessionUser(req);
    std::uint32_t fileId = 0;
    if (user.empty() || !ParseFileId(FieldValue(fields, "fileId"), fileId)) {
        reply.detail = user.empty() ? "no session" : "bad fileId";
        reply.json = ResultJson(0, user.empty() ? kBadSession : "fileId is invalid", timestamp);
        return reply;
    }
    std::shared_ptr<Upload> upload;
    {
        std::lock_guard<std::mutex> hold(lock);
        auto it = uploads.find(fileId);
        if (it != uploads.end() && it->second->file.user == user) {
            upload = it->second;
            // Taken out of the map first, so that blocks looked up from now on are refused.
            uploads.erase(it);
        }
    }
    if (upload) {
        // Waits for a block that is just being written. The map's lock was released before this,
        // to keep the lock order.
        std::lock_guard<std::mutex> hold(upload->lock);
        std::error_code ignored;
        std::filesystem::remove(upload->partialPath, ignored);
    }
    reply.detail = "fileId=" + std::to_string(fileId) + (upload ? " cancelled" : " unknown");
    reply.json = ResultJson(1, "", timestamp);
    return reply;
}

// Answers the update check. It needs no session and has a reply form of its own, with a text code
// as the result and "msg" for the message.
Reply CloudSim::Impl::Version(const FormFields& fields) {
    Reply reply;
    reply.detail = "version=" + FieldValue(fields, "version");
    if (FieldValue(fields, "type") != "5" || FieldValue(fields, "versionType") != "4") {
        reply.json = JsonObject().Text("result", "0001").Text("msg", "unknown terminal").str();
        return reply;
    }
    JsonObject object;
    object.Text("result", options.versionResult).Text("msg", "success");
    // The details of an offered package go out just with the code "0000"; any other configured
    // code is sent alone.
    if (options.versionResult == "0000") {
        object.Raw("versionInfo", JsonObject()
                                      .Text("version", options.offeredVersion)
                                      .Text("versionDesc", options.versionDescription)
                                      .Text("url", options.packageUrl)
                                      .Text("terminalType", "5")
                                      .Text("versionType", "4")
                                      .Number("updateFlag", options.updateFlag)
                                      .str());
    }
    reply.json = object.str();
    return reply;
}

// Checks the content type, then calls the endpoint's method. Faults have been dealt with by then.
// The names come from the table in Register, and the one left after all the comparisons is
// "version".
Reply CloudSim::Impl::Dispatch(const std::string& endpoint, bool secure,
                               const httplib::Request& req) {
    Reply reply;
    const std::string contentType = req.get_header_value("Content-Type");
    if (endpoint == "fileUpload") {
        // The binary type must match exactly. The form type below is compared as a prefix, so a
        // charset after it is accepted.
        if (contentType != kBinaryType) {
            reply.status = 415;
            reply.detail = "wrong content type";
            return reply;
        }
        return FileUpload(req);
    }
    FormFields fields;
    if (!StartsWith(contentType, kFormType) || !ParseForm(req.body, fields)) {
        reply.status = 400;
        reply.detail = "not a form";
        return reply;
    }
    if (endpoint == "webLogin") return WebLogin(secure, req, fields);
    if (endpoint == "checkToken") return CheckToken(fields);
    if (endpoint == "heartBeat") return HeartBeat(req, fields);
    if (endpoint == "fileNameMap") return FileNameMap(req, fields);
    if (endpoint == "cancelUpload") return CancelUpload(req, fields);
    return Version(fields);
}

// Takes a request of the login and file service through its stages: the time on the link, the
// record, silence and fault, the reply and the log line. The body has been read in full before
// this is called.
void CloudSim::Impl::Handle(const std::string& endpoint, bool secure, const httplib::Request& req,
                            httplib::Response& res) {
    const auto started = std::chrono::steady_clock::now();
    bool arrivedSilent = false;
    // The arrival time is stamped by the pre-routing handler. The zero value means there was no
    // stamp, and the start of this method stands in for it.
    const auto arrived = t_requestArrived == std::chrono::steady_clock::time_point{}
                             ? started
                             : std::min(t_requestArrived, started);
    std::this_thread::sleep_until(link.Reserve(arrived, req.body.size()));
    {
        RecordedRequest record;
        record.endpoint = endpoint;
        record.method = req.method;
        record.path = req.path;
        record.contentType = req.get_header_value("Content-Type");
        record.accept = req.get_header_value("Accept");
        record.cookie = req.get_header_value("Cookie");
        record.secure = secure;
        record.bodySize = req.body.size();
        // A file block is kept as its first 64 bytes, that is the 6-byte header and up to 58 bytes
        // of data, so large uploads do not fill the memory. bodySize still tells the full length.
        record.body = endpoint == "fileUpload" ? req.body.substr(0, 64) : req.body;
        arrivedSilent = RecordArrival(std::move(record));
    }

    // A silenced request uses up none of the faults set for the endpoint.
    Fault fault;
    const bool silenced = arrivedSilent && HeldBySilence();
    const bool faulty = silenced || TakeFault(endpoint, req, fault);
    // A silenced request goes on as if a reset had been set, with the rest of the fault at its
    // defaults.
    if (silenced) fault.resetRequest = true;
    if (faulty && fault.delayMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(fault.delayMs));
    }
    Reply reply;
    std::string faultNote;
    // The first that applies wins: status, refusal, replaced body, reset. dropMidReply is missing
    // here on purpose of order: such a request is really handled, so a file can be stored although
    // the client sees its reply break off.
    if (faulty && fault.httpStatus != 0) {
        reply.status = fault.httpStatus;
        faultNote = " fault=status";
    } else if (faulty && fault.refuse) {
        // The version endpoint refuses in its own reply form, so that the client's parser meets
        // the shape it expects.
        reply.json =
            endpoint == "version"
                ? JsonObject().Text("result", "0001").Text("msg", fault.refuseMessage).str()
                : JsonObject().Number("result", 0).Text("message", fault.refuseMessage).str();
        faultNote = " fault=refuse";
    } else if (faulty && (fault.replaceBody || fault.endlessBody)) {
        reply.json = fault.body;
        faultNote = fault.endlessBody ? " fault=endless" : " fault=body";
    } else if (faulty && fault.resetRequest) {
        // the request is thrown away unhandled
        faultNote = silenced ? " fault=silent" : " fault=reset";
    } else {
        reply = Dispatch(endpoint, secure, req);
    }
    // Hands the user a second session during a heartbeat. The old id stays valid, so a client
    // passes with either cookie.
    if (faulty && fault.setCookie && endpoint == "heartBeat") {
        const std::string user = SessionUser(req);
        if (!user.empty()) reply.setCookie = NewSession(user);
        faultNote += " fault=setCookie";
    }

    res.status = reply.status;
    if (!reply.setCookie.empty()) res.set_header("Set-Cookie", reply.setCookie);
    // Sends blanks in chunks of 64 KiB and does not signal an end, so the reply goes on until the
    // connection fails or is closed. The prepared JSON is not sent in this case.
    if (faulty && fault.endlessBody) {
        res.set_chunked_content_provider(kJsonType, [](std::size_t, httplib::DataSink& sink) {
            static const std::string chunk(64 * 1024, ' ');
            return sink.write(chunk.data(), chunk.size());
        });
    } else if (faulty && (fault.dropMidReply || fault.resetRequest)) {
        if (fault.dropMidReply) faultNote += " fault=drop";
        // Shared with the lambda because the server calls the content provider after this method
        // has returned. An empty reply is replaced by 64 blanks, so there is something to cut in
        // half.
        auto text =
            std::make_shared<std::string>(reply.json.empty() ? std::string(64, ' ') : reply.json);
        // Promises the full length, sends half and then reports failure, which makes the server
        // close the connection. With the 64 blanks the client gets 32 bytes and waits in vain for
        // the rest.
        res.set_content_provider(text->size(), kJsonType,
                                 [text](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset == 0) sink.write(text->data(), text->size() / 2);
                                     return false;
                                 });
    } else if (reply.status == 200) {
        res.set_content(reply.json, kJsonType);
    }

    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started)
                             .count();
    // The fault notes begin with a space to follow the detail; without a detail that space is
    // removed.
    std::string notes = reply.detail + faultNote;
    if (!notes.empty() && notes[0] == ' ') notes.erase(0, 1);
    Log("[cloudsim] " + NowText() + (secure ? " https " : " http ") + req.method + " " + req.path +
        " " + std::to_string(reply.status) + (notes.empty() ? "" : " " + notes) + " (" +
        std::to_string(elapsed) + " ms)");
    t_requestLogged = true;
}

// Sets up faults over HTTP, for a test that runs in another process. The steps run in a fixed
// order: clear, silence, sessions, new fault; so one request can clear the old faults and set a
// new one.
void CloudSim::Impl::Control(const httplib::Request& req, httplib::Response& res) {
    FormFields fields;
    if (!ParseForm(req.body, fields)) {
        res.status = 400;
        return;
    }
    if (FieldValue(fields, "clear") == "1") {
        std::lock_guard<std::mutex> hold(lock);
        faults.clear();
    }
    const std::string silence = FieldValue(fields, "silent");
    // "1" starts the silence, any other text ends it, and a missing field leaves it as it is.
    if (!silence.empty()) SetSilent(silence == "1");
    const bool forget = FieldValue(fields, "forgetSessions") == "1";
    if (forget) {
        std::lock_guard<std::mutex> hold(lock);
        sessions.clear();
    }
    const std::string endpoint = FieldValue(fields, "endpoint");
    static const std::set<std::string> known = {"webLogin",    "checkToken", "heartBeat",
                                                "fileNameMap", "fileUpload", "cancelUpload",
                                                "version",     "stow",       "qido"};
    if (!endpoint.empty()) {
        // A misspelt name is answered with 400, since a fault stored under it would never be hit.
        // The fields handled above have already taken effect by then.
        if (known.count(endpoint) == 0) {
            res.status = 400;
            res.set_content("unknown endpoint\n", "text/plain");
            return;
        }
        Fault fault;
        // A missing or unreadable number becomes 0, which leaves that part of the fault switched
        // off.
        fault.httpStatus = std::atoi(FieldValue(fields, "status").c_str());
        // Here the presence of the field counts, not its text, so an empty refusal message can be
        // asked for. The replaced body works the same way.
        fault.refuse = HasField(fields, "refuse");
        fault.refuseMessage = FieldValue(fields, "refuse");
        fault.replaceBody = HasField(fields, "body");
        fault.body = FieldValue(fields, "body");
        fault.delayMs = std::atoi(FieldValue(fields, "delay").c_str());
        fault.dropMidReply = FieldValue(fields, "drop") == "1";
        fault.resetRequest = FieldValue(fields, "reset") == "1";
        fault.endlessBody = FieldValue(fields, "endless") == "1";
        fault.setCookie = FieldValue(fields, "setCookie") == "1";
        // Without the field the fault stays until it is cleared or replaced; TakeFault treats a
        // given 0 the same way.
        fault.uses = HasField(fields, "uses") ? std::atoi(FieldValue(fields, "uses").c_str()) : -1;
        fault.dropParts = std::atoi(FieldValue(fields, "dropParts").c_str());
        fault.failParts = std::atoi(FieldValue(fields, "failParts").c_str());
        fault.partialStatus = std::atoi(FieldValue(fields, "partialStatus").c_str());
        fault.listUnsent = FieldValue(fields, "listUnsent") == "1";
        fault.readBytesPerSecond =
            std::strtoull(FieldValue(fields, "readBytesPerSecond").c_str(), nullptr, 10);
        std::lock_guard<std::mutex> hold(lock);
        // No file name is set on this path, so a fault for fileUpload is not tied to one file.
        // SetFault can pass one that is.
        faults[endpoint] = fault;
    }
    Log("[cloudsim] " + NowText() + " POST /control 200 " +
        (endpoint.empty() ? std::string(forget             ? "sessions forgotten"
                                        : !silence.empty() ? "silent=" + silence
                                                           : "clear")
                          : "fault for " + endpoint));
    t_requestLogged = true;
    res.set_content("ok\n", "text/plain");
}

// Fills in what the headers tell. Authorization is noted as present or not, without its value;
// Stow adds the body's figures once it has read it.
RecordedRequest CloudSim::Impl::DicomWebRecord(const std::string& endpoint, bool secure,
                                               const httplib::Request& req) const {
    RecordedRequest record;
    record.endpoint = endpoint;
    record.method = req.method;
    record.path = req.path;
    record.contentType = req.get_header_value("Content-Type");
    record.accept = req.get_header_value("Accept");
    record.secure = secure;
    record.authorization = req.has_header("Authorization");
    record.expect = req.has_header("Expect");
    return record;
}

// With no credentials configured, every request passes. With both a user and a token configured,
// either scheme is accepted.
bool CloudSim::Impl::DicomWebAuthorized(const httplib::Request& req) const {
    const bool basic = !options.dicomWebUser.empty() || !options.dicomWebPassword.empty();
    const bool bearer = !options.dicomWebToken.empty();
    if (!basic && !bearer) return true;
    const std::string header = req.get_header_value("Authorization");
    const std::size_t space = header.find(' ');
    if (space == std::string::npos) return false;
    // HTTP scheme names are not case-sensitive, so "BASIC" and "basic" must count as the same. The
    // credentials after it are compared as they stand.
    const std::string scheme = LowerText(header.substr(0, space));
    // Skips any number of blanks after the scheme: "Basic   abc" gives "abc". A scheme with
    // nothing behind it gives empty credentials.
    const std::size_t start = header.find_first_not_of(' ', space);
    const std::string credentials = start == std::string::npos ? "" : header.substr(start);
    if (basic && scheme == "basic") {
        return SameSecret(credentials,
                          Base64(options.dicomWebUser + ":" + options.dicomWebPassword));
    }
    return bearer && scheme == "bearer" && SameSecret(credentials, options.dicomWebToken);
}

// Also sends the status of a fault, so a set 401 carries a challenge just as a real one does;
// other statuses go out bare.
void CloudSim::Impl::RefuseDicomWeb(int status, httplib::Response& res) const {
    res.status = status;
    if (status != 401) return;
    if (!options.dicomWebToken.empty()) {
        res.set_header("WWW-Authenticate", std::string("Bearer realm=\"") + kRealm + "\"");
    }
    // The header is added, not replaced, so with a token and a user the client is offered both
    // schemes. With nothing configured, a 401 set as a fault offers Basic.
    if (options.dicomWebToken.empty() || !options.dicomWebUser.empty() ||
        !options.dicomWebPassword.empty()) {
        res.set_header("WWW-Authenticate", std::string("Basic realm=\"") + kRealm + "\"");
    }
}

// The address under which the client reached the service, taken from its Host header, for the
// links in the archive's reply.
std::string CloudSim::Impl::DicomWebBase(bool secure, const httplib::Request& req) const {
    std::string host = req.get_header_value("Host");
    if (host.empty()) host = options.host;
    return std::string(secure ? "https://" : "http://") + host + options.dicomWebPrefix;
}

void CloudSim::Impl::LogDicomWeb(bool secure, const httplib::Request& req, int status,
                                 const std::string& notes,
                                 std::chrono::steady_clock::time_point started) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started)
                             .count();
    Log("[cloudsim] " + NowText() + (secure ? " https " : " http ") + req.method + " " + req.path +
        " " + std::to_string(status) + (notes.empty() ? "" : " " + notes) + " (" +
        std::to_string(elapsed) + " ms)");
    t_requestLogged = true;
}

namespace {

// Drops the connection without a whole reply: nothing of the reply's body comes. Unread body
// bytes make the close a reset.
void DropConnection(httplib::Response& res) {
    // Announces 64 bytes and fails on the first call for them, which makes the server close the
    // connection with none of them sent.
    res.set_content_provider(64, "application/octet-stream",
                             [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
}

}  // namespace

// Stores the instances of a DICOMweb request. It is registered with a content reader, so it runs
// before the body is read and can slow down, cut off or leave unread what the client sends.
void CloudSim::Impl::Stow(bool secure, const httplib::Request& req, httplib::Response& res,
                          const httplib::ContentReader& reader) {
    const auto started = std::chrono::steady_clock::now();
    const auto arrived = t_requestArrived == std::chrono::steady_clock::time_point{}
                             ? started
                             : std::min(t_requestArrived, started);
    // Recorded on arrival, so a held request shows; what its body held is filled in later.
    std::size_t recordIndex = 0;
    const bool arrivedSilent = RecordArrival(DicomWebRecord("stow", secure, req), &recordIndex);
    std::size_t partCount = 0;
    Fault fault;
    const bool silenced = arrivedSilent && HeldBySilence();
    // A silenced request takes no fault, so a fault with limited uses is still there for the next
    // one.
    const bool faulty = !silenced && TakeFault("stow", req, fault);
    const bool cut = silenced || (faulty && fault.resetRequest);

    // Stays 0 when the client gives no length, as with a chunked body; a reset then cuts in at the
    // first piece.
    std::size_t announced = 0;
    if (req.has_header("Content-Length")) {
        announced = static_cast<std::size_t>(
            std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10));
    }
    std::string body;
    // Memory is reserved ahead just for lengths within the limit, so a huge figure in the header
    // cannot ask for it.
    if (announced <= kMaxBodyBytes) body.reserve(announced);
    const std::uint64_t pace = faulty ? fault.readBytesPerSecond : 0;
    const auto readStart = std::chrono::steady_clock::now();
    bool complete = true;
    // A silenced request leaves its body unread, which turns the later close into a reset.
    if (!silenced) {
        const auto receive = [&](const char* data, std::size_t length) {
            body.append(data, length);
            // A reset in the middle of the body: half of it is taken in, then the line drops.
            if (cut && body.size() >= announced / 2) return false;
            // Sleeps until the time at which all bytes so far would have arrived at the set rate.
            // At 1000 bytes per second, 3000 bytes are due 3 seconds after the start of reading.
            // Counting from the start keeps short delays from adding up.
            if (pace > 0) {
                std::this_thread::sleep_until(
                    readStart + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(static_cast<double>(body.size()) /
                                                                  static_cast<double>(pace))));
            }
            return true;
        };
        // cpp-httplib reads form data only part by part; its contents are taken in so the
        // connection stays in step, and the body is refused for its type all the same.
        complete = req.is_multipart_form_data()
                       ? reader([](const httplib::MultipartFormData&) { return true; }, receive)
                       : reader(receive);
    }
    // The wait for the link applies to whole bodies; a cut or failed one gets its answer without
    // it.
    if (!cut && complete) std::this_thread::sleep_until(link.Reserve(arrived, body.size()));
    if (faulty && fault.delayMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(fault.delayMs));
    }

    std::string notes;
    // The order decides which answer wins: a cut, then a set status or body, then an unreadable
    // body, then credentials, and the real store last. A fault therefore shows even to a client
    // with wrong credentials.
    if (cut) {
        notes = silenced ? "fault=silent" : "fault=reset";
        res.status = 200;
        DropConnection(res);
    } else if (faulty && fault.httpStatus != 0) {
        notes = "fault=status";
        RefuseDicomWeb(fault.httpStatus, res);
    } else if (faulty && fault.replaceBody) {
        notes = "fault=body";
        res.status = 200;
        res.set_content(fault.body, kDicomJsonType);
    } else if (!complete) {
        notes = "body cut short";
        // The reader gives no reason for stopping, so the status is worked out here: too long by
        // its own header, form data, or else broken in transit.
        res.status = announced > kMaxBodyBytes ? 413 : req.is_multipart_form_data() ? 415 : 400;
    } else if (!DicomWebAuthorized(req)) {
        notes = "not authorised";
        RefuseDicomWeb(401, res);
    } else {
        // The route with a study UID captures it; on the plain route the text is empty.
        const std::string study = req.matches.size() > 1 ? req.matches[1].str() : std::string();
        // Faults about single parts are carried out inside the archive, so it gets the fault along
        // with the body.
        const StoreOutcome outcome =
            archive.Store(req.get_header_value("Content-Type"), body, study,
                          DicomWebBase(secure, req), faulty ? fault : Fault{});
        partCount = outcome.partCount;
        notes = outcome.detail;
        if (faulty && fault.dropParts > 0) notes += " fault=dropParts";
        if (faulty && fault.failParts > 0) notes += " fault=failParts";
        if (faulty && fault.listUnsent) notes += " fault=listUnsent";
        res.status = outcome.status;
        if (!outcome.json.empty()) res.set_content(outcome.json, kDicomJsonType);
    }
    if (faulty && pace > 0) notes += " fault=slowRead";
    {
        std::lock_guard<std::mutex> hold(lock);
        // Found again by its index, under the lock, because requests that arrived meanwhile may
        // have moved the records.
        RecordedRequest& record = requests[recordIndex];
        record.bodySize = body.size();
        record.body = body.substr(0, 64);
        record.partCount = partCount;
    }
    LogDicomWeb(secure, req, res.status, notes, started);
}

// Answers the DICOMweb queries: the list of studies, or the instances of one study. Silence,
// faults and credentials are ranked as in Stow, and a query counts no body time on the link.
void CloudSim::Impl::Qido(bool secure, const httplib::Request& req, httplib::Response& res) {
    const auto started = std::chrono::steady_clock::now();
    const bool arrivedSilent = RecordArrival(DicomWebRecord("qido", secure, req));
    Fault fault;
    const bool silenced = arrivedSilent && HeldBySilence();
    const bool faulty = !silenced && TakeFault("qido", req, fault);
    if (faulty && fault.delayMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(fault.delayMs));
    }
    std::string notes;
    std::optional<std::size_t> limit;
    std::optional<std::size_t> offset;
    if (silenced || (faulty && fault.resetRequest)) {
        notes = silenced ? "fault=silent" : "fault=reset";
        res.status = 200;
        DropConnection(res);
    } else if (faulty && fault.httpStatus != 0) {
        notes = "fault=status";
        RefuseDicomWeb(fault.httpStatus, res);
    } else if (faulty && fault.replaceBody) {
        notes = "fault=body";
        res.status = 200;
        res.set_content(fault.body, kDicomJsonType);
    } else if (!DicomWebAuthorized(req)) {
        notes = "not authorised";
        RefuseDicomWeb(401, res);
    } else if (!ParseCount(req.get_param_value("limit"), limit) ||
               !ParseCount(req.get_param_value("offset"), offset)) {
        notes = "bad limit or offset";
        res.status = 400;
    } else {
        // An unknown study answers an empty list here; some archives answer 404 or 204.
        const std::string json =
            req.matches.size() > 1
                ? archive.QueryInstances(req.matches[1].str(), offset.value_or(0), limit)
                : archive.QueryStudies(req.has_param("StudyInstanceUID")
                                           ? req.get_param_value("StudyInstanceUID")
                                           : req.get_param_value("0020000D"),
                                       offset.value_or(0), limit);
        res.status = 200;
        res.set_content(json, kDicomJsonType);
    }
    LogDicomWeb(secure, req, res.status, notes, started);
}

// Sets up one inner server. Start calls it once for each, and the secure flag caught in the
// handlers is how they know which of the two a request came through.
void CloudSim::Impl::Register(httplib::Server& server, bool secure) {
    const std::string prefix = options.filePrefix;
    const std::vector<std::pair<std::string, std::string>> routes = {
        {options.loginPath, "webLogin"},        {prefix + "/checkToken", "checkToken"},
        {prefix + "/heartBeat", "heartBeat"},   {prefix + "/fileNameMap", "fileNameMap"},
        {prefix + "/fileUpload", "fileUpload"}, {prefix + "/cancelUpload", "cancelUpload"},
        {options.versionPath, "version"},
    };
    for (const auto& [path, endpoint] : routes) {
        // A named copy, because C++17 does not let a lambda capture a structured binding.
        const std::string name = endpoint;
        server.Post(path,
                    [this, name, secure](const httplib::Request& req, httplib::Response& res) {
                        Handle(name, secure, req, res);
                    });
    }
    const std::string studies = LiteralPattern(options.dicomWebPrefix + "/studies");
    const auto stow = [this, secure](const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& reader) {
        Stow(secure, req, res, reader);
    };
    server.Post(studies, stow);
    // "[^/]+" takes exactly one path segment, and the whole path has to match, so this route and
    // the plain one above do not overlap.
    server.Post(studies + "/([^/]+)", stow);
    const auto qido = [this, secure](const httplib::Request& req, httplib::Response& res) {
        Qido(secure, req, res);
    };
    server.Get(studies, qido);
    server.Get(studies + "/([^/]+)/instances", qido);
    server.Get("/status", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(StatusJson(), kJsonType);
    });
    if (options.controlEndpoint) {
        server.Post("/control", [this](const httplib::Request& req, httplib::Response& res) {
            Control(req, res);
        });
    }
    // Requests no handler took (unknown paths, status page, control) still get their line.
    server.set_logger([this, secure](const httplib::Request& req, const httplib::Response& res) {
        if (!t_requestLogged) {
            Log("[cloudsim] " + NowText() + (secure ? " https " : " http ") + req.method + " " +
                req.path + " " + std::to_string(res.status));
        }
        // Cleared for the next request, since the same thread goes on to serve others and their
        // lines would be missing.
        t_requestLogged = false;
    });
    server.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
        t_requestArrived = std::chrono::steady_clock::now();
        // Unhandled lets the request go on to the routes set above.
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Sends small replies at once, so the times a client measures do not include waits for more
    // data.
    server.set_tcp_nodelay(true);
    // Kept-alive connections as a cloud front end keeps them, so a client's figures carry no
    // reconnect every few requests. Each open connection holds a server thread while it lasts.
    server.set_keep_alive_max_count(kKeepAliveRequests);
    server.set_keep_alive_timeout(kKeepAliveIdleSeconds);
    // The server takes ownership of the pool and deletes it.
    server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    server.set_payload_max_length(kMaxBodyBytes);
    server.set_read_timeout(30, 0);
    server.set_write_timeout(30, 0);
}

CloudSim::CloudSim(Options options) : m_impl(std::make_unique<Impl>(std::move(options))) {
    for (const auto& [name, password] : m_impl->options.users) {
        // Written without the lock because no server thread exists yet. AddUser, which may run
        // later, takes it.
        m_impl->passwordMd5[name] = Md5Hex(password);
    }
}

CloudSim::~CloudSim() {
    // The threads must be joined before Impl goes, since destroying a joinable std::thread ends
    // the program.
    Stop();
}

// Brings everything up in order: data folder, routes, inner ports, public port, threads, front. It
// returns false with the reason in error; each of those returns comes before a thread is started,
// so there is nothing to join.
bool CloudSim::Start(std::string& error) {
    Impl& impl = *m_impl;
    if (impl.options.dataDir.empty()) {
        error = "a data folder is required";
        return false;
    }
    std::error_code made;
    std::filesystem::create_directories(impl.options.dataDir, made);
    if (made) {
        error = "cannot create " + impl.options.dataDir + ": " + made.message();
        return false;
    }
    // Routes are registered before the server listens, because its threads read them without a
    // lock.
    impl.Register(impl.plain, false);
    // The system picks a free port on the loopback address; it is handed to the front, which
    // clients reach instead.
    const int plainPort = impl.plain.bind_to_any_port("127.0.0.1");
    if (plainPort <= 0) {
        error = "cannot bind the internal HTTP server";
        return false;
    }
    int tlsPort = 0;
    // Either file name asks for TLS, so a certificate without its key is reported as an error and
    // does not quietly leave the server plain.
    const bool wantTls = !impl.options.tlsCert.empty() || !impl.options.tlsKey.empty();
    if (wantTls) {
        impl.tls = std::make_unique<httplib::SSLServer>(impl.options.tlsCert.c_str(),
                                                        impl.options.tlsKey.c_str());
        if (!impl.tls->is_valid()) {
            error = "cannot load the TLS certificate or key";
            return false;
        }
        impl.Register(*impl.tls, true);
        tlsPort = impl.tls->bind_to_any_port("127.0.0.1");
        if (tlsPort <= 0) {
            error = "cannot bind the internal HTTPS server";
            return false;
        }
    }
    m_port = impl.front.Open(impl.options.host, impl.options.port, plainPort, tlsPort, error);
    if (m_port < 0) return false;
    // listen_after_bind blocks until the server is stopped, so each server needs a thread of its
    // own.
    impl.plainThread = std::thread([&impl] { impl.plain.listen_after_bind(); });
    if (impl.tls) impl.tlsThread = std::thread([&impl] { impl.tls->listen_after_bind(); });
    // A stop() that comes before the listener runs would be lost and leave it blocked in
    // accept, so Start returns only once both listeners are running.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Gives up waiting after 10 seconds and goes on regardless.
    while ((!impl.plain.is_running() || (impl.tls && !impl.tls->is_running())) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Started last, when the servers behind it have had time to come up.
    impl.front.Start();
    impl.running = true;
    return true;
}

// Shuts down in the reverse direction: the front first, so nothing new comes in, then the servers,
// then their threads. A second call, or one without a successful Start, returns at once, which
// lets the destructor call it freely.
void CloudSim::Stop() {
    Impl& impl = *m_impl;
    if (!impl.running) return;
    impl.running = false;
    impl.SetSilent(false);  // held requests would keep the server threads from ending
    impl.front.Stop();
    impl.plain.stop();
    if (impl.tls) impl.tls->stop();
    if (impl.plainThread.joinable()) impl.plainThread.join();
    if (impl.tlsThread.joinable()) impl.tlsThread.join();
}

std::string CloudSim::BaseUrl(bool secure) const {
    const std::string& host = m_impl->options.host;
    const bool v6 = host.find(':') != std::string::npos;
    return std::string(secure ? "https://" : "http://") + (v6 ? "[" + host + "]" : host) + ":" +
           std::to_string(m_port);
}

// Replaces a fault already set for the endpoint, along with its remaining uses. Unlike the control
// request, it does not check the endpoint's name.
void CloudSim::SetFault(const std::string& endpoint, const Fault& fault) {
    std::lock_guard<std::mutex> hold(m_impl->lock);
    m_impl->faults[endpoint] = fault;
}

void CloudSim::SetSilent(bool silent) {
    m_impl->SetSilent(silent);
}

void CloudSim::ClearFaults() {
    std::lock_guard<std::mutex> hold(m_impl->lock);
    m_impl->faults.clear();
}

// Gives a copy made under the lock. Requests still held by a silence are in it, and a store
// request shows its body size just after it has been handled.
std::vector<RecordedRequest> CloudSim::Requests() const {
    std::lock_guard<std::mutex> hold(m_impl->lock);
    return m_impl->requests;
}

std::vector<RecordedRequest> CloudSim::Requests(const std::string& endpoint) const {
    std::vector<RecordedRequest> matching;
    // Works on the copy from the other overload, which takes the lock itself; locking here as well
    // would hang.
    for (auto& request : Requests()) {
        if (request.endpoint == endpoint) matching.push_back(request);
    }
    return matching;
}

std::vector<StoredInstance> CloudSim::DicomWebInstances() const {
    return m_impl->archive.Instances();
}

std::vector<StoredFile> CloudSim::Files() const {
    std::lock_guard<std::mutex> hold(m_impl->lock);
    return m_impl->files;
}

std::size_t CloudSim::FileCount() const {
    std::lock_guard<std::mutex> hold(m_impl->lock);
    return m_impl->files.size();
}

std::size_t CloudSim::RequestCount() const {
    std::lock_guard<std::mutex> hold(m_impl->lock);
    return m_impl->requests.size();
}

// Ends the sessions alone: tokens not yet used and mapped uploads stay. A client's next call with
// its old cookie is told to log in again.
void CloudSim::ForgetSessions() {
    std::lock_guard<std::mutex> hold(m_impl->lock);
    m_impl->sessions.clear();
}

std::size_t CloudSim::SessionCount() const {
    std::lock_guard<std::mutex> hold(m_impl->lock);
    return m_impl->sessions.size();
}

// Also changes the password of a user who exists. Sessions already open go on.
void CloudSim::AddUser(const std::string& name, const std::string& password) {
    std::lock_guard<std::mutex> hold(m_impl->lock);
    m_impl->passwordMd5[name] = Md5Hex(password);
}

// Counts connections and not requests, so a test can tell whether a client reuses its connection.
std::uint64_t CloudSim::AcceptedConnections() const {
    return m_impl->front.Accepted();
}

std::string CloudSim::StatusJson() const {
    return m_impl->StatusJson();
}

// Takes all the figures guarded by the lock in one hold, so the list of files and the number of
// uploads belong to the same moment.
std::string CloudSim::Impl::StatusJson() const {
    std::lock_guard<std::mutex> hold(lock);
    std::string list;
    for (const auto& file : files) {
        if (!list.empty()) list += ',';
        list += JsonObject()
                    .Number("fileId", file.fileId)
                    .Text("user", file.user)
                    .Text("fileName", file.fileName)
                    .Text("studyUID", file.studyUID)
                    .Text("seriesUID", file.seriesUID)
                    .Text("sopUID", file.sopUID)
                    .Number("size", static_cast<long long>(file.size))
                    .Text("md5", file.md5)
                    .Text("path", file.path)
                    .str();
    }
    return JsonObject()
        .Raw("files", "[" + list + "]")
        .Number("sessions", static_cast<long long>(sessions.size()))
        .Number("connections", static_cast<long long>(front.Accepted()))
        .Number("uploadsInProgress", static_cast<long long>(uploads.size()))
        .Number("dicomWebInstances", static_cast<long long>(archive.Count()))
        .str();
}

// Reads one name:password pair per line, skipping empty lines and those that start with "#". A
// name that comes twice keeps the later password. On a bad line it stops, and the users read
// before it are already in the map.
bool LoadUserFile(const std::string& path, std::map<std::string, std::string>& users,
                  std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Lets a file with Windows line ends work; the carriage return would otherwise become part
        // of the password.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const std::size_t colon = line.find(':');
        // A name is required, but nothing after the colon is accepted as an empty password.
        if (colon == std::string::npos || colon == 0) {
            error = path + ":" + std::to_string(number) + ": expected name:password";
            return false;
        }
        // The first colon divides the line, so a password may contain more of them: "ann:a:b"
        // gives the name "ann" and the password "a:b".
        users[line.substr(0, colon)] = line.substr(colon + 1);
    }
    return true;
}

}  // namespace cloudsim
