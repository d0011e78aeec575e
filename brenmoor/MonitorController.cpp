/*
 * Holds the monitor's state and turns panel messages, timer ticks and window events into calls on
 * the MonitorView. The PanelController methods feed it by translating clicks into OnMessage codes.
 * Values flow from the traffic model through DecorateValues to the strip, and to the panel while
 * it is shown. Choosing an interface takes two steps: InterfaceMenu records the names it offers,
 * and OnInterfaceCommand resolves a command against that record.
 */
#include "brenmoor/MonitorController.h"

#include <algorithm>
#include <utility>

namespace tavrinel {

// The model is built from the m_sources member, which is declared before m_model and so already
// filled; the parameter has been moved from by then.
MonitorController::MonitorController(MonitorView& view, TrafficSources sources,
                                     bool notificationArea)
    : m_view(view),
      m_sources(std::move(sources)),
      m_notificationArea(notificationArea),
      m_model(std::make_unique<TrafficMonitorModel>(m_sources)) {}

void MonitorController::Open() {
    m_view.ShowTrayIcon(true);
    m_view.ApplyStripSize(m_state.expanded);
    m_view.ApplyOpacity(kStartOpacity);
}

void MonitorController::OnMessage(int message, int parameter) {
    switch (message) {
        case kMsgStripSwitch:
            if (parameter != kStripOn && parameter != kStripOff) return;
            m_state.stripShown = parameter == kStripOn;
            m_view.ShowStrip(m_state.stripShown);
            return;
        case kMsgTraySwitch:
            if (parameter != kTrayRemove && parameter != kTrayAdd) return;
            m_state.trayIconRemoved = parameter == kTrayRemove;
            m_view.ShowTrayIcon(!m_state.trayIconRemoved);
            return;
        case kMsgExit:
            m_state.panelShown = false;
            m_view.EndProgram();
            return;
        case kMsgPanelClosed: {
            m_state.panelShown = false;
            // With the strip hidden as well, nothing would be left on screen to bring the panel
            // back, so the program ends.
            const bool trayGone = m_state.trayIconRemoved || !m_notificationArea;
            if (!m_state.stripShown && trayGone) m_view.EndProgram();
            return;
        }
        default:
            return;
    }
}

void MonitorController::OnUpdateTimer() {
    m_model->UpdateTexts();
    const MonitorValueTexts values = DecorateValues(m_model->Texts());
    m_view.WriteStripValues(values);
    if (m_state.panelShown) m_view.WritePanelValues(values);
}

void MonitorController::OnOpacityTimer(int sliderPosition) {
    m_view.ApplyOpacity(std::clamp(sliderPosition, 0, 255));
}

void MonitorController::OnShowPanelRequest() {
    m_state.panelShown = true;
    m_view.ShowPanel();
}

void MonitorController::OnStripDoubleClick() {
    m_state.expanded = !m_state.expanded;
    m_view.ApplyStripSize(m_state.expanded);
}

void MonitorController::OnClose() { m_view.EndProgram(); }

std::vector<InterfaceMenuItem> MonitorController::InterfaceMenu() {
    m_menuNames = CTrafficCounter(m_sources).InterfaceNames();
    const std::string root = m_sources.netClassRoot;
    return BuildInterfaceMenu(m_menuNames, m_model->SelectedInterface(),
                              [&root](const std::string& name) {
                                  return IsLoopbackInterface(root, name);
                              });
}

void MonitorController::OnInterfaceCommand(int command) {
    const int index = command - kFirstInterfaceCommand;
    // Command 1038 means index 2. Until a menu has been built m_menuNames is empty, so every
    // command is refused.
    if (index < 0 || static_cast<std::size_t>(index) >= m_menuNames.size()) return;
    // The counters keep the list they were made with; an interface that came up since (a VPN,
    // a tethered phone) would read 0 for ever, so they start over with today's list.
    if (m_model->InterfaceNames() != m_menuNames)
        m_model = std::make_unique<TrafficMonitorModel>(m_sources);
    const auto& names = m_model->InterfaceNames();
    // Looked up by name because the model's list may differ from the menu's; the menu position
    // serves only when the name is not found.
    const auto found = std::find(names.begin(), names.end(), m_menuNames[index]);
    m_model->SelectInterface(found != names.end() ? static_cast<int>(found - names.begin())
                                                  : index);
}

void PanelController::OnCloseButton() {
    // Hidden first, because the message may end the program.
    m_view.HidePanel();
    m_monitor.OnMessage(kMsgPanelClosed);
}

void PanelController::OnExitButton() { m_monitor.OnMessage(kMsgExit); }

void PanelController::OnStripCheck(bool ticked) {
    m_view.EnableSlider(ticked);
    m_monitor.OnMessage(kMsgStripSwitch, ticked ? kStripOn : kStripOff);
}

void PanelController::OnTrayCheck(bool ticked) {
    // The box asks for removal, so a tick takes the icon away and clearing it puts the icon back.
    m_monitor.OnMessage(kMsgTraySwitch, ticked ? kTrayRemove : kTrayAdd);
}

}  // namespace tavrinel
