/*
 * Takes the instances out of a multipart store request, keeps them as files and answers study and
 * instance queries from a list in memory. Store checks the request first, then takes the parts
 * through a temporary file, the UID reading and a rename before it lists them, and builds the JSON
 * reply from what was stored and what failed. The lock guards the list and its SOP index but not
 * the file work, so concurrent requests can write at the same time. The queries filter the list in
 * arrival order and cut the result to a page.
 */
#include "DicomWebArchive.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "DicomWeb.h"
#include "FormCodec.h"
#include "MultipartRelated.h"

namespace cloudsim {

namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Joins attributes already formed as "tag":{...} into one JSON object; no attributes give "{}".
std::string Item(const std::vector<std::string>& attributes) {
    std::string item;
    for (const auto& attribute : attributes) item += (item.empty() ? "" : ",") + attribute;
    return "{" + item + "}";
}

std::string JsonArray(const std::vector<std::string>& items) {
    std::string list;
    for (const auto& item : items) list += (list.empty() ? "" : ",") + item;
    return "[" + list + "]";
}

// Items of the Failed SOP Sequence name the instance when it could be read.
std::string FailedItem(const InstanceIds& ids, int reason) {
    // A part rejected before its UIDs were read is reported by its reason alone.
    std::vector<std::string> attributes;
    if (!ids.sopClass.empty()) attributes.push_back(DicomText("00081150", "UI", ids.sopClass));
    if (!ids.sop.empty()) attributes.push_back(DicomText("00081155", "UI", ids.sop));
    attributes.push_back(DicomAttribute("00081197", "US", {std::to_string(reason)}));
    return Item(attributes);
}

std::string ReferencedItem(const InstanceIds& ids, const std::string& retrieveBase) {
    return Item({DicomText("00081150", "UI", ids.sopClass), DicomText("00081155", "UI", ids.sop),
                 DicomText("00081190", "UR",
                           retrieveBase + "/studies/" + ids.study + "/series/" + ids.series +
                               "/instances/" + ids.sop)});
}

bool WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing before the test flushes the buffer, so a write error such as a full disk is seen
    // here and does not leave a truncated file that counts as stored.
    out.close();
    return static_cast<bool>(out);
}

// Cuts one page out of the matches: with 5 items, offset 3 and limit 10 it returns the items at 3
// and 4. An offset past the end or a limit of 0 gives "[]", and no limit means everything from the
// offset on.
template <typename Items>
std::string Page(const Items& items, std::size_t offset, std::optional<std::size_t> limit) {
    std::vector<std::string> page;
    for (std::size_t i = offset; i < items.size() && (!limit || page.size() < *limit); ++i) {
        page.push_back(items[i]);
    }
    return JsonArray(page);
}

}  // namespace

