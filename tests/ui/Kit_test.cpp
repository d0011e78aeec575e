// The window kit's widgets on the offscreen platform, driven by real events through QTest.

#include <QApplication>
#include <QEnterEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

#include "shared/kit/ButtonStyles.h"
#include "shared/kit/CBaseDlg.h"
#include "shared/kit/CButtonST.h"
#include "shared/kit/CCustomUIDlg.h"
#include "shared/kit/CHyperLink.h"
#include "shared/kit/KitIcons.h"
#include "shared/kit/QtPlatform.h"
#include "shared/kit/ThreadBridge.h"
#include "support/FakeProcessLauncher.h"
#include "support/ScriptedMessageBox.h"

namespace tavrinel::kit {
namespace {

void Enter(QWidget& widget) {
    const QPointF inside(2, 2);
    QEnterEvent event(inside, inside, widget.mapToGlobal(inside));
    QApplication::sendEvent(&widget, &event);
}

void Leave(QWidget& widget) {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(&widget, &event);
}

TEST(CBaseDlg, Enter_and_Escape_leave_the_dialog_open) {
    CBaseDlg dialog;
    auto* edit = new QLineEdit(&dialog);
    auto* ok = new QPushButton("OK", &dialog);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    dialog.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    edit->setFocus();
    for (QWidget* target : {static_cast<QWidget*>(edit), static_cast<QWidget*>(&dialog)}) {
        for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
            QTest::keyClick(target, key);
            EXPECT_TRUE(dialog.isVisible()) << key;
        }
    }
    EXPECT_EQ(dialog.result(), 0);
    QTest::keyClicks(edit, "abc");  // other keys still reach the controls
    EXPECT_EQ(edit->text(), "abc");
}

class TitledWindow : public CCustomUIDlg {
public:
    explicit TitledWindow(TitleButtonIds ids) : CCustomUIDlg(2001) {
        SetTitleButtonIds(ids);
        AttachControls();
        resize(400, 300);
    }
};

TEST(CCustomUIDlg, is_frameless_and_places_its_title_buttons_with_their_icons) {
    TitledWindow window({1001, 1002, 1003});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(window.objectName(), "2001");
    struct Case {
        int id;
        int x;
    };
    for (const Case& c : {Case{1003, 370}, Case{1002, 341}, Case{1001, 312}}) {
        SCOPED_TRACE(c.id);
        CButtonST* button = window.findChild<CButtonST*>(QString::number(c.id));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->geometry(), QRect(c.x, 3, 27, 27));
        EXPECT_TRUE(button->IsTransparent());
    }
    EXPECT_FALSE(ProgramIcon(kIconClose).isNull());
    EXPECT_FALSE(ProgramIcon(kIconMinimize).isNull());
    EXPECT_FALSE(ProgramIcon(kIconMaximize).isNull());
    EXPECT_TRUE(ProgramIcon(999).isNull());

    const QImage picture = window.grab().toImage();
    EXPECT_EQ(picture.pixelColor(200, 150), QColor(235, 242, 249));
    // The close icon is drawn on the transparent button over the background.
    bool iconDrawn = false;
    for (int x = 372; x < 395; ++x)
        iconDrawn = iconDrawn || picture.pixelColor(x, 16) != QColor(235, 242, 249);
    EXPECT_TRUE(iconDrawn);

    window.resize(500, 300);
    EXPECT_EQ(window.TitleButton(1003)->geometry().x(), 470);
}

TEST(CCustomUIDlg, without_title_buttons_attaches_none) {
    TitledWindow window({0, 0, 0});
    window.SetNoTitleButtons(true);
    window.SetTitleButtonIds({1001, 1002, 1003});
    window.AttachControls();
    EXPECT_TRUE(window.ControlsReady());
    EXPECT_TRUE(window.findChildren<CButtonST*>().isEmpty());
}

TEST(CCustomUIDlg, maximising_fills_the_available_area_and_restoring_is_normal) {
    TitledWindow window({0, 1002, 1003});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.WindowState(), kWindowStateNormal);
    window.showMaximized();
    QTRY_COMPARE(window.WindowState(), kWindowStateMaximised);
    EXPECT_EQ(window.geometry(), window.screen()->availableGeometry());
    EXPECT_EQ(window.TitleButton(1003)->x(), window.width() - 30);
    window.showNormal();
    window.resize(420, 310);
    QTRY_COMPARE(window.WindowState(), kWindowStateNormal);
}

