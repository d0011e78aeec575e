#include "tavrinel/model/DicomFileReader.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <cstdio>

#include "tavrinel/base/AppLog.h"
#include "tavrinel/base/TextConvert.h"
#include "tavrinel/model/DicomToolkitLog.h"
#include "tavrinel/model/StudyModel.h"
#include "tavrinel/platform/FileProbe.h"

namespace tavrinel {
namespace {

constexpr std::int32_t kBlockStep = 10240;
constexpr std::int32_t kBlockSizeLimit = 2097152;
constexpr std::int32_t kMaxBlocksBeforeGrowing = 10;
constexpr Uint32 kMaxReadLength = 4096;

// Messages are formatted into a 1024-byte buffer, as every log message of the intake is.
std::string FormatPathMessage(const char* format, const std::string& path) {
    char text[1024];
    std::snprintf(text, sizeof text, format, path.c_str());
    return text;
}

std::string PathForLog(const std::string& path) {
    try {
        return AnsiToUtf8(path);
    } catch (const TextConversionError&) {
        return path;
    }
}

// The text field of DicomAttributes that a tag fills, or nullptr.
std::string* TextFieldFor(DicomAttributes& attributes, const DcmTagKey& tag) {
    if (tag == DCM_StudyInstanceUID) return &attributes.studyInstanceUid;
    if (tag == DCM_SeriesInstanceUID) return &attributes.seriesInstanceUid;
    if (tag == DCM_SOPInstanceUID) return &attributes.sopInstanceUid;
    if (tag == DCM_SpecificCharacterSet) return &attributes.specificCharacterSet;
    if (tag == DCM_PatientName) return &attributes.patientName;
    if (tag == DCM_PatientID) return &attributes.patientId;
    if (tag == DCM_PatientSex) return &attributes.patientSex;
    if (tag == DCM_PatientBirthDate) return &attributes.patientBirthDate;
    if (tag == DCM_PatientAge) return &attributes.patientAge;
    if (tag == DCM_InstitutionName) return &attributes.institutionName;
    if (tag == DCM_Modality) return &attributes.modality;
    if (tag == DCM_StudyDescription) return &attributes.studyDescription;
    if (tag == DCM_AccessionNumber) return &attributes.accessionNumber;
    return nullptr;
}

}  // namespace

BlockLayout ComputeBlockLayout(std::int64_t fileSize) {
    std::int64_t blockSize = kBlockStep;
    std::int64_t blockCount = 0;
    while (true) {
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
    while (fileInfo.directory.size() >= 2 &&
           fileInfo.directory.compare(fileInfo.directory.size() - 2, 2, "//") == 0) {
        fileInfo.directory.pop_back();
    }
}

bool CheckFileSize(CFileObject& fileObject, const AppLog& log) {
    const std::string& path = fileObject.fileInfo.fullPath;
    const FileProbe probe = ProbeFile(path);
    if (probe.kind != FileProbe::Kind::RegularFile) {
        log.WriteLog(FormatPathMessage("%s cann't open!\n", path));
        return false;
    }
    const std::int64_t size = probe.size;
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

namespace {

// knownRegular: the size check has just found a regular file at the path, so it need not be
// looked at again. False when the file cannot be parsed (nothing logged yet).
bool ParseAttributes(DicomAttributes& attributes, const std::string& path, bool knownRegular) {
    const DicomFileScope scope(path);
    DcmFileFormat fileFormat;
    // Only regular files are parsed: a FIFO would block the parser, a folder or a device is no
    // DICOM file. Values longer than 4096 bytes (pixel data above all) stay on disk.
    if ((!knownRegular && ProbeFile(path).kind != FileProbe::Kind::RegularFile) ||
        fileFormat
            .loadFile(OFFilename(path.c_str()), EXS_Unknown, EGL_noChange, kMaxReadLength,
                      ERM_autoDetect)
            .bad()) {
        return false;
    }
    // One pass over the top-level elements (no search into sequences) instead of a look-up per
    // attribute; each text is its first value.
    attributes = DicomAttributes();
    DcmDataset& dataset = *fileFormat.getDataset();
    for (DcmObject* object = dataset.nextInContainer(nullptr); object != nullptr;
         object = dataset.nextInContainer(object)) {
        // An item holds elements only; they come in tag order, and Number of Frames is the last
        // tag wanted.
        DcmElement* element = static_cast<DcmElement*>(object);
        const DcmTagKey tag = element->getTag().getXTag();
        if (tag > DCM_NumberOfFrames) break;
        if (tag == DCM_NumberOfFrames) {
            Sint32 frames = 0;
            if (element->getSint32(frames, 0).good()) attributes.numberOfFrames = frames;
            continue;
        }
        std::string* field = TextFieldFor(attributes, tag);
        if (field == nullptr) continue;
        OFString value;
        if (element->getOFString(value, 0).good()) field->assign(value.c_str(), value.length());
    }
    return true;
}

bool LoadAttributes(DicomAttributes& attributes, const std::string& path, const AppLog& log,
                    bool knownRegular) {
    bool parsed = false;
    try {
        parsed = ParseAttributes(attributes, path, knownRegular);
    } catch (const std::exception&) {
        // Out of memory on a hostile file: a parse failure like any other.
    }
    if (!parsed) log.WriteLog("[Error]: LoadDicomFileInfo is Failed !");
    return parsed;
}

}  // namespace

bool LoadDicomFileInfo(DicomAttributes& attributes, const std::string& path, const AppLog& log) {
    return LoadAttributes(attributes, path, log, false);
}

bool LoadsAsDicom(const std::string& path) {
    DicomAttributes unused;
    try {
        return ParseAttributes(unused, path, false);
    } catch (const std::exception&) {
        return false;
    }
}

bool ValidateDicomFile(CFileObject& fileObject, const AppLog& log) {
    // A size of more than 0 is left only by a successful size check.
    if (LoadAttributes(fileObject.attributes, fileObject.fileInfo.fullPath, log,
                       fileObject.fileInfo.fileSize > 0)) {
        return true;
    }
    log.WriteLog(FormatPathMessage("%s isn't a valid dicom file!\n",
                                   PathForLog(fileObject.fileInfo.fullPath)));
    return false;
}

}  // namespace tavrinel
