#pragma once

// The receiver's tests: a sandbox folder, DICOM files written with DCMTK, DCMTK's own storescu
// and echoscu as senders, and readers for what the receiver left behind.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ordwell/DBManagerEx.h"
#include "support/DicomFixture.h"
#include "support/FileBytes.h"
#include "support/FreePort.h"
#include "tavrinel/platform/linux/ChildProcess.h"

namespace plenwick::testing {

namespace fs = std::filesystem;
using tavrinel::testing::FreePort;
using tavrinel::testing::ReadFile;

inline tavrinel::linux_platform::ChildResult RunTool(const std::string& tool,
                                                     const std::vector<std::string>& arguments) {
    return tavrinel::linux_platform::RunChild(tavrinel::linux_platform::FindSystemProgram(tool),
                                              arguments);
}

// storescu to the receiver on this machine; extra options go before the files.
inline tavrinel::linux_platform::ChildResult SendFiles(int port, const std::vector<fs::path>& files,
                                                       std::vector<std::string> options = {}) {
    std::vector<std::string> arguments = std::move(options);
    for (const std::string& text : {std::string("-aec"), std::string("QRVNSCP"),
                                    std::string("127.0.0.1"), std::to_string(port)}) {
        arguments.push_back(text);
    }
    for (const auto& file : files) arguments.push_back(file.string());
    return RunTool("storescu", arguments);
}

inline tavrinel::linux_platform::ChildResult Echo(int port) {
    return RunTool("echoscu", {"-aec", "QRVNSCP", "127.0.0.1", std::to_string(port)});
}

// The dataset of a DICOM file: the bytes after the preamble and the meta header.
inline std::string DatasetBytes(const fs::path& path) {
    const std::string bytes = ReadFile(path);
    if (bytes.size() < 144 || bytes.compare(128, 4, "DICM") != 0) return bytes;
    std::uint32_t metaLength = 0;
    std::memcpy(&metaLength, bytes.data() + 140, 4);
    return bytes.substr(144 + metaLength);
}

// Instances of one study, "<study>.1.<n>" for n = first..first+count-1, into `folder`.
inline std::vector<fs::path> WriteStudy(const fs::path& folder, const std::string& studyUid,
                                        int first, int count,
                                        const std::string& patientName = "Doe^Jane",
                                        std::uint32_t pixelBytes = 2048) {
    std::vector<fs::path> files;
    fs::create_directories(folder);
    for (int n = first; n < first + count; ++n) {
        tavrinel::testing::DicomFixture fixture;
        fixture.studyUid = studyUid;
        fixture.seriesUid = studyUid + ".1";
        fixture.sopUid = studyUid + ".1." + std::to_string(n);
        fixture.patientName = patientName;
        fixture.pixelDataBytes = pixelBytes;
        files.push_back(folder / (fixture.sopUid + ".dcm"));
        fixture.Write(files.back().string());
    }
    return files;
}

// The paths of the buffer database in one manage mode.
inline std::vector<std::string> RowsInMode(const fs::path& database, const char* mode) {
    DBManagerEx buffer;
    std::vector<std::string> rows;
    if (!buffer.open(database.string())) return rows;
    char** table = nullptr;
    int count = 0;
    int columns = 0;
    if (buffer.SelectFilesInfoByManageMode(mode, &table, &count, &columns)) {
        for (int row = 1; row <= count; ++row) rows.emplace_back(table[row * columns]);
        sqlite3_free_table(table);
    }
    return rows;
}

// The paths waiting in the buffer database (mode "0").
inline std::vector<std::string> WaitingRows(const fs::path& database) {
    return RowsInMode(database, DBManagerEx::kModeWaiting);
}

// Every regular file under `folder`, as paths relative to it.
inline std::set<std::string> FilesUnder(const fs::path& folder) {
    std::set<std::string> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_regular_file()) files.insert(fs::relative(it->path(), folder).string());
    }
    return files;
}

}  // namespace plenwick::testing
