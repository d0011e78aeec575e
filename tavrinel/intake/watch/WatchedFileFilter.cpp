/*
 * Decides whether a path from a watched folder is accepted, by comparing the end of its name with
 * a configured list. The class guards that list with its lock and passes a copy to the free
 * function, so the file system is queried without the lock held.
 */
#include "tavrinel/intake/watch/WatchedFileFilter.h"

#include <filesystem>

namespace tavrinel {

std::vector<std::string> SplitFileNameExtensions(const std::string& fileNameExtension) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= fileNameExtension.size()) {
        const auto end = fileNameExtension.find(';', start);
        const auto piece = fileNameExtension.substr(
            start, end == std::string::npos ? std::string::npos : end - start);
        // ".dcm;;.dic;" gives just ".dcm" and ".dic": the gap between two separators and the end
        // after the last one are empty pieces.
        if (!piece.empty()) pieces.push_back(piece);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return pieces;
}

bool AcceptWatchedFile(const std::string& path, const std::vector<std::string>& extensions) {
    std::string lower = path;
    for (auto& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const std::string lastFour = lower.size() > 4 ? lower.substr(lower.size() - 4) : lower;
    bool listed = false;
    for (const auto& extension : extensions) {
        if (extension == lastFour) listed = true;
    }
    std::error_code error;
    // The error_code overload returns false instead of throwing when the look-up fails, so a
    // vanished path is judged by its name alone. Testing this before the list refuses a folder
    // named "a.dcm".
    if (std::filesystem::is_directory(path, error)) return false;
    if (listed) return true;
    const auto n = lower.size();
    // "a.jpg" is refused here and "a.jpeg" by the next line, while "a.gz" passes.
    if (n >= 4 && lower[n - 4] == '.') return false;
    if (n >= 5 && lower[n - 5] == '.') return false;
    return true;
}

WatchedFileFilter::WatchedFileFilter(const std::string& fileNameExtension)
    : m_extensions(SplitFileNameExtensions(fileNameExtension)) {}

void WatchedFileFilter::SetFileNameExtension(const std::string& fileNameExtension) {
    auto extensions = SplitFileNameExtensions(fileNameExtension);
    std::lock_guard<std::mutex> lock(m_lock);
    m_extensions = std::move(extensions);
}

std::vector<std::string> WatchedFileFilter::Extensions() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_extensions;
}

bool WatchedFileFilter::AcceptWatchedFile(const std::string& path) const {
    return tavrinel::AcceptWatchedFile(path, Extensions());
}

}  // namespace tavrinel
