// Receive rate and memory of the receiver Plenwick against DCMTK's own storescp with equivalent
// options, both fed by storescu over loopback in the same run. Run by hand on a Release build:
//
//   receive_bench rate [files] [KiB] [pairs]   files of KiB each, `pairs` interleaved runs
//   receive_bench memory [MiB]                  peak resident memory around one object of MiB
//
// Each pair starts a fresh receiver, sends every file in one association with storescu, and
// stops it; the ratio of each pair is printed, so noise from other work on the machine shows.
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "tavrinel/platform/linux/ChildProcess.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavrinel::testing::ChildProcess;
using tavrinel::testing::WaitFor;

std::string NewUid() {
    char uid[100];
    dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT);
    return uid;
}

// One study of `count` multi-frame images, `frames` frames of 1024 x 512 16-bit pixels (1 MiB) or
// smaller frames of `frameBytes`.
void WriteStudy(const fs::path& folder, int count, std::size_t frameBytes, int frames) {
    fs::create_directories(folder);
    const std::string study = NewUid();
    const std::size_t pixels = frameBytes / 2;
    const Uint16 columns = static_cast<Uint16>(std::min<std::size_t>(pixels, 512));
    const Uint16 rows = static_cast<Uint16>(pixels / columns);
    std::vector<Uint16> data(static_cast<std::size_t>(rows) * columns * frames);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<Uint16>(i * 7);
    for (int n = 0; n < count; ++n) {
        DcmFileFormat file;
        DcmDataset* set = file.getDataset();
        set->putAndInsertString(DCM_SOPClassUID,
                                UID_MultiframeGrayscaleWordSecondaryCaptureImageStorage);
        const std::string sop = NewUid();
        set->putAndInsertString(DCM_SOPInstanceUID, sop.c_str());
        set->putAndInsertString(DCM_StudyInstanceUID, study.c_str());
        set->putAndInsertString(DCM_SeriesInstanceUID, (study + ".1").c_str());
        set->putAndInsertString(DCM_PatientName, "Bench^Patient");
        set->putAndInsertString(DCM_Modality, "OT");
        set->putAndInsertString(DCM_NumberOfFrames, std::to_string(frames).c_str());
        set->putAndInsertUint16(DCM_Rows, rows);
        set->putAndInsertUint16(DCM_Columns, columns);
        set->putAndInsertUint16(DCM_BitsAllocated, 16);
        set->putAndInsertUint16(DCM_BitsStored, 16);
        set->putAndInsertUint16(DCM_HighBit, 15);
        set->putAndInsertUint16(DCM_SamplesPerPixel, 1);
        set->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
        set->putAndInsertUint16Array(DCM_PixelData, data.data(),
                                     static_cast<unsigned long>(data.size()));
        file.saveFile((folder / (sop + ".dcm")).c_str(), EXS_LittleEndianExplicit);
    }
}

bool Echo(int port) {
    return tavrinel::linux_platform::RunChild(
               tavrinel::linux_platform::FindSystemProgram("echoscu"),
               {"-aec", "QRVNSCP", "127.0.0.1", std::to_string(port)})
               .exitStatus == 0;
}

// Seconds storescu takes to send every file of `folder` in one association.
double Send(const fs::path& folder, int port) {
    const auto start = std::chrono::steady_clock::now();
    const auto result = tavrinel::linux_platform::RunChild(
        tavrinel::linux_platform::FindSystemProgram("storescu"),
        {"-aec", "QRVNSCP", "+sd", "127.0.0.1", std::to_string(port), folder.string()});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result.exitStatus != 0)
        std::fprintf(stderr, "storescu failed:\n%s\n", result.output.c_str());
    return seconds;
}

// kB of a "VmRSS:" or "VmHWM:" line of /proc/<pid>/status.
long StatusKb(int pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    }
    return -1;
}

// A receiver under test: ours with a fresh configuration directory, or storescp.
struct Receiver {
    std::string name;
    std::unique_ptr<ChildProcess> process;
    int port = 0;
    fs::path out;
};

int g_nextPort = 21000 + static_cast<int>(::getpid() % 1000) * 10;

Receiver StartPlenwick(const fs::path& root, const std::string& tag, bool bitPreserving) {
    Receiver r;
    r.name = bitPreserving ? "Plenwick (bit-preserving)" : "Plenwick";
    r.port = ++g_nextPort;
    const fs::path system = root / ("sys-" + tag);
    const fs::path config = system / ".nembrook_Institutionconfig_data";
    fs::create_directories(config);
    fs::create_directories(root / "prog" / "Logs");
    std::ofstream(config / "DicomConfig.ini")
        << "[DicomSCP]\nopt_port=" << r.port << "\nopt_bitPreserving=" << (bitPreserving ? 1 : 0)
        << "\n";
    r.out = system / "received";
    r.process = std::make_unique<ChildProcess>(
        std::vector<std::string>{std::string(TAVRINEL_BIN_DIR) + "/Plenwick"},
        std::map<std::string, std::string>{
            {"TAVRINEL_SYSTEM_DIR", system.string()},
            {"TAVRINEL_PROGRAM_DIR", (root / "prog").string() + "/"}},
        "", root / ("out-" + tag), root / ("err-" + tag));
    return r;
}

