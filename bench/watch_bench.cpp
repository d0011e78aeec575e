// Start of a folder watch over a large tree that an earlier run took in: resident memory and
// time, against a bare walk that stats every file of the same tree in the same run.
//
//   watch_bench [files] [folder]   default 200000 files under a fresh folder in /tmp
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "BenchRatio.h"
#include "ProcessMemory.h"
#include "tavrinel/base/AppLog.h"
#include "tavrinel/intake/watch/DirectoryWatcher.h"
#include "tavrinel/platform/FileProbe.h"

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

namespace {

// File numbers run on across folders instead of restarting: file 2500 becomes series2/IM2500. main
// rebuilds the last file's path by the same rule, so the two must change together.
void MakeTree(const fs::path& root, long files) {
    const long perFolder = 1000;
    for (long i = 0; i < files; ++i) {
        const fs::path folder = root / ("series" + std::to_string(i / perFolder));
        // An output stream does not create missing folders, so each folder is made at its first
        // file, when the number is a multiple of 1000.
        if (i % perFolder == 0) fs::create_directories(folder);
        // The temporary stream closes at the end of the statement, so one file is open at a time
        // however large the tree is.
        std::ofstream(folder / ("IM" + std::to_string(i))) << "DICM";
    }
}

// The reference: every file of the tree listed and stat-ed once, nothing kept.
long BareWalk(const fs::path& root) {
    long count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat status {};
        // A file that vanishes or fails stat is left out, so the count can be compared with the
        // number written.
        if (entry.is_regular_file() && ::stat(entry.path().c_str(), &status) == 0) ++count;
    }
    return count;
}

// Reports an empty queue and finished intake at all times and drops what it is offered. The
// benchmark reads the watcher's own change set instead.
class NullSink final : public tavrinel::WatchIntakeSink {
public:
    bool IsIntakeQueueEmpty() override { return true; }
    void OfferToIntake(const std::map<std::string, int>&) override {}
    bool IsIntakeDone() override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
    PrintMachine();
    const long files = argc > 1 ? std::atol(argv[1]) : 200000;
    const fs::path root =
        argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "tavrinel_watch_bench";
    // The folder named by the second argument is deleted with all its contents here and again at
    // the end, so it must hold nothing worth keeping.
    fs::remove_all(root);
    fs::create_directories(root / "tree");
    fs::create_directories(root / "program" / "Logs");
    std::printf("writing %ld files...\n", files);
    MakeTree(root / "tree", files);

    // The state an earlier run leaves: its mark lies after every file of the tree.
    const std::string tick = (root / "tick").string();
    std::int64_t mark = 0;
    // MakeTree writes in ascending order, so the last file stands for the newest change time. With
    // 200000 files it is series199/IM199999.
    const std::int64_t newest =
        tavrinel::StampFile((root / "tree" / ("series" + std::to_string((files - 1) / 1000)) /
                             ("IM" + std::to_string(files - 1)))
                                .string())
            .changeTimeNs;
    // File time stamps can be coarser than the time between two writes, so the tick file is
    // rewritten until its stamp is strictly later than the last file's. It lies beside the tree,
    // not in it, and so is not one of the watched files.
    do {
        std::ofstream(tick) << "x";
        mark = tavrinel::StampFile(tick).changeTimeNs;
    } while (mark <= newest);
    // The mark goes on the first line and the watched folder on the second. The folder must be the
    // same string that is passed to StartDirectoryWatch below.
    std::ofstream(root / "watch1.mark") << mark << "\n" << (root / "tree").string() << "\n";

    const auto walkStart = std::chrono::steady_clock::now();
    // The walk runs before the watch, so file system data it read may already be cached when the
    // watch start is timed.
    const long walked = BareWalk(root / "tree");
    const double walkSeconds = Seconds(std::chrono::steady_clock::now() - walkStart).count();

    // Taken after the tree and the walk but before the log and watcher exist, so the difference to
    // the later reading covers what they add.
    const long before = OwnStatusKiB("VmRSS:");
    tavrinel::AppLog log((root / "program").string() + "/");
    tavrinel::SystemClock clock;
    tavrinel::WatchedFileFilter filter;
    NullSink sink;
    tavrinel::DirectoryWatcher watcher(1, log, clock, filter, sink,
                                       tavrinel::MakeFolderChangeNotifier());
    // The state file is named before the start so that the watch can begin from the mark.
    watcher.SetStateFile((root / "watch1.mark").string());
    const auto start = std::chrono::steady_clock::now();
    if (!watcher.StartDirectoryWatch((root / "tree").string())) {
        std::printf("the watch did not start\n");
        return 1;
    }
    while (!watcher.StartScanDone()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Start-up is polled every 5 ms, so the measured time can include one sleep that outlasted the
    // scan.
    const double startSeconds = Seconds(std::chrono::steady_clock::now() - start).count();
    const long after = OwnStatusKiB("VmRSS:");
    const std::size_t offered = watcher.ChangeSet().size();
    watcher.StopDirectoryWatch();

    std::printf("files %ld (bare walk counted %ld)\n", files, walked);
    std::printf("watch start (watches added, tree listed since the mark): %.2f s\n", startSeconds);
    std::printf("bare walk stat-ing every file:                           %.2f s\n", walkSeconds);
    std::printf("ratio watch start / bare walk: %.2f (goal: start under 10 s)\n",
                startSeconds / walkSeconds);
    std::printf("files offered at start: %zu (expected 0)\n", offered);
    // The peak belongs to the whole process, so it also covers writing the tree and the bare walk.
    std::printf("resident: %ld KiB before, %ld KiB after, peak %ld KiB (goal under 64 MiB)\n",
                before, after, OwnStatusKiB("VmHWM:"));
    fs::remove_all(root);
    // Only the number of offered files decides the exit code; the time and memory goals are
    // printed but not enforced.
    return offered == 0 ? 0 : 1;
}
