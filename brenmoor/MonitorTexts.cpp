/*
 * Supplies the wording of the monitor's windows and prepares the measured values for display.
 * DecorateValues adds direction arrows to the model's texts, and InControlOrder then flattens the
 * result into an array that can be matched to labels by index. The fixed texts come from one
 * builder per language, and MonitorTextsFor picks between the two.
 */
#include "brenmoor/MonitorTexts.h"

#include "tavrinel/core/Globals.h"

namespace tavrinel {

MonitorValueTexts DecorateValues(const TrafficDisplayTexts& texts) {
    const std::string received = "↓  ";
    const std::string sent = "↑";
    // The arrows follow the value, so "5" received becomes "5↓  ". The list fills
    // MonitorValueTexts by position, with total traffic ahead of total speed; swapping entries
    // would compile and show wrong values.
    return {texts.receivedSpeed + received, texts.sentSpeed + sent,
            texts.receivedTraffic + received, texts.sentTraffic + sent,
            texts.totalTraffic,               texts.totalSpeed};
}

std::array<std::string, 6> InControlOrder(const MonitorValueTexts& values) {
    return {values.receivedSpeed,   values.sentSpeed,    values.receivedTraffic,
            values.sentTraffic,     values.totalTraffic, values.totalSpeed};
}

namespace {

MonitorTexts Chinese() {
    MonitorTexts t;
    t.speedCaption = "网速：";
    t.trafficCaption = "流量：";
    t.totalCaption = "总共：";
    // Filled by position too, in the member order of MonitorValueTexts.
    t.stripLoading = {"下行网速......", "上行网速......", "下行流量......",
                      "上行流量......", "总流量......",   "总网速......"};
    t.panelLoading = "加载中......";
    t.panelTitle = "网络流量管理";
    t.operationGroup = "操作区域";
    t.displayGroup = "显示区域";
    t.interfaceButton = "网卡选择";
    t.stripCheck = "开启悬浮显示模式";
    t.opacityCaption = "透明度调整：";
    t.trayCheck = "删除托盘图标";
    t.exitButton = "退出程序";
    t.trayTip = "网速查询";
    t.showPanelCommand = "显示主窗口";
    t.exitCommand = "退出程序";
    t.aboutCommand = "关于 Brenmoor(&A)...";
    t.aboutTitle = "关于 Brenmoor";
    t.aboutText = "Brenmoor，1.0 版";
    t.aboutOk = "确定";
    t.alreadyRunning = "应用程序已经在运行 !";
    return t;
}

MonitorTexts English() {
    MonitorTexts t;
    t.speedCaption = "Speed:";
    t.trafficCaption = "Traffic:";
    t.totalCaption = "Total:";
    t.stripLoading = {"Down speed......",   "Up speed......",      "Downloaded......",
                      "Uploaded......",    "Total traffic......", "Total speed......"};
    t.panelLoading = "Loading......";
    t.panelTitle = "Network traffic";
    t.operationGroup = "Actions";
    t.displayGroup = "Display";
    t.interfaceButton = "Network card";
    t.stripCheck = "Show floating strip";
    t.opacityCaption = "Opacity:";
    t.trayCheck = "Remove tray icon";
    t.exitButton = "Exit";
    t.trayTip = "Network speed";
    t.showPanelCommand = "Show main window";
    t.exitCommand = "Exit";
    t.aboutCommand = "&About Brenmoor...";
    t.aboutTitle = "About Brenmoor";
    t.aboutText = "Brenmoor, version 1.0";
    t.aboutOk = "OK";
    t.alreadyRunning = "The application is already running!";
    return t;
}

}  // namespace

const MonitorTexts& MonitorTextsFor(int languageCode) {
    // Both tables are built on the first call, whatever the language, and last until the program
    // ends, so callers may keep the returned reference.
    static const MonitorTexts chinese = Chinese();
    static const MonitorTexts english = English();
    return languageCode == kLanguageEnglish ? english : chinese;
}

}  // namespace tavrinel
