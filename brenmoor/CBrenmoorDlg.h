#pragma once

#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QRect>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <memory>

#include "brenmoor/MonitorController.h"
#include "shared/kit/CStaticEx.h"

namespace tavrinel {

class CSuspensionDlg;

// The strip: a small frameless, always-on-top window off the task bar that shows the six values.
// It is the program's main window: it holds the timers, the tray icon and the panel.
class CBrenmoorDlg final : public QWidget, public MonitorView {
    Q_OBJECT
public:
    struct Options {
        TrafficSources sources;
        // False where the desktop has no tray to show the icon in.
        bool notificationArea = QSystemTrayIcon::isSystemTrayAvailable();
    };

    CBrenmoorDlg(const MonitorTexts& texts, Options options);
    ~CBrenmoorDlg() override;

    // Icons, tray icon, compact size, opacity, the panel, the place on the screen, the timers.
    void Open();

    // The timers' work; public so that tests step them instead of waiting.
    void OnUpdateTimer();
    void OnOpacityTimer();

    // The about box (template 100); the window menu's command 16 shows it modally.
    std::unique_ptr<QDialog> MakeAboutBox();

    CSuspensionDlg& Panel() { return *m_panel; }
    MonitorController& Controller() { return m_controller; }
    QSystemTrayIcon& TrayIcon() { return m_tray; }
    QRect FullRect() const { return m_fullRect; }
    QRect CompactRect() const { return m_compactRect; }

    // MonitorView
    void ShowStrip(bool shown) override;
    void ShowPanel() override;
    void ShowTrayIcon(bool shown) override;
    void ApplyStripSize(bool expanded) override;
    void ApplyOpacity(int opacity) override;
    void WriteStripValues(const MonitorValueTexts& values) override;
    void WritePanelValues(const MonitorValueTexts& values) override;
    void EndProgram() override;

signals:
    // The program ends: every window is hidden and the timers stopped.
    void programEnded();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    kit::CStaticEx* AddLabel(const char* id, const QString& text, int x, int y, int width);
    void ShowAboutBox();
    void BuildTrayMenu();

    const MonitorTexts& m_texts;
    MonitorController m_controller;
    CSuspensionDlg* m_panel = nullptr;
    kit::CStaticEx* m_values[6] = {};
    QTimer m_updateTimer;
    QTimer m_opacityTimer;
    QSystemTrayIcon m_tray;
    QMenu m_trayMenu;
    QMenu m_systemMenu;
    QRect m_fullRect;
    QRect m_compactRect;
    bool m_ended = false;
};

}  // namespace tavrinel
