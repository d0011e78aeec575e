/*
 * Runs the real Qt windows: the strip, through which the panel and the tray icon are reached, is
 * opened over a temporary counters file and then worked by clicks, keys and menu actions. Controls
 * are found by their object names, which are numbers written as text. Tests that need an exact
 * tick call the timer methods directly, while one waits for the running timers. Qt needs a
 * QApplication before the first window is built.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <memory>

#include "brenmoor/CBrenmoorDlg.h"
#include "brenmoor/CSuspensionDlg.h"
#include "brenmoor/TrafficFiles.h"
#include "shared/kit/CButtonST.h"

namespace {

using namespace tavrinel;
using tavrinel::testing::TrafficFiles;

constexpr unsigned long long kMiB = 1024 * 1024;

// Gives a marker text for a missing label, so the comparison fails and names the id instead of
// crashing.
QString Text(QWidget& window, const char* id) {
    auto* label = window.findChild<QLabel*>(id);
    return label != nullptr ? label->text() : QString("<no %1>").arg(id);
}

// Throws when the control is missing: GoogleTest reports that as a failure with the id in it, and
// the caller never gets a null reference.
template <typename T>
T& Control(QWidget& window, const char* id) {
    T* control = window.findChild<T*>(id);
    if (control == nullptr) throw std::runtime_error(std::string("no control ") + id);
    return *control;
}

class MonitorWindows : public ::testing::Test {
public:
    MonitorWindows()
        : files({{"lo", 0, 0, tavrinel::testing::kLoopbackFlags},
                 {"eth0", 5 * kMiB, 2 * kMiB},
                 {"wlan0", 1 * kMiB, 0}}) {
        strip = std::make_unique<CBrenmoorDlg>(MonitorTextsFor(0),
                                               CBrenmoorDlg::Options{files.Sources(), true});
        ended = std::make_unique<QSignalSpy>(strip.get(), &CBrenmoorDlg::programEnded);
        strip->Open();
    }
    // Members are destroyed in reverse order, which would take the spy before the strip; this ends
    // the window while the spy and the files still exist.
    ~MonitorWindows() override { strip.reset(); }

    CSuspensionDlg& panel() { return strip->Panel(); }
    // Clicks near the left edge: a check box answers on its box and text, not on its margin.
    void Click(const char* id) {
        auto& button = Control<QAbstractButton>(panel(), id);
        QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(8, button.height() / 2));
    }

    TrafficFiles files;
    std::unique_ptr<CBrenmoorDlg> strip;
    std::unique_ptr<QSignalSpy> ended;
};

TEST_F(MonitorWindows, Opening_places_a_compact_frameless_strip_with_its_timers) {
    const Qt::WindowFlags flags = strip->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);  // off the task bar

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(strip->pos(), QPoint(screen.width() - 250, screen.height() - 200));
    // Compact means cut off, not rearranged: the window ends where control 1027 begins.
    EXPECT_EQ(strip->height(), Control<QWidget>(*strip, "1027").geometry().top());
    EXPECT_TRUE(strip->isVisible());
    // Qt takes opacity from 0 to 1, so the start position 200 of 255 is about 0.784.
    EXPECT_NEAR(strip->windowOpacity(), 200 / 255.0, 0.01);

    auto& update = Control<QTimer>(*strip, "33");
    auto& opacity = Control<QTimer>(*strip, "34");
    EXPECT_TRUE(update.isActive());
    // Speeds are the bytes counted between two ticks, so k/s holds only with a tick of one second.
    EXPECT_EQ(update.interval(), 1000);
    EXPECT_TRUE(opacity.isActive());
    EXPECT_EQ(opacity.interval(), 500);

    EXPECT_TRUE(panel().isVisible());
    auto& slider = Control<QSlider>(panel(), "1004");
    EXPECT_EQ(slider.minimum(), 0);
    EXPECT_EQ(slider.maximum(), 255);
    EXPECT_EQ(slider.value(), 200);
    EXPECT_TRUE(slider.isEnabled());
    // A tick in 1003 means the strip is shown, a tick in 1017 that the tray icon is removed.
    EXPECT_TRUE(Control<QCheckBox>(panel(), "1003").isChecked());
    EXPECT_FALSE(Control<QCheckBox>(panel(), "1017").isChecked());
    EXPECT_TRUE(strip->TrayIcon().isVisible());
    EXPECT_EQ(strip->TrayIcon().toolTip(), "网速查询");
}

TEST_F(MonitorWindows, Loading_texts_until_the_first_tick_then_values_with_arrows) {
    // The ids, loading texts and expected values run in step by index. Total traffic (1025) comes
    // before total speed (1026), which is why "7.00 MB" stands before the last "0.0 k/s".
    const char* ids[] = {"1021", "1022", "1023", "1024", "1025", "1026"};
    const char* loading[] = {"下行网速......", "上行网速......", "下行流量......",
                             "上行流量......", "总流量......",   "总网速......"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Text(*strip, ids[i]), loading[i]);
    for (const char* id : {"1011", "1020", "1013", "1014", "1015", "1016"})
        EXPECT_EQ(Text(panel(), id), "加载中......");
    EXPECT_EQ(Text(*strip, "1008"), "网速：");
    EXPECT_EQ(Text(panel(), "1001"), "网络流量管理");

    // Building the menu makes the command valid; choosing eth0 before the first tick makes the
    // figures independent of which interface stands first.
    strip->Controller().InterfaceMenu();
    strip->Controller().OnInterfaceCommand(files.CommandOf("eth0"));
    strip->OnUpdateTimer();
    const char* expected[] = {"0.0 k/s↓  ", "0.0 k/s↑", "5.00 MB↓  ",
                              "2.00 MB↑",   "7.00 MB",  "0.0 k/s"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Text(*strip, ids[i]), expected[i]) << ids[i];
    EXPECT_EQ(Text(panel(), "1011"), "0.0 k/s↓  ");
    EXPECT_EQ(Text(panel(), "1014"), "2.00 MB↑");
    EXPECT_EQ(Text(panel(), "1015"), "7.00 MB");
}

// Waits for `done` while the event loop runs the timers; false once the deadline has passed.
template <typename Condition>
bool WaitFor(Condition done, int deadlineMs = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        // Tested only after the condition failed, so a condition already true returns at once, and
        // the wait can pass the deadline by about one step.
        if (clock.elapsed() > deadlineMs) return false;
        // qWait handles events while it waits; a plain sleep would keep the timers from firing.
        QTest::qWait(20);
    }
    return true;
}

// Nothing calls the timer methods here; the 500 ms and 1000 ms timers have to do the work within
// the deadline. No interface is chosen, so only the ending of the text is compared.
TEST_F(MonitorWindows, Running_timers_write_the_values_and_apply_the_slider) {
    Control<QSlider>(panel(), "1004").setValue(0);
    EXPECT_TRUE(WaitFor([&] { return strip->windowOpacity() == 0.0; }));
    EXPECT_TRUE(WaitFor([&] { return Text(*strip, "1023").endsWith("MB↓  "); }));
    EXPECT_TRUE(Text(panel(), "1013").endsWith("MB↓  "));
}

TEST_F(MonitorWindows, Double_click_switches_one_row_and_three_rows_in_place) {
    const QPoint place = strip->pos();
    const int compact = strip->height();
    QTest::mouseDClick(strip.get(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_GT(strip->height(), Control<QWidget>(*strip, "1025").geometry().bottom());
    EXPECT_EQ(strip->pos(), place);
    QTest::mouseDClick(strip.get(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(strip->height(), compact);
    EXPECT_EQ(strip->pos(), place);
}

TEST_F(MonitorWindows, Slider_at_zero_makes_the_strip_invisible_at_the_next_opacity_tick) {
    Control<QSlider>(panel(), "1004").setValue(0);
    // The tick carries the slider position to the window, so the test makes one by hand instead of
    // waiting up to 500 ms.
    strip->OnOpacityTimer();
    EXPECT_EQ(strip->windowOpacity(), 0.0);
    // Still there for the pointer: a double click still switches the size.
    const int compact = strip->height();
    QTest::mouseDClick(strip.get(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_NE(strip->height(), compact);
}

TEST_F(MonitorWindows, Another_interface_reads_zero_for_one_tick) {
    strip->Controller().InterfaceMenu();
    strip->Controller().OnInterfaceCommand(files.CommandOf("eth0"));
    strip->OnUpdateTimer();
    files.Write({{"lo", 0, 0, tavrinel::testing::kLoopbackFlags},
                 {"eth0", 5 * kMiB + 3072, 2 * kMiB},
                 {"wlan0", 1 * kMiB + 1024, 0}});
    // eth0 has 3072 bytes more than at the last tick, which gives 3.0 k/s; wlan0's extra 1024 must
    // not show.
    strip->OnUpdateTimer();
    EXPECT_EQ(Text(*strip, "1021"), "3.0 k/s↓  ");

    QMenu* menu = panel().BuildInterfaceMenu();
    // The panel's menu names each action by its command number, so CommandOf finds the right one
    // whatever the order.
    const auto action = [&](const char* name) {
        return menu->findChild<QAction*>(QString::number(files.CommandOf(name)));
    };
    QAction* wlan = action("wlan0");
    ASSERT_NE(wlan, nullptr);
    EXPECT_EQ(wlan->text(), "wlan0");
    ASSERT_NE(action("eth0"), nullptr);
    EXPECT_TRUE(action("eth0")->isChecked());
    EXPECT_EQ(action("lo"), nullptr);  // loopback is not offered
    EXPECT_EQ(menu->actions().size(), 2);
    wlan->trigger();
    menu->close();

    files.Write({{"lo", 0, 0, tavrinel::testing::kLoopbackFlags},
                 {"eth0", 5 * kMiB + 6144, 2 * kMiB},
                 {"wlan0", 1 * kMiB + 2048, 0}});
    // The last reading belongs to eth0, so the speeds are zero for this tick; the traffic is
    // wlan0's already, and its extra 2048 bytes vanish in the rounding to 1.00 MB.
    strip->OnUpdateTimer();
    EXPECT_EQ(Text(*strip, "1021"), "0.0 k/s↓  ");
    EXPECT_EQ(Text(*strip, "1026"), "0.0 k/s");
    EXPECT_EQ(Text(*strip, "1023"), "1.00 MB↓  ");
}

struct CloseCase {
    const char* name;
    bool untickStrip;
    bool tickTray;
    const char* button;  // null: closed by the window manager
    bool ends;
};

// Closing ends the program only with the strip off and the tray icon removed, whether the button
// or the window manager closes the panel; the exit button ends it at once.
TEST(MonitorWindowsClose, Panel_buttons_hide_or_end_as_the_switches_say) {
    const CloseCase cases[] = {
        {"close with the strip on only hides", false, false, "1000", false},
        {"close with the strip on and the tray removed only hides", false, true, "1000", false},
        {"close with the strip off and the tray icon there only hides", true, false, "1000", false},
        {"close with the strip off and the tray removed ends", true, true, "1000", true},
        {"exit ends", false, false, "1007", true},
        {"closed by the window manager with the strip on only hides", false, false, nullptr, false},
        {"closed by the window manager with the strip off and the tray removed ends", true, true,
         nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs fresh windows, so the fixture is built here by hand. The GoogleTest base
        // class has a pure virtual TestBody, which the empty override satisfies; the setup is all
        // in the constructor, so no SetUp call is missed.
        struct Fixture : MonitorWindows {
            void TestBody() override {}
        } f;
        if (c.untickStrip) f.Click("1003");
        if (c.tickTray) f.Click("1017");
        EXPECT_EQ(f.strip->isVisible(), !c.untickStrip);
        EXPECT_EQ(Control<QSlider>(f.panel(), "1004").isEnabled(), !c.untickStrip);
        EXPECT_EQ(f.strip->TrayIcon().isVisible(), !c.tickTray);
        EXPECT_TRUE(f.panel().isVisible());  // the strip's switches leave the panel up

        if (c.button != nullptr) {
            f.Click(c.button);
        } else {
            f.panel().close();
        }
        EXPECT_FALSE(f.panel().isVisible());
        EXPECT_EQ(f.ended->count(), c.ends ? 1 : 0);
        // Ending must stop both timers, or ticks would go on reading the counters for hidden
        // windows.
        if (c.ends) {
            EXPECT_FALSE(f.strip->isVisible());
            EXPECT_FALSE(Control<QTimer>(*f.strip, "33").isActive());
            EXPECT_FALSE(Control<QTimer>(*f.strip, "34").isActive());
        }
    }
}

// With the strip on, each close only hides, so the panel can be brought back twice without the
// program ending.
TEST_F(MonitorWindows, Right_click_on_the_strip_and_the_tray_menu_bring_the_panel_back) {
    Click("1000");
    ASSERT_FALSE(panel().isVisible());
    QTest::mouseClick(strip.get(), Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_TRUE(panel().isVisible());

    Click("1000");
    QMenu* trayMenu = strip->TrayIcon().contextMenu();
    ASSERT_NE(trayMenu, nullptr);
    auto* show = trayMenu->findChild<QAction*>("32775");
    ASSERT_NE(show, nullptr);
    EXPECT_EQ(show->text(), "显示主窗口");
    show->trigger();
    EXPECT_TRUE(panel().isVisible());
    EXPECT_EQ(ended->count(), 0);
}

// Unlike the panel, the strip ends the program when closed even with the strip on and the tray
// icon there. The fixture still owns the window, so its timers can be read afterwards.
TEST_F(MonitorWindows, Closing_the_strip_stops_its_timers_and_ends_the_program) {
    strip->close();
    EXPECT_EQ(ended->count(), 1);
    EXPECT_FALSE(Control<QTimer>(*strip, "33").isActive());
    EXPECT_FALSE(Control<QTimer>(*strip, "34").isActive());
    EXPECT_FALSE(panel().isVisible());
    EXPECT_FALSE(strip->TrayIcon().isVisible());
}

TEST_F(MonitorWindows, Tray_exit_and_closing_the_strip_end_the_program) {
    auto* exit = strip->TrayIcon().contextMenu()->findChild<QAction*>("57665");
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->text(), "退出程序");
    exit->trigger();
    EXPECT_EQ(ended->count(), 1);
    EXPECT_FALSE(strip->TrayIcon().isVisible());
    strip->close();
    EXPECT_EQ(ended->count(), 1);  // ends once
}

TEST_F(MonitorWindows, Window_menu_opens_the_about_box) {
    // Alt+Space opens the window menu, which must not block, since the key click has to return
    // before the checks below can run.
    QTest::keyClick(strip.get(), Qt::Key_Space, Qt::AltModifier);
    auto* about = strip->findChild<QAction*>("16");
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->text(), "关于 Brenmoor(&A)...");
    auto* menu = qobject_cast<QMenu*>(about->parent());
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());

    // The box is built but not shown, so no modal loop can hold up the test.
    const auto box = strip->MakeAboutBox();
    bool hasText = false;
    for (auto* label : box->findChildren<QLabel*>()) hasText |= label->text() == "Brenmoor，1.0 版";
    EXPECT_TRUE(hasText);
    EXPECT_EQ(Control<QPushButton>(*box, "1").text(), "确定");
}

TEST_F(MonitorWindows, Panel_has_its_title_band_frame_and_button_colours) {
    // The image size is used as the widget size below, which holds at a device pixel ratio of 1.
    const QImage image = panel().grab().toImage();
    const QColor teal(63, 99, 99);
    const QColor grey(240, 240, 240);
    const int w = image.width();
    const int h = image.height();
    struct Pixel {
        QPoint at;
        QColor colour;
    };
    // The points lie on both sides of each edge: the band is teal at y = 28 and the panel grey at
    // y = 31, while the frame is one pixel wide, teal at x = 0 and grey at x = 1. The point at w -
    // 40 stays left of the close button, which begins at w - 29.
    const Pixel pixels[] = {{{w / 2 + 20, 2}, teal}, {{w - 40, 28}, teal},   {{0, h / 2}, teal},
                            {{w - 1, h / 2}, teal},  {{w / 2, h - 1}, teal}, {{w / 2, 31}, grey},
                            {{1, h / 2}, grey},      {{w - 2, h - 2}, grey}};
    for (const auto& pixel : pixels) {
        EXPECT_EQ(image.pixelColor(pixel.at), pixel.colour) << pixel.at.x() << "," << pixel.at.y();
    }
    auto& close = Control<QWidget>(panel(), "1000");
    EXPECT_EQ(close.geometry(), QRect(w - 29, 2, 27, 27));
    EXPECT_EQ(Control<QWidget>(panel(), "1001").geometry(), QRect(10, 5, 140, 20));

    // The current colours differ from the In pair, which is not in use at this moment and is
    // therefore asked for by name.
    for (const char* id : {"1002", "1007"}) {
        auto& button = Control<kit::CButtonST>(panel(), id);
        EXPECT_EQ(button.CurrentBackground(), QColor(69, 106, 106)) << id;
        EXPECT_EQ(button.CurrentForeground(), QColor(199, 216, 216)) << id;
        EXPECT_EQ(button.GetColor(kit::CButtonST::BackgroundIn), teal) << id;
        EXPECT_EQ(button.GetColor(kit::CButtonST::ForegroundIn), QColor(Qt::white)) << id;
    }
}

}  // namespace
