// Brenmoor: the traffic monitor program. No command-line options.
#include <QApplication>

#include <cstdlib>
#include <string>

#include "brenmoor/BrenmoorApp.h"
#include "brenmoor/CBrenmoorDlg.h"
#include "shared/kit/QtPlatform.h"
#include "tavrinel/core/Globals.h"
#include "tavrinel/platform/linux/LinuxPlatform.h"

using namespace tavrinel;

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
    kit::QtMessageBox box;
    CBrenmoorApp program(mutexes, box, texts);
    return program.Run([&] {
        CBrenmoorDlg strip(texts, {});
        QObject::connect(&strip, &CBrenmoorDlg::programEnded, &app, &QApplication::quit,
                         Qt::QueuedConnection);
        strip.Open();
        return QApplication::exec();
    });
}
