// Plenwick: the companion DICOM receiver. It stores what modalities send into the output folder
// of DicomConfig.ini and records every stored file in SCPbuffer.db for the agent.
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcostrmz.h>
#include <dcmtk/dcmnet/dcmtrans.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "ordwell/DBManagerEx.h"
#include "plenwick/ReceiverOptions.h"
#include "plenwick/StorageService.h"
#include "tavrinel/base/AppLog.h"
#include "tavrinel/config/DicomConfig.h"
#include "tavrinel/platform/Clock.h"
#include "tavrinel/platform/linux/LinuxPlatform.h"
#include "tavrinel/platform/linux/LinuxStopSignal.h"
#include "tavrinel/platform/linux/PosixProcessLauncher.h"

namespace {

constexpr const char* kConfigDirectoryName = ".nembrook_Institutionconfig_data";

const char* const kUsage = R"(Usage: Plenwick [--config-dir DIR]

The companion DICOM receiver of TavrinelEx: a DICOM storage service (C-ECHO, C-STORE) that
stores every received file in its output folder and records it in SCPbuffer.db, from where the
agent uploads it. Its settings are DicomConfig.ini in the configuration directory (created with
the defaults when missing); the default output folder is <system directory>/received.

Options:
  --config-dir DIR  configuration directory (default: $TAVRINEL_SYSTEM_DIR, else
                    /var/lib/tavrinel, followed by /.nembrook_Institutionconfig_data)
  --help            show this text
  --version         show the version

SIGTERM or SIGINT ends open associations between two files and exits 0. The log is
Logs/Plenwick.log in the program folder ($TAVRINEL_PROGRAM_DIR, else the executable's folder).
Exit status: 0 stopped in order, 1 start failed, 4 already running for this configuration
directory, 64 bad option.
)";

// An empty configDirectory means the option was not given; a non-empty error means the command
// line is rejected.
struct CommandLine {
    bool help = false;
    bool version = false;
    std::string configDirectory;
    std::string error;
};

// Reads all arguments without stopping at a bad one, so the last error is the one reported. A
// --config-dir with no value after it falls through to the error branch.
CommandLine Parse(int argc, char** argv) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            line.help = true;
        } else if (argument == "--version" || argument == "-V") {
            line.version = true;
        } else if (argument == "--config-dir" && i + 1 < argc) {
            line.configDirectory = argv[++i];
        } else {
            line.error = "unknown option: " + argument;
        }
    }
    return line;
}

// These are process-wide DCMTK settings, so they are applied before the service opens its port. A
// socket time-out of 30 is passed on as 30, while 0 or a negative setting becomes -1.
void ApplyNetworkGlobals(const plenwick::ReceiverOptions& options) {
    const Sint32 socketTimeout =
        options.socketTimeoutSeconds > 0 ? options.socketTimeoutSeconds : -1;
    dcmSocketReceiveTimeout.set(socketTimeout);
    dcmSocketSendTimeout.set(socketTimeout);
#ifdef WITH_ZLIB
    // A level of 0 or less leaves the library's own default in place.
    if (options.compressionLevel > 0) dcmZlibCompressionLevel.set(options.compressionLevel);
#endif
}

