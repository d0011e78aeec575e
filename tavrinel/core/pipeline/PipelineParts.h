#pragma once

#include <string>

namespace tavrinel {

class CSystemConfig;

// The workers the pipeline controller starts, drives and stops, each seen through the few
// operations the controller calls. Implementations wrap the real components; tests record calls.

// The study manager's start-up load of the stored studies into the model.
class StoredStudyLoader {
public:
    virtual ~StoredStudyLoader() = default;
    // False when the study database could not be read, which the loader logs as
    // "[Error]: LoadFilesInfo() is Failed !".
    virtual bool LoadStoredStudies() = 0;
};

// One intake loop's manager (local files, or the receiver's buffer database).
class IntakeLoopControl {
public:
    virtual ~IntakeLoopControl() = default;
    // Posts the start message with the loop's work callback (StartProcessInfo or
    // StartProcessSCPInfo); failures are logged by the manager.
    virtual void StartIntake() = 0;
    // Pauses and ends the loop (StopProcessInfo or StopProcessSCPInfo); the local loop also
    // empties the study container.
    virtual void StopIntake() = 0;
};

// The upload scheduler with its worker table and result handling.
class UploadScheduling {
public:
    virtual ~UploadScheduling() = default;
    // At the start, before the first step: the settings choose where the files go.
    virtual void PrepareUploads(const CSystemConfig&) {}
    // The settings window saved while the pipeline runs.
    virtual void SettingsChanged(const CSystemConfig&) {}
    virtual void ScheduleUploads() = 0;
    virtual void DrainResultQueue() = 0;
    // Records the uploads that ended since the last look, between the scheduler's ticks, so
    // that a kill finds as few finished uploads unrecorded as possible.
    virtual void RecordFinishedUploads() { DrainResultQueue(); }
    // Sets every worker's cancel flag under its lock, stops it (waiting for its thread) and
    // deletes it; their final messages are not handled any more.
    virtual void StopAllWorkers() = 0;
};

// The session heartbeat thread.
class HeartbeatControl {
public:
    virtual ~HeartbeatControl() = default;
    // Hands the thread the file server base and the session cookie, then starts it.
    virtual void StartHeartbeat(const std::string& fileServerBase, const std::string& cookie) = 0;
    virtual void StopHeartbeat() = 0;
};

// What the watches read from the settings.
struct WatchFolders {
    std::string one;
    std::string two;
    std::string three;
};

// The three directory watches (numbers 1, 2, 3).
class DirectoryWatchControl {
public:
    virtual ~DirectoryWatchControl() = default;
    // The accepted file-name extensions (";"-separated) for the next filter step.
    virtual void SetFileNameExtension(const std::string& fileNameExtension) = 0;
    // StartDirectoryWatch on the folder of watch `number`; true when it runs.
    virtual bool StartDirectoryWatch(int number, const std::string& folder) = 0;
    virtual void StopDirectoryWatch(int number) = 0;
    // The timer 7 step of one started watch.
    virtual void ServeWatcher(int number) = 0;
};

}  // namespace tavrinel
