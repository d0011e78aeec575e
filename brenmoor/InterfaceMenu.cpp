/*
 * Turns interface names into menu entries, skipping loopback without renumbering the others.
 */
#include "brenmoor/InterfaceMenu.h"

namespace tavrinel {

std::vector<InterfaceMenuItem> BuildInterfaceMenu(
    const std::vector<std::string>& names, int selected,
    const std::function<bool(const std::string&)>& isLoopback) {
    std::vector<InterfaceMenuItem> items;
    for (std::size_t position = 0; position < names.size(); ++position) {
        if (isLoopback(names[position])) continue;
        // With loopback at position 0, the interface at position 1 still gets command 1037.
        const int index = static_cast<int>(position);
        items.push_back({kFirstInterfaceCommand + index, names[position], index == selected});
    }
    return items;
}

}  // namespace tavrinel
