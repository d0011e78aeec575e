// The window kit's rules without a display: title-area buttons, sizing zones, maximising,
// hyperlink failures and the language value.

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "shared/kit/KitGeometry.h"
#include "shared/kit/LinkOpener.h"
#include "shared/kit/WriteLanguage.h"
#include "support/FakeProcessLauncher.h"
#include "support/FileBytes.h"
#include "support/PathFirst.h"
#include "support/TempDir.h"
#include "tavrinel/platform/LanguageResources.h"
#include "tavrinel/platform/linux/LinuxPlatform.h"
#include "tavrinel/platform/linux/PosixProcessLauncher.h"

namespace tavrinel::kit {
namespace {

// Checks the kit's decisions as plain function calls, with no window shown. Table cases feed one
// row at a time to a function and compare the whole returned value, and SCOPED_TRACE names the row
// that failed. The link cases follow one path: the outcome of a program run becomes a code, and
// the code becomes a text. LinkOpener runs first on a recording fake launcher, then on
// PosixProcessLauncher with small shell scripts written to a temp folder. The language cases write
// a value to an ini-backed store and read it back from the same store.
TEST(TitleButtons, are_placed_from_the_right_edge_and_missing_ones_take_no_place) {
    struct Case {
        const char* name;
        TitleButtonIds ids;
        std::vector<TitleButtonPlace> expected;
    };
    const int W = 400;
    // An id of 0 means the button is absent. Rectangles are x, y, width, height: the first button
    // starts at 400 - 30 = 370 and each further one 29 px to the left (27 px of button, 2 px of
    // gap), giving 341 and 312.
    const Case cases[] = {
        {"close only: 30 px from the right", {0, 0, 1003}, {{1003, {370, 3, 27, 27}}}},
        {"close and maximize: maximize 59 px from the right",
         {0, 1002, 1003},
         {{1003, {370, 3, 27, 27}}, {1002, {341, 3, 27, 27}}}},
        {"all three",
         {1001, 1002, 1003},
         {{1003, {370, 3, 27, 27}}, {1002, {341, 3, 27, 27}}, {1001, {312, 3, 27, 27}}}},
        {"minimize and close: minimize takes maximize's place",
         {1001, 0, 1003},
         {{1003, {370, 3, 27, 27}}, {1001, {341, 3, 27, 27}}}},
        {"none", {0, 0, 0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PlaceTitleButtons(W, c.ids), c.expected);
    }
    // The same offsets measured from the right edge. Index 0 is the close button, so this also
    // fixes the order of the result: close first, then leftwards.
    EXPECT_EQ(W - PlaceTitleButtons(W, {0, 0, 9})[0].rect.x, 30);
    EXPECT_EQ(W - PlaceTitleButtons(W, {0, 8, 9})[1].rect.x, 59);
}

TEST(HitZones, edges_win_over_corners_and_only_a_resizable_normal_window_has_zones) {
    const Rect client{0, 0, 300, 200};
    struct Case {
        int x, y;
        int zone;
        CursorShape cursor;
    };
    // The rows lie on both sides of the limits. An edge is 3 px deep: x = 3 is in and 4 is out,
    // and on the right 300 - 3 = 297 is in and 296 is out. Corners reach 10 px: (10,10) is in,
    // (11,10) is out, and 300 - 10 = 290 still belongs to the right-hand corners.
    const Case cases[] = {
        {2, 5, kZoneLeft, CursorShape::SizeWestEast},  // edge wins over the top-left corner
        {3, 100, kZoneLeft, CursorShape::SizeWestEast},
        {4, 100, kZoneNone, CursorShape::Arrow},
        {297, 100, kZoneRight, CursorShape::SizeWestEast},
        {296, 100, kZoneNone, CursorShape::Arrow},
        {150, 3, kZoneTop, CursorShape::SizeNorthSouth},
        {150, 197, kZoneBottom, CursorShape::SizeNorthSouth},
        {10, 10, kZoneTopLeft, CursorShape::SizeNwSe},
        {11, 10, kZoneNone, CursorShape::Arrow},
        {290, 8, kZoneTopRight, CursorShape::SizeNeSw},
        {6, 195, kZoneBottomLeft, CursorShape::SizeNeSw},
        {290, 190, kZoneBottomRight, CursorShape::SizeNwSe},
        {150, 100, kZoneNone, CursorShape::Arrow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
        const int zone = HitZoneAt(client, c.x, c.y, true, kWindowStateNormal);
        EXPECT_EQ(zone, c.zone);
        EXPECT_EQ(CursorForZone(zone), c.cursor);
    }
    // The table has shown (2,5) to be the left edge, so here only the resizable flag, and below
    // only the maximised state, can take the zone away.
    EXPECT_EQ(HitZoneAt(client, 2, 5, false, kWindowStateNormal), kZoneNone);
    EXPECT_EQ(HitZoneAt(client, 2, 5, true, kWindowStateMaximised), kZoneNone);
}

TEST(HitZones, each_zone_sizes_its_own_edges_and_zone_0_moves) {
    struct Case {
        int zone;
        ResizeEdges edges;
    };
    // The flags stand in the order left, right, top, bottom. A corner sets two of them, so
    // dragging it changes both width and height.
    const Case cases[] = {
        {kZoneLeft, {true, false, false, false}},
        {kZoneRight, {false, true, false, false}},
        {kZoneTop, {false, false, true, false}},
        {kZoneTopLeft, {true, false, true, false}},
        {kZoneTopRight, {false, true, true, false}},
        {kZoneBottom, {false, false, false, true}},
        {kZoneBottomLeft, {true, false, false, true}},
        {kZoneBottomRight, {false, true, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        EXPECT_EQ(EdgesForZone(c.zone), c.edges);
    }
    // The inside of the window must set no flag, or a drag there would count as sizing.
    EXPECT_FALSE(EdgesForZone(kZoneNone).Any());
}

TEST(Maximise, fills_the_available_area_and_any_other_resize_is_normal) {
    // The area starts at y = 32, not at 0, so an outcome built from width and height alone would
    // fail the comparison.
    const Rect available{0, 32, 1920, 1048};
    EXPECT_EQ(OnResize(true, available), (ResizeOutcome{kWindowStateMaximised, true, available}));
    // The available area is passed in here too, yet a normal resize must hand back an empty
    // rectangle and leave the second field false.
    EXPECT_EQ(OnResize(false, available), (ResizeOutcome{kWindowStateNormal, false, {}}));
}

TEST(HyperLinkFailure, each_code_gives_its_reason_and_others_are_unknown) {
    struct Case {
        int code;
        const char* reason;
    };
    // The last two codes have no text of their own; the number itself is put into the message,
    // sign included.
    const Case cases[] = {
        {0, "The operating system is out\not memory or resources."},
        {2, "The specified file was not found."},
        {3, "The specified path was not found."},
        {5, "The operating system denied\naccess to the specified file."},
        {8, "There was not enough memory to complete the operation."},
        {11, "The .EXE file is invalid\n(non-Win32 .EXE or error in .EXE image)."},
        {26, "A sharing violation occurred. "},
        {27, "The filename association is\nincomplete or invalid."},
        {28, "The DDE transaction could not\nbe completed because the request timed out."},
        {29, "The DDE transaction failed."},
        {30,
         "The DDE transaction could not\nbe completed because other DDE transactions\nwere "
         "being processed."},
        {31, "There is no application associated\nwith the given filename extension."},
        {32, "The specified dynamic-link library was not found."},
        {1, "Unknown Error (1) occurred."},
        {-7, "Unknown Error (-7) occurred."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(HyperLinkFailureText(c.code),
                  std::string("Undale to Open HyperLink:\n\n") + c.reason);
    }
}

TEST(HyperLinkFailure, opener_outcomes_map_onto_the_codes) {
    struct Case {
        const char* name;
        ProgramRun run;
        LinkOpenResult result;
    };
    // The first number of a run is the errno of a failed start, the second the exit code, or -1
    // when there is none. {ENOENT, -1} never started and {0, 2} ran and exited with 2, yet both
    // become kOpenFileNotFound. Values without a mapping, such as EIO or exit code 1, pass through
    // unchanged.
    const Case cases[] = {
        {"opened", {0, 0}, {true, 0}},
        {"no such program", {ENOENT, -1}, {false, kOpenFileNotFound}},
        {"permission", {EACCES, -1}, {false, kOpenAccessDenied}},
        {"out of memory", {ENOMEM, -1}, {false, kOpenOutOfMemory}},
        {"other start failure keeps errno", {EIO, -1}, {false, EIO}},
        {"file named by the URL missing", {0, 2}, {false, kOpenFileNotFound}},
        {"no tool for the URL", {0, 3}, {false, kOpenNoAssociation}},
        {"no handler took the URL", {0, 4}, {false, kOpenNoAssociation}},
        {"syntax error", {0, 1}, {false, 1}},
        {"ended by a signal", {0, -1}, {false, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToLinkOpenResult(c.run), c.result);
    }
}

TEST(LinkOpener, passes_the_url_as_one_argument_and_refuses_other_schemes) {
    testing::FakeProcessLauncher launcher;
    const LinkOpener opener(launcher, "/usr/bin/xdg-open");
    // The space, "?" and ";" would be split or interpreted by a shell. The URL must reach the
    // program as a single argument with not one character changed.
    EXPECT_EQ(opener.Open("https://example.org/a b?x=1;rm -rf"), (LinkOpenResult{true, 0}));
    ASSERT_EQ(launcher.runs.size(), 1u);
    EXPECT_EQ(launcher.runs[0].program, "/usr/bin/xdg-open");
    EXPECT_EQ(launcher.runs[0].arguments,
              std::vector<std::string>{"https://example.org/a b?x=1;rm -rf"});

    for (const char* refused :
         {"--help", "javascript:alert(1)", "/bin/sh", "smb://host/share", ""}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(opener.Open(refused), (LinkOpenResult{false, kOpenNoAssociation}));
    }
    // The count is still 1 after the refusals, so those targets were turned away before the
    // launcher was asked to run anything.
    EXPECT_EQ(launcher.runs.size(), 1u);
    EXPECT_TRUE(opener.Open("http://x").opened);
    EXPECT_TRUE(opener.Open("file:///tmp/help.html").opened);
}

TEST(LinkOpener, a_real_missing_opener_program_gives_code_2) {
    // With the real launcher the failed start has to come back as an errno, which ToLinkOpenResult
    // then turns into the file-not-found code.
    PosixProcessLauncher launcher;
    const LinkOpener opener(launcher, "/nonexistent/xdg-open");
    EXPECT_EQ(opener.Open("https://example.org/"), (LinkOpenResult{false, kOpenFileNotFound}));
}

TEST(LinkOpener, the_desktop_opener_named_bare_is_found_through_PATH_and_gets_the_url) {
    testing::TempDir dir;
    const std::string record = dir.dir() + "opened";
    {
        // The stream lives in its own block so that it is flushed and closed before the script
        // runs; Linux refuses to execute a file that is still open for writing.
        std::ofstream out(dir.dir() + "xdg-open");
        // printf repeats its format for each argument, so a URL split at its space would leave two
        // lines in the record instead of one.
        out << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << record << "'\n";
    }
    // A file made by ofstream has no execute permission, so it is added here.
    std::filesystem::permissions(dir.dir() + "xdg-open", std::filesystem::perms::owner_all);
    // The opener is named without a folder and is looked up through PATH. The script's folder must
    // come before any installed xdg-open, or the test would open a real browser.
    testing::PathFirst first(dir.path().string());
    PosixProcessLauncher launcher;
    EXPECT_EQ(LinkOpener(launcher, "xdg-open").Open("https://example.org/a b?x=1"),
              (LinkOpenResult{true, 0}));
    EXPECT_EQ(testing::ReadFile(record), "https://example.org/a b?x=1\n");
}

TEST(LinkOpener, a_real_opener_that_finds_no_handler_gives_code_31) {
    testing::TempDir dir;
    const std::string script = dir.dir() + "opener";
    {
        std::ofstream out(script);
        // Exit code 3 is the "no tool for the URL" row of the mapping table, now produced by a
        // real process.
        out << "#!/bin/sh\nexit 3\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    PosixProcessLauncher launcher;
    EXPECT_EQ(LinkOpener(launcher, script).Open("https://example.org/"),
              (LinkOpenResult{false, kOpenNoAssociation}));
    // The file still exists but has lost its execute bit, so the start itself fails with EACCES.
    // Root is refused as well, because running a file needs at least one execute bit.
    std::filesystem::permissions(script, std::filesystem::perms::owner_read);
    EXPECT_EQ(LinkOpener(launcher, script).Open("https://example.org/"),
              (LinkOpenResult{false, kOpenAccessDenied}));
}

TEST(LinkOpener, returns_when_the_opener_ends_even_if_what_it_started_keeps_running) {
    testing::TempDir dir;
    const std::string script = dir.dir() + "opener";
    const std::string pidFile = dir.dir() + "browser.pid";
    {
        // Like xdg-open leaving a browser behind that inherited its standard output.
        std::ofstream out(script);
        // The script writes the id of the background sleep before it exits, so the file is
        // complete once Open returns.
        out << "#!/bin/sh\nsleep 1000 &\necho $! > '" << pidFile << "'\nexit 0\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    PosixProcessLauncher launcher;
    // A launcher that read the script's output to its end would wait for the sleep here, about
    // 1000 seconds.
    EXPECT_EQ(LinkOpener(launcher, script).Open("https://example.org/"), (LinkOpenResult{true, 0}));
    std::ifstream in(pidFile);
    int browser = 0;
    // The test must stop if no id was read: kill with 0 would hit the test's own process group.
    ASSERT_TRUE(in >> browser);
    ::kill(browser, SIGKILL);
}

TEST(WriteLanguage, stores_the_code_where_the_start_up_reads_it) {
    testing::TempDir dir;
    IniRegistryStore registry(dir.dir() + "registry.ini");
    WriteLanguage(registry, kLanguageEnglish);
    EXPECT_EQ(registry.ReadDword(kRegistryKeyPath, kLanguageValueName), 1u);
    // Writing 0 over the stored 1 shows that a second choice replaces the first.
    WriteLanguage(registry, kLanguageChinese);
    EXPECT_EQ(registry.ReadDword(kRegistryKeyPath, kLanguageValueName), 0u);
}

TEST(WriteLanguage, an_unwritable_store_is_left_alone_silently) {
    IniRegistryStore registry("/nonexistent/folder/registry.ini");
    // The folder does not exist, so nothing can be saved. WriteLanguage returns nothing and must
    // not throw, so the caller carries on.
    WriteLanguage(registry, kLanguageEnglish);
    // The same store object is asked, so a value kept in memory after the failed save would be
    // noticed too.
    EXPECT_FALSE(registry.ReadDword(kRegistryKeyPath, kLanguageValueName));
}

}  // namespace
}  // namespace tavrinel::kit
