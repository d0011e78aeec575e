#pragma once

#include <QColor>
#include <QFont>
#include <QTimer>

#include "shared/kit/CStaticEx.h"
#include "shared/kit/LinkOpener.h"
#include "tavrinel/platform/MessageBox.h"

namespace tavrinel::kit {

// A text that opens its URL when clicked: link, visited and hover colours, underlined while the
// pointer is over it, its own text as the URL when none is set. Opening runs off the
// user-interface thread; a failure beeps and shows a warning box over the window.
class CHyperLink : public CStaticEx {
    Q_OBJECT
public:
    static constexpr int kHoverTimerMs = 100;

    CHyperLink(const LinkOpener& opener, MessageBox& messageBox, QWidget* parent = nullptr);

    void SetURL(const QString& url);
    // The URL a click opens: the one set, else the control's own text.
    QString GetURL() const;
    void SetTooltipText(const QString& text);
    void SetColours(const QColor& link, const QColor& visited, const QColor& hover);
    void SetLinkColour(const QColor& link);
    // An opaque background of this colour instead of the transparent one.
    void SetBackgroundColour(const QColor& background);
    void SetUnderline(bool underlineOnHover) { m_underlineOnHover = underlineOnHover; }
    void SetAutoSize(bool adjustToFit);
    void SetVisited(bool visited);
    bool IsVisited() const { return m_visited; }
    bool IsPointerOver() const { return m_pointerOver; }
    bool IsTransparent() const { return m_transparent; }
    // The colour the text is drawn in now.
    QColor CurrentColour() const;
    // Resizes the control to its text.
    void AdjustToFit();

    // Opens the URL as a click does.
    void Open();

signals:
    // The click's outcome has been handled (visited, or the warning box closed).
    void OpenFinished(bool opened);

protected:
    void showEvent(QShowEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void CheckPointer();
    void PointerLeft();
    void Refresh();
    void UpdateTooltip();
    void OnOpened(const LinkOpenResult& result);

    LinkOpener m_opener;
    MessageBox& m_messageBox;
    QString m_url;
    QString m_tooltip;
    QColor m_linkColour{0, 0, 238};
    QColor m_visitedColour{85, 26, 139};
    QColor m_hoverColour{255, 0, 0};
    QColor m_backgroundColour{Qt::white};
    bool m_underlineOnHover = true;
    bool m_adjustToFit = true;
    bool m_visited = false;
    bool m_pointerOver = false;
    bool m_transparent = true;
    bool m_prepared = false;
    QTimer m_hoverTimer;
};

}  // namespace tavrinel::kit
