#pragma once

// A real DICOMweb archive for tests: Debian's Orthanc with its DICOMweb plugin, started in the
// foreground with a configuration of its own in the test's folder (never the system service),
// and a few questions to its REST API. Link CURL::libcurl and jsoncpp.

#include <curl/curl.h>
#include <json/json.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/FileBytes.h"
#include "support/FreePort.h"

namespace tavrinel::testing {

struct HttpReply {
    long status = 0;          // 0 when no answer came (refused, timed out)
    std::string contentType;  // empty when the reply has none
    std::string body;
};

struct HttpCall {
    std::string method = "GET";  // GET, POST or DELETE
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    std::string body;
    bool chunked = false;  // sends the body with Transfer-Encoding: chunked, its size unannounced
    std::string user;      // basic authentication when not empty
    std::string password;
};

// One request with libcurl; the test's own client, independent of the agent's transport.
inline HttpReply Exchange(const HttpCall& call) {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    HttpReply reply;
    if (!initialised) return reply;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return reply;
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, call.url.c_str());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, 2000L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 60000L);
    if (!call.user.empty()) {
        curl_easy_setopt(handle, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(handle, CURLOPT_USERNAME, call.user.c_str());
        curl_easy_setopt(handle, CURLOPT_PASSWORD, call.password.c_str());
    }

    struct Source {
        const std::string* bytes;
        std::size_t offset;
    } source{&call.body, 0};
    std::vector<std::string> headers = call.headers;
    if (call.method == "POST") {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        if (call.chunked) {
            headers.push_back("Transfer-Encoding: chunked");
            curl_easy_setopt(handle, CURLOPT_READDATA, &source);
            curl_easy_setopt(
                handle, CURLOPT_READFUNCTION,
                +[](char* buffer, std::size_t size, std::size_t count, void* data) -> std::size_t {
                    auto* from = static_cast<Source*>(data);
                    // Small pieces, so that the body really travels as several chunks.
                    const std::size_t piece = std::min<std::size_t>(
                        {size * count, from->bytes->size() - from->offset, 4096});
                    std::copy_n(from->bytes->data() + from->offset, piece, buffer);
                    from->offset += piece;
                    return piece;
                });
        } else {
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, call.body.data());
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(call.body.size()));
        }
    } else if (call.method != "GET") {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, call.method.c_str());
    }
    curl_slist* list = nullptr;
    for (const auto& header : headers) list = curl_slist_append(list, header.c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(list,
                                                                           curl_slist_free_all);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(
        handle, CURLOPT_WRITEFUNCTION,
        +[](char* data, std::size_t size, std::size_t count, void* target) -> std::size_t {
            static_cast<std::string*>(target)->append(data, size * count);
            return size * count;
        });
    if (curl_easy_perform(handle) != CURLE_OK) return HttpReply{};
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.status);
    char* type = nullptr;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &type);
    if (type != nullptr) reply.contentType = type;
    return reply;
}

// Parses JSON; a null value when the text is not JSON.
inline Json::Value ParseJson(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &value, nullptr)) return {};
    return value;
}

class OrthancServer {
public:
    OrthancServer() = default;
    ~OrthancServer() { Stop(); }
    OrthancServer(const OrthancServer&) = delete;
    OrthancServer& operator=(const OrthancServer&) = delete;

