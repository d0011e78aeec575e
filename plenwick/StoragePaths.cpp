/*
 * Builds folder and file names from an instance's keys, the time and the options, and remembers
 * which folder each active study uses. The naming functions keep no state and do not touch the
 * disk; StudyFolders holds the one shared map, behind a mutex. A study's folder name is computed
 * once and reused until Forget, which matters because two sort modes put the time into it.
 */
#include "plenwick/StoragePaths.h"

#include <dcmtk/dcmdata/dcuid.h>
#include <sys/time.h>

#include <cstdio>
#include <ctime>

namespace plenwick {

namespace {

// UIDs are at most 64 characters; names get the same room.
constexpr std::size_t kUidLength = 64;
constexpr std::size_t kNameLength = 64;

// Plain ASCII ranges keep the result independent of the locale. Each byte of a multi-byte
// character is judged alone, so a two-byte letter becomes "__".
bool Kept(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

// An empty prefix, or one of only dots, adds nothing, not even the underscore.
std::string WithPrefix(const std::string& prefix, const std::string& name) {
    const std::string safePrefix = SafeComponent(prefix, kNameLength, "");
    return safePrefix.empty() ? name : safePrefix + "_" + name;
}

std::string ModalityOf(const std::string& sopClassUid) {
    return SafeComponent(dcmSOPClassUIDToModality(sopClassUid.c_str(), "UNKNOWN"), 16, "UNKNOWN");
}

}  // namespace

std::string SafeComponent(const std::string& text, std::size_t maxLength,
                          const std::string& fallback) {
    std::string safe;
    for (unsigned char c : text) {
        if (safe.size() == maxLength) break;
        safe.push_back(Kept(c) ? static_cast<char>(c) : '_');
    }
    // The search also finds nothing in an empty string, so this one test covers empty text and
    // names such as "..". "A^B" passes as "A_B".
    if (safe.find_first_not_of('.') == std::string::npos) return fallback;
    return safe;
}

Timestamp TimestampNow() {
    timeval now{};
    gettimeofday(&now, nullptr);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    // Microseconds run from 0 to 999999, so this gives 0 to 999 and fits the three digits below.
    const int ms = static_cast<int>(now.tv_usec / 1000);
    char folder[96];
    char file[96];
    std::snprintf(folder, sizeof folder, "%04d%02d%02d_%02d%02d%02d%03d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, ms);
    std::snprintf(file, sizeof file, "%04d%02d%02d%02d%02d%02d%03d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, ms);
    return {folder, file};
}

std::string StudyFolderName(SortMode mode, const std::string& prefix, const InstanceKeys& keys,
                            const Timestamp& now) {
    switch (mode) {
        case SortMode::None:
            return {};
        case SortMode::Timestamp:
            return WithPrefix(prefix, now.folder);
        case SortMode::StudyInstanceUID:
            return WithPrefix(prefix,
                              SafeComponent(keys.studyInstanceUid, kUidLength, "NOSTUDYUID"));
        case SortMode::PatientName:
            // The time keeps apart studies of patients whose names are equal after cleaning,
            // unless they begin in the same millisecond.
            return WithPrefix(prefix, SafeComponent(keys.patientName, kNameLength, "ANONYMOUS") +
                                          "_" + now.folder);
    }
    return {};
}

std::string InstanceFileName(const ReceiverOptions& options, const InstanceKeys& keys,
                             const Timestamp& now, const std::string& newUid) {
    const std::string modality = ModalityOf(keys.sopClassUid);
    // Time names win when both options are set. Two files of one modality in the same millisecond
    // get the same name here; RenameToFreeName then numbers the second.
    if (options.timeNames) return modality + "_" + now.file + options.extension;
    if (options.uniqueNames)
        return modality + "." + SafeComponent(newUid, kUidLength, "0") + options.extension;
    return modality + "." + SafeComponent(keys.sopInstanceUid, kUidLength, "NOSOPUID") +
           options.extension;
}

std::string StudyFolders::FolderFor(const InstanceKeys& keys, const Timestamp& now) {
    if (m_options.sortMode == SortMode::None) return {};
    // The lock spans both lookup and insertion; otherwise two associations could each miss the
    // study and create different timed folders.
    std::lock_guard<std::mutex> lock(m_mutex);
    // The key is the UID as received, before cleaning, and Forget must be given the same text.
    // Instances with an empty study UID share one entry.
    const auto found = m_byStudy.find(keys.studyInstanceUid);
    if (found != m_byStudy.end()) return found->second;
    const std::string folder = StudyFolderName(m_options.sortMode, m_options.sortPrefix, keys, now);
    m_byStudy.emplace(keys.studyInstanceUid, folder);
    return folder;
}

void StudyFolders::Forget(const std::string& studyInstanceUid) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_byStudy.erase(studyInstanceUid);
}

}  // namespace plenwick
