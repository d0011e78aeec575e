#pragma once

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace tavrinel::testing {

// The application log's text with the time stamps taken out: each line becomes the message as
// written, so tests compare exact texts.
inline std::string ReadLogMessages(const std::string& logFilePath) {
    std::ifstream in(logFilePath, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    static const std::regex stamp(R"(\[\d{4}-\d\d-\d\d_\d\d:\d\d:\d\d_\d{1,3}\] )");
    return std::regex_replace(all.str(), stamp, "");
}

}  // namespace tavrinel::testing