StoreOutcome DicomWebArchive::Store(std::string_view contentType, std::string_view body,
                                    const std::string& study, const std::string& retrieveBase,
                                    const Fault& fault) {
    StoreOutcome outcome;
    std::string mediaType;
    std::map<std::string, std::string> parameters;
    // ParseContentType lower-cases the media type but leaves parameter values as sent, so the type
    // parameter is lowered here. A missing one reads as empty and also ends in 415.
    if (!ParseContentType(contentType, mediaType, parameters) || mediaType != "multipart/related" ||
        Lower(parameters["type"]) != "application/dicom") {
        outcome.status = 415;
        outcome.detail = "not multipart/related of application/dicom";
        return outcome;
    }
    std::vector<BodyPart> parts;
    // A missing boundary reads as empty, which SplitMultipart refuses. The whole body must split
    // before the first part is stored, so a 400 leaves the archive unchanged.
    if (!SplitMultipart(body, parameters["boundary"], parts) || parts.empty()) {
        outcome.status = 400;
        outcome.detail = "malformed multipart body";
        return outcome;
    }
    outcome.partCount = parts.size();
    // Dropped parts come off the end first, then the failing ones off the end of what is left.
    // With 5 parts, dropParts 1 and failParts 2, kept is 4: parts 0 and 1 are handled normally, 2
    // and 3 fail, and 4 is skipped without a trace in the JSON. Negative settings count as 0, and
    // min keeps the subtractions from wrapping.
    const std::size_t dropped = std::min<std::size_t>(parts.size(), std::max(0, fault.dropParts));
    const std::size_t kept = parts.size() - dropped;
    const std::size_t failing = std::min<std::size_t>(kept, std::max(0, fault.failParts));
    std::error_code error;
    // An error here is not reported at once: if the folder is missing, the writes below fail and
    // the parts are answered as out of resources.
    std::filesystem::create_directories(m_folder, error);

    std::vector<std::string> referenced;
    std::vector<std::string> failed;
    std::string firstStudy;
    std::string firstSopClass;
    for (std::size_t i = 0; i < kept; ++i) {
        // A view into the request body, not a copy, so body must stay alive for the whole call.
        const std::string_view bytes = body.substr(parts[i].offset, parts[i].length);
        InstanceIds ids;
        int failure = 0;
        std::string partType;
        std::map<std::string, std::string> partParameters;
        if (!ParseContentType(parts[i].contentType, partType, partParameters) ||
            partType != "application/dicom" || !HasDicomPrefix(bytes)) {
            failure = kFailureCannotUnderstand;
        }
        // The atomic counter gives each part its own temporary name, so two requests carrying the
        // same instance do not write into one file. The final name is not known until the UIDs
        // have been read from disk.
        const auto incoming =
            std::filesystem::path(m_folder) / (".incoming-" + std::to_string(++m_incoming));
        if (failure == 0 && !WriteBytes(incoming, bytes)) failure = kFailureOutOfResources;
        if (failure == 0 && !ReadInstanceIds(incoming.string(), ids)) {
            failure = kFailureCannotUnderstand;
        }
        // Each check runs only while failure is still 0, so the first reason found is the one
        // reported. The forced failure comes last, after the UIDs are read, so its item in the
        // reply can name the instance.
        if (failure == 0 && !study.empty() && ids.study != study) failure = kFailureStudyMismatch;
        if (failure == 0 && i >= kept - failing) failure = kFailureOutOfResources;
        const auto target = std::filesystem::path(m_folder) / (SafeName(ids.sop) + ".dcm");
        if (failure == 0) {
            // The rename puts a completely written file in place and replaces an earlier one of
            // the same name, so a re-sent instance takes over the old file.
            std::filesystem::rename(incoming, target, error);
            if (error) failure = kFailureOutOfResources;
        }
        if (failure != 0) {
            // The overload with an error code does not throw, so a temporary file that cannot be
            // removed does not stop the remaining parts.
            std::filesystem::remove(incoming, error);
            failed.push_back(FailedItem(ids, failure));
            continue;
        }
        {
            std::lock_guard<std::mutex> hold(m_lock);
            auto found = m_bySop.find(ids.sop);
            if (found == m_bySop.end()) {
                // The index is the list size before emplace_back, which is the place the new entry
                // gets. Entries are never erased or reordered, so stored indexes stay valid. A
                // re-sent instance keeps its place; its details are overwritten and its count goes
                // up.
                found = m_bySop.emplace(ids.sop, m_instances.size()).first;
                m_instances.emplace_back();
            }
            StoredInstance& instance = m_instances[found->second];
            instance.sop = ids.sop;
            instance.sopClass = ids.sopClass;
            instance.study = ids.study;
            instance.series = ids.series;
            instance.size = bytes.size();
            instance.md5 = Md5Hex(bytes);
            instance.path = target.string();
            ++instance.timesReceived;
        }
        referenced.push_back(ReferencedItem(ids, retrieveBase));
        if (firstStudy.empty()) firstStudy = ids.study;
        if (firstSopClass.empty()) firstSopClass = ids.sopClass;
    }
    // Counted before the unsent instance is added, so that entry cannot turn a 409 into a 202 or
    // show up in the log detail.
    const std::size_t stored = referenced.size();
    if (fault.listUnsent) {
        InstanceIds unsent{firstSopClass.empty() ? "1.2.840.10008.5.1.4.1.1.7" : firstSopClass,
                           kUnsentSopUid, firstStudy.empty() ? study : firstStudy, "1.2.3.998"};
        referenced.push_back(ReferencedItem(unsent, retrieveBase));
    }

    if (failed.empty()) {
        outcome.status = 200;
    } else if (failing > 0 && fault.partialStatus != 0) {
        outcome.status = fault.partialStatus;
    } else {
        outcome.status = stored == 0 ? 409 : 202;
    }
    std::vector<std::string> attributes;
    // Without a study in the request, the reply's study URL comes from the first stored instance
    // that names one.
    const std::string studyOfReply = study.empty() ? firstStudy : study;
    if (!studyOfReply.empty()) {
        attributes.push_back(
            DicomText("00081190", "UR", retrieveBase + "/studies/" + studyOfReply));
    }
    if (!failed.empty()) attributes.push_back(DicomAttribute("00081198", "SQ", failed));
    if (!referenced.empty()) attributes.push_back(DicomAttribute("00081199", "SQ", referenced));
    outcome.json = Item(attributes);
    outcome.detail = "parts=" + std::to_string(parts.size()) + " stored=" + std::to_string(stored) +
                     " failed=" + std::to_string(failed.size()) +
                     (dropped > 0 ? " dropped=" + std::to_string(dropped) : "");
    return outcome;
}

std::string DicomWebArchive::QueryStudies(const std::string& study, std::size_t offset,
                                          std::optional<std::size_t> limit) const {
    std::vector<std::string> order;
    std::map<std::string, int> counts;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (const auto& instance : m_instances) {
            if (!study.empty() && instance.study != study) continue;
            // The count is 0 only when a study is first met, so order keeps the studies by first
            // arrival, while the map would sort them by UID. Because a re-sent instance shares its
            // list entry, it is counted once.
            if (counts[instance.study]++ == 0) order.push_back(instance.study);
        }
    }
    std::vector<std::string> items;
    // From here on only local copies are used, so the JSON is built without holding up stores.
    for (const auto& uid : order) {
        items.push_back(Item({DicomText("0020000D", "UI", uid),
                              DicomAttribute("00201208", "IS", {std::to_string(counts[uid])})}));
    }
    return Page(items, offset, limit);
}

std::string DicomWebArchive::QueryInstances(const std::string& study, std::size_t offset,
                                            std::optional<std::size_t> limit) const {
    std::vector<std::string> items;
    std::lock_guard<std::mutex> hold(m_lock);
    for (const auto& instance : m_instances) {
        if (instance.study != study) continue;
        items.push_back(Item({DicomText("00080016", "UI", instance.sopClass),
                              DicomText("00080018", "UI", instance.sop),
                              DicomText("0020000D", "UI", instance.study),
                              DicomText("0020000E", "UI", instance.series)}));
    }
    return Page(items, offset, limit);
}

std::vector<StoredInstance> DicomWebArchive::Instances() const {
    std::lock_guard<std::mutex> hold(m_lock);
    // The copy is made while the lock is held, so callers can read it while other requests store.
    return m_instances;
}

std::size_t DicomWebArchive::Count() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_instances.size();
}

}  // namespace cloudsim
