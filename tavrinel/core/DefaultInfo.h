#pragma once

#include <string>

namespace tavrinel {

// The default server addresses of the selected city.
struct DefaultServerAddresses {
    std::string webLoginUrl;
    std::string registerUrl;
    std::string retrievalPwdUrl;
    std::string versionManageUrl;
};

// Reads DefaultInfo.xml: the root's first child names the selected city in its first attribute;
// of that element's children whose "City" attribute equals it, the WebLoginURL, RegisterURL,
// RetrievalPWDURL and VersionManageURL elements give the addresses, later matches winning.
// A missing, unreadable, malformed or oversized file leaves all four empty.
DefaultServerAddresses ReadDefaultInfo(const std::string& path);

// Files larger than this are not read.
inline constexpr unsigned kMaxDefaultInfoSize = 1024 * 1024;

}  // namespace tavrinel
