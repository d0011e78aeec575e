#pragma once

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tavrinel/config/SystemConfig.h"
#include "tavrinel/core/pipeline/PipelineParts.h"

namespace tavrinel::testing {

// One list of what the pipeline did, in order, shared by the recording workers below.
struct EventLog {
    std::vector<std::string> events;
    // Runs at every event, for checks of the world at that moment.
    std::function<void(const std::string&)> onEvent;
    void Add(const std::string& event) {
        events.push_back(event);
        if (onEvent) onEvent(event);
    }
};

class RecordingStudyLoader final : public StoredStudyLoader {
public:
    explicit RecordingStudyLoader(EventLog& log) : m_log(log) {}
    bool LoadStoredStudies() override {
        m_log.Add("load stored studies");
        return succeeds;
    }
    bool succeeds = true;

private:
    EventLog& m_log;
};

class RecordingIntake final : public IntakeLoopControl {
public:
    RecordingIntake(EventLog& log, std::string name) : m_log(log), m_name(std::move(name)) {}
    void StartIntake() override { m_log.Add(m_name + " intake start"); }
    void StopIntake() override { m_log.Add(m_name + " intake stop"); }

private:
    EventLog& m_log;
    std::string m_name;
};

class RecordingUploads final : public UploadScheduling {
public:
    explicit RecordingUploads(EventLog& log) : m_log(log) {}
    void ScheduleUploads() override { m_log.Add("schedule uploads"); }
    void DrainResultQueue() override { m_log.Add("drain results"); }
    // Counted apart: it runs every 200 ms and would drown the order of the other steps.
    void RecordFinishedUploads() override { ++recordings; }
    void StopAllWorkers() override { m_log.Add("stop upload workers"); }
    // Counted apart too: the upload target's choice at the start, and settings saved later.
    void PrepareUploads(const CSystemConfig& settings) override {
        ++preparations;
        preparedWithArchive = settings.dicomWeb.enabled;
    }
    void SettingsChanged(const CSystemConfig&) override { ++settingsChanges; }

    std::atomic<int> recordings{0};
    std::atomic<int> preparations{0};
    std::atomic<bool> preparedWithArchive{false};
    std::atomic<int> settingsChanges{0};

private:
    EventLog& m_log;
};

class RecordingHeartbeat final : public HeartbeatControl {
public:
    explicit RecordingHeartbeat(EventLog& log) : m_log(log) {}
    void StartHeartbeat(const std::string& base, const std::string& cookie) override {
        m_log.Add("heartbeat start " + base + " " + cookie);
    }
    void StopHeartbeat() override { m_log.Add("heartbeat stop"); }

private:
    EventLog& m_log;
};

// Watches that start for the numbers in `startable` only.
class RecordingWatches final : public DirectoryWatchControl {
public:
    explicit RecordingWatches(EventLog& log) : m_log(log) {}
    void SetFileNameExtension(const std::string& extensions) override {
        fileNameExtension = extensions;
    }
    bool StartDirectoryWatch(int number, const std::string& folder) override {
        m_log.Add("watch start " + std::to_string(number) + " " + folder);
        return startable.count(number) != 0;
    }
    void StopDirectoryWatch(int number) override {
        m_log.Add("watch stop " + std::to_string(number));
    }
    void ServeWatcher(int number) override { m_log.Add("watch serve " + std::to_string(number)); }

    std::set<int> startable{1, 2, 3};
    std::string fileNameExtension;

private:
    EventLog& m_log;
};

}  // namespace tavrinel::testing
