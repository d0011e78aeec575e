#pragma once

#include <string>

namespace tavrinel {

class AppLog;

// The DICOM toolkit writes its own warnings and errors (a damaged element, an odd length) to
// standard error without naming the file. After this call they go to the application log
// instead, as "[Warning]: DICOM toolkit: <text> (file <path>)" ("[Error]: " for its errors),
// naming the file that the calling thread reads under a DicomFileScope. Process-wide; a later
// call replaces the log.
void RouteDicomToolkitLog(const AppLog& log);

// While it lives, toolkit messages of this thread name `path`.
class DicomFileScope {
public:
    explicit DicomFileScope(const std::string& path);
    ~DicomFileScope();
    DicomFileScope(const DicomFileScope&) = delete;
    DicomFileScope& operator=(const DicomFileScope&) = delete;

private:
    const std::string* m_outer;
};

}  // namespace tavrinel
