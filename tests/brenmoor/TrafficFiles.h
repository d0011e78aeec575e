#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "brenmoor/InterfaceMenu.h"
#include "shared/traffic/TrafficCounter.h"
#include "support/NetDevFile.h"
#include "support/TempDir.h"

namespace tavrinel::testing {

// A counters file and a sysfs-like folder with each interface's flags.
class TrafficFiles {
public:
    struct Interface {
        std::string name;
        unsigned long long received = 0;
        unsigned long long sent = 0;
        std::string flags = "0x1003";
    };

    explicit TrafficFiles(const std::vector<Interface>& interfaces) { Write(interfaces); }

    void Write(const std::vector<Interface>& interfaces) {
        std::vector<NetDevInterface> rows;
        for (const auto& i : interfaces) {
            rows.push_back({i.name, i.received, i.sent});
            std::filesystem::create_directories(m_dir.path() / "net" / i.name);
            std::ofstream(m_dir.path() / "net" / i.name / "flags") << i.flags << "\n";
        }
        WriteNetDevFile(m_dir.path() / "dev", rows);
    }

    // The menu command of interface `name`: its position in the counter's list, which need
    // not be the file's order.
    int CommandOf(const std::string& name) const {
        const auto names = CTrafficCounter(Sources()).InterfaceNames();
        const auto found = std::find(names.begin(), names.end(), name);
        return found == names.end()
                   ? -1
                   : kFirstInterfaceCommand + static_cast<int>(found - names.begin());
    }

    TrafficSources Sources() const {
        return {(m_dir.path() / "dev").string(), (m_dir.path() / "net").string()};
    }

private:
    TempDir m_dir;
};

inline constexpr const char* kLoopbackFlags = "0x9";

}  // namespace tavrinel::testing
