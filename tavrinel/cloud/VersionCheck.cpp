/*
 * Reads dotted version texts, compares versions part by part and runs the version check exchange
 * for the running program.
 */
#include "tavrinel/cloud/VersionCheck.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "halvane/StrUtility.h"

namespace tavrinel {

namespace {

// Leading digits as the C library reads them (blanks and a sign first); no digits give 0 and
// values beyond int are clamped instead of overflowing.
int LeadingNumber(const std::string& piece) {
    errno = 0;
    const long value = std::strtol(piece.c_str(), nullptr, 10);
    // These limits matter where long is wider than int; where both have 32 bits, strtol already
    // stops at the same bounds.
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace

ProgramVersion ParseVersionText(const std::string& text) {
    const std::vector<std::string> pieces = CStrUtility::Split(text, '.');
    int parts[4] = {0, 0, 0, 0};
    // Parts without a piece keep their 0, so "6.5" becomes 6.5.0.0.
    for (std::size_t i = 0; i < pieces.size() && i < 4; ++i) parts[i] = LeadingNumber(pieces[i]);
    return ProgramVersion{parts[0], parts[1], parts[2], parts[3]};
}

bool IsNewerVersion(const ProgramVersion& offered, const ProgramVersion& running) {
    const bool noneSmaller = offered.major >= running.major && offered.minor >= running.minor &&
                             offered.build >= running.build && offered.revision >= running.revision;
    const bool someDiffers = offered.major != running.major || offered.minor != running.minor ||
                             offered.build != running.build || offered.revision != running.revision;
    return noneSmaller && someDiffers;
}

std::string VersionCheckText(const ProgramVersion& running) {
    return std::to_string(running.major) + "." + std::to_string(running.minor) + "." +
           std::to_string(running.build);
}

bool RequestVersionInfo(const CloudContext& context, const std::string& versionManageUrl,
                        const ProgramVersion& running, CVersionResponseData& reply) {
    const CVersionRequestData request(context.sequence(), VersionCheckText(running));
    CHttpManageVX manager(context.log(), {}, context.http());
    std::string text;
    ExchangeOutcome outcome;
    outcome.code = request.Send(manager, versionManageUrl, text);
    // Parsing is skipped unless the code is 200, so after a failed exchange `reply` still holds
    // what the caller passed in.
    outcome.parsed = outcome.code == 200 && reply.ParseResultReply(text);
    return IsVersionSuccess(outcome, reply);
}

}  // namespace tavrinel
