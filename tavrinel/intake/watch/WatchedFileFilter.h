#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace tavrinel {

// The accepted extensions of `FileNameExtension` (".dcm;.DCM;.dic;.DIC"): split at ";",
// empty pieces skipped.
std::vector<std::string> SplitFileNameExtensions(const std::string& fileNameExtension);

// The file-name filter of the watched folders. The path is lower-cased and its last four
// characters compared exactly with each entry, so only lower-case entries of four characters
// can match. A folder is refused. A path that matches none is still accepted unless its
// fourth-last or fifth-last character is "." (files without an extension are taken, files
// with another short extension are not).
bool AcceptWatchedFile(const std::string& path, const std::vector<std::string>& extensions);

// The one extension list the three watchers share; replaced whenever the settings change.
class WatchedFileFilter {
public:
    explicit WatchedFileFilter(const std::string& fileNameExtension = ".dcm;.DCM;.dic;.DIC");
    void SetFileNameExtension(const std::string& fileNameExtension);
    std::vector<std::string> Extensions() const;
    bool AcceptWatchedFile(const std::string& path) const;

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_extensions;
};

}  // namespace tavrinel
