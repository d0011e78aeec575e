#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

extern char** environ;

// The curl command as a reference client: its arguments for posting block files one after the
// other on one connection, each transfer writing its own time, so that only the transfers are
// timed (not curl's start nor its reading of every file before the first byte goes out).
struct CurlReference {
    // Arguments of one curl command posting each block file to `url` with the session cookie.
    static std::vector<std::string> PostArguments(const std::vector<std::string>& blockFiles,
                                                  const std::string& url,
                                                  const std::string& cookie) {
        std::vector<std::string> args = {"curl", "-s", "-S", "--fail", "--noproxy", "*"};
        for (std::size_t i = 0; i < blockFiles.size(); ++i) {
            if (i > 0) args.push_back("--next");
            for (const std::string& arg :
                 {std::string("-o"), std::string("/dev/null"), std::string("-H"),
                  std::string("Content-Type: application/octet-stream"), std::string("-H"),
                  std::string("Expect:"), std::string("-H"), "Cookie: " + cookie,
                  std::string("-w"), std::string("%{time_total}\\n"),
                  std::string("--data-binary"), "@" + blockFiles[i], url}) {
                args.push_back(arg);
            }
        }
        return args;
    }

    // Runs the command with its standard output in the file `timesFile` and returns the sum of
    // the transfer times it wrote, in seconds; -1 when curl failed or a transfer wrote no time.
    static double TimedTransfers(std::vector<std::string> args, const std::string& timesFile,
                                 std::size_t transfers) {
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, timesFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t child = 0;
        int status = 0;
        const bool ran = posix_spawnp(&child, "curl", &actions, nullptr, argv.data(),
                                      environ) == 0 &&
                         waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                         WEXITSTATUS(status) == 0;
        posix_spawn_file_actions_destroy(&actions);
        if (!ran) return -1;
        std::ifstream in(timesFile);
        double total = 0, seconds = 0;
        std::size_t lines = 0;
        while (in >> seconds) {
            total += seconds;
            ++lines;
        }
        return lines == transfers ? total : -1;
    }
};
