/*
 * Checks that a program started while another one is running shows a single warning and then runs
 * its body all the same. The mutex factory gets a temporary folder, so the test does not meet a
 * lock held outside it.
 */
#include "brenmoor/BrenmoorApp.h"

#include <gtest/gtest.h>

#include "support/ScriptedMessageBox.h"
#include "support/TempDir.h"
#include "tavrinel/platform/linux/LinuxPlatform.h"

namespace {

using namespace tavrinel;

TEST(BrenmoorApp, Second_start_warns_and_runs_all_the_same) {
    tavrinel::testing::TempDir dir;
    FlockNamedMutexFactory mutexes(dir.dir());
    tavrinel::testing::ScriptedMessageBox box;
    const MonitorTexts& texts = MonitorTextsFor(0);

    CBrenmoorApp first(mutexes, box, texts);
    int secondResult = -1;
    // The second one must run inside the first one's body, while the lock is still held.
    const int firstResult = first.Run([&] {
        CBrenmoorApp second(mutexes, box, texts);
        secondResult = second.Run([] { return 7; });
        return 3;
    });

    EXPECT_EQ(firstResult, 3);
    EXPECT_EQ(secondResult, 7);
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0].text, "应用程序已经在运行 !");
    EXPECT_EQ(box.shown[0].icon, MessageBoxIcon::Warning);

    // Once both have ended the lock is free again: no warning.
    CBrenmoorApp(mutexes, box, texts).Run([] { return 0; });
    EXPECT_EQ(box.shown.size(), 1u);
}

}  // namespace
