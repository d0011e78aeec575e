// The window kit's widgets on the offscreen platform, driven by real events through QTest.

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <thread>

#include "shared/kit/ButtonStyles.h"
#include "shared/kit/CBaseDlg.h"
#include "shared/kit/CButtonST.h"
#include "shared/kit/CCustomUIDlg.h"
#include "shared/kit/CHyperLink.h"
#include "shared/kit/KitFonts.h"
#include "shared/kit/KitIcons.h"
#include "shared/kit/QtPlatform.h"
#include "shared/kit/ThreadBridge.h"
#include "support/FakeProcessLauncher.h"
#include "support/FileBytes.h"
#include "support/ScriptedMessageBox.h"
#include "tavrinel/platform/LanguageResources.h"

namespace tavrinel::kit {
namespace {

// Builds widgets, shows them where a case needs a real window, sends pointer, key or focus input,
// and then reads their state or the pixels of a grab(). Enter and Leave hand hover events straight
// to a widget, so a case can set the hover state without moving the pointer. The link cases share
// a fixture with a fake launcher and a scripted message box. The last cases deal with threads:
// results and posted calls arrive through the event loop, so a test has to run that loop
// (QTRY_VERIFY, QTRY_COMPARE, processEvents) before it looks for them.
void Enter(QWidget& widget) {
    const QPointF inside(2, 2);
    QEnterEvent event(inside, inside, widget.mapToGlobal(inside));
    // sendEvent delivers before it returns, so the caller can check the hover state on the next
    // line.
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
    // In a plain QDialog, Return would click the default button, which is wired to accept() below,
    // and Escape would reject. The dialog stays open only if the kit stops both.
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    // open() returns at once, unlike exec(), so the test can go on to send keys.
    dialog.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    edit->setFocus();
    // A key the line edit doesn't use travels up to the dialog, so keys are tried by both routes:
    // sent to the edit and sent to the dialog itself.
    for (QWidget* target : {static_cast<QWidget*>(edit), static_cast<QWidget*>(&dialog)}) {
        for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
            QTest::keyClick(target, key);
            EXPECT_TRUE(dialog.isVisible()) << key;
        }
    }
    // accept() would have set the result to 1. A reject would also leave 0, which is why
    // visibility is checked after each key.
    EXPECT_EQ(dialog.result(), 0);
    QTest::keyClicks(edit, "abc");  // other keys still reach the controls
    EXPECT_EQ(edit->text(), "abc");
}

// A window with the title buttons a case asks for. Its width of 400 px gives the close, maximize
// and minimize buttons the x positions 370, 341 and 312.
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
        // A control's id, written as a number, is its object name; the window's own id 2001
        // follows the same rule.
        CButtonST* button = window.findChild<CButtonST*>(QString::number(c.id));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->geometry(), QRect(c.x, 3, 27, 27));
        EXPECT_TRUE(button->IsTransparent());
    }

    const QImage picture = window.grab().toImage();
    // The middle of the window holds no control, so this pixel is the plain background colour.
    EXPECT_EQ(picture.pixelColor(200, 150), QColor(235, 242, 249));
    // The close icon is drawn on the transparent button over the background.
    bool iconDrawn = false;
    // Row 16 is the middle of a button that covers y 3 to 29, and x 372 to 394 stays inside its
    // 370 to 396. One pixel unlike the background is enough, so the check doesn't depend on the
    // icon's exact shape.
    for (int x = 372; x < 395; ++x)
        iconDrawn = iconDrawn || picture.pixelColor(x, 16) != QColor(235, 242, 249);
    EXPECT_TRUE(iconDrawn);

    window.resize(500, 300);
    // The buttons must be placed again on each resize: 500 - 30 = 470.
    EXPECT_EQ(window.TitleButton(1003)->geometry().x(), 470);
}

TEST(CCustomUIDlg, without_title_buttons_attaches_none) {
    // No ids at first, so the constructor attaches no buttons. The ids given afterwards must have
    // no effect, because the no-buttons setting wins over them when AttachControls runs again.
    TitledWindow window({0, 0, 0});
    window.SetNoTitleButtons(true);
    window.SetTitleButtonIds({1001, 1002, 1003});
    window.AttachControls();
    // A window without title buttons still has to count as ready.
    EXPECT_TRUE(window.ControlsReady());
    EXPECT_TRUE(window.findChildren<CButtonST*>().isEmpty());
}

