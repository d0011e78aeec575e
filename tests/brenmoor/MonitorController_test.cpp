/*
 * Drives the monitor's logic without windows: recording views take the place of the strip and the
 * panel, and a counters file on disk supplies the traffic figures. A test rewrites that file,
 * calls a timer or message method by hand and then reads what the controller told the view. The
 * controller goes on calling the view after construction, so the files and the view are declared
 * before it and outlive it.
 */
#include "brenmoor/MonitorController.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brenmoor/TrafficFiles.h"

namespace {

using namespace tavrinel;
using tavrinel::testing::TrafficFiles;

constexpr unsigned long long kMiB = 1024 * 1024;

// Keeps the last value of each call instead of drawing. The optionals are empty until the
// controller makes the call, so comparing one with false or 200 also fails when the call never
// came. stripShown has no such state: it starts at true, which is also what the controller reports
// after opening.
class RecordingView final : public MonitorView {
public:
    void ShowStrip(bool shown) override { stripShown = shown; }
    void ShowPanel() override { ++panelShows; }
    void ShowTrayIcon(bool shown) override { trayShown = shown; }
    void ApplyStripSize(bool isExpanded) override { expanded = isExpanded; }
    void ApplyOpacity(int value) override { opacity = value; }
    void WriteStripValues(const MonitorValueTexts& values) override { strip = values; }
    void WritePanelValues(const MonitorValueTexts& values) override { panel = values; }
    void EndProgram() override { ended = true; }

