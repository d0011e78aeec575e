#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The local cloud emulator: web login, token check, heartbeat, file name mapping, block upload,
// cancel and version service, plus a read-only status page and fault injection, on one port
// that speaks HTTP and HTTPS. Tests run it in-process; the `cloudsim` program runs it alone.
namespace cloudsim {

// A deliberate misbehaviour of one endpoint, for the next `uses` requests (-1: until cleared).
struct Fault {
    int httpStatus = 0;   // non-zero: answer with this status and an empty body
    bool refuse = false;  // answer result 0 with refuseMessage
    std::string refuseMessage;
    bool replaceBody = false;  // answer status 200 with `body` exactly as given
    std::string body;
    int delayMs = 0;            // wait before answering
    bool dropMidReply = false;  // announce the full reply length, send half of it, disconnect
    // Throw the request away unhandled and disconnect without a whole reply, as a connection
    // reset in the middle of a block does: nothing of it is stored.
    bool resetRequest = false;
    bool endlessBody = false;  // a reply body that never ends
    bool setCookie = false;    // heartbeat: also hand out a fresh session cookie
    int uses = -1;
    // Non-empty: fileUpload requests only, and only the blocks of the file mapped under this
    // name; other requests pass untouched and do not use the fault up.
    std::string fileName;
    // stow only. A 200 that silently lost parts: the last N parts are neither stored nor
    // listed in the reply.
    int dropParts = 0;
    // stow only: the last N parts are not stored and are listed as failed (0xA700, out of
    // resources); the status is then partialStatus, or 202 when that is 0.
    int failParts = 0;
    int partialStatus = 0;
    // stow only: the reply also lists as stored an instance nobody sent (SOP "1.2.3.999").
    bool listUnsent = false;
    // stow only: the body is read at this pace, as by a slow archive; 0: as fast as it comes.
    std::uint64_t readBytesPerSecond = 0;
};

// The SOP Instance UID that listUnsent adds to a reply.
inline const char* const kUnsentSopUid = "1.2.3.999";

// Endpoint names used for faults and in the log: webLogin, checkToken, heartBeat, fileNameMap,
// fileUpload, cancelUpload, version, and for DICOMweb stow (POST {prefix}/studies[/{study}])
// and qido (GET {prefix}/studies, GET {prefix}/studies/{study}/instances).
struct Options {
    std::string host = "127.0.0.1";
    int port = 0;         // 0 picks a free port
    std::string dataDir;  // files are assembled and stored below it
    std::string tlsCert;  // PEM files; both set: HTTPS is served on the same port
    std::string tlsKey;
    // user name -> password as typed; the emulator keeps only its MD5
    std::map<std::string, std::string> users;
    std::string loginPath = "/webLogin";
    std::string filePrefix = "/fs";  // the file server base handed out at login, plus "/"
    std::string versionPath = "/version";
    // DICOMweb archive: STOW-RS and QIDO-RS below this path; instances are kept in
    // dataDir/dicomweb. Credentials: user and password (HTTP basic), or a bearer token, or
    // both (either is accepted); none set: no authorisation asked.
    std::string dicomWebPrefix = "/dicom-web";
    std::string dicomWebUser;
    std::string dicomWebPassword;
    std::string dicomWebToken;
    bool controlEndpoint = false;  // POST /control changes faults at run time
    // The uplink the request bodies share, in bytes per second; 0: as fast as loopback.
    std::uint64_t linkBytesPerSecond = 0;
    // version service
    std::string versionResult = "0000";
    std::string offeredVersion = "1.0.0.0";
    int updateFlag = 0;
    std::string versionDescription = "Maintenance release";
    std::string packageUrl = "http://127.0.0.1/tavrinel-setup.tar.gz";
    // One line per request; never a password, token or cookie. Default: standard error.
    std::function<void(const std::string&)> log;
};

// What a request looked like on the wire, kept for tests.
struct RecordedRequest {
    std::string endpoint;
    std::string method;
    std::string path;
    std::string contentType;
    std::string accept;
    std::string cookie;  // the Cookie header as received
    bool secure = false;
    std::string body;          // the form body; for blocks and DICOMweb only the first 64 bytes
    std::size_t bodySize = 0;  // bytes read; less than sent when the body was cut off
    // DICOMweb only
    bool authorization = false;  // an Authorization header came (its value is never kept)
    bool expect = false;         // an Expect header came
    std::size_t partCount = 0;   // parts of a well-formed multipart body
};

struct StoredFile {
    std::uint32_t fileId = 0;
    std::string user;
    std::string fileName;
    std::string studyUID;
    std::string seriesUID;
    std::string sopUID;
    std::uint64_t size = 0;
    std::string md5;
    std::string path;
};

// One instance held by the DICOMweb archive, under its SOP Instance UID.
struct StoredInstance {
    std::string sop;
    std::string sopClass;
    std::string study;
    std::string series;
    std::uint64_t size = 0;  // bytes of the last part that carried it
    std::string md5;         // of those bytes
    std::string path;
    int timesReceived = 0;  // every store counts, re-sent ones included
};

class CloudSim {
public:
    explicit CloudSim(Options options);
    ~CloudSim();
    CloudSim(const CloudSim&) = delete;
    CloudSim& operator=(const CloudSim&) = delete;

    // Binds and starts serving; false with the reason in error.
    bool Start(std::string& error);
    void Stop();
    int port() const { return m_port; }
    // "http://host:port" (or https) as clients reach it.
    std::string BaseUrl(bool secure) const;

    void SetFault(const std::string& endpoint, const Fault& fault);
    void ClearFaults();
    // A server that stops answering: requests are taken in and held without a byte of reply.
    // When the silence ends, the held requests are dropped without a whole reply; later ones
    // are served.
    void SetSilent(bool silent);

    std::vector<RecordedRequest> Requests() const;
    std::vector<RecordedRequest> Requests(const std::string& endpoint) const;
    std::vector<StoredFile> Files() const;
    // Cheap to ask often, for a client waiting on the server: files stored and requests
    // handled since Start.
    std::size_t FileCount() const;
    std::size_t RequestCount() const;
    // In the order they first arrived.
    std::vector<StoredInstance> DicomWebInstances() const;
    // Client connections accepted since Start.
    std::uint64_t AcceptedConnections() const;
    // Number of live sessions.
    std::size_t SessionCount() const;
    // Drops every session, as a restarted or timed-out server would: requests with an old
    // cookie are refused from now on.
    void ForgetSessions();

    // Adds a user while running.
    void AddUser(const std::string& name, const std::string& password);

    // The status page's JSON text (also served at GET /status).
    std::string StatusJson() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    int m_port = 0;
};

// Reads "name:password" lines ('#' starts a comment) into the table; false on a bad line.
bool LoadUserFile(const std::string& path, std::map<std::string, std::string>& users,
                  std::string& error);

}  // namespace cloudsim
