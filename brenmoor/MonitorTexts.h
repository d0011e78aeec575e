#pragma once

#include <array>
#include <string>

#include "shared/traffic/TrafficTexts.h"

namespace tavrinel {

// The six values as both windows show them: received values carry "↓  ", sent values "↑".
struct MonitorValueTexts {
    std::string receivedSpeed;
    std::string sentSpeed;
    std::string receivedTraffic;
    std::string sentTraffic;
    std::string totalTraffic;
    std::string totalSpeed;
};

MonitorValueTexts DecorateValues(const TrafficDisplayTexts& texts);

// The values in the order of the controls: received and sent speed, received and sent traffic,
// total traffic, total speed (strip 1021-1026; panel 1011, 1020, 1013-1016).
std::array<std::string, 6> InControlOrder(const MonitorValueTexts& values);

// Every fixed text of the monitor's windows in one language (UTF-8).
struct MonitorTexts {
    // Strip captions 1008-1010 (also the panel's row captions).
    std::string speedCaption;
    std::string trafficCaption;
    std::string totalCaption;
    // What the strip shows before the first update.
    MonitorValueTexts stripLoading;
    // What each of the panel's value labels shows before the first update.
    std::string panelLoading;

    std::string panelTitle;
    std::string operationGroup;
    std::string displayGroup;
    std::string interfaceButton;
    std::string stripCheck;
    std::string opacityCaption;
    std::string trayCheck;
    std::string exitButton;

    std::string trayTip;
    std::string showPanelCommand;
    std::string exitCommand;

    std::string aboutCommand;
    std::string aboutTitle;
    std::string aboutText;
    std::string aboutOk;

    std::string alreadyRunning;
};

// Chinese (language code 0, also for any unknown code) or English (1).
const MonitorTexts& MonitorTextsFor(int languageCode);

}  // namespace tavrinel
