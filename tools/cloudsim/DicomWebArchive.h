#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CloudSim.h"

namespace cloudsim {

// DICOM failure reasons (US) a store reply gives.
constexpr int kFailureOutOfResources = 0xA700;
constexpr int kFailureStudyMismatch = 0xA900;  // the part belongs to another study
constexpr int kFailureCannotUnderstand = 0xC000;

struct StoreOutcome {
    int status = 200;
    std::string json;    // application/dicom+json; empty with 400 and 415
    std::string detail;  // for the log line
    std::size_t partCount = 0;
};

// The DICOMweb archive behind the emulator: it stores the instances of STOW-RS bodies in one
// folder by SOP Instance UID and answers QIDO-RS from them. No HTTP here; thread-safe.
class DicomWebArchive {
public:
    explicit DicomWebArchive(std::string folder) : m_folder(std::move(folder)) {}

    // Stores one STOW-RS body. `study` non-empty: every part must belong to it. `retrieveBase`
    // is "http://host:port/prefix" for the reply's retrieve URLs. The fault's dropParts,
    // failParts, partialStatus and listUnsent apply. Status 200 all stored, 202 some failed,
    // 409 none stored, 400 malformed body, 415 not multipart/related of application/dicom.
    StoreOutcome Store(std::string_view contentType, std::string_view body,
                       const std::string& study, const std::string& retrieveBase,
                       const Fault& fault);

    // QIDO-RS replies as application/dicom+json arrays; an empty `study` matches every study.
    std::string QueryStudies(const std::string& study, std::size_t offset,
                             std::optional<std::size_t> limit) const;
    std::string QueryInstances(const std::string& study, std::size_t offset,
                               std::optional<std::size_t> limit) const;

    std::vector<StoredInstance> Instances() const;
    std::size_t Count() const;

private:
    const std::string m_folder;
    mutable std::mutex m_lock;
    std::vector<StoredInstance> m_instances;
    std::map<std::string, std::size_t> m_bySop;  // SOP Instance UID -> index in m_instances
    std::atomic<std::uint64_t> m_incoming{0};
};

}  // namespace cloudsim
