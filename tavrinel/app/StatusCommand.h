#pragma once

#include <cstddef>
#include <ostream>
#include <string>

#include "tavrinel/platform/Clock.h"
#include "tavrinel/platform/NamedMutex.h"

namespace tavrinel {

// Where `TavrinelEx --status` looks.
struct StatusSources {
    std::string studyDatabase;  // buffer.db in the configuration directory
    NamedMutexProbe& agentLock;
    Clock& clock;  // its WallSeconds tell how long ago the last upload was
};

// `TavrinelEx --status [--json]`: whether an agent runs, the studies and files waiting, the
// files that failed with their last error, and the last upload, from the study database opened
// read-only (the agent may run meanwhile). Text or one JSON object on `out`.
// Exit codes: 0 nothing failed, 1 a file failed (kExitFailed), 9 the study database is missing
// or cannot be read (kExitNoStudyDatabase; the reason also on `err`).
int RunStatusCommand(const StatusSources& sources, bool json, std::ostream& out, std::ostream& err);

// At most this many failed files are listed; the count covers all of them.
inline constexpr std::size_t kStatusFailedListed = 50;

}  // namespace tavrinel
