// cloudsim: the local cloud emulator for tests and the demo. Not shipped to sites.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "CloudSim.h"

namespace {

// Printed as it stands by --help. Nothing ties it to the parsing below, so a new option or fault
// kind has to be added in both places.
const char* const kUsage = R"(Usage: cloudsim --data DIR [options]

A local stand-in for the cloud service the agent uploads to. One port serves plain HTTP and
HTTPS (when a certificate is given): web login, token check, heartbeat, file name mapping,
block upload, cancel and the version service. Uploaded files are assembled under DIR/files.

Endpoints (all POST unless noted):
  /webLogin                    web login; replies the file server url and a token
  /fs/checkToken               token check; sets the session cookie
  /fs/heartBeat /fs/fileNameMap /fs/fileUpload /fs/cancelUpload
  /version                     version service
  /dicom-web/studies[/STUDY]   DICOMweb STOW-RS: multipart/related of application/dicom;
                               instances are kept under DIR/dicomweb by SOP Instance UID
  GET /dicom-web/studies       QIDO-RS: studies (limit, offset, StudyInstanceUID)
  GET /dicom-web/studies/STUDY/instances  QIDO-RS: instances of a study (limit, offset)
  GET /status                  files held (size, MD5), sessions, uploads in progress,
                               DICOMweb instances held
  /control                     fault injection (only with --control)

Options:
  --data DIR             folder for uploaded files (required)
  --host ADDRESS         address to listen on (default 127.0.0.1)
  --port N               port (default 0: a free port, printed at start)
  --cert FILE --key FILE PEM certificate and key; enables HTTPS on the same port
  --user NAME:PASSWORD   add a user (repeatable)
  --users FILE           add users from a file of NAME:PASSWORD lines ('#' comments)
  --offer-version V      version the version service offers (default 1.0.0.0)
  --update-flag N        update flag of the offered version (default 0)
  --package-url URL      package url of the offered version
  --version-result CODE  result code of the version service (default 0000)
  --dicomweb-prefix PATH base path of the DICOMweb endpoints (default /dicom-web)
  --dicomweb-user NAME   ask DICOMweb clients for HTTP basic credentials: this user name
  --dicomweb-password-file FILE
                         ... and the password on the first line of FILE (keep it 0600)
  --dicomweb-token-file FILE
                         ask DICOMweb clients for a bearer token, the first line of FILE;
                         with a user too, either is accepted. No credentials: none asked.
  --control              accept POST /control to change faults while running
  --link-mbit RATE       carry request bodies over one shared uplink of RATE Mbit/s, as a
                         site's line to the cloud would (default 0: loopback speed)
  --fault FAULT          inject a fault at start (repeatable); FAULT is
                         ENDPOINT:KIND[=VALUE][,KIND[=VALUE]...] with KIND one of
                           status=N   answer HTTP status N with no body
                           refuse=MSG answer result 0 (version: "0001") with message MSG
                           body=TEXT  answer TEXT as the body (e.g. body= for empty, body={ for malformed)
                           delay=MS   wait MS milliseconds before answering
                           drop       send half of the reply, then disconnect
                           reset      throw the request away and disconnect (nothing stored)
                           endless    send a reply body that never ends
                           setcookie  (heartBeat) hand out a fresh session cookie
                           dropparts=N (stow) answer 200 but neither store nor list the last
                                      N parts
                           failparts=N (stow) store not the last N parts, list them as failed
                                      (0xA700); status 202 unless partialstatus says
                           partialstatus=N (stow) the status when failparts applies
                           listunsent (stow) also list 1.2.3.999, never sent, as stored
                           readrate=BYTES (stow) read the body at BYTES per second
                           uses=N     only for the next N requests
                         ENDPOINT: webLogin checkToken heartBeat fileNameMap fileUpload
                                   cancelUpload version stow qido
                         (reset on stow reads half of the body, then drops the connection)
  --help                 show this text

Connections are kept alive as a cloud front end keeps them: up to 1000 requests on one
connection, closed after 60 s without a request. GET /status counts the connections accepted.

/control takes a form: endpoint=NAME plus status, refuse, body, delay, drop=1, reset=1, endless=1,
setCookie=1, dropParts, failParts, partialStatus, listUnsent=1, readBytesPerSecond, uses as above; clear=1 removes every fault; forgetSessions=1 drops every
session, as a restarted server would; silent=1 makes the server stop answering (requests are
held without a reply) until silent=0, which drops the held requests without a whole reply.
Example: curl -d 'endpoint=fileUpload&status=503&uses=2' http://127.0.0.1:PORT/control

One line per request goes to standard error; passwords, tokens and cookies are never logged.
)";

// volatile sig_atomic_t is the type the language lets a signal handler write while the main
// program reads it.
volatile std::sig_atomic_t g_stop = 0;

// Does no more than set the flag, because little else is allowed inside a signal handler; main
// does the actual stopping once it sees the flag.
void OnSignal(int) {
    g_stop = 1;
}

// Reads ENDPOINT:KIND[=VALUE],... from left to right. "fileUpload:status=503,uses=2" gives
// endpoint "fileUpload", httpStatus 503 and uses 2. False when the colon is missing or comes
// first, or when a kind is unknown; endpoint and fault may then be partly filled, so the caller
// has to discard them. The endpoint name itself is not checked here.
bool ParseFault(const std::string& text, std::string& endpoint, cloudsim::Fault& fault) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    endpoint = text.substr(0, colon);
    std::string rest = text.substr(colon + 1);
    // "body=" and "refuse=" take the rest of the text, commas included.
    std::size_t start = 0;
    // The comparison includes the end of the text, so an empty list ("stow:") or a trailing comma
    // yields one more, empty item, which is refused as an unknown kind.
    while (start <= rest.size()) {
        std::size_t end = rest.find(',', start);
        std::string item =
            rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::size_t equals = item.find('=');
        // Without an equals sign the position is npos and substr returns the whole item, so a bare
        // "drop" is its own kind.
        const std::string kind = item.substr(0, equals);
        if ((kind == "body" || kind == "refuse") && equals != std::string::npos) {
            // Cut from rest, not from item, which ends at the first comma. In
            // "status=200,body=a,b" the item starts at 11 and its equals sign is at 4, so the
            // value starts at 16 and is "a,b". These two kinds therefore have to come last in a
            // fault.
            const std::string value = rest.substr(start + equals + 1);
            if (kind == "body") {
                fault.replaceBody = true;
                fault.body = value;
            } else {
                fault.refuse = true;
                fault.refuseMessage = value;
            }
            return true;
        }
        // A missing value becomes empty text, which the number conversions below read as 0. The
        // flag kinds take effect by being named and do not look at the value.
        const std::string value = equals == std::string::npos ? "" : item.substr(equals + 1);
        if (kind == "status")
            fault.httpStatus = std::atoi(value.c_str());
        else if (kind == "delay")
            fault.delayMs = std::atoi(value.c_str());
        else if (kind == "uses")
            fault.uses = std::atoi(value.c_str());
        else if (kind == "drop")
            fault.dropMidReply = true;
        else if (kind == "reset")
            fault.resetRequest = true;
        else if (kind == "endless")
            fault.endlessBody = true;
        else if (kind == "setcookie")
            fault.setCookie = true;
        else if (kind == "dropparts")
            fault.dropParts = std::atoi(value.c_str());
        else if (kind == "failparts")
            fault.failParts = std::atoi(value.c_str());
        else if (kind == "partialstatus")
            fault.partialStatus = std::atoi(value.c_str());
        else if (kind == "listunsent")
            fault.listUnsent = true;
        else if (kind == "readrate")
            fault.readBytesPerSecond = std::strtoull(value.c_str(), nullptr, 10);
        else
            return false;
        // Has to leave before the next line: npos + 1 wraps to 0 and the scan would start over
        // without end.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

// The first line of a file that holds a secret; false when it cannot be read or is empty.
bool ReadSecretFile(const std::string& path, std::string& secret) {
    std::ifstream in(path);
    // getline also fails on a file with no content, and it accepts a last line without a line
    // break.
    if (!in || !std::getline(in, secret)) return false;
    // getline removes the line feed but not the carriage return of a file with Windows line ends,
    // which would otherwise become part of the secret.
    if (!secret.empty() && secret.back() == '\r') secret.pop_back();
    struct stat info {};
    // 077 covers the permission bits of group and others: 0640 leaves 040 and warns, 0600 leaves
    // 0. The secret is used either way.
    if (stat(path.c_str(), &info) == 0 && (info.st_mode & 077) != 0) {
        std::cerr << "cloudsim: warning: " << path << " is readable by others (chmod 600)\n";
    }
    return !secret.empty();
}

}  // namespace

// Reads the options, checks the ones that depend on each other, starts the server and sleeps until
// SIGINT or SIGTERM. Exit codes: 0 after help or an orderly stop, 1 when the server cannot start,
// 2 for a usage error.
int main(int argc, char** argv) {
    cloudsim::Options options;
    // Collected first, because the simulator they are set on is built from the finished options.
    std::vector<std::pair<std::string, cloudsim::Fault>> faults;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the following argument as the value and moves i past it, so the loop does not read
        // it as an option. Whatever follows is taken, even text that starts with dashes; at the
        // end of the arguments the program exits with 2.
        auto next = [&](std::string& into) {
            if (i + 1 >= argc) {
                std::cerr << "cloudsim: " << arg << " needs a value\n";
                std::exit(2);
            }
            into = argv[++i];
        };
        std::string value;
        // Acts as soon as it is reached, so --data is not needed, but an error in an earlier
        // option is reported first.
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (arg == "--data") {
            next(options.dataDir);
        } else if (arg == "--host") {
            next(options.host);
        } else if (arg == "--port") {
            next(value);
            options.port = std::atoi(value.c_str());
        } else if (arg == "--cert") {
            next(options.tlsCert);
        } else if (arg == "--key") {
            next(options.tlsKey);
        } else if (arg == "--user") {
            next(value);
            // The first colon splits, so a password may hold colons itself: "ann:a:b" is user
            // "ann" with password "a:b". An empty name is refused, an empty password is not.
            const std::size_t colon = value.find(':');
            if (colon == std::string::npos || colon == 0) {
                std::cerr << "cloudsim: --user expects NAME:PASSWORD\n";
                return 2;
            }
            options.users[value.substr(0, colon)] = value.substr(colon + 1);
        } else if (arg == "--users") {
            next(value);
            std::string error;
            // Gets the same user table that --user fills, so the two options can be combined.
            if (!cloudsim::LoadUserFile(value, options.users, error)) {
                std::cerr << "cloudsim: " << error << '\n';
                return 2;
            }
        } else if (arg == "--offer-version") {
            next(options.offeredVersion);
        } else if (arg == "--update-flag") {
            next(value);
            options.updateFlag = std::atoi(value.c_str());
        } else if (arg == "--package-url") {
            next(options.packageUrl);
        } else if (arg == "--version-result") {
            next(options.versionResult);
        } else if (arg == "--dicomweb-prefix") {
            next(options.dicomWebPrefix);
            // Requires the leading slash: "/dicom-web" passes, "dicom-web" does not.
            if (options.dicomWebPrefix.empty() || options.dicomWebPrefix[0] != '/') {
                std::cerr << "cloudsim: --dicomweb-prefix expects a path such as /dicom-web\n";
                return 2;
            }
        } else if (arg == "--dicomweb-user") {
            next(options.dicomWebUser);
        } else if (arg == "--dicomweb-password-file" || arg == "--dicomweb-token-file") {
            next(value);
            // A reference to the chosen field, so both options share the reading and the error
            // message below.
            std::string& secret =
                arg == "--dicomweb-token-file" ? options.dicomWebToken : options.dicomWebPassword;
            if (!ReadSecretFile(value, secret)) {
                std::cerr << "cloudsim: " << arg << ": cannot read a secret from " << value << '\n';
                return 2;
            }
        } else if (arg == "--control") {
            options.controlEndpoint = true;
        } else if (arg == "--link-mbit") {
            next(value);
            char* end = nullptr;
            const double mbit = std::strtod(value.c_str(), &end);
            // Refuses text without a number, text after the number ("10x") and negative rates. The
            // negated comparison also catches "nan", which strtod accepts, and the upper limit
            // catches "inf" and keeps the conversion below in range.
            if (end == value.c_str() || *end != '\0' || !(mbit >= 0) || mbit > 1e6) {
                std::cerr << "cloudsim: --link-mbit expects a rate in Mbit/s (0: unlimited)\n";
                return 2;
            }
            // Megabits to bytes: 100 Mbit/s becomes 12500000 bytes per second, and 0 stays 0.
            options.linkBytesPerSecond = static_cast<std::uint64_t>(mbit * 1e6 / 8);
        } else if (arg == "--fault") {
            next(value);
            std::pair<std::string, cloudsim::Fault> fault;
            if (!ParseFault(value, fault.first, fault.second)) {
                std::cerr << "cloudsim: bad --fault " << value << " (see --help)\n";
                return 2;
            }
            faults.push_back(fault);
        } else {
            std::cerr << "cloudsim: unknown option " << arg << " (see --help)\n";
            return 2;
        }
    }
    // The checks from here on wait until the loop is over, so the options may come in any order.
    if (options.dataDir.empty()) {
        std::cerr << "cloudsim: --data DIR is required (see --help)\n";
        return 2;
    }
    // The two sides differ when exactly one of the pair is set. An empty password cannot slip in
    // from the file, as ReadSecretFile refuses one.
    if (options.dicomWebUser.empty() != options.dicomWebPassword.empty()) {
        std::cerr << "cloudsim: --dicomweb-user and --dicomweb-password-file go together\n";
        return 2;
    }
    // The same test for the certificate and its key; with both left out the start message does not
    // mention HTTPS.
    if (options.tlsCert.empty() != options.tlsKey.empty()) {
        std::cerr << "cloudsim: --cert and --key go together\n";
        return 2;
    }

    cloudsim::CloudSim sim(options);
    // Set before Start, so the faults are in place when the first request arrives.
    for (const auto& [endpoint, fault] : faults) sim.SetFault(endpoint, fault);
    std::string error;
    if (!sim.Start(error)) {
        std::cerr << "cloudsim: " << error << '\n';
        return 1;
    }
    // Installed after a successful start; until then either signal ends the process in the default
    // way.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // endl flushes, so a script reading through a pipe gets the address at once and not when the
    // process ends.
    std::cout << "cloudsim listening on " << sim.BaseUrl(false)
              << (options.tlsCert.empty() ? "" : " (HTTP and HTTPS)") << std::endl;
    // The number alone on a line, for callers that pass --port 0 and need to learn which port was
    // chosen.
    std::cout << "port " << sim.port() << std::endl;
    while (!g_stop) pause();
    // Runs on the main thread after pause has returned, where joining threads and taking locks is
    // allowed, unlike in the handler.
    sim.Stop();
    return 0;
}
