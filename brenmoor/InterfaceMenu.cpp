#include "brenmoor/InterfaceMenu.h"

#include <fstream>

namespace tavrinel {

namespace {
constexpr unsigned long kLoopbackFlag = 0x8;  // IFF_LOOPBACK
}

std::vector<InterfaceMenuItem> BuildInterfaceMenu(
    const std::vector<std::string>& names, int selected,
    const std::function<bool(const std::string&)>& isLoopback) {
    std::vector<InterfaceMenuItem> items;
    for (std::size_t position = 0; position < names.size(); ++position) {
        if (isLoopback(names[position])) continue;
        const int index = static_cast<int>(position);
        items.push_back({kFirstInterfaceCommand + index, names[position], index == selected});
    }
    return items;
}

bool IsLoopbackInterface(const std::string& netClassRoot, const std::string& name) {
    // A name is one path piece; anything else names no interface.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return false;
    std::ifstream in(netClassRoot + "/" + name + "/flags");
    unsigned long flags = 0;
    if (in >> std::hex >> flags) return (flags & kLoopbackFlag) != 0;
    return name == "lo";
}

}  // namespace tavrinel
