// Stands in for mount.cifs, umount and systemctl in tests. Reached through a symbolic link
// named after the tool, it appends one line per call to "<link>.record": the arguments
// separated by "|", then "PASSWD=<value>" or "PASSWD unset". "<link>.script", when present,
// gives the exit code on its first line and the text to print on the rest.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    const std::string self = argv[0];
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