TEST(CCustomUIDlg, maximising_fills_the_available_area_and_restoring_is_normal) {
    TitledWindow window({0, 1002, 1003});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.WindowState(), kWindowStateNormal);
    window.showMaximized();
    // The window system may deliver the new size later, so the state is polled while events are
    // served.
    QTRY_COMPARE(window.WindowState(), kWindowStateMaximised);
    EXPECT_EQ(window.geometry(), window.screen()->availableGeometry());
    EXPECT_EQ(window.TitleButton(1003)->x(), window.width() - 30);
    window.showNormal();
    // The state changes when a resize arrives. A size other than the starting 400 x 300 makes sure
    // that there is one after showNormal().
    window.resize(420, 310);
    QTRY_COMPARE(window.WindowState(), kWindowStateNormal);
}

TEST(CCustomUIDlg, the_pointer_at_an_edge_of_a_resizable_window_shows_the_sizing_cursor) {
    TitledWindow window({0, 0, 1003});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // (2,5) lies on the left edge, but a window that can't be resized must report no zone there.
    QTest::mouseMove(&window, QPoint(2, 5));
    EXPECT_EQ(window.HitZone(), kZoneNone);  // not resizable
    window.SetResizable(true);
    // The pointer goes to y = 6, not back to 5, since a move to the place it already has may send
    // no event.
    QTest::mouseMove(&window, QPoint(2, 6));
    EXPECT_EQ(window.HitZone(), kZoneLeft);
    EXPECT_EQ(window.cursor().shape(), Qt::SizeHorCursor);
    // 397 = 400 - 3 is the first column of the right edge.
    QTest::mouseMove(&window, QPoint(397, 150));
    EXPECT_EQ(window.HitZone(), kZoneRight);
    // x = 390 = 400 - 10 and y = 292 are within 10 px of the corner, yet outside the 3 px edges
    // that start at 397 and 297, so the corner is reported.
    QTest::mouseMove(&window, QPoint(390, 292));
    EXPECT_EQ(window.HitZone(), kZoneBottomRight);
    EXPECT_EQ(window.cursor().shape(), Qt::SizeFDiagCursor);
    QTest::mouseMove(&window, QPoint(200, 150));
    EXPECT_EQ(window.HitZone(), kZoneNone);
    // The arrow has to be set again on the way out of a zone, or the sizing cursor would stay over
    // the window's content.
    EXPECT_EQ(window.cursor().shape(), Qt::ArrowCursor);
}

TEST(CStaticEx, labels_and_separator_lines_paint_their_colours) {
    QWidget parent;
    parent.resize(200, 60);
    // The parent paints a known white, so a transparent label shows exactly white beside its text.
    parent.setAutoFillBackground(true);
    QPalette white = parent.palette();
    white.setColor(QPalette::Window, Qt::white);
    parent.setPalette(white);
    // Full-block characters give solid areas of the text colour, so a pixel can be compared
    // exactly; thin strokes would be blended with the background.
    auto* label = new CStaticEx(QString::fromUtf8("████"), &parent);
    label->setGeometry(0, 0, 200, 30);
    auto* homeLine = new CDrawLineDlg(&parent);
    // The lines are 1 px high, so the pixels read below must be in exactly these rows, 40 and 50.
    homeLine->setGeometry(0, 40, 200, 1);
    auto* settingsLine = new CDrawSetLineDlg(&parent);
    settingsLine->setGeometry(0, 50, 200, 1);
    EXPECT_EQ(label->TextColor(), QColor(Qt::black));
    label->SetTextColor(QColor(69, 69, 69));
    const QImage picture = parent.grab().toImage();
    EXPECT_EQ(picture.pixelColor(100, 40), QColor(63, 99, 99));
    EXPECT_EQ(picture.pixelColor(100, 50), QColor(116, 169, 169));
    EXPECT_EQ(picture.pixelColor(190, 15), QColor(Qt::white));  // transparent beside the text
    bool textInColour = false;
    // The width of the blocks depends on the font, so the left half of the label's middle row is
    // searched instead of one fixed pixel.
    for (int x = 0; x < 100 && !textInColour; ++x)
        textInColour = picture.pixelColor(x, 15) == QColor(69, 69, 69);
    EXPECT_TRUE(textInColour);
}

