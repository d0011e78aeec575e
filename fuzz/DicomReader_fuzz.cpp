// Feeds arbitrary bytes, written to a file, through the intake's checks.
#include <dcmtk/config/osconfig.h>
#include <dcmtk/oflog/oflog.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tavrinel/base/AppLog.h"
#include "tavrinel/model/DicomFileReader.h"
#include "tavrinel/model/StudyModel.h"

namespace {

std::string g_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    OFLog::configure(OFLogger::OFF_LOG_LEVEL);
    g_path = "/tmp/tavrinel-fuzz-" + std::to_string(getpid()) + ".dcm";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(g_path.c_str(), "wb");
    if (file == nullptr) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    // No Logs folder under /nonexistent: the log lines are dropped.
    const tavrinel::AppLog log("/nonexistent/");
    tavrinel::FileIdSequence ids;
    tavrinel::CFileObject fileObject(ids);
    tavrinel::SplitFilePath(g_path, fileObject.fileInfo);
    if (tavrinel::CheckFileSize(fileObject, log)) tavrinel::ValidateDicomFile(fileObject, log);
    std::remove(g_path.c_str());
    return 0;
}
