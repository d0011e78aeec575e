// Pictures of the traffic monitor: the strip at its compact and full size and the settings
// panel, with sample traffic read from a counters file written for the picture.

#include <QTemporaryDir>

#include <fstream>
#include <string>

#include "Pictures.h"
#include "brenmoor/CBrenmoorDlg.h"
#include "brenmoor/CSuspensionDlg.h"

namespace tavrinel::pictures {
namespace {

constexpr unsigned long long kMiB = 1024 * 1024;

// One interface line per reading: 1.5 GiB down and 210 MiB up, then 356.5 KiB and 48.5 KiB
// more a second later.
void WriteCounters(const QString& file, unsigned long long received, unsigned long long sent) {
    std::ofstream out(file.toStdString(), std::ios::trunc);
    out << "Inter-|   Receive |  Transmit\n face |bytes packets|bytes packets\n"
        << "  eth0: " << received << " 1 0 0 0 0 0 0 " << sent << " 1 0 0 0 0 0 0\n";
}

std::unique_ptr<CBrenmoorDlg> MakeStrip(const PictureContext& context, bool expanded) {
    QTemporaryDir folder;
    const QString counters = folder.path() + "/dev";
    WriteCounters(counters, 1536 * kMiB, 210 * kMiB);
    auto strip = std::make_unique<CBrenmoorDlg>(
        MonitorTextsFor(context.LanguageCode()),
        CBrenmoorDlg::Options{{counters.toStdString(), folder.path().toStdString()}, false});
    strip->Controller().Open();
    strip->OnUpdateTimer();
    WriteCounters(counters, 1536 * kMiB + 365056, 210 * kMiB + 49664);
    strip->OnUpdateTimer();
    if (expanded) strip->Controller().OnStripDoubleClick();
    return strip;
}

// Holds a strip and shows its panel inside itself, so the panel is the picture.
class PanelPicture final : public QWidget {
public:
    explicit PanelPicture(std::unique_ptr<CBrenmoorDlg> strip) : m_strip(std::move(strip)) {
        CSuspensionDlg& panel = m_strip->Panel();
        panel.setParent(this, Qt::Widget);
        panel.move(0, 0);
        setFixedSize(panel.size());
    }

private:
    std::unique_ptr<CBrenmoorDlg> m_strip;
};

std::unique_ptr<QWidget> MakeCompact(const PictureContext& context) {
    return MakeStrip(context, false);
}

std::unique_ptr<QWidget> MakeFull(const PictureContext& context) {
    return MakeStrip(context, true);
}

std::unique_ptr<QWidget> MakePanel(const PictureContext& context) {
    return std::make_unique<PanelPicture>(MakeStrip(context, false));
}

const Registration kBrenmoorPictures("brenmoor", {{"brenmoor_strip_compact", MakeCompact},
                                                  {"brenmoor_strip_full", MakeFull},
                                                  {"brenmoor_panel", MakePanel}});

}  // namespace
}  // namespace tavrinel::pictures
