#pragma once

#include <string>

#include "tavrinel/cloud/CloudContext.h"
#include "tavrinel/cloud/CloudProtocol.h"

namespace tavrinel {

// major.minor.build.revision
struct ProgramVersion {
    int major = 0;
    int minor = 0;
    int build = 0;
    int revision = 0;
};

// The first four "."-separated pieces, each read as its leading decimal digits (a piece without
// digits, or a missing piece, gives 0); pieces after the fourth are ignored.
ProgramVersion ParseVersionText(const std::string& text);

// Newer only when no part is smaller than the running one's and at least one differs; the parts
// are compared one by one, not by significance (7.0.0.0 is not newer than 6.5.0.0).
bool IsNewerVersion(const ProgramVersion& offered, const ProgramVersion& running);

// "%d.%d.%d" of major, minor and build: the version the version check reports.
std::string VersionCheckText(const ProgramVersion& running);

// The version check exchange to versionManageUrl with a fresh transport and no cookie. True when
// the result code is 200, the reply is readable and its result text is "0000". Nothing is logged.
bool RequestVersionInfo(const CloudContext& context, const std::string& versionManageUrl,
                        const ProgramVersion& running, CVersionResponseData& reply);

}  // namespace tavrinel
