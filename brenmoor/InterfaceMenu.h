#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shared/traffic/TrafficCounter.h"  // IsLoopbackInterface

namespace tavrinel {

// The first command of the interface menu; command kFirstInterfaceCommand + i selects the
// interface at position i of the counter's list.
inline constexpr int kFirstInterfaceCommand = 1036;

struct InterfaceMenuItem {
    int command = 0;
    std::string label;
    bool checked = false;
};

// Every interface of `names` except loopback ones, each under the command of its position, the
// selected one ticked. Loopback is left out wherever the list puts it, so that no real interface
// is lost whatever order the counters file has.
std::vector<InterfaceMenuItem> BuildInterfaceMenu(
    const std::vector<std::string>& names, int selected,
    const std::function<bool(const std::string&)>& isLoopback);

}  // namespace tavrinel
