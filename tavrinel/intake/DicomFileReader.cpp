/*
 * Checks a file before it is taken in and reads the DICOM attributes that describe its study.
 * CheckFileSize and ValidateDicomFile both work on a CFileObject whose full path is already set,
 * as SplitFilePath does; the first fills in the size and block layout, the second the attributes.
 * Each refusal is logged and returned as false, with no exception for a missing or unreadable
 * file.
 */
#include "tavrinel/intake/DicomFileReader.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tavrinel/core/AppLog.h"
#include "tavrinel/core/TextConvert.h"
#include "tavrinel/intake/StudyModel.h"

namespace tavrinel {
namespace {

constexpr std::int32_t kBlockStep = 10240;
constexpr std::int32_t kBlockSizeLimit = 2097152;
// A file is cut into at most this many blocks until the block size reaches its limit; after that
// the count grows instead.
constexpr std::int32_t kMaxBlocksBeforeGrowing = 10;
constexpr Uint32 kMaxReadLength = 4096;

// Messages are formatted into a 1024-byte buffer, as every log message of the intake is.
std::string FormatPathMessage(const char* format, const std::string& path) {
    // snprintf cuts a longer message to 1023 characters and still terminates it, so a very long
    // path loses the end of the message. The format must hold exactly one %s.
    char text[1024];
    std::snprintf(text, sizeof text, format, path.c_str());
    return text;
}

// A path that cannot be converted is logged with its raw bytes, so that a bad file name does not
// turn a log message into an exception.
std::string PathForLog(const std::string& path) {
    try {
        return AnsiToUtf8(path);
    } catch (const TextConversionError&) {
        return path;
    }
}

// Only regular files are opened: a FIFO would block the opener, a directory or a device is no
// DICOM file. Symbolic links are followed; a loop makes the status fail.
bool IsRegularFile(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::path(path), error) && !error;
}

// Position 0 reads only the first value of an attribute that has several. An absent attribute
// gives an empty text, so callers cannot tell it from an empty one.
std::string ReadText(DcmDataset& dataset, const DcmTagKey& tag) {
    OFString value;
    if (dataset.findAndGetOFString(tag, value, 0).bad()) return std::string();
    return std::string(value.c_str(), value.length());
}

}  // namespace

// Grows the block size in steps of 10240 until ten blocks hold the file: 102400 bytes give 10
// blocks of 10240, one byte more gives 6 blocks of 20480. The limit is no multiple of the step, so
// growth ends at 2099200, the first step past it; files above 20992000 bytes then get more than
// ten blocks.
BlockLayout ComputeBlockLayout(std::int64_t fileSize) {
    std::int64_t blockSize = kBlockStep;
    std::int64_t blockCount = 0;
    while (true) {
        // Rounds up, so a last block that is only partly filled is counted.
        blockCount = (fileSize + blockSize - 1) / blockSize;
        if (blockCount <= kMaxBlocksBeforeGrowing || blockSize >= kBlockSizeLimit) break;
        blockSize += kBlockStep;
    }
    return {static_cast<std::int32_t>(blockSize), static_cast<std::int32_t>(blockCount)};
}

void SplitFilePath(const std::string& path, FileInfo& fileInfo) {
    fileInfo.fullPath = path;
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        fileInfo.fileName = path;
        fileInfo.directory.clear();
        return;
    }
    fileInfo.fileName = path.substr(slash + 1);
    fileInfo.directory = path.substr(0, slash + 1);
    // The directory keeps one closing slash: "/a//b.dcm" gives "/a/" and "b.dcm". The length check
    // leaves the root "/" whole.
    while (fileInfo.directory.size() >= 2 &&
           fileInfo.directory.compare(fileInfo.directory.size() - 2, 2, "//") == 0) {
        fileInfo.directory.pop_back();
    }
}

// The size and layout fields are written only after every check has passed; on false they keep
// their former values.
bool CheckFileSize(CFileObject& fileObject, const AppLog& log) {
    const std::string& path = fileObject.fileInfo.fullPath;
    std::ifstream file;
    if (IsRegularFile(path)) file.open(path, std::ios::binary);
    if (!file.is_open()) {
        log.WriteLog(FormatPathMessage("%s cann't open!\n", path));
        return false;
    }
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    // tellg gives -1 when the seek failed, which must not reach the layout as a size.
    if (size < 0) {
        log.WriteLog(FormatPathMessage("%s cann't open!\n", path));
        return false;
    }
    if (size > kMaxDicomFileSize) {
        log.WriteLog(FormatPathMessage("%s size > 500M!\n", PathForLog(path)));
        return false;
    }
    if (size == 0) {
        log.WriteLog(FormatPathMessage("%s size = 0!\n", PathForLog(path)));
        return false;
    }
    const BlockLayout layout = ComputeBlockLayout(size);
    fileObject.fileInfo.fileSize = static_cast<std::int32_t>(size);
    fileObject.fileInfo.blockSize = layout.blockSize;
    fileObject.fileInfo.blockCount = layout.blockCount;
    return true;
}

// True means only that the file could be parsed: missing UIDs come back as empty texts and are not
// refused here. On failure the attributes stay as they were.
bool LoadDicomFileInfo(DicomAttributes& attributes, const std::string& path, const AppLog& log) {
    DcmFileFormat fileFormat;
    // Values longer than 4096 bytes (pixel data above all) stay on disk.
    if (!IsRegularFile(path) || fileFormat
                                    .loadFile(OFFilename(path.c_str()), EXS_Unknown, EGL_noChange,
                                              kMaxReadLength, ERM_autoDetect)
                                    .bad()) {
        log.WriteLog("[Error]: LoadDicomFileInfo is Failed !");
        return false;
    }
    DcmDataset& dataset = *fileFormat.getDataset();
    Sint32 frames = 0;
    // Images with a single frame usually leave this attribute out, so its absence counts as one
    // frame.
    attributes.numberOfFrames =
        dataset.findAndGetSint32(DCM_NumberOfFrames, frames, 0).good() ? frames : 1;
    attributes.studyInstanceUid = ReadText(dataset, DCM_StudyInstanceUID);
    attributes.seriesInstanceUid = ReadText(dataset, DCM_SeriesInstanceUID);
    attributes.sopInstanceUid = ReadText(dataset, DCM_SOPInstanceUID);
    attributes.specificCharacterSet = ReadText(dataset, DCM_SpecificCharacterSet);
    attributes.patientName = ReadText(dataset, DCM_PatientName);
    attributes.patientId = ReadText(dataset, DCM_PatientID);
    attributes.patientSex = ReadText(dataset, DCM_PatientSex);
    attributes.patientBirthDate = ReadText(dataset, DCM_PatientBirthDate);
    attributes.patientAge = ReadText(dataset, DCM_PatientAge);
    attributes.institutionName = ReadText(dataset, DCM_InstitutionName);
    attributes.modality = ReadText(dataset, DCM_Modality);
    attributes.studyDescription = ReadText(dataset, DCM_StudyDescription);
    attributes.accessionNumber = ReadText(dataset, DCM_AccessionNumber);
    return true;
}

bool ValidateDicomFile(CFileObject& fileObject, const AppLog& log) {
    if (LoadDicomFileInfo(fileObject.attributes, fileObject.fileInfo.fullPath, log)) return true;
    log.WriteLog(FormatPathMessage("%s isn't a valid dicom file!\n",
                                   PathForLog(fileObject.fileInfo.fullPath)));
    return false;
}

}  // namespace tavrinel