// Brings the receiver up in order of dependence (signals, directories, log, instance lock,
// settings, database, service), then sleeps until a stop signal and takes it down again. It
// returns 4 when another instance holds the configuration directory, 1 when the database or the
// service cannot start, and 0 after an orderly stop.
int Run(const CommandLine& line) {
    // Before any thread: the stop signals wait for us, and a file over the size limit fails its
    // write instead of ending the process.
    tavrinel::LinuxStopSignal stopSignal;
    std::signal(SIGXFSZ, SIG_IGN);
    // A peer that closes its connection early then causes a failed write on that socket, not the
    // end of the whole receiver.
    std::signal(SIGPIPE, SIG_IGN);

    const tavrinel::LinuxProcessEnvironment environment;
    const std::string programDirectory = environment.ProgramDirectory();
    const std::string systemDirectory = environment.SystemDirectory().value_or("/var/lib/tavrinel");
    // A directory given on the command line is used as it stands; only the default gets
    // kConfigDirectoryName appended. Trailing slashes are then cut, so that "/data/cfg/" and
    // "/data/cfg" name the same directory for the lock and in messages, while a lone "/" is kept.
    std::string configDirectory = line.configDirectory.empty()
                                      ? systemDirectory + "/" + kConfigDirectoryName
                                      : line.configDirectory;
    while (configDirectory.size() > 1 && configDirectory.back() == '/') configDirectory.pop_back();

    // Passing an error_code keeps create_directories from throwing; its value is not looked at,
    // and start-up goes on.
    std::error_code ignored;
    // Joined without a separator, so this relies on programDirectory ending in a slash.
    std::filesystem::create_directories(programDirectory + "Logs", ignored);
    const tavrinel::AppLog log(programDirectory, "Plenwick.log");
    std::filesystem::create_directories(configDirectory, ignored);

    // The lock belongs to the configuration directory, so receivers with different directories can
    // run side by side. It is taken before the settings and the database are touched, and
    // `instance` lives until Run returns.
    tavrinel::FlockNamedMutexFactory locks(configDirectory);
    const auto instance = locks.Create("Plenwick");
    if (instance->AlreadyExisted()) {
        const std::string text = "[Error]: Plenwick is already running for " + configDirectory;
        log.WriteLog(text);
        std::cerr << text << "\n";
        return 4;
    }

    tavrinel::CDicomConfig config(&log);
    config.initDicomConfig(configDirectory);
    config.loadDicomConfig();
    // ResolveReceiverOptions has no log of its own; it hands back its remarks here and they are
    // logged afterwards.
    std::vector<std::string> notes;
    const plenwick::ReceiverOptions options =
        plenwick::ResolveReceiverOptions(config.settings(), systemDirectory, notes);
    for (const std::string& note : notes) log.WriteLog(note);
    ApplyNetworkGlobals(options);

    DBManagerEx database;
    const std::string databasePath = configDirectory + "/" + DBManagerEx::kFileName;
    if (!database.open(databasePath)) {
        const std::string text =
            "[Error]: Open " + databasePath + " is Failed ! " + database.lastErrorText();
        log.WriteLog(text);
        std::cerr << text << "\n";
        return 1;
    }
    // A stored file is not synced to disk either; a sync per row halved the receive rate.
    database.SetSyncEveryCommit(false);

    tavrinel::PosixProcessLauncher launcher;
    tavrinel::SystemClock clock;
    const char* path = std::getenv("PATH");
    // Declared after everything it refers to, so it is destroyed first: on an early return its
    // destructor joins the threads while database, log, launcher and clock still exist.
    plenwick::StorageService service(options, database, log, launcher, clock,
                                     path != nullptr ? path : "/usr/bin:/bin");
    if (!service.Start()) {
        // Start() has logged the reason itself, so the console only gets a pointer to the log.
        std::cerr << "Plenwick could not start; see " << log.logFilePath() << "\n";
        return 1;
    }
    const std::string started = "Plenwick listening on port " + std::to_string(options.port) +
                                " as " + options.aeTitle + ", storing into " +
                                options.outputDirectory;
    log.WriteLog(started);
    std::cerr << started << std::endl;

    // The main thread blocks here while the service's threads do the work; an empty name is logged
    // as "stop".
    const std::string signalName = stopSignal.Wait();
    log.WriteLog((signalName.empty() ? std::string("stop") : signalName) + " received; stopping");
    // Stop() returns only when the workers are joined, so nothing is still storing through the
    // database when it is closed next.
    service.Stop();
    database.close();
    log.WriteLog("Plenwick stopped");
    return 0;
}

}  // namespace

// A bad option outranks --help, and --help outranks --version; all three are answered before Run
// creates a directory or takes the lock.
int main(int argc, char** argv) {
    const CommandLine line = Parse(argc, argv);
    if (!line.error.empty()) {
        std::cerr << "Plenwick: " << line.error << "\n\n" << kUsage;
        return 64;
    }
    if (line.help) {
        std::cout << kUsage;
        return 0;
    }
    if (line.version) {
        std::cout << "Plenwick " << PLENWICK_VERSION << "\n";
        return 0;
    }
    return Run(line);
}
