// Stands in for mount.cifs, umount and systemctl in tests. Reached through a symbolic link
// named after the tool, it appends one line per call to "<link>.record": the arguments
// separated by "|", then "PASSWD=<value>" or "PASSWD unset". "<link>.script", when present,
// gives the exit code on its first line and the text to print on the rest. Started by bare
// name, it finds its link through PATH as the starter did.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

std::string LinkPath(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return name;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string self = LinkPath(argv[0]);
    {
        std::ofstream record(self + ".record", std::ios::app);
        for (int i = 1; i < argc; ++i) record << argv[i] << "|";
        const char* password = std::getenv("PASSWD");
        record << (password ? std::string("PASSWD=") + password : std::string("PASSWD unset"))
               << "\n";
    }
    std::ifstream script(self + ".script");
    int exitCode = 0;
    if (script >> exitCode) {
        std::string rest;
        std::getline(script, rest);
        std::stringstream text;
        text << script.rdbuf();
        std::cerr << text.str();
    }
    return exitCode;
}