TEST(ButtonStyles, give_the_stated_colours_and_font_height) {
    struct Case {
        const char* name;
        void (*apply)(CButtonST&);
        QColor bkIn, fgIn, bkOut, fgOut, bkFocus;
    };
    // The colours are background and text under the pointer, background and text without it, then
    // the background with focus. In each style the focus background equals the one without the
    // pointer, so focus alone doesn't change a button's background.
    const Case cases[] = {
        {"dialog",
         StyleDialogButton,
         {60, 195, 245},
         Qt::white,
         {9, 163, 220},
         Qt::white,
         {9, 163, 220}},
        {"refresh",
         StyleRefreshButton,
         {63, 99, 99},
         Qt::white,
         Qt::white,
         {69, 69, 69},
         Qt::white},
        {"panel",
         StylePanelButton,
         {63, 99, 99},
         Qt::white,
         {69, 106, 106},
         {199, 216, 216},
         {69, 106, 106}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new button for each row keeps one style's colours from hiding a colour the next style
        // fails to set.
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

    // (2,2) is near the corner, away from the centred text, so it shows the background alone.
    EXPECT_EQ(button.grab().toImage().pixelColor(2, 2), QColor(9, 163, 220));
    Enter(button);
    EXPECT_TRUE(button.IsPointerOver());
    EXPECT_EQ(button.grab().toImage().pixelColor(2, 2), QColor(60, 195, 245));
    Leave(button);
    EXPECT_EQ(button.CurrentBackground(), QColor(9, 163, 220));

    // The dialog style uses one background for rest and focus. A colour of its own is needed to
    // see that focus is painted at all.
    button.SetColor(CButtonST::BackgroundFocus, QColor(1, 2, 3));
    button.setFocus();
    // A widget gets focus once its window is active, which may take some turns of the event loop.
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
    // The button starts at (10,10), so this is its own pixel (2,2). Red there means the parent
    // shows through; the parent is grabbed because the button's picture alone would not prove
    // that.
    EXPECT_EQ(parent.grab().toImage().pixelColor(12, 12), QColor(Qt::red));

    button.DrawTransparent(false);
    button.setEnabled(false);
    // Disabled text may be drawn in another shade, so the loop counts pixels that differ from the
    // resting background instead of looking for one text colour.
    const QImage disabled = button.grab().toImage();
    int textPixels = 0;
    for (int y = 0; y < disabled.height(); ++y)
        for (int x = 0; x < disabled.width(); ++x)
            textPixels += disabled.pixelColor(x, y) != QColor(9, 163, 220);
    EXPECT_GT(textPixels, 0);
}

// True when the icon draws something at 24 px (a missing image plugin gives an empty picture).
bool DrawsPixels(const QIcon& icon) {
    // The loops take their limits from the picture itself. An icon that can't be drawn gives an
    // empty image, so they run zero times and the result is false.
    const QImage image = icon.pixmap(24, 24).toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() > 0) return true;
    return false;
}

TEST(KitFonts, faces_asked_by_name_draw_chinese_with_the_installed_cjk_font) {
    for (const QString& face : {kFaceYaHei, kFaceSong}) {
        SCOPED_TRACE(face.toStdString());
        const QFont font = KitFont(face, 12, true);
        // The face asked for must stay first in the family list, so it is used where it is
        // installed. Where it is missing, the font system has to find another font for the
        // characters below.
        EXPECT_EQ(font.families().first(), face);
        EXPECT_EQ(font.pixelSize(), 12);
        EXPECT_TRUE(font.bold());
        const QFontMetrics metrics(font);
        // inFont is asked for each character, since a font that lacks one would show a box or a
        // gap in its place.
        for (QChar c : QString::fromUtf8("影像上传助手"))
            EXPECT_TRUE(metrics.inFont(c)) << static_cast<int>(c.unicode());
    }
}

TEST(KitIcons, every_program_icon_draws) {
    for (int id : {kIconProgram, kIconClose, kIconMinimize, kIconMaximize, kIconMonitorProgram,
                   kIconMonitorClose, kIconMonitorTray}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(DrawsPixels(ProgramIcon(id)));
    }
    // An unknown id gives a null icon, which a caller can test for, and not some other picture.
    EXPECT_TRUE(ProgramIcon(999).isNull());
}

// Reads a language file from the source tree, whose place the build passes in as a macro. The
// result is null when the text can't be parsed, so callers check it before use.
std::unique_ptr<LanguageResources> LoadResources(const char* baseName) {
    const std::string text =
        testing::ReadFile(std::string(TAVRINEL_SOURCE_DIR) + "/resources/" + baseName + ".lang");
    auto parsed = LanguageResources::Parse(text);
    return parsed ? std::make_unique<LanguageResources>(*parsed) : nullptr;
}

TEST(LanguageResources, both_languages_have_every_text_and_icon_the_windows_use) {
    const auto english = LoadResources("EnglishRes");
    const auto chinese = LoadResources("ChineseRes");
    ASSERT_TRUE(english && chinese);
    // Ids of the texts the windows show, extended by the three ranges below to 12 + 72 + 5 + 13 =
    // 102. A text given to a window under a new id is checked for content only once its id is
    // added here.
    std::vector<int> used = {101, 103, 104, 105, 106, 107, 108, 109, 190, 191, 192, 193};
    for (int id = 110; id <= 181; ++id) used.push_back(id);  // login, pages, settings, list
    for (int id = 194; id <= 198; ++id) used.push_back(id);  // administrator gate
    for (int id = 300; id <= 312; ++id) used.push_back(id);  // drive window, carriers
    for (int id : used) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(english->LoadString(id).empty());
        EXPECT_FALSE(chinese->LoadString(id).empty());
    }
    // Compares the full id lists of both languages, so a text added to just one of them fails even
    // if its id is not in the list above.
    std::vector<int> englishIds, chineseIds;
    for (const auto& [id, text] : english->Strings()) englishIds.push_back(id);
    for (const auto& [id, text] : chinese->Strings()) chineseIds.push_back(id);
    EXPECT_EQ(englishIds, chineseIds);

    for (const LanguageResources* resources : {english.get(), chinese.get()}) {
        // Ids 200 to 214 name icons, not texts. Each must draw something in both languages, and a
        // failure prints the icon name the resources gave.
        for (int id = 200; id <= 214; ++id) {
            SCOPED_TRACE(id);
            EXPECT_TRUE(DrawsPixels(LanguageIcon(*resources, id, QString())))
                << resources->IconName(id);
        }
    }
}