TEST(CCustomUIDlg, the_pointer_at_an_edge_of_a_resizable_window_shows_the_sizing_cursor) {
    TitledWindow window({0, 0, 1003});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::mouseMove(&window, QPoint(2, 5));
    EXPECT_EQ(window.HitZone(), kZoneNone);  // not resizable
    window.SetResizable(true);
    QTest::mouseMove(&window, QPoint(2, 6));
    EXPECT_EQ(window.HitZone(), kZoneLeft);
    EXPECT_EQ(window.cursor().shape(), Qt::SizeHorCursor);
    QTest::mouseMove(&window, QPoint(397, 150));
    EXPECT_EQ(window.HitZone(), kZoneRight);
    QTest::mouseMove(&window, QPoint(390, 292));
    EXPECT_EQ(window.HitZone(), kZoneBottomRight);
    EXPECT_EQ(window.cursor().shape(), Qt::SizeFDiagCursor);
    QTest::mouseMove(&window, QPoint(200, 150));
    EXPECT_EQ(window.HitZone(), kZoneNone);
    EXPECT_EQ(window.cursor().shape(), Qt::ArrowCursor);
}

TEST(ButtonStyles, give_the_stated_colours_and_font_height) {
    struct Case {
        const char* name;
        void (*apply)(CButtonST&);
        QColor bkIn, fgIn, bkOut, fgOut, bkFocus;
    };
    const Case cases[] = {
        {"dialog", StyleDialogButton, {60, 195, 245}, Qt::white, {9, 163, 220}, Qt::white,
         {9, 163, 220}},
        {"refresh", StyleRefreshButton, {63, 99, 99}, Qt::white, Qt::white, {69, 69, 69},
         Qt::white},
        {"panel", StylePanelButton, {63, 99, 99}, Qt::white, {69, 106, 106}, {199, 216, 216},
         {69, 106, 106}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CButtonST button;
        c.apply(button);
        EXPECT_EQ(button.GetColor(CButtonST::BackgroundIn), c.bkIn);
        EXPECT_EQ(button.GetColor(CButtonST::ForegroundIn), c.fgIn);
        EXPECT_EQ(button.GetColor(CButtonST::BackgroundOut), c.bkOut);
        EXPECT_EQ(button.GetColor(CButtonST::ForegroundOut), c.fgOut);
        EXPECT_EQ(button.GetColor(CButtonST::BackgroundFocus), c.bkFocus);
        EXPECT_EQ(button.font().pixelSize(), 15);
    }
}

TEST(CButtonST, paints_the_look_of_the_pointer_and_focus) {
    QWidget parent;
    parent.resize(200, 100);
    CButtonST button(&parent);
    button.setText("OK");
    button.setGeometry(10, 10, 80, 30);
    StyleDialogButton(button);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));

    EXPECT_EQ(button.grab().toImage().pixelColor(2, 2), QColor(9, 163, 220));
    Enter(button);
    EXPECT_TRUE(button.IsPointerOver());
    EXPECT_EQ(button.grab().toImage().pixelColor(2, 2), QColor(60, 195, 245));
    Leave(button);
    EXPECT_EQ(button.CurrentBackground(), QColor(9, 163, 220));

    button.SetColor(CButtonST::BackgroundFocus, QColor(1, 2, 3));
    button.setFocus();
    QTRY_VERIFY(button.hasFocus());
    EXPECT_EQ(button.grab().toImage().pixelColor(2, 2), QColor(1, 2, 3));
}

TEST(CButtonST, a_transparent_button_shows_its_parent_and_a_disabled_one_still_draws_its_text) {
    QWidget parent;
    parent.setAutoFillBackground(true);
    QPalette red = parent.palette();
    red.setColor(QPalette::Window, Qt::red);
    parent.setPalette(red);
    parent.resize(200, 100);
    CButtonST button(&parent);
    button.setGeometry(10, 10, 80, 30);
    button.setText("Go");
    StyleDialogButton(button);
    button.DrawTransparent(true);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    EXPECT_EQ(parent.grab().toImage().pixelColor(12, 12), QColor(Qt::red));

    button.DrawTransparent(false);
    button.setEnabled(false);
    const QImage disabled = button.grab().toImage();
    int textPixels = 0;
    for (int y = 0; y < disabled.height(); ++y)
        for (int x = 0; x < disabled.width(); ++x)
            textPixels += disabled.pixelColor(x, y) != QColor(9, 163, 220);
    EXPECT_GT(textPixels, 0);
}

class HyperLinkTest : public ::testing::Test {
protected:
    testing::FakeProcessLauncher launcher;
    LinkOpener opener{launcher, "/usr/bin/xdg-open"};
    testing::ScriptedMessageBox box;
};

TEST_F(HyperLinkTest, without_a_url_opens_its_own_text_and_a_success_marks_it_visited) {
    CHyperLink link(opener, box);
    link.setText("https://example.org/help");
    link.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&link));
    EXPECT_EQ(link.toolTip(), "https://example.org/help");
    EXPECT_EQ(link.CurrentColour(), QColor(0, 0, 238));
    EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);

    QSignalSpy finished(&link, &CHyperLink::OpenFinished);
    QTest::mouseClick(&link, Qt::LeftButton, {}, QPoint(2, 2));
    ASSERT_TRUE(finished.wait(5000));
    ASSERT_EQ(launcher.runs.size(), 1u);
    EXPECT_EQ(launcher.runs[0].arguments, std::vector<std::string>{"https://example.org/help"});
    EXPECT_TRUE(link.IsVisited());
    EXPECT_EQ(link.CurrentColour(), QColor(85, 26, 139));
    EXPECT_TRUE(box.shown.empty());
}

