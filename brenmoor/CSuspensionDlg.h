#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QSlider>
#include <QWidget>

#include "brenmoor/MonitorController.h"

namespace tavrinel {

// The settings panel: interface choice, strip and tray switches, opacity slider, exit, and the
// six values. An owned window of the strip with its own title band.
class CSuspensionDlg final : public QWidget, public PanelView {
    Q_OBJECT
public:
    CSuspensionDlg(const MonitorTexts& texts, MonitorController& monitor, QWidget* owner);

    int SliderPosition() const;
    void WriteValues(const MonitorValueTexts& values);
    // Shows the interface menu at `where` (global coordinates) and acts on the choice.
    void ShowInterfaceMenu(const QPoint& where);
    // The interface menu as it would be shown now; tests pick from it.
    QMenu* BuildInterfaceMenu();

    // PanelView
    void HidePanel() override;
    void EnableSlider(bool enabled) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    // Closed by the window manager (Alt+F4, the task bar): as the close button.
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* AddLabel(const char* id, const QString& text, const QRect& place);

    MonitorController& m_monitor;
    PanelController m_controller;
    QSlider* m_slider = nullptr;
    QLabel* m_values[6] = {};
};

}  // namespace tavrinel
