#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace tavrinel::testing {

// Puts `folder` first on PATH for the life of the object, so that programs started by bare
// name find the stand-ins it holds; the previous PATH comes back at scope end.
class PathFirst {
public:
    explicit PathFirst(const std::string& folder) {
        if (const char* old = std::getenv("PATH")) m_old = old;
        const std::string path = m_old ? folder + ":" + *m_old : folder;
        ::setenv("PATH", path.c_str(), 1);
    }
    ~PathFirst() {
        if (m_old) {
            ::setenv("PATH", m_old->c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
    }
    PathFirst(const PathFirst&) = delete;
    PathFirst& operator=(const PathFirst&) = delete;

private:
    std::optional<std::string> m_old;
};

}  // namespace tavrinel::testing