// Shared parts of the link cases. GoogleTest makes a new fixture for each case, so the recorded
// runs and boxes start out empty.
class HyperLinkTest : public ::testing::Test {
protected:
    // A new window appears under the pointer; keep the pointer away unless a case moves it.
    void SetUp() override { QCursor::setPos(QPoint(5000, 5000)); }

    // Must stay above `opener`, which is built from it: members are made in the order they are
    // declared and destroyed in reverse.
    testing::FakeProcessLauncher launcher;
    LinkOpener opener{launcher, "/usr/bin/xdg-open"};
    testing::ScriptedMessageBox box;
};

TEST_F(HyperLinkTest, without_a_url_opens_its_own_text_and_a_success_marks_it_visited) {
    CHyperLink link(opener, box);
    link.setText("https://example.org/help");
    link.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&link));
    // With no tooltip and no URL set, both fall back to the link's text.
    EXPECT_EQ(link.toolTip(), "https://example.org/help");
    EXPECT_EQ(link.CurrentColour(), QColor(0, 0, 238));
    EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);

    // The spy has to exist before the click, or it could miss the signal.
    QSignalSpy finished(&link, &CHyperLink::OpenFinished);
    QTest::mouseClick(&link, Qt::LeftButton, {}, QPoint(2, 2));
    // wait() looks for a signal sent from now on, so opening must not finish inside the click
    // itself. It also serves the events that bring the result back.
    ASSERT_TRUE(finished.wait(5000));
    ASSERT_EQ(launcher.runs.size(), 1u);
    EXPECT_EQ(launcher.runs[0].arguments, std::vector<std::string>{"https://example.org/help"});
    EXPECT_TRUE(link.IsVisited());
    // The click left the pointer on the link, and the hover colour hides the visited one, so the
    // hover is ended first.
    Leave(link);
    EXPECT_EQ(link.CurrentColour(), QColor(85, 26, 139));
    EXPECT_TRUE(box.shown.empty());
}

