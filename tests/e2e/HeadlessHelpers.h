#pragma once

// What the end-to-end tests of the headless agent share: studies written with makestudies, the
// files the emulator holds with their MD5, counts read beside the agent, and a fixture with a
// stored login and one watched folder.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AgentHarness.h"
#include "halvane/MD5.h"

namespace tavrinel::testing {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline std::string FileMd5(const fs::path& path) {
    const std::string bytes = ReadFile(path);
    char out[40] = {};
    MD5_::getMD5(reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned>(bytes.size()), out, false, false);
    return out;
}

inline std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Writes studies with the makestudies tool; returns the paths.
inline std::vector<fs::path> MakeStudies(const fs::path& folder, int studies, int series,
                                         int images, const std::string& prefix, int size = 64) {
    const std::string tool = std::string(TAVRINEL_BIN_DIR) + "/makestudies";
    ChildProcess child({tool, "--out", folder.string(), "--studies", std::to_string(studies),
                        "--series", std::to_string(series), "--images", std::to_string(images),
                        "--size", std::to_string(size), "--prefix", prefix},
                       {}, {}, folder.parent_path() / (prefix + ".out"),
                       folder.parent_path() / (prefix + ".err"));
    EXPECT_EQ(child.Wait(60s), 0) << child.Stderr();
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    return files;
}

// name -> MD5 of every file the emulator holds, and how often each name arrived.
struct CloudFiles {
    std::map<std::string, std::string> md5;
    std::map<std::string, int> count;
};
// `earlier`: files an emulator held before it was restarted.
inline CloudFiles Stored(cloudsim::CloudSim& cloud,
                         const std::vector<cloudsim::StoredFile>& earlier = {}) {
    CloudFiles files;
    std::vector<cloudsim::StoredFile> all = earlier;
    const auto now = cloud.Files();
    all.insert(all.end(), now.begin(), now.end());
    for (const auto& file : all) {
        const std::string name = fs::path(file.fileName).filename().string();
        files.md5[name] = Lower(file.md5);
        ++files.count[name];
    }
    return files;
}

inline bool AllArrived(cloudsim::CloudSim& cloud, const std::vector<fs::path>& files) {
    const CloudFiles stored = Stored(cloud);
    for (const auto& file : files) {
        if (stored.count.count(file.filename().string()) == 0) return false;
    }
    return true;
}

inline void ExpectEachOnceWithItsMd5(cloudsim::CloudSim& cloud, const std::vector<fs::path>& files,
                                     const std::vector<cloudsim::StoredFile>& earlier = {}) {
    const CloudFiles stored = Stored(cloud, earlier);
    for (const auto& file : files) {
        const std::string name = file.filename().string();
        EXPECT_EQ(stored.count.count(name) ? stored.count.at(name) : 0, 1) << name;
        if (stored.md5.count(name)) {
            EXPECT_EQ(stored.md5.at(name), Lower(FileMd5(file))) << name;
        }
    }
}

// Starts --headless and waits until it reports that the pipeline runs.
inline std::unique_ptr<ChildProcess> StartHeadless(AgentSandbox& sandbox) {
    auto agent = sandbox.Start({"--headless"});
    const bool running = WaitFor(
        [&] {
            return !agent->Running() ||
                   agent->Stderr().find("collecting and uploading") != std::string::npos;
        },
        30s);
    EXPECT_TRUE(running && agent->Running()) << agent->Stderr();
    return agent;
}

class HeadlessAgent : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sandbox.CloudStarted());
        sandbox.SetConfig("Login", "isAutoOpenApp", "0");
        sandbox.SetConfig("SysConfig", "isWatchDirectory", "1");
        sandbox.SetConfig("SysConfig", "WatchDirPathOne", sandbox.WatchDir().string());
        sandbox.SetConfig("SysConfig", "isDicomFileTransfer", "0");
        sandbox.SetConfig("SysConfig", "dicomImagePath", (sandbox.Root() / "images/").string());
        const auto saved = sandbox.SaveLogin();
        ASSERT_EQ(saved.exitCode, 0) << saved.err;
    }

    std::unique_ptr<ChildProcess> StartAgent() { return StartHeadless(sandbox); }

    AgentSandbox sandbox;
};

// The same runs at each upload pace: 0 the scheduler's tick, 1 fast.
class PacedHeadlessAgent : public HeadlessAgent, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        HeadlessAgent::SetUp();
        sandbox.SetConfig("SysConfig", "UploadPace", std::to_string(GetParam()));
    }
};

inline std::string PaceName(const ::testing::TestParamInfo<int>& pace) {
    return pace.param == 1 ? "FastPace" : "SteadyPace";
}

// A count from the study database, read beside the agent.
inline int CountRows(const fs::path& database, const char* sql) {
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_exec(
            db, sql,
            [](void* into, int, char** values, char**) {
                *static_cast<int*>(into) = values[0] ? std::atoi(values[0]) : -1;
                return 0;
            },
            &count, nullptr);
    }
    sqlite3_close(db);
    return count;
}

// Copies staged files into the watched folder; their paths there.
inline std::vector<fs::path> DropIntoWatch(AgentSandbox& sandbox,
                                           const std::vector<fs::path>& staged) {
    std::vector<fs::path> watched;
    for (const auto& file : staged) {
        watched.push_back(sandbox.WatchDir() / file.filename());
        fs::copy_file(file, watched.back());
    }
    return watched;
}

// Times a log line appears in the application log.
inline std::size_t LogCount(AgentSandbox& sandbox, const std::string& text) {
    const std::string log = ReadFile(sandbox.LogFile());
    std::size_t count = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        ++count;
    return count;
}

}  // namespace tavrinel::testing
