/*
 * Shows a text as a clickable link and opens its URL in the background. Pointer, colour and
 * visited changes only set fields, and Refresh turns those fields into the palette and font. A
 * left release leads to Open, which runs the opener on another thread; its result comes back to
 * OnOpened, which marks the link visited or warns, then emits OpenFinished. Text and size defaults
 * are settled at the first show, once the setters have had their turn.
 */
#include "shared/kit/CHyperLink.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>

#include "shared/kit/ThreadBridge.h"

namespace tavrinel::kit {

CHyperLink::CHyperLink(const LinkOpener& opener, MessageBox& messageBox, QWidget* parent)
    : CStaticEx(parent), m_opener(opener), m_messageBox(messageBox) {
    setCursor(Qt::PointingHandCursor);
    m_hoverTimer.setInterval(kHoverTimerMs);
    connect(&m_hoverTimer, &QTimer::timeout, this, &CHyperLink::CheckPointer);
    Refresh();
}

void CHyperLink::SetURL(const QString& url) {
    m_url = url;
    UpdateTooltip();
}

QString CHyperLink::GetURL() const {
    return m_url.isEmpty() ? text() : m_url;
}

void CHyperLink::SetTooltipText(const QString& text) {
    m_tooltip = text;
    UpdateTooltip();
}

void CHyperLink::SetColours(const QColor& link, const QColor& visited, const QColor& hover) {
    m_linkColour = link;
    m_visitedColour = visited;
    m_hoverColour = hover;
    Refresh();
}

void CHyperLink::SetLinkColour(const QColor& link) {
    m_linkColour = link;
    Refresh();
}

void CHyperLink::SetBackgroundColour(const QColor& background) {
    m_backgroundColour = background;
    m_transparent = false;
    Refresh();
}

void CHyperLink::SetAutoSize(bool adjustToFit) {
    m_adjustToFit = adjustToFit;
    if (m_adjustToFit) AdjustToFit();
}

void CHyperLink::SetVisited(bool visited) {
    m_visited = visited;
    Refresh();
}

// Hover wins over visited, so a visited link under the pointer is still drawn in the hover colour.
QColor CHyperLink::CurrentColour() const {
    if (m_pointerOver) return m_hoverColour;
    return m_visited ? m_visitedColour : m_linkColour;
}

void CHyperLink::AdjustToFit() {
    resize(sizeHint());
}

void CHyperLink::Refresh() {
    SetTextColor(CurrentColour());
    // The fill is touched only after SetBackgroundColour; no setter here makes the link
    // transparent again.
    if (!m_transparent) {
        QPalette colours = palette();
        colours.setColor(QPalette::Window, m_backgroundColour);
        setPalette(colours);
        setAutoFillBackground(true);
    }
    QFont shown = font();
    shown.setUnderline(m_pointerOver && m_underlineOnHover);
    setFont(shown);
    update();
}

void CHyperLink::UpdateTooltip() {
    setToolTip(m_tooltip.isEmpty() ? GetURL() : m_tooltip);
}

void CHyperLink::showEvent(QShowEvent* event) {
    if (!m_prepared) {
        m_prepared = true;
        // The text must be settled before AdjustToFit measures it. Later shows skip this block, so
        // a size set after the first one stays.
        if (text().isEmpty()) setText(m_url);
        UpdateTooltip();
        if (m_adjustToFit) AdjustToFit();
    }
    CStaticEx::showEvent(event);
}

void CHyperLink::enterEvent(QEnterEvent* event) {
    m_pointerOver = true;
    Refresh();
    m_hoverTimer.start();
    CStaticEx::enterEvent(event);
}

void CHyperLink::leaveEvent(QEvent* event) {
    PointerLeft();
    CStaticEx::leaveEvent(event);
}

// Runs every kHoverTimerMs while the link is hovered and ends the hover even when no leave event
// arrives.
void CHyperLink::CheckPointer() {
    if (!rect().contains(mapFromGlobal(QCursor::pos()))) PointerLeft();
}

void CHyperLink::PointerLeft() {
    m_hoverTimer.stop();
    // Both leaveEvent and the timer come here; whichever is second finds the flag cleared and
    // redraws nothing.
    if (!m_pointerOver) return;
    m_pointerOver = false;
    Refresh();
}

void CHyperLink::mouseReleaseEvent(QMouseEvent* event) {
    // The widget that took the press also gets the release, so dragging off the link before
    // letting go cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        Open();
        event->accept();
        return;
    }
    CStaticEx::mouseReleaseEvent(event);
}

void CHyperLink::Open() {
    const std::string url = GetURL().toStdString();
    // The worker uses copies and leaves the widget's fields alone. The copied opener still refers
    // to the same ProcessLauncher, which must outlive the run.
    const LinkOpener opener = m_opener;
    RunOffUiThread<LinkOpenResult>(
        this, [opener, url] { return opener.Open(url); },
        [this](LinkOpenResult result) { OnOpened(result); });
}

void CHyperLink::OnOpened(const LinkOpenResult& result) {
    if (result.opened) {
        SetVisited(true);
    } else {
        QApplication::beep();
        m_messageBox.Show(HyperLinkFailureText(result.errorCode),
                          QApplication::applicationDisplayName().toStdString(),
                          MessageBoxIcon::Warning, MessageBoxButtons::Ok);
    }
    emit OpenFinished(result.opened);
}

}  // namespace tavrinel::kit
