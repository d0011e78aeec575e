// Pictures of the window kit's controls: a frameless window with its title buttons, labels,
// separators, the three button styles (pointer away, pointer over, disabled) and hyperlinks.

#include <QApplication>
#include <QEnterEvent>

#include "Pictures.h"
#include "shared/kit/ButtonStyles.h"
#include "shared/kit/CButtonST.h"
#include "shared/kit/CCustomUIDlg.h"
#include "shared/kit/CHyperLink.h"
#include "shared/kit/KitFonts.h"
#include "shared/kit/KitIcons.h"

namespace tavrinel::pictures {
namespace {

using namespace tavrinel::kit;

// Builds two sample windows at fixed pixel positions, one with the kit's controls in their
// different states and one with a numbered grid of icons. The makers create a window, set its
// title button ids, attach its controls and then place children on it through Button and Label. No
// real pointer is involved: ShowPointerOver sends a widget the enter event that a pointer would
// cause, so the hover look can be drawn offscreen. The registration at the end hands both makers
// to the pictures program, which calls them with the services and texts of one language.
void ShowPointerOver(QWidget& widget) {
    const QPointF inside(2, 2);
    QEnterEvent event(inside, inside, inside);
    QApplication::sendEvent(&widget, &event);
}

// The style is applied first, so the text and place given here stand whatever the style sets. The
// button is made as a child of parent and the returned pointer is for further setup, not for
// deleting.
CButtonST* Button(QWidget* parent, const QString& text, void (*style)(CButtonST&), QRect place) {
    auto* button = new CButtonST(parent);
    style(*button);
    button->setText(text);
    button->setGeometry(place);
    return button;
}

// Takes the font size last, after the place. The label is returned so that a caller can adjust it
// further, as the word-wrapped text at the bottom of the controls window does.
CStaticEx* Label(QWidget* parent, const QString& text, QColor colour, QRect place, int size) {
    auto* label = new CStaticEx(text, parent);
    label->SetTextColor(colour);
    label->setFont(KitFont(kFaceYaHei, size));
    label->setGeometry(place);
    return label;
}

std::unique_ptr<QWidget> MakeKitControls(const PictureContext& context) {
    auto window = std::make_unique<CCustomUIDlg>(9000);
    // The ids are set before AttachControls in both makers; keep that order.
    window->SetTitleButtonIds({9001, 9002, 9003});
    window->AttachControls();
    window->resize(520, 330);

    Label(window.get(), context.Text(103), QColor(63, 99, 99), {14, 6, 380, 26}, 16);
    auto* line = new CDrawLineDlg(window.get());
    line->setGeometry(0, 34, 520, 1);

    Label(window.get(), context.Text(110), Qt::black, {20, 48, 150, 24}, 14);
    Label(window.get(), context.Text(153), QColor(9, 163, 220), {170, 48, 330, 24}, 14);

    const QFont buttonFont = KitFont(kFaceYaHei, 15);
    CButtonST* ok = Button(window.get(), context.Text(117), StyleDialogButton, {20, 86, 110, 32});
    // Same style as its neighbours; the enter event sent below makes the difference.
    CButtonST* hovered =
        Button(window.get(), context.Text(136), StyleDialogButton, {145, 86, 110, 32});
    CButtonST* disabled =
        Button(window.get(), context.Text(121), StyleDialogButton, {270, 86, 110, 32});
    for (CButtonST* button : {ok, hovered, disabled}) button->setFont(buttonFont);
    ShowPointerOver(*hovered);
    disabled->setEnabled(false);

    CButtonST* refresh =
        Button(window.get(), context.Text(192), StyleRefreshButton, {395, 86, 105, 32});
    refresh->setFont(buttonFont);
    auto* setLine = new CDrawSetLineDlg(window.get());
    setLine->setGeometry(20, 134, 480, 1);

    // The monitor's panel buttons sit on its dark panel.
    auto* panel = new CStaticEx(window.get());
    // Both bare colour areas, here and in the icon window, carry this property because they are
    // labels without text.
    panel->setProperty("textless", true);
    // A child widget does not fill its background from the palette by default, so without this the
    // dark colour would not show.
    panel->setAutoFillBackground(true);
    QPalette dark = panel->palette();
    dark.setColor(QPalette::Window, QColor(69, 106, 106));
    panel->setPalette(dark);
    panel->setGeometry(20, 150, 480, 52);
    // The panel buttons are children of the window, not of the panel, so their positions are
    // window coordinates. They lie on top because they are created after the panel: later siblings
    // are stacked above earlier ones.
    CButtonST* monitor =
        Button(window.get(), context.Text(127), StylePanelButton, {30, 160, 150, 32});
    CButtonST* monitorOver =
        Button(window.get(), context.Text(128), StylePanelButton, {195, 160, 150, 32});
    for (CButtonST* button : {monitor, monitorOver}) button->setFont(buttonFont);
    ShowPointerOver(*monitorOver);

    // text is a text id. The three samples show a plain link, a visited one and one under the
    // pointer.
    struct LinkSample {
        int text;
        QRect place;
        bool visited;
        bool pointerOver;
    };
    const LinkSample links[] = {{118, {20, 222, 150, 24}, false, false},
                                {119, {190, 222, 150, 24}, true, false},
                                {126, {360, 222, 140, 24}, false, true}};
    for (const LinkSample& sample : links) {
        auto* link =
            new CHyperLink(context.services.linkOpener, context.services.messageBox, window.get());
        link->setFont(KitFont(kFaceSong, 14));
        link->setText(context.Text(sample.text));
        link->SetURL("https://example.org/");
        link->setGeometry(sample.place);
        link->SetVisited(sample.visited);
        if (sample.pointerOver) ShowPointerOver(*link);
    }
    Label(window.get(), context.Text(109), QColor(69, 69, 69), {20, 262, 480, 50}, 12)
        ->setWordWrap(true);
    return window;
}

// Every icon the windows use, with its number: the language resources' 200-214 and the
// programs' own.
std::unique_ptr<QWidget> MakeKitIcons(const PictureContext& context) {
    auto window = std::make_unique<CCustomUIDlg>(9010);
    window->SetTitleButtonIds({0, 0, 9011});
    window->AttachControls();
    window->resize(520, 250);
    Label(window.get(), context.Text(103), QColor(63, 99, 99), {14, 6, 380, 26}, 16);
    // The list holds 15 icons by language resource number, then 6 program icons, then the panel's
    // close icon: 22 in three rows.
    std::vector<std::pair<int, QIcon>> icons;
    for (int id = 200; id <= 214; ++id) icons.emplace_back(id, context.services.Icon(id));
    for (int id : {kIconProgram, kIconClose, kIconMinimize, kIconMaximize, kIconMonitorProgram,
                   kIconMonitorTray})
        icons.emplace_back(id, ProgramIcon(id));
    // The panel's close icon is white, so it sits on the panel's dark band.
    auto* band = new CStaticEx(window.get());
    // The band is created before the grid's buttons so that it lies beneath them. Its place is set
    // in the loop, once the close icon's cell is known.
    band->setProperty("textless", true);
    band->setAutoFillBackground(true);
    QPalette dark = band->palette();
    dark.setColor(QPalette::Window, QColor(63, 99, 99));
    band->setPalette(dark);
    icons.emplace_back(kIconMonitorClose, ProgramIcon(kIconMonitorClose));
    const int columns = 8;
    for (std::size_t i = 0; i < icons.size(); ++i) {
        // Cells are 62 pixels apart across and 64 down. Icon 21, the close icon, falls in column 5
        // of row 2, at x = 20 + 310 = 330 and y = 44 + 128 = 172. The eighth column ends at 510,
        // inside the 520-pixel window.
        const QRect place(20 + static_cast<int>(i % columns) * 62,
                          44 + static_cast<int>(i / columns) * 64, 56, 58);
        if (icons[i].first == kIconMonitorClose) band->setGeometry(place.adjusted(0, 0, 0, -18));
        auto* button = new CButtonST(window.get());
        button->SetIcon(icons[i].second, icons[i].second);
        button->setIconSize(QSize(32, 32));
        button->DrawTransparent(true);
        // The button takes the top 40 of the cell's 58 pixels and leaves the rest for the number.
        // In the first row it covers y 44 to 83, and the number starts at 101 - 16 = 85.
        button->setGeometry(place.adjusted(0, 0, 0, -18));
        auto* number = new CStaticEx(QString::number(icons[i].first), window.get());
        number->setAlignment(Qt::AlignCenter);
        number->setFont(KitFont(kFaceYaHei, 12));
        number->setGeometry(place.left(), place.bottom() - 16, place.width(), 16);
    }
    return window;
}

const Registration kKitPictures("kit",
                                {{"kit_controls", MakeKitControls}, {"kit_icons", MakeKitIcons}});

}  // namespace
}  // namespace tavrinel::pictures
