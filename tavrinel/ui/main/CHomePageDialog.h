#pragma once

#include <QWidget>
#include <functional>
#include <string>

class QFrame;
class QLabel;
class QIcon;
class QToolButton;

namespace tavrinel {

class LanguageResources;
class ProcessLauncher;
struct LayoutRect;

// The start page: the data collection, settings and help buttons, and the traffic monitor.
class CHomePageDialog final : public QWidget {
public:
    struct Services {
        const LanguageResources& resources;
        ProcessLauncher& launcher;
        std::string programDirectory;  // ends in "/"
        // Message 1026 to the main window: 1 data collection, 2 settings, 3 help.
        std::function<void(int)> notifyMainWindow;
    };

    explicit CHomePageDialog(Services services, QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QToolButton* MakeButton(const char* id, int textId, int iconId);
    void Place(QWidget* widget, const LayoutRect& rect);

    Services m_services;
    QLabel* m_businessHeading;
    QLabel* m_toolsHeading;
    QFrame* m_firstLine;
    QFrame* m_secondLine;
    QToolButton* m_collect;
    QToolButton* m_settings;
    QToolButton* m_help;
    QToolButton* m_monitor;
};

// The icon of a language resource number: a file of the program folder, else a theme icon.
QIcon ResourceIcon(const LanguageResources& resources, const std::string& programDirectory,
                         int iconId);

}  // namespace tavrinel
