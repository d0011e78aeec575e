// Feeds arbitrary request heads and bodies to the emulator's STOW-RS reading: the first line is
// a Content-Type header, the rest a body split at that header's boundary. Every part found must
// lie inside the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "MultipartRelated.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t lineEnd = input.find('\n');
    const std::string_view header = input.substr(0, lineEnd);
    const std::string_view body =
        lineEnd == std::string_view::npos ? std::string_view() : input.substr(lineEnd + 1);
    std::string mediaType;
    std::map<std::string, std::string> parameters;
    if (!cloudsim::ParseContentType(header, mediaType, parameters)) return 0;
    std::vector<cloudsim::BodyPart> parts;
    if (!cloudsim::SplitMultipart(body, parameters["boundary"], parts)) return 0;
    for (const auto& part : parts) {
        if (part.offset > body.size() || part.length > body.size() - part.offset) std::abort();
    }
    return 0;
}