    bool stripShown = true;
    int panelShows = 0;
    std::optional<bool> trayShown;
    std::optional<bool> expanded;
    std::optional<int> opacity;
    std::optional<MonitorValueTexts> strip;
    std::optional<MonitorValueTexts> panel;
    bool ended = false;
};

// Both fields start at the opposite of what the tests expect, so a call that was never made fails
// the check.
class RecordingPanel final : public PanelView {
public:
    void HidePanel() override { hidden = true; }
    void EnableSlider(bool enabled) override { sliderEnabled = enabled; }
    bool hidden = false;
    bool sliderEnabled = true;
};

TEST(MonitorController, Opening_adds_the_tray_icon_at_compact_size_and_start_opacity) {
    TrafficFiles files({{"eth0"}});
    RecordingView view;
    MonitorController monitor(view, files.Sources(), true);
    monitor.Open();
    EXPECT_EQ(view.trayShown, true);
    EXPECT_EQ(view.expanded, false);
    EXPECT_EQ(view.opacity, 200);
    EXPECT_TRUE(monitor.State().panelShown);
    EXPECT_TRUE(monitor.State().stripShown);
    EXPECT_FALSE(monitor.State().trayIconRemoved);
}

// One sequence of panel messages and the state it must leave. Each pair is a message and its
// parameter. As the cases show, 1037 switches the strip off with 22 and on with 21, 1038 removes
// the tray icon with 23 and puts it back with 24, 1040 closes the panel and 1039 exits.
struct MessageCase {
    const char* name;
    std::vector<std::pair<int, int>> messages;
    bool notificationArea;
    bool ends;
    bool stripShown;
    bool trayShown;
};

// Closing the panel ends the program when the strip is off and the tray icon is removed or has no
// notification area; otherwise it only hides. The close is judged by the switches as they stand at
// that moment: in the fifth case both are switched off and on again before 1040, so the program
// goes on.
TEST(MonitorController, Panel_messages_switch_the_strip_and_tray_and_end_the_program) {
    const MessageCase cases[] = {
        {"closing the panel with the strip on only hides it", {{1040, 0}}, true, false, true, true},
        {"strip off and tray removed: closing ends",
         {{1037, 22}, {1038, 23}, {1040, 0}},
         true,
         true,
         false,
         false},
        {"strip off, tray icon still there: closing hides",
         {{1037, 22}, {1040, 0}},
         true,
         false,
         false,
         true},
        {"tray removed, strip on: closing hides",
         {{1038, 23}, {1040, 0}},
         true,
         false,
         true,
         false},
        {"strip and tray back on before closing",
         {{1037, 22}, {1038, 23}, {1037, 21}, {1038, 24}, {1040, 0}},
         true,
         false,
         true,
         true},
        {"exit ends at once", {{1039, 0}}, true, true, true, true},
        {"no notification area: strip off and closing ends",
         {{1037, 22}, {1040, 0}},
         false,
         true,
         false,
         true},
        {"unknown parameters change nothing",
         {{1037, 7}, {1038, 7}, {1040, 0}},
         true,
         false,
         true,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrafficFiles files({{"eth0"}});
        RecordingView view;
        MonitorController monitor(view, files.Sources(), c.notificationArea);
        monitor.Open();
        for (const auto& [message, parameter] : c.messages) monitor.OnMessage(message, parameter);
        EXPECT_EQ(view.ended, c.ends);
        EXPECT_EQ(view.stripShown, c.stripShown);
        EXPECT_EQ(monitor.State().stripShown, c.stripShown);
        EXPECT_EQ(view.trayShown, c.trayShown);
        // The state records the switch made by message, not whether an icon can be seen: in the
        // case without a notification area it stays false.
        EXPECT_EQ(monitor.State().trayIconRemoved, !c.trayShown);
    }
}

// Goes through the panel's own controls, which reach the monitor as messages. The first close
// comes with the strip on and only hides; the second comes after both switches and ends the
// program.
TEST(MonitorController, Panel_controls_send_the_messages_and_switch_the_slider) {
    TrafficFiles files({{"eth0"}});
    RecordingView view;
    RecordingPanel panelView;
    MonitorController monitor(view, files.Sources(), true);
    PanelController panel(panelView, monitor);
    monitor.Open();

    panel.OnCloseButton();
    EXPECT_TRUE(panelView.hidden);
    EXPECT_FALSE(monitor.State().panelShown);
    EXPECT_FALSE(view.ended);

    monitor.OnShowPanelRequest();
    EXPECT_TRUE(monitor.State().panelShown);
    EXPECT_EQ(view.panelShows, 1);

    panel.OnStripCheck(false);
    EXPECT_FALSE(panelView.sliderEnabled);
    EXPECT_FALSE(view.stripShown);
    // Ticking this box removes the icon, so true here makes trayShown false, the reverse of the
    // strip's box.
    panel.OnTrayCheck(true);
    EXPECT_EQ(view.trayShown, false);
    // Both switches are off by now, yet the program goes on until the next close.
    EXPECT_FALSE(view.ended);
    panel.OnCloseButton();
    EXPECT_TRUE(view.ended);
}

TEST(MonitorController, Exit_button_ends_the_program) {
    TrafficFiles files({{"eth0"}});
    RecordingView view;
    RecordingPanel panelView;
    MonitorController monitor(view, files.Sources(), true);
    PanelController(panelView, monitor).OnExitButton();
    EXPECT_TRUE(view.ended);
    EXPECT_FALSE(monitor.State().panelShown);
}

TEST(MonitorController, Double_click_switches_between_one_and_three_rows) {
    TrafficFiles files({{"eth0"}});
    RecordingView view;
    MonitorController monitor(view, files.Sources(), true);
    monitor.Open();
    monitor.OnStripDoubleClick();
    EXPECT_EQ(view.expanded, true);
    monitor.OnStripDoubleClick();
    EXPECT_EQ(view.expanded, false);
}

TEST(MonitorController, Opacity_tick_applies_the_slider_position) {
    TrafficFiles files({{"eth0"}});
    RecordingView view;
    MonitorController monitor(view, files.Sources(), true);
    // The position goes through unchanged, both ends included: no lower limit keeps the strip from
    // becoming fully transparent.
    for (int position : {0, 128, 255}) {
        monitor.OnOpacityTimer(position);
        EXPECT_EQ(view.opacity, position);
    }
}

TEST(MonitorController, Values_carry_their_arrows_and_speeds_start_at_zero) {
    TrafficFiles files({{"eth0", 5 * kMiB, 2 * kMiB}});
    RecordingView view;
    MonitorController monitor(view, files.Sources(), true);

    // A speed needs two readings, so the first tick shows 0.0 while the traffic is already the
    // full counter: 5 MiB received plus 2 MiB sent gives 7.00 MB. The blanks after the down arrow
    // are part of the text.
    monitor.OnUpdateTimer();
    ASSERT_TRUE(view.strip);
    EXPECT_EQ(view.strip->receivedSpeed, "0.0 k/s↓  ");
    EXPECT_EQ(view.strip->sentSpeed, "0.0 k/s↑");
    EXPECT_EQ(view.strip->totalSpeed, "0.0 k/s");
    EXPECT_EQ(view.strip->receivedTraffic, "5.00 MB↓  ");
    EXPECT_EQ(view.strip->sentTraffic, "2.00 MB↑");
    EXPECT_EQ(view.strip->totalTraffic, "7.00 MB");

    // The speed is the difference between two ticks divided by 1024, with a tick taken as one
    // second however soon it comes: 10240 bytes give 10.0 k/s, 2048 give 2.0, and the total is
    // 12.0.
    files.Write({{"eth0", 5 * kMiB + 10240, 2 * kMiB + 2048}});
    monitor.OnUpdateTimer();
    EXPECT_EQ(view.strip->receivedSpeed, "10.0 k/s↓  ");
    EXPECT_EQ(view.strip->sentSpeed, "2.0 k/s↑");
    EXPECT_EQ(view.strip->totalSpeed, "12.0 k/s");
    ASSERT_TRUE(view.panel);
    EXPECT_EQ(view.panel->receivedSpeed, view.strip->receivedSpeed);
}

// Closing with the strip on only hides the panel, so the monitor goes on ticking: the strip gets
// its values and the panel write is skipped.
TEST(MonitorController, Hidden_panel_gets_no_values) {
    TrafficFiles files({{"eth0", kMiB, kMiB}});
    RecordingView view;
    MonitorController monitor(view, files.Sources(), true);
    monitor.OnMessage(kMsgPanelClosed);
    monitor.OnUpdateTimer();
    EXPECT_TRUE(view.strip);
    EXPECT_FALSE(view.panel);
}

TEST(MonitorController, Another_interface_reads_zero_for_one_tick) {
    TrafficFiles files({{"eth0", 100 * kMiB, 0}, {"wlan0", 10 * kMiB, 0}});
    RecordingView view;
    MonitorController monitor(view, files.Sources(), true);
    monitor.OnUpdateTimer();

    files.Write({{"eth0", 100 * kMiB + 4096, 0}, {"wlan0", 10 * kMiB + 8192, 0}});
    monitor.OnUpdateTimer();
    EXPECT_EQ(view.strip->receivedSpeed, "4.0 k/s↓  ");

    // The menu has to be built first, since a command counts only if it belongs to the last menu.
    monitor.InterfaceMenu();
    monitor.OnInterfaceCommand(kFirstInterfaceCommand + 1);
    // The last reading was eth0's, so the speed of wlan0 reads zero for one tick; comparing the
    // two would give about 10 MiB minus 100 MiB. The traffic is wlan0's at once: 10 MiB + 16384
    // bytes is 10.0156 MB, shown as 10.02.
    files.Write({{"eth0", 100 * kMiB + 8192, 0}, {"wlan0", 10 * kMiB + 16384, 0}});
    monitor.OnUpdateTimer();
    EXPECT_EQ(view.strip->receivedSpeed, "0.0 k/s↓  ");
    EXPECT_EQ(view.strip->totalSpeed, "0.0 k/s");
    EXPECT_EQ(view.strip->receivedTraffic, "10.02 MB↓  ");

    files.Write({{"eth0", 100 * kMiB + 8192, 0}, {"wlan0", 10 * kMiB + 20480, 0}});
    monitor.OnUpdateTimer();
    EXPECT_EQ(view.strip->receivedSpeed, "4.0 k/s↓  ");
}

struct MenuCase {
    const char* name;
    std::vector<TrafficFiles::Interface> interfaces;
    std::vector<std::string> offered;
};

TEST(MonitorController, Menu_lists_every_interface_but_loopback_wherever_it_stands) {
    using tavrinel::testing::kLoopbackFlags;
    const MenuCase cases[] = {
        {"loopback first, as the kernel lists it",
         {{"lo", 0, 0, kLoopbackFlags}, {"eth0"}, {"wlan0"}},
         {"eth0", "wlan0"}},
        {"loopback last", {{"eth0"}, {"wlan0"}, {"lo", 0, 0, kLoopbackFlags}}, {"eth0", "wlan0"}},
        {"loopback between",
         {{"eth0"}, {"lo", 0, 0, kLoopbackFlags}, {"wlan0"}},
         {"eth0", "wlan0"}},
        {"no loopback at all: nothing left out", {{"eth0"}, {"wlan0"}}, {"eth0", "wlan0"}},
        {"only loopback", {{"lo", 0, 0, kLoopbackFlags}}, {}},
        {"no interface", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrafficFiles files(c.interfaces);
        RecordingView view;
        MonitorController monitor(view, files.Sources(), true);
        std::vector<std::string> offered;
        for (const auto& item : monitor.InterfaceMenu()) {
            offered.push_back(item.label);
            // A command stands for the place in the counter's list, not for the menu row, so it is
            // compared with CommandOf instead of being counted here.
            EXPECT_EQ(item.command, files.CommandOf(item.label)) << item.label;
        }
        EXPECT_EQ(offered, c.offered);
    }
}

TEST(MonitorController, Menu_ticks_the_selected_interface) {
    TrafficFiles files({{"lo", 0, 0, tavrinel::testing::kLoopbackFlags}, {"eth0"}, {"wlan0"}});
    RecordingView view;
    MonitorController monitor(view, files.Sources(), true);
    monitor.InterfaceMenu();
    monitor.OnInterfaceCommand(files.CommandOf("wlan0"));
    EXPECT_EQ(monitor.SelectedInterface(), files.CommandOf("wlan0") - kFirstInterfaceCommand);
    // Built again, because the tick shows the selection at the time the menu is made.
    const auto menu = monitor.InterfaceMenu();
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_EQ(menu[0].label, "eth0");
    EXPECT_FALSE(menu[0].checked);
    EXPECT_EQ(menu[1].label, "wlan0");
    EXPECT_TRUE(menu[1].checked);
}

TEST(MonitorController, Interface_that_came_up_after_start_can_be_watched) {
    TrafficFiles files({{"eth0", kMiB, 0}});
    RecordingView view;
    MonitorController monitor(view, files.Sources(), true);
    monitor.OnUpdateTimer();

    // tun0 appears after the controller was built, so the menu must take its names from the file
    // as it is now.
    files.Write({{"eth0", kMiB, 0}, {"tun0", 3 * kMiB, 0}});
    const auto menu = monitor.InterfaceMenu();
    ASSERT_EQ(menu.size(), 2u);
    monitor.OnInterfaceCommand(menu[1].command);
    monitor.OnUpdateTimer();
    EXPECT_EQ(view.strip->receivedTraffic, "3.00 MB↓  ");
    files.Write({{"eth0", kMiB, 0}, {"tun0", 3 * kMiB + 2048, 0}});
    monitor.OnUpdateTimer();
    EXPECT_EQ(view.strip->receivedSpeed, "2.0 k/s↓  ");
}

TEST(MonitorController, Commands_outside_the_last_menu_change_nothing) {
    TrafficFiles files({{"eth0"}, {"wlan0"}});
    RecordingView view;
    MonitorController monitor(view, files.Sources(), true);
    monitor.OnInterfaceCommand(1037);  // no menu shown yet
    EXPECT_EQ(monitor.SelectedInterface(), 0);
    monitor.InterfaceMenu();
    // Two interfaces give two commands; numbers outside them, the tray menu's 32775 included,
    // leave the selection at the first place.
    for (int command : {1035, 1038, 32775}) monitor.OnInterfaceCommand(command);
    EXPECT_EQ(monitor.SelectedInterface(), 0);
}

TEST(InterfaceMenu, Loopback_is_read_from_the_flags_file) {
    tavrinel::testing::TempDir dir;
    const auto write = [&](const std::string& name, const std::string& flags) {
        std::filesystem::create_directories(dir.path() / name);
        std::ofstream(dir.path() / name / "flags") << flags;
    };
    // 0x9 contains the loopback bit 0x8; 0x1003 is 0x1000 + 0x2 + 0x1 and does not.
    write("lo0", "0x9\n");
    write("lo", "0x1003\n");  // the flags win over the name
    write("eth0", "0x1003\n");
    // Flags that cannot be read as a number mean no loopback, and so does a missing flags file
    // unless the interface is called lo.
    write("odd", "garbage");
    const std::string root = dir.path().string();
    EXPECT_TRUE(IsLoopbackInterface(root, "lo0"));
    EXPECT_FALSE(IsLoopbackInterface(root, "lo"));
    EXPECT_FALSE(IsLoopbackInterface(root, "eth0"));
    EXPECT_FALSE(IsLoopbackInterface(root, "odd"));
    EXPECT_FALSE(IsLoopbackInterface(root, "missing"));
    EXPECT_FALSE(IsLoopbackInterface(root, "../lo0"));

    // Without a flags file only the conventional name counts.
    const std::string bare = (dir.path() / "bare").string();
    EXPECT_TRUE(IsLoopbackInterface(bare, "lo"));
    EXPECT_FALSE(IsLoopbackInterface(bare, "eth0"));
}

}  // namespace
