#pragma once

#include <map>
#include <set>
#include <string>

namespace tavrinel {

// The Store Instances Response of a STOW-RS request, read from its DICOM JSON: which SOP
// instances the archive stored (ReferencedSOPSequence) and which it refused, with their
// FailureReason (FailedSOPSequence).
struct StowResponse {
    // FailureReason that means "already stored": the instance is there, so it counts as stored.
    static constexpr int kDuplicateInstance = 0x0111;

    std::set<std::string> referenced;
    std::map<std::string, int> failed;  // SOP Instance UID -> FailureReason (0 when not given)
    int failedWithoutUid = 0;           // failed entries that name no instance

    // False when `body` is not a DICOM JSON object (an object, or an array holding one);
    // both sequences may be missing.
    bool Parse(const std::string& body);
};

}  // namespace tavrinel