TEST_F(HyperLinkTest, each_failure_shows_its_warning_box_and_leaves_the_link_unvisited) {
    struct Case {
        ProgramRun run;
        const char* reason;
    };
    // The rows pass through both steps of the failure path. Exit code 4 becomes kOpenNoAssociation
    // and then its text; exit code 1 has no mapping and ends as "Unknown Error (1)".
    const Case cases[] = {
        {{ENOENT, -1}, "The specified file was not found."},
        {{EACCES, -1}, "The operating system denied\naccess to the specified file."},
        {{ENOMEM, -1}, "There was not enough memory to complete the operation."},
        {{0, 4}, "There is no application associated\nwith the given filename extension."},
        {{0, 1}, "Unknown Error (1) occurred."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // The launcher and the box serve all rows, so the outcome is set and the old boxes are
        // dropped before each link is opened.
        launcher.runOutcome = c.run;
        box.shown.clear();
        CHyperLink link(opener, box);
        link.setText("Help");
        link.SetURL("https://example.org/");
        QSignalSpy finished(&link, &CHyperLink::OpenFinished);
        // The link is never shown here; opening it and reporting a failure must work without a
        // visible widget.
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
    // A text and a tooltip set by the caller must not be replaced by the URL.
    EXPECT_EQ(link.text(), "Register");
    EXPECT_EQ(link.toolTip(), "Open the registration page");
    EXPECT_EQ(link.size(), link.sizeHint());  // adjusted to fit its text
    Enter(link);
    EXPECT_EQ(link.CurrentColour(), QColor(255, 0, 0));
    EXPECT_TRUE(link.font().underline());
    Leave(link);
    // The link was not opened, so it returns to the unvisited colour and loses the underline.
    EXPECT_EQ(link.CurrentColour(), QColor(0, 0, 238));
    EXPECT_FALSE(link.font().underline());
}

TEST_F(HyperLinkTest, the_hover_check_notices_a_pointer_gone_without_a_leave_event) {
    CHyperLink link(opener, box);
    link.setText("Register");
    link.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&link));
    // The real pointer is put on the link as well. With the event alone, the link's own check
    // could find the pointer elsewhere and end the hover too early.
    QCursor::setPos(link.mapToGlobal(QPoint(2, 2)));
    Enter(link);
    ASSERT_TRUE(link.IsPointerOver());
    // This time no Leave is sent by the test; (500, 500) from the link's corner is well outside
    // it.
    QCursor::setPos(link.mapToGlobal(QPoint(500, 500)));
    // The event loop keeps running while this waits, which gives the link's check its chance to
    // see where the pointer is.
    QTRY_VERIFY(!link.IsPointerOver());
    EXPECT_FALSE(link.font().underline());
}

TEST_F(HyperLinkTest, a_link_with_only_a_url_shows_the_url_as_its_text) {
    CHyperLink link(opener, box);
    // No text was set, so the URL takes its place.
    link.SetURL("https://example.org/");
    link.SetBackgroundColour(Qt::yellow);
    link.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&link));
    EXPECT_EQ(link.text(), "https://example.org/");
    // Setting a background colour is enough to end transparency; the corner pixel below shows that
    // the colour is really painted.
    EXPECT_FALSE(link.IsTransparent());
    EXPECT_EQ(link.grab().toImage().pixelColor(0, 0), QColor(Qt::yellow));
}

