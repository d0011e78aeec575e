// Linked into every test program: a test that writes into the machine's own folders (where an
// installed agent keeps its settings, study database and log) fails, naming what changed. Tests
// keep to their temporary folders; run as root, nothing else would stop them.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <system_error>

namespace tavrinel::testing {
namespace {

namespace fs = std::filesystem;

// The folders an installed agent owns: the default system folder and the package's log folder.
constexpr const char* kMachineFolders[] = {"/var/lib/tavrinel", "/var/log/tavrinel"};

// Each folder and what lies two levels below it: a file created, removed, written or grown
// there changes its own time or that of its folder. Cheap enough for every test.
using Snapshot = std::map<std::string, std::string>;

void Note(Snapshot& snapshot, const fs::path& path) {
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    if (error || !fs::exists(status)) return;
    std::ostringstream state;
    state << static_cast<int>(status.type());
    const auto time = fs::last_write_time(path, error);
    if (!error) state << " " << time.time_since_epoch().count();
    if (fs::is_regular_file(status)) state << " " << fs::file_size(path, error);
    snapshot[path.string()] = state.str();
}

void NoteBelow(Snapshot& snapshot, const fs::path& folder, int depth) {
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        Note(snapshot, entry->path());
        if (depth > 1 && entry->is_directory(error) && !entry->is_symlink(error)) {
            NoteBelow(snapshot, entry->path(), depth - 1);
        }
    }
}

Snapshot Take() {
    Snapshot snapshot;
    for (const char* folder : kMachineFolders) {
        Note(snapshot, folder);
        NoteBelow(snapshot, folder, 2);
    }
    return snapshot;
}

std::string Changes(const Snapshot& before, const Snapshot& after) {
    std::string changes;
    for (const auto& [path, state] : after) {
        const auto was = before.find(path);
        if (was == before.end()) {
            changes += "  created " + path + "\n";
        } else if (was->second != state) {
            changes += "  changed " + path + "\n";
        }
    }
    for (const auto& [path, state] : before) {
        if (after.count(path) == 0) changes += "  removed " + path + "\n";
    }
    return changes;
}

class MachineFolderGuard : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { m_before = Take(); }
    void OnTestEnd(const ::testing::TestInfo&) override {
        const std::string changes = Changes(m_before, Take());
        if (!changes.empty()) {
            ADD_FAILURE() << "the test wrote outside its temporary folders:\n" << changes;
        }
    }

    Snapshot m_before;
};

const bool kRegistered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new MachineFolderGuard);
    return true;
}();

}  // namespace
}  // namespace tavrinel::testing