TEST_F(HyperLinkTest, each_failure_shows_its_warning_box_and_leaves_the_link_unvisited) {
    struct Case {
        ProgramRun run;
        const char* reason;
    };
    const Case cases[] = {
        {{ENOENT, -1}, "The specified file was not found."},
        {{EACCES, -1}, "The operating system denied\naccess to the specified file."},
        {{ENOMEM, -1}, "There was not enough memory to complete the operation."},
        {{0, 4}, "There is no application associated\nwith the given filename extension."},
        {{0, 1}, "Unknown Error (1) occurred."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        launcher.runOutcome = c.run;
        box.shown.clear();
        CHyperLink link(opener, box);
        link.setText("Help");
        link.SetURL("https://example.org/");
        QSignalSpy finished(&link, &CHyperLink::OpenFinished);
        link.Open();
        ASSERT_TRUE(finished.wait(5000));
        ASSERT_EQ(box.shown.size(), 1u);
        EXPECT_EQ(box.shown[0].text, std::string("Undale to Open HyperLink:\n\n") + c.reason);
        EXPECT_EQ(box.shown[0].icon, MessageBoxIcon::Warning);
        EXPECT_FALSE(link.IsVisited());
    }
}

TEST_F(HyperLinkTest, hover_shows_the_hover_colour_underlined_until_the_pointer_leaves) {
    CHyperLink link(opener, box);
    link.setText("Register");
    link.SetURL("https://example.org/register");
    link.SetTooltipText("Open the registration page");
    link.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&link));
    EXPECT_EQ(link.text(), "Register");
    EXPECT_EQ(link.toolTip(), "Open the registration page");
    EXPECT_EQ(link.size(), link.sizeHint());  // adjusted to fit its text
    Enter(link);
    EXPECT_EQ(link.CurrentColour(), QColor(255, 0, 0));
    EXPECT_TRUE(link.font().underline());
    Leave(link);
    EXPECT_EQ(link.CurrentColour(), QColor(0, 0, 238));
    EXPECT_FALSE(link.font().underline());
}

TEST_F(HyperLinkTest, a_link_with_only_a_url_shows_the_url_as_its_text) {
    CHyperLink link(opener, box);
    link.SetURL("https://example.org/");
    link.SetBackgroundColour(Qt::yellow);
    link.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&link));
    EXPECT_EQ(link.text(), "https://example.org/");
    EXPECT_FALSE(link.IsTransparent());
    EXPECT_EQ(link.grab().toImage().pixelColor(0, 0), QColor(Qt::yellow));
}

TEST(ThreadBridge, results_come_back_on_the_ui_thread_and_are_dropped_for_a_closed_window) {
    const std::thread::id uiThread = std::this_thread::get_id();
    std::atomic<bool> workedElsewhere{false};
    bool delivered = false;
    auto window = std::make_unique<QObject>();
    RunOffUiThread<int>(
        window.get(),
        [&] {
            workedElsewhere = std::this_thread::get_id() != uiThread;
            return 42;
        },
        [&](int result) {
            EXPECT_EQ(std::this_thread::get_id(), uiThread);
            EXPECT_EQ(result, 42);
            delivered = true;
        });
    QTRY_VERIFY(delivered);
    EXPECT_TRUE(workedElsewhere);

    bool deliveredToClosed = false;
    RunOffUiThread<int>(
        window.get(), [] { return 1; }, [&](int) { deliveredToClosed = true; });
    window.reset();
    // Once the worker has posted, the queued call is waiting; it must find the window gone.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_FALSE(deliveredToClosed);
}

TEST(QtUiDispatcher, runs_calls_from_a_worker_on_the_ui_thread_in_order) {
    QtUiDispatcher dispatcher;
    const std::thread::id uiThread = std::this_thread::get_id();
    std::vector<int> order;
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i)
            dispatcher.Post([&, i] {
                EXPECT_EQ(std::this_thread::get_id(), uiThread);
                order.push_back(i);
            });
    });
    worker.join();
    EXPECT_TRUE(order.empty());  // queued, never run inside Post
    QTRY_COMPARE(order.size(), 3u);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(QtUiDispatcher, drops_calls_still_waiting_when_it_is_destroyed) {
    bool ran = false;
    {
        QtUiDispatcher dispatcher;
        dispatcher.Post([&] { ran = true; });
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tavrinel::kit