TEST(QtMessageBox, shows_its_text_over_the_asking_window_and_returns_the_chosen_button) {
    struct Case {
        MessageBoxButtons buttons;
        MessageBoxIcon icon;
        QMessageBox::StandardButton click;  // NoButton: the box is closed without a button
        MessageBoxAnswer answer;
        QMessageBox::Icon shownIcon;
    };
    // Each row pairs a button set and an icon with the button to press. In the last row the box is
    // closed without a button, which must count as Cancel.
    const Case cases[] = {
        {MessageBoxButtons::Ok, MessageBoxIcon::Warning, QMessageBox::Ok, MessageBoxAnswer::Ok,
         QMessageBox::Warning},
        {MessageBoxButtons::OkCancel, MessageBoxIcon::Question, QMessageBox::Cancel,
         MessageBoxAnswer::Cancel, QMessageBox::Question},
        {MessageBoxButtons::YesNo, MessageBoxIcon::Information, QMessageBox::No,
         MessageBoxAnswer::No, QMessageBox::Information},
        {MessageBoxButtons::RetryCancel, MessageBoxIcon::Error, QMessageBox::Retry,
         MessageBoxAnswer::Retry, QMessageBox::Critical},
        {MessageBoxButtons::YesNoCancel, MessageBoxIcon::None, QMessageBox::NoButton,
         MessageBoxAnswer::Cancel, QMessageBox::NoIcon},
    };
    QWidget window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.buttons));
        QString text, caption;
        QWidget* over = nullptr;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // Show() blocks in an event loop of its own until the box is answered. The reply is
        // therefore queued beforehand and runs inside that loop; the locals it refers to outlive
        // it, since Show() has not returned yet.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            text = box->text();
            caption = box->windowTitle();
            // What the box shows is copied now, while it is certain to exist, and compared after
            // Show() has returned.
            over = box->parentWidget();
            icon = box->icon();
            if (c.click == QMessageBox::NoButton)
                box->reject();
            else
                box->button(c.click)->click();
        });
        QtMessageBox messageBox(&window);
        // Text and caption are UTF-8 bytes and must be decoded as such, or the Chinese characters
        // would come out garbled.
        EXPECT_EQ(messageBox.Show("路径过长\nline two", "提示", c.icon, c.buttons), c.answer);
        EXPECT_EQ(text, QString::fromUtf8("路径过长\nline two"));
        EXPECT_EQ(caption, QString::fromUtf8("提示"));
        EXPECT_EQ(over, &window);
        EXPECT_EQ(icon, c.shownIcon);
    }
}

TEST(ThreadBridge, results_come_back_on_the_ui_thread_and_are_dropped_for_a_closed_window) {
    const std::thread::id uiThread = std::this_thread::get_id();
    // Atomic because the worker writes it and this thread reads it. `delivered` can be a plain
    // bool, as it is written and read on the UI thread.
    std::atomic<bool> workedElsewhere{false};
    bool delivered = false;
    auto window = std::make_unique<QObject>();
    // The first function runs on a worker thread; its result goes to the second one on the UI
    // thread, for as long as the window given here exists.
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
    // No events have been served since the call, so the result can't have been delivered before
    // the window goes.
    window.reset();
    // Once the worker has posted, the queued call is waiting; it must find the window gone.
    QThreadPool::globalInstance()->waitForDone();
    // Serves the waiting call. If it were not tied to the window, it would run here and set the
    // flag.
    QCoreApplication::processEvents();
    EXPECT_FALSE(deliveredToClosed);
}

TEST(QtUiDispatcher, runs_calls_from_a_worker_on_the_ui_thread_in_order) {
    QtUiDispatcher dispatcher;
    const std::thread::id uiThread = std::this_thread::get_id();
    // Needs no lock: the posted calls change it on the UI thread, which is also where it is read.
    std::vector<int> order;
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i)
            dispatcher.Post([&, i] {
                EXPECT_EQ(std::this_thread::get_id(), uiThread);
                order.push_back(i);
            });
    });
    // After the join all three calls have been posted, but this thread has served no events yet,
    // so the list must still be empty.
    worker.join();
    EXPECT_TRUE(order.empty());  // queued, never run inside Post
    QTRY_COMPARE(order.size(), 3u);
    // Calls from one thread run in the order they were posted: 0, 1, 2.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(QtUiDispatcher, drops_calls_still_waiting_when_it_is_destroyed) {
    bool ran = false;
    {
        QtUiDispatcher dispatcher;
        // The inner block ends right after this, so the dispatcher is destroyed while its call is
        // still waiting.
        dispatcher.Post([&] { ran = true; });
    }
    // Gives a call that survived the dispatcher the chance to run; without this the check below
    // would prove nothing.
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tavrinel::kit
