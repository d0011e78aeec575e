// Brenmoor: the traffic monitor program. No command-line options.
#include <QApplication>
#include <QMessageBox>

#include <cstdlib>
#include <string>

#include "brenmoor/BrenmoorApp.h"
#include "brenmoor/CBrenmoorDlg.h"
#include "tavrinel/core/Globals.h"
#include "tavrinel/platform/linux/LinuxPlatform.h"

namespace {

using namespace tavrinel;

class WarningBox final : public MessageBox {
public:
    MessageBoxAnswer Show(const std::string& text, const std::string& caption, MessageBoxIcon,
                          MessageBoxButtons) override {
        QMessageBox::warning(nullptr, QString::fromStdString(caption),
                             QString::fromStdString(text));
        return MessageBoxAnswer::Ok;
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The strip may be hidden while the program goes on in the tray; only the monitor's own
    // end request quits.
    QApplication::setQuitOnLastWindowClosed(false);

    LinuxProcessEnvironment environment;
    const std::string systemDirectory = environment.SystemDirectory().value_or("/var/lib/tavrinel");
    IniRegistryStore registry(systemDirectory + "/" + kRegistryFileName);
    const int language =
        static_cast<int>(registry.ReadDword(kRegistryKeyPath, kLanguageValueName)
                             .value_or(kLanguageChinese));
    const MonitorTexts& texts = MonitorTextsFor(language);

    // The lock lives where only this user can write, so nobody else can hold or plant it.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    FlockNamedMutexFactory mutexes(runtime != nullptr && *runtime != '\0' ? runtime
                                                                          : systemDirectory);
    WarningBox box;
    CBrenmoorApp program(mutexes, box, texts);
    return program.Run([&] {
        CBrenmoorDlg strip(texts, {});
        QObject::connect(&strip, &CBrenmoorDlg::programEnded, &app, &QApplication::quit,
                         Qt::QueuedConnection);
        strip.Open();
        return QApplication::exec();
    });
}
