#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tavrinel::testing {

// A fresh folder under the system temp dir, removed with everything in it at scope end.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavrinel-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        m_path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // The folder as a string with a trailing "/".
    std::string dir() const { return m_path.string() + "/"; }

private:
    std::filesystem::path m_path;
};

}  // namespace tavrinel::testing
