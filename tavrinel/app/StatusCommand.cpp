/*
 * Produces the status report in one pass: it probes the single-instance lock, reads a summary from
 * the study database, and writes both as text or as one JSON object. The two forms are built from
 * the same MutexHolder and UploadSummary, and the exit code comes from the failed count alone, not
 * from whether an agent runs. If the database cannot be read, the agent's state is still written
 * and the reason goes to the error stream.
 */
#include "tavrinel/app/StatusCommand.h"

#include <json/json.h>

#include <memory>

#include "tavrinel/app/CommandLine.h"
#include "tavrinel/core/Globals.h"
#include "tavrinel/core/pipeline/ServiceReporter.h"
#include "tavrinel/platform/LocalTime.h"
#include "tavrinel/store/UploadSummary.h"

namespace tavrinel {
namespace {

// "20261214104102" -> "2026-12-14 10:41:02" (`separator` between date and time); other texts
// as they are.
std::string ReadableTime(const std::string& stamp, char separator = ' ') {
    // Only the length is tested; 14 characters of another kind would be split in the same way.
    if (stamp.size() != 14) return stamp;
    return stamp.substr(0, 4) + "-" + stamp.substr(4, 2) + "-" + stamp.substr(6, 2) + separator +
           stamp.substr(8, 2) + ":" + stamp.substr(10, 2) + ":" + stamp.substr(12, 2);
}

std::string AgentText(const MutexHolder& agent) {
    switch (agent.state) {
        case MutexHolder::State::Held:
            // A lock can be held without a usable pid, and then the number is left out.
            return agent.pid > 0 ? "running (pid " + std::to_string(agent.pid) + ")" : "running";
        case MutexHolder::State::Free:
            return "not running";
        case MutexHolder::State::Unknown:
            break;
    }
    return "unknown (the lock folder cannot be read)";
}

// Single words for the JSON form, kept apart from AgentText so that its wording can change without
// affecting programs that read the JSON.
const char* AgentWord(const MutexHolder& agent) {
    switch (agent.state) {
        case MutexHolder::State::Held:
            return "running";
        case MutexHolder::State::Free:
            return "stopped";
        case MutexHolder::State::Unknown:
            break;
    }
    return "unknown";
}

void WriteText(std::ostream& out, const std::string& database, const MutexHolder& agent,
               const UploadSummary& summary, std::int64_t now) {
    out << "Agent:          " << AgentText(agent) << "\n"
        << "Study database: " << database << "\n"
        << "Waiting:        " << summary.studiesWaiting
        << (summary.studiesWaiting == 1 ? " study, " : " studies, ") << summary.filesWaiting
        << (summary.filesWaiting == 1 ? " file" : " files") << "\n"
        << "Failed:         " << summary.filesFailed
        << (summary.filesFailed == 1 ? " file" : " files") << "\n";
    std::int64_t uploaded = 0;
    // A time that does not parse, such as an empty one, is shown as no upload at all.
    if (FromLocalTimeText(summary.lastUploadTime, uploaded)) {
        out << "Last upload:    " << ReadableTime(summary.lastUploadTime) << " ("
            << AgeText(now - uploaded) << " ago) " << summary.lastUploadFile << "\n";
    } else {
        out << "Last upload:    none recorded\n";
    }
    for (const FailedUpload& file : summary.failed) {
        out << "  " << file.fileName << "\n    " << ReadableTime(file.time)
            << (file.time.empty() ? "" : "  ") << file.error << "\n";
    }
    // The count covers all failures while the list is capped: 53 failed with 50 listed gives "...
    // and 3 more". The cast keeps the subtraction signed, so a list longer than the count gives a
    // negative number and no line.
    const int unlisted = summary.filesFailed - static_cast<int>(summary.failed.size());
    if (unlisted > 0) out << "  ... and " << unlisted << " more\n";
}

Json::Value JsonAgent(const MutexHolder& agent) {
    Json::Value value(Json::objectValue);
    value["state"] = AgentWord(agent);
    // The key is present in every case, with null when no agent holds the lock or its pid is not
    // known.
    value["pid"] = agent.state == MutexHolder::State::Held && agent.pid > 0
                       ? Json::Value(static_cast<Json::Int64>(agent.pid))
                       : Json::Value();
    return value;
}

void WriteJson(std::ostream& out, const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    builder["emitUTF8"] = true;
    const std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
    writer->write(value, &out);
    // The stream writer does not end its output with a line feed.
    out << "\n";
}

// Missing values become null and their keys stay, so a reader can rely on the same set of keys.
// Nothing marks a shortened list; it shows when filesFailed is larger than the length of "failed".
Json::Value JsonSummary(const std::string& database, const MutexHolder& agent,
                        const UploadSummary& summary, std::int64_t now) {
    Json::Value value(Json::objectValue);
    value["agent"] = JsonAgent(agent);
    value["database"] = database;
    value["studiesWaiting"] = summary.studiesWaiting;
    value["filesWaiting"] = summary.filesWaiting;
    value["filesFailed"] = summary.filesFailed;
    Json::Value failed(Json::arrayValue);
    for (const FailedUpload& file : summary.failed) {
        Json::Value entry(Json::objectValue);
        entry["file"] = file.fileName;
        entry["study"] = file.studyUid;
        entry["error"] = file.error;
        entry["time"] =
            file.time.empty() ? Json::Value() : Json::Value(ReadableTime(file.time, 'T'));
        failed.append(entry);
    }
    value["failed"] = failed;
    std::int64_t uploaded = 0;
    if (FromLocalTimeText(summary.lastUploadTime, uploaded)) {
        Json::Value last(Json::objectValue);
        last["time"] = ReadableTime(summary.lastUploadTime, 'T');
        // Held at zero in case the clock was set back after the upload: with now at 100 and the
        // upload at 130 the result is 0, not -30.
        last["secondsAgo"] = static_cast<Json::Int64>(now > uploaded ? now - uploaded : 0);
        last["file"] = summary.lastUploadFile;
        value["lastUpload"] = last;
    } else {
        value["lastUpload"] = Json::Value();
    }
    return value;
}

}  // namespace

int RunStatusCommand(const StatusSources& sources, bool json, std::ostream& out,
                     std::ostream& err) {
    // Probed before the database is opened, because the failure branch reports the agent too.
    const MutexHolder agent = sources.agentLock.Holder(kSingleInstanceMutex);
    UploadSummary summary;
    std::string error;
    StudyDatabaseReader reader;
    // Read runs only after Open has succeeded, and whichever fails leaves its reason in `error`.
    if (!reader.Open(sources.studyDatabase, error) ||
        !reader.Read(kStatusFailedListed, summary, error)) {
        const std::string why =
            "the study database " + sources.studyDatabase + " cannot be read: " + error;
        // Standard output still gets a valid JSON object here, with "error" in place of the
        // counts.
        if (json) {
            Json::Value value(Json::objectValue);
            value["agent"] = JsonAgent(agent);
            value["database"] = sources.studyDatabase;
            value["error"] = why;
            WriteJson(out, value);
        } else {
            out << "Agent:          " << AgentText(agent) << "\n";
        }
        err << "TavrinelEx: " << why << "\n";
        return kExitNoStudyDatabase;
    }
    const std::int64_t now = sources.clock.WallSeconds();
    if (json) {
        WriteJson(out, JsonSummary(sources.studyDatabase, agent, summary, now));
    } else {
        WriteText(out, sources.studyDatabase, agent, summary, now);
    }
    return summary.filesFailed > 0 ? kExitFailed : kExitOk;
}

}  // namespace tavrinel