    // Writes the configuration into `folder` (created when missing), starts Orthanc and waits
    // until it answers; false with the reason and the end of its log in `error`.
    bool Start(const std::filesystem::path& folder, std::string& error) {
        Stop();
        const std::string program = FindOnPath("Orthanc");
        if (program.empty()) {
            error = "Orthanc is not on PATH (Debian package orthanc, scripts/install-deps.sh)";
            return false;
        }
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        const auto config = folder / "orthanc.json";
        const auto out = folder / "orthanc.out";
        const auto err = folder / "orthanc.err";
        // A free port can be taken between the probe and Orthanc's bind; then new ports.
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_httpPort = FreePort();
            int dicomPort = FreePort();
            while (dicomPort == m_httpPort) dicomPort = FreePort();
            if (!WriteConfig(config, folder, dicomPort)) {
                error = "cannot write " + config.string();
                return false;
            }
            m_child =
                std::make_unique<ChildProcess>(std::vector<std::string>{program, config.string()},
                                               std::map<std::string, std::string>{}, "", out, err);
            if (!m_child->Started()) {
                m_child.reset();
                error = "cannot start " + program;
                return false;
            }
            bool answered = false;
            WaitFor(
                [&] {
                    answered = Get("/system").status == 200;
                    return answered || !m_child->Running();
                },
                std::chrono::seconds(20));
            if (answered) return true;
            const std::string log = ReadFile(err);
            Stop();
            if (log.find("already in use") == std::string::npos) {
                error = "Orthanc did not answer on port " + std::to_string(m_httpPort) +
                        "; its log ends with:\n" + Tail(log, 2000);
                return false;
            }
        }
        error = "Orthanc found no free port";
        return false;
    }

    // Ends Orthanc: SIGTERM, then SIGKILL when it has not stopped within 15 s.
    void Stop() {
        if (!m_child) return;
        m_child->Signal(SIGTERM);
        if (!m_child->Wait(std::chrono::seconds(15))) {
            m_child->Signal(SIGKILL);
            m_child->Wait(std::chrono::seconds(10));
        }
        m_child.reset();
    }

    int HttpPort() const { return m_httpPort; }
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_httpPort); }
    std::string DicomWebUrl() const { return BaseUrl() + "/dicom-web"; }
    const std::string& User() const { return m_user; }
    const std::string& Password() const { return m_password; }

    // Orthanc's identifier of the stored instance; nullopt when it holds none with that UID.
    std::optional<std::string> InstanceIdOf(const std::string& sopInstanceUid) {
        const HttpReply reply = Post("/tools/lookup", sopInstanceUid);
        if (reply.status != 200) return std::nullopt;
        for (const auto& item : ParseJson(reply.body)) {
            if (item["Type"].asString() == "Instance") return item["ID"].asString();
        }
        return std::nullopt;
    }

    // The MD5 of the stored file's bytes (32 lowercase hex digits); empty when unknown.
    std::string StoredMd5(const std::string& instanceId) {
        const HttpReply reply = Get("/instances/" + instanceId + "/attachments/dicom/md5");
        if (reply.status != 200) return "";
        std::string text = reply.body;
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
            text.pop_back();
        }
        return text;
    }

    // The SOP Instance UIDs the archive lists for the study over QIDO-RS; empty when none.
    std::vector<std::string> SopUidsOfStudy(const std::string& studyUid) {
        const HttpReply reply = Get("/dicom-web/studies/" + studyUid + "/instances",
                                    {"Accept: application/dicom+json"});
        std::vector<std::string> uids;
        if (reply.status != 200) return uids;
        for (const auto& instance : ParseJson(reply.body)) {
            uids.push_back(instance["00080018"]["Value"][0].asString());
        }
        return uids;
    }

    // The number of stored instances; -1 when the archive does not answer.
    int InstanceCount() {
        const HttpReply reply = Get("/statistics");
        if (reply.status != 200) return -1;
        return ParseJson(reply.body)["CountInstances"].asInt();
    }

    // Removes every stored patient with its studies; false when a deletion failed.
    bool DeleteAll() {
        const HttpReply list = Get("/patients");
        if (list.status != 200) return false;
        bool deleted = true;
        for (const auto& id : ParseJson(list.body)) {
            HttpCall call{
                "DELETE",  BaseUrl() + "/patients/" + id.asString(), {}, "", false, m_user,
                m_password};
            deleted = Exchange(call).status == 200 && deleted;
        }
        return deleted;
    }

private:
    // Orthanc's REST API with the test user's credentials; `path` starts with "/".
    HttpReply Get(const std::string& path, std::vector<std::string> headers = {}) {
        return Exchange(
            {"GET", BaseUrl() + path, std::move(headers), "", false, m_user, m_password});
    }
    HttpReply Post(const std::string& path, const std::string& body) {
        return Exchange({"POST",
                         BaseUrl() + path,
                         {"Content-Type: text/plain"},
                         body,
                         false,
                         m_user,
                         m_password});
    }

    bool WriteConfig(const std::filesystem::path& config, const std::filesystem::path& folder,
                     int dicomPort) const {
        Json::Value root;
        root["Name"] = "tavrinel-test";
        root["StorageDirectory"] = (folder / "storage").string();
        root["IndexDirectory"] = (folder / "index").string();
        root["StorageCompression"] = false;
        root["HttpPort"] = m_httpPort;
        root["DicomPort"] = dicomPort;
        // Only HTTP is used; without the DICOM server nothing listens on the DICOM port.
        root["DicomServerEnabled"] = false;
        root["RemoteAccessAllowed"] = false;
        root["AuthenticationEnabled"] = true;
        root["RegisteredUsers"][m_user] = m_password;
        root["Plugins"].append("/usr/share/orthanc/plugins/libOrthancDicomWeb.so");
        root["DicomWeb"]["Enable"] = true;
        root["DicomWeb"]["Root"] = "/dicom-web/";
        // Quiet and quick: no jobs kept across runs, no fsync per file, plain replies.
        root["SaveJobs"] = false;
        root["SyncStorageArea"] = false;
        root["HttpCompressionEnabled"] = false;
        root["LoadPrivateDictionary"] = false;
        Json::StreamWriterBuilder writer;
        const std::string text = Json::writeString(writer, root);
        // The file holds the test user's password.
        std::ofstream(config, std::ios::trunc).close();
        ::chmod(config.c_str(), 0600);
        WriteFile(config, text);
        return ReadFile(config) == text;
    }

    // The program's path through PATH, empty when absent. Debian installs Orthanc in /usr/sbin,
    // which an ordinary user's PATH often lacks, so /usr/sbin is searched last when PATH does
    // not name it; a stand-in placed earlier on PATH still wins.
    static std::string FindOnPath(const std::string& name) {
        const char* path = std::getenv("PATH");
        std::vector<std::string> folders;
        std::stringstream entries(path != nullptr ? path : "");
        for (std::string folder; std::getline(entries, folder, ':');) {
            if (!folder.empty()) folders.push_back(folder);
        }
        if (std::find(folders.begin(), folders.end(), "/usr/sbin") == folders.end()) {
            folders.push_back("/usr/sbin");
        }
        for (const auto& folder : folders) {
            const std::string candidate = folder + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        return "";
    }

    static std::string Tail(const std::string& text, std::size_t size) {
        return text.size() <= size ? text : text.substr(text.size() - size);
    }

    std::string m_user = "tavrinel";
    std::string m_password = "orthanc-test-secret";
    int m_httpPort = 0;
    std::unique_ptr<ChildProcess> m_child;
};

}  // namespace tavrinel::testing
