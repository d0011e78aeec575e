// Writes a PNG of every window in English and Chinese into the folder it is given:
//   tavrinel_pictures OUTPUT_FOLDER [NAME_PREFIX]
// The language resources are read from the program's own folder (the build's bin/).

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPixmap>
#include <cstdio>
#include <memory>

#include "Pictures.h"
#include "shared/kit/CButtonST.h"
#include "shared/kit/KitIcons.h"
#include "shared/kit/LinkOpener.h"
#include "tavrinel/platform/LanguageResources.h"
#include "tavrinel/platform/linux/LinuxPlatform.h"

namespace tavrinel::pictures {

namespace {

// A static inside the function is built on the first call, so Registration objects in other files
// can add to it during static initialization, whichever file is initialized first. As a plain
// global it could be used before it was constructed.
std::vector<Family>& Table() {
    static std::vector<Family> families;
    return families;
}

// Pictures never open a box, a picker or a link: every request is declined.
class DeclinedBox final : public MessageBox {
public:
    MessageBoxAnswer Show(const std::string&, const std::string&, MessageBoxIcon,
                          MessageBoxButtons buttons) override {
        return DefaultAnswer(buttons);
    }
};

class DeclinedPicker final : public FilePicker {
public:
    std::vector<std::string> PickFiles(const std::string&, const std::string&,
                                       const std::string&) override {
        return {};
    }
    std::optional<std::string> PickFolder(const std::string&, const std::string&) override {
        return std::nullopt;
    }
};

class DeclinedLauncher final : public ProcessLauncher {
public:
    bool StartProgram(const std::string&, const std::vector<std::string>&, bool) override {
        return false;
    }
    ProgramRun RunProgram(const std::string&, const std::vector<std::string>&) override {
        return {ENOENT, -1};
    }
    bool StartProgramIn(const std::string&, const std::vector<std::string>&,
                        const std::string&) override {
        return false;
    }
    bool IsProcessRunning(const std::string&) override { return false; }
    int TerminateProcesses(const std::string&) override { return 0; }
};

// Runs the call before Post returns, so work a window posts is already done when its picture is
// taken. A call that posts again nests inside the first one.
class InlineDispatcher final : public UiDispatcher {
public:
    void Post(std::function<void()> call) override { call(); }
};

// The controls a window shows without a text, an icon or a picture: a text missing from the
// language's resources, or a control left empty by mistake. A control meant to show no text
// (a coloured band, a result not given yet) says so with the property "textless".
std::vector<std::string> EmptyControls(const QWidget& window) {
    std::vector<std::string> empty;
    for (const QWidget* control : window.findChildren<QWidget*>()) {
        // isVisibleTo asks whether the control would show if the window did, so a control inside a
        // hidden page is skipped along with its page. Where "textless" was never set, the property
        // is invalid, toBool gives false and the control is checked.
        if (!control->isVisibleTo(&window) || control->property("textless").toBool()) continue;
        bool blank = false;
        if (const auto* label = qobject_cast<const QLabel*>(control)) {
            // Trimming makes a label of spaces alone count as blank.
            blank = label->text().trimmed().isEmpty() && label->pixmap().isNull() &&
                    label->movie() == nullptr;
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(control)) {
            // A kit button is asked through HasIcon as well as icon(), and either one is enough to
            // pass. For other buttons the cast gives null and icon() decides.
            const auto* kitButton = qobject_cast<const kit::CButtonST*>(control);
            blank = button->text().trimmed().isEmpty() && button->icon().isNull() &&
                    (kitButton == nullptr || !kitButton->HasIcon());
        }
        if (blank) {
            empty.push_back(control->objectName().isEmpty()
                                ? std::string(control->metaObject()->className())
                                : control->objectName().toStdString());
        }
    }
    return empty;
}

// The resources name is also the file name without ".lang", and the suffix ends each picture's
// name.
struct Language {
    const char* resources;
    const char* suffix;
    int code;
};

}  // namespace

Registration::Registration(std::string family, std::vector<Picture> pictures) {
    // Runs before main for a Registration at namespace scope. Families keep the order they
    // register in, and a name used twice is not rejected.
    Table().push_back({std::move(family), std::move(pictures)});
}

const std::vector<Family>& Families() {
    return Table();
}

}  // namespace tavrinel::pictures

int main(int argc, char** argv) {
    using namespace tavrinel;
    // Must come before QApplication, whose constructor picks the platform plugin. A value already
    // set is kept, so the pictures can also be made on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kit::UseDesktopIconTheme();
    // Checked after QApplication is built, because that removes Qt's own options from argc and
    // argv.
    if (argc < 2) {
        std::fprintf(stderr, "usage: tavrinel_pictures OUTPUT_FOLDER [NAME_PREFIX]\n");
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    const std::string prefix = argc > 2 ? argv[2] : "";
    if (!QDir().mkpath(output)) {
        std::fprintf(stderr, "cannot make %s\n", argv[1]);
        return 1;
    }
    const QString programDirectory = QCoreApplication::applicationDirPath() + "/";
    FileLanguageResourceLoader loader(programDirectory.toStdString());
    pictures::DeclinedBox box;
    pictures::DeclinedPicker picker;
    pictures::DeclinedLauncher launcher;
    pictures::InlineDispatcher dispatcher;
    const kit::LinkOpener opener(launcher, "/usr/bin/xdg-open");

    int written = 0;
    int blank = 0;
    for (const pictures::Language& language :
         {pictures::Language{"EnglishRes", "en", kLanguageEnglish},
          pictures::Language{"ChineseRes", "zh", kLanguageChinese}}) {
        // The windows of this round use these resources, so the pointer lives until the round
        // ends, after the last of them is destroyed.
        const std::unique_ptr<LanguageResources> resources = loader.Load(language.resources);
        if (!resources) {
            std::fprintf(stderr, "no %s.lang in %s\n", language.resources,
                         programDirectory.toLocal8Bit().constData());
            return 1;
        }
        const ui::WindowServices services{*resources, language.code,   box, picker, dispatcher,
                                          opener,     programDirectory};
        const pictures::PictureContext context{services};
        for (const pictures::Family& family : pictures::Families()) {
            for (const pictures::Picture& picture : family.pictures) {
                // Searching backwards from position 0 can match only at the start: "settings"
                // takes "settings_window" but not "receiver_basic". An empty prefix matches every
                // name. The family's name plays no part.
                if (picture.name.rfind(prefix, 0) != 0) continue;
                std::unique_ptr<QWidget> window = picture.make(context);
                window->show();
                // Lets the events queued by show() run, so the layout is settled before the grab.
                QCoreApplication::processEvents();
                // For example, "settings_window" in English under "out" becomes
                // out/settings_window_en.png.
                const QString file = output + "/" + QString::fromStdString(picture.name) + "_" +
                                     language.suffix + ".png";
                if (!window->grab().save(file)) {
                    std::fprintf(stderr, "cannot write %s\n", file.toLocal8Bit().constData());
                    return 1;
                }
                ++written;
                // Comes after the save, so a window with an empty control still has its picture to
                // look at. The run goes on and only the exit code changes.
                for (const std::string& control : pictures::EmptyControls(*window)) {
                    std::fprintf(stderr, "%s_%s: control %s shows no text\n", picture.name.c_str(),
                                 language.suffix, control.c_str());
                    ++blank;
                }
            }
        }
    }
    std::printf("%d pictures in %s\n", written, argv[1]);
    // Exit codes are 0 for success, 1 for a failure or an empty control and 2 for wrong usage. A
    // prefix that matches nothing gives 0 pictures and exit code 0.
    return blank == 0 ? 0 : 1;
}
