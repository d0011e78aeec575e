#pragma once

#include <cstdint>
#include <string>

namespace tavrinel {

class AppLog;
class CFileObject;

// Where a file lies and how it is cut into upload blocks.
struct FileInfo {
    std::string fullPath;         // as handed in
    std::string fileName;         // after the last "/"; the whole path when there is none
    std::string directory;        // up to and including the last "/"; empty when there is none
    std::int32_t fileSize = 0;    // bytes, set by CheckFileSize
    std::int32_t blockCount = 0;  // upload blocks, set by CheckFileSize
    std::int32_t blockSize = 0;   // bytes per upload block, set by CheckFileSize
};

// The identifying attributes of one file: the bytes the file holds (no character set
// conversion), first value only, empty when missing.
struct DicomAttributes {
    std::string patientName;           // (0010,0010)
    std::string patientId;             // (0010,0020)
    std::string patientSex;            // (0010,0040)
    std::string patientAge;            // (0010,1010)
    std::string patientBirthDate;      // (0010,0030)
    std::string institutionName;       // (0008,0080)
    std::string modality;              // (0008,0060)
    std::string studyDescription;      // (0008,1030)
    std::string accessionNumber;       // (0008,0050)
    std::int32_t numberOfFrames = 1;   // (0028,0008); 1 when missing or unreadable
    std::string studyInstanceUid;      // (0020,000D)
    std::string seriesInstanceUid;     // (0020,000E)
    std::string sopInstanceUid;        // (0008,0018)
    std::string specificCharacterSet;  // (0008,0005)
};

// Largest file the agent takes: 500 MiB (this size itself is accepted).
constexpr std::int64_t kMaxDicomFileSize = 524288000;

// Upload blocks grow in steps of 10240 bytes until a file needs at most 10 of them, stopping at
// the first step of at least 2 MiB (so at most 2099200 bytes).
struct BlockLayout {
    std::int32_t blockSize;
    std::int32_t blockCount;
};
BlockLayout ComputeBlockLayout(std::int64_t fileSize);

// Fills fullPath, fileName and directory; a directory ending in "//" keeps only one "/".
void SplitFilePath(const std::string& path, FileInfo& fileInfo);

// Measures the file at fileObject's full path and fills size and block layout. False (and a log
// line) when it is not a readable regular file, is empty, or is larger than 500 MiB.
bool CheckFileSize(CFileObject& fileObject, const AppLog& log);

// Parses the file with DCMTK (pixel data is never read into memory) and fills the attributes.
// False (and "[Error]: LoadDicomFileInfo is Failed !") when it is not a parsable DICOM file.
bool LoadDicomFileInfo(DicomAttributes& attributes, const std::string& path, const AppLog& log);

// The same test without a log line, for files an operator picks: true when the file parses.
bool LoadsAsDicom(const std::string& path);

// LoadDicomFileInfo on the file object's path; on failure also logs the path.
bool ValidateDicomFile(CFileObject& fileObject, const AppLog& log);

}  // namespace tavrinel
