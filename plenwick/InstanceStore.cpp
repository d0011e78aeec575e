/*
 * Carries a received file from its temporary name to its final place, and into the database, in a
 * fixed sequence. PrepareOutputFolder comes first, because TemporaryPath hands out names inside
 * that folder; a written path then goes to Finish, or to Discard when reception failed. Finish
 * announces the study, picks and creates its folder, renames the file, inserts the database row,
 * starts the reception command and finally reports the stored file to the study events. A failure
 * before the command step removes the file and returns the out-of-resources refusal, so the later
 * steps see a file that is both placed and recorded.
 */
#include "plenwick/InstanceStore.h"

#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dimse.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "ordwell/DBManagerEx.h"
#include "plenwick/StudyEvents.h"
#include "tavrinel/base/AppLog.h"
#include "tavrinel/platform/Clock.h"

namespace plenwick {

namespace {

constexpr const char* kTemporaryPrefix = ".plenwick-";

std::string StoreTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Fourteen digits and the closing null take 15 of the 16 bytes.
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
    return text;
}

std::string NewUid() {
    char uid[100];
    dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT);
    return uid;
}

}  // namespace

InstanceStore::InstanceStore(const ReceiverOptions& options, DBManagerEx& database,
                             const tavrinel::AppLog& log, StudyFolders& folders,
                             CommandRunner& commands, StudyEvents* events, tavrinel::Clock& clock)
    : m_options(options),
      m_database(database),
      m_log(log),
      m_folders(folders),
      m_commands(commands),
      m_events(events),
      m_clock(clock) {}

bool InstanceStore::PrepareOutputFolder() {
    std::error_code error;
    std::filesystem::create_directories(m_options.outputDirectory, error);
    if (error || !std::filesystem::is_directory(m_options.outputDirectory)) {
        m_log.WriteLog("[Error]: Create output folder " + m_options.outputDirectory +
                       " is Failed ! " + error.message());
        return false;
    }
    // Files a killed receiver was writing: never recorded, never complete.
    for (const auto& entry :
         std::filesystem::directory_iterator(m_options.outputDirectory, error)) {
        const std::string name = entry.path().filename().string();
        // Prefix and suffix must both match, so other entries of the output folder are left alone.
        // The prefix is the one TemporaryPath writes.
        if (name.rfind(kTemporaryPrefix, 0) == 0 && entry.path().extension() == ".part") {
            std::filesystem::remove(entry.path(), error);
            m_log.WriteLog("[Warning]: Removed " + entry.path().string() +
                           ", left half-written by an earlier run");
        }
    }
    return true;
}

// The process id separates processes and the atomic counter separates threads, so concurrent
// receptions get different names: the first call in process 812 gives ".plenwick-812-1.part".
std::string InstanceStore::TemporaryPath() {
    return m_options.outputDirectory + "/" + kTemporaryPrefix + std::to_string(::getpid()) + "-" +
           std::to_string(++m_counter) + ".part";
}

void InstanceStore::Discard(const std::string& temporaryPath) {
    std::remove(temporaryPath.c_str());
}

// Expects `to` to end with the configured extension, as InstanceFileName builds it. `to` is
// changed in place, so the caller learns the name really used: with "CT_5.dcm" taken, the next try
// is "CT_5_1.dcm", then "CT_5_2.dcm".
bool InstanceStore::RenameToFreeName(const std::string& from, std::string& to) {
    const std::string stem = to.substr(0, to.size() - m_options.extension.size());
    for (int n = 1; n < 10000; ++n) {
        // The kernel tests for the name and renames in one step; a separate existence check would
        // let two associations choose the same free name and one file overwrite the other.
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
            return true;
        }
        // Only a taken name is worth another try. Any other error stays in errno for Finish to
        // log.
        if (errno != EEXIST) return false;
        to = stem + "_" + std::to_string(n) + m_options.extension;
    }
    errno = EEXIST;
    return false;
}

Uint16 InstanceStore::Finish(const std::string& temporaryPath, const InstanceKeys& keys,
                             const Peer& peer) {
    // One reading of the clock serves both the folder and the file name, so the two agree.
    const Timestamp now = TimestampNow();
    // Before the folder is chosen: another association's end must not close the study between
    // this choice and this file's record.
    if (m_events != nullptr)
        m_events->Storing(peer.association, keys.studyInstanceUid, m_clock.NowMs());
    const std::string studyFolder = m_folders.FolderFor(keys, now);
    const std::string folder = studyFolder.empty() ? m_options.outputDirectory
                                                   : m_options.outputDirectory + "/" + studyFolder;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        m_log.WriteLog("[Error]: Create study folder " + folder + " is Failed ! " +
                       error.message());
        Discard(temporaryPath);
        return STATUS_STORE_Refused_OutOfResources;
    }
    std::string path = folder + "/" + InstanceFileName(m_options, keys, now, NewUid());
    // Unique and time names must not replace an existing file. Names made from the SOP instance
    // UID use plain rename, which replaces a file of the same name, so an instance sent again
    // takes the earlier one's place.
    const bool renamed = (m_options.uniqueNames || m_options.timeNames)
                             ? RenameToFreeName(temporaryPath, path)
                             : std::rename(temporaryPath.c_str(), path.c_str()) == 0;
    if (!renamed) {
        m_log.WriteLog("[Error]: Rename " + temporaryPath + " to " + path + " is Failed ! " +
                       std::strerror(errno));
        Discard(temporaryPath);
        return STATUS_STORE_Refused_OutOfResources;
    }
    if (!m_database.InsertSCPFileInfo(path, StoreTimeNow())) {
        m_log.WriteLog("[Error]: InsertSCPFileInfo(" + path + ") is Failed ! " +
                       m_database.lastErrorText());
        std::remove(path.c_str());
        return STATUS_STORE_Refused_OutOfResources;
    }
    // The name is cut from the final path because RenameToFreeName may have added a number to it.
    const std::size_t slash = path.find_last_of('/');
    Placeholders values{{"#p", folder},
                        {"#f", path.substr(slash + 1)},
                        {"#a", peer.callingAeTitle},
                        {"#c", peer.calledAeTitle},
                        {"#r", peer.host}};
    // The result of the command does not reach the sender: Run logs its failures and the status
    // stays success. In sync mode this call delays that status until the command ends.
    m_commands.Run("ExecOnReception", m_options.execOnReception, values);
    if (m_events != nullptr && !studyFolder.empty()) {
        m_events->Stored(peer.association, keys.studyInstanceUid, folder, values, m_clock.NowMs());
    }
    return STATUS_Success;
}

}  // namespace plenwick
