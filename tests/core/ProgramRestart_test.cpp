// A new start after a run that asked for one: the same program with the same arguments, through
// the platform's process launcher, and only when asked.
#include "tavrinel/app/ProgramRestart.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "support/ChildProcess.h"
#include "support/FileBytes.h"
#include "support/TempDir.h"
#include "tavrinel/platform/linux/PosixProcessLauncher.h"

namespace tavrinel {
namespace {

namespace fs = std::filesystem;

// A stand-in for the program: writes one line per argument, then "end".
std::string WriteStandIn(const testing::TempDir& dir, const std::string& record) {
    const std::string program = dir.dir() + "TavrinelEx";
    std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                           << record << ".part'\necho end >> '" << record << ".part'\nmv '"
                           << record << ".part' '" << record << "'\n";
    fs::permissions(program, fs::perms::owner_all);
    return program;
}

TEST(ProgramRestart, Starts_the_same_program_with_the_same_arguments_only_when_asked) {
    testing::TempDir dir;
    const std::string record = dir.dir() + "started";
    const std::string program = WriteStandIn(dir, record);
    PosixProcessLauncher launcher;
    ProgramRestart restart(launcher, program, {"--headless", "two words", ""});

    EXPECT_FALSE(restart.StartIfAsked()) << "nobody asked";
    restart.Ask();
    EXPECT_TRUE(restart.Asked());
    ASSERT_TRUE(restart.StartIfAsked());
    ASSERT_TRUE(testing::WaitFor([&] { return fs::exists(record); }, std::chrono::seconds(10)));
    EXPECT_EQ(testing::ReadFile(record), "--headless\ntwo words\n\nend\n");
    EXPECT_FALSE(restart.StartIfAsked()) << "one new start per request";
}

TEST(ProgramRestart, A_program_that_cannot_start_is_reported) {
    testing::TempDir dir;
    PosixProcessLauncher launcher;
    ProgramRestart missing(launcher, dir.dir() + "gone", {});
    missing.Ask();
    EXPECT_FALSE(missing.StartIfAsked());
    ProgramRestart unknown(launcher, "", {});
    unknown.Ask();
    EXPECT_FALSE(unknown.StartIfAsked());
}

}  // namespace
}  // namespace tavrinel