// storescp with the options our defaults match: studies sorted into time-stamped folders, the
// file rewritten with recalculated group lengths and without padding (bit-preserving on ask), and
// TCP_NODELAY, which DCMTK takes from the environment (without it every response waits for
// Nagle's algorithm, about 40 ms a file).
Receiver StartStorescp(const fs::path& root, const std::string& tag, bool bitPreserving) {
    Receiver r;
    r.name = bitPreserving ? "storescp (bit-preserving)" : "storescp";
    r.port = ++g_nextPort;
    r.out = root / ("storescp-" + tag);
    fs::create_directories(r.out);
    std::vector<std::string> argv{tavrinel::linux_platform::FindSystemProgram("storescp"),
                                  "--aetitle",
                                  "QRVNSCP",
                                  "--output-directory",
                                  r.out.string(),
                                  "--sort-conc-studies",
                                  "st"};
    if (bitPreserving) argv.push_back("--bit-preserving");
    argv.push_back(std::to_string(r.port));
    r.process = std::make_unique<ChildProcess>(
        argv, std::map<std::string, std::string>{{"TCP_NODELAY", "1"}}, "", root / ("out-" + tag),
        root / ("err-" + tag));
    return r;
}

bool Ready(Receiver& r) {
    return WaitFor([&] { return !r.process->Running() || Echo(r.port); }, 30s) &&
           r.process->Running();
}

void Stop(Receiver& r) {
    r.process->Signal(SIGTERM);
    r.process->Wait(30s);
    std::error_code ignored;
    fs::remove_all(r.out, ignored);
}

int Rate(int files, int kib, int pairs) {
    tavrinel::testing::TempDir root;
    const fs::path corpus = root.path() / "corpus";
    std::printf("writing %d files of %d KiB\n", files, kib);
    WriteStudy(corpus, files, static_cast<std::size_t>(kib) * 1024, 1);
    std::vector<double> ratios;
    for (int pair = 0; pair < pairs; ++pair) {
        double seconds[2] = {0, 0};
        // Alternate who goes first, so a slow spell of the machine falls on both.
        for (int k = 0; k < 2; ++k) {
            const bool ours = (k == 0) == (pair % 2 == 0);
            const std::string tag = std::to_string(pair) + (ours ? "p" : "s");
            Receiver r = ours ? StartPlenwick(root.path(), tag, false)
                              : StartStorescp(root.path(), tag, false);
            if (!Ready(r)) {
                std::fprintf(stderr, "%s did not start: %s\n", r.name.c_str(),
                             r.process->Stderr().c_str());
                return 1;
            }
            seconds[ours ? 0 : 1] = Send(corpus, r.port);
            Stop(r);
        }
        const double ratio = seconds[1] / seconds[0];
        ratios.push_back(ratio);
        std::printf(
            "pair %d: Plenwick %.1f files/s (%.2f s), storescp %.1f files/s (%.2f s), ratio %.2f\n",
            pair + 1, files / seconds[0], seconds[0], files / seconds[1], seconds[1], ratio);
    }
    const Spread ratio = SpreadOf(ratios);
    std::printf("ratio Plenwick/storescp: median %.2f, best %.2f, worst %.2f (goal at least 0.9)\n",
                ratio.median, ratio.high, ratio.low);
    return 0;
}

int Memory(int mib) {
    tavrinel::testing::TempDir root;
    const fs::path corpus = root.path() / "big";
    std::printf("writing one object of %d frames of 1 MiB\n", mib);
    WriteStudy(corpus, 1, 1 << 20, mib);
    int n = 0;
    for (int which = 0; which < 4; ++which) {
        const bool bitPreserving = which % 2 == 1;
        const std::string tag = "m" + std::to_string(++n);
        Receiver r = which < 2 ? StartPlenwick(root.path(), tag, bitPreserving)
                               : StartStorescp(root.path(), tag, bitPreserving);
        if (!Ready(r)) return 1;
        const int pid = r.process->Pid();
        const long idle = StatusKb(pid, "VmRSS:");
        const double seconds = Send(corpus, r.port);
        const long peak = StatusKb(pid, "VmHWM:");
        std::printf("%-28s idle %6.1f MiB, peak %6.1f MiB, peak beyond idle %6.1f MiB (%.1f s)\n",
                    r.name.c_str(), idle / 1024.0, peak / 1024.0, (peak - idle) / 1024.0, seconds);
        Stop(r);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "rate";
    PrintMachine();
    auto number = [&](int index, int fallback) {
        return argc > index ? std::atoi(argv[index]) : fallback;
    };
    if (mode == "rate") return Rate(number(2, 2000), number(3, 512), number(4, 4));
    if (mode == "memory") return Memory(number(2, 400));
    std::fprintf(stderr, "usage: receive_bench rate [files] [KiB] [pairs] | memory [MiB]\n");
    return 64;
}
