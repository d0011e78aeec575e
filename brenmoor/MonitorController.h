#pragma once

#include <memory>
#include <string>
#include <vector>

#include "brenmoor/InterfaceMenu.h"
#include "brenmoor/MonitorTexts.h"
#include "shared/traffic/TrafficTexts.h"

namespace tavrinel {

// Messages from the panel to the strip, with their parameters.
inline constexpr int kMsgStripSwitch = 1037;
inline constexpr int kStripOn = 21;
inline constexpr int kStripOff = 22;
inline constexpr int kMsgTraySwitch = 1038;
inline constexpr int kTrayRemove = 23;
inline constexpr int kTrayAdd = 24;
inline constexpr int kMsgExit = 1039;
inline constexpr int kMsgPanelClosed = 1040;

// Timers of the strip: 33 refreshes the values, 34 applies the slider as opacity.
inline constexpr int kUpdateTimerId = 33;
inline constexpr int kUpdateTimerMs = 1000;
inline constexpr int kOpacityTimerId = 34;
inline constexpr int kOpacityTimerMs = 500;

inline constexpr int kStartOpacity = 200;  // 0 transparent .. 255 opaque
inline constexpr int kShowPanelCommand = 32775;

// What the monitor's windows do when the controller says so; the Qt strip implements it.
class MonitorView {
public:
    virtual ~MonitorView() = default;
    virtual void ShowStrip(bool shown) = 0;
    virtual void ShowPanel() = 0;
    virtual void ShowTrayIcon(bool shown) = 0;
    virtual void ApplyStripSize(bool expanded) = 0;
    // 0 fully transparent .. 255 opaque.
    virtual void ApplyOpacity(int opacity) = 0;
    virtual void WriteStripValues(const MonitorValueTexts& values) = 0;
    virtual void WritePanelValues(const MonitorValueTexts& values) = 0;
    virtual void EndProgram() = 0;
};

struct MonitorState {
    bool expanded = false;
    bool panelShown = true;
    bool stripShown = true;
    bool trayIconRemoved = false;
};

// The monitor window's logic: its state, the panel's messages, the two timers, the interface
// choice. `notificationArea` false means the desktop has no tray: the icon then cannot bring
// the panel back, so it counts as removed when the panel is closed.
class MonitorController {
public:
    MonitorController(MonitorView& view, TrafficSources sources, bool notificationArea);

    // Opening: tray icon, compact size, start opacity.
    void Open();
    void OnMessage(int message, int parameter = 0);
    void OnUpdateTimer();
    void OnOpacityTimer(int sliderPosition);
    // Tray double click, its "show" command, a right button press in the strip.
    void OnShowPanelRequest();
    void OnStripDoubleClick();
    void OnClose();

    // Lists the interfaces afresh, as they are now.
    std::vector<InterfaceMenuItem> InterfaceMenu();
    void OnInterfaceCommand(int command);

    const MonitorState& State() const { return m_state; }
    int SelectedInterface() const { return m_model->SelectedInterface(); }

private:
    MonitorView& m_view;
    TrafficSources m_sources;
    bool m_notificationArea;
    MonitorState m_state;
    std::unique_ptr<TrafficMonitorModel> m_model;
    // The names the last menu offered, so a command selects the interface it was labelled with.
    std::vector<std::string> m_menuNames;
};

// What the panel does when the controller says so.
class PanelView {
public:
    virtual ~PanelView() = default;
    virtual void HidePanel() = 0;
    virtual void EnableSlider(bool enabled) = 0;
};

// The settings panel's buttons and check boxes, turned into messages to the strip.
class PanelController {
public:
    PanelController(PanelView& view, MonitorController& monitor)
        : m_view(view), m_monitor(monitor) {}

    void OnCloseButton();
    void OnExitButton();
    void OnStripCheck(bool ticked);
    void OnTrayCheck(bool ticked);

private:
    PanelView& m_view;
    MonitorController& m_monitor;
};

}  // namespace tavrinel
