#pragma once

#include <memory>

#include "shared/kit/LinkOpener.h"
#include "shared/kit/QtPlatform.h"
#include "tavrinel/ui/WindowServices.h"

namespace tavrinel::ui {

// The real services of the windows on the desktop: Qt boxes and pickers over the window in
// front, queued calls into the user-interface thread, links opened with the desktop's opener.
// Made on the user-interface thread, after the QApplication, and kept for the program's life.
class DesktopServices {
public:
    // openerProgram: "xdg-open" (through PATH) or a path; programDirectory ends in "/".
    DesktopServices(const LanguageResources& resources, int languageCode, ProcessLauncher& launcher,
                    std::string openerProgram, QString programDirectory);
    DesktopServices(const DesktopServices&) = delete;
    DesktopServices& operator=(const DesktopServices&) = delete;

    const WindowServices& Services() const { return m_services; }

private:
    kit::QtMessageBox m_messageBox;
    kit::QtFilePicker m_filePicker;
    kit::QtUiDispatcher m_dispatcher;
    kit::LinkOpener m_linkOpener;
    WindowServices m_services;
};

}  // namespace tavrinel::ui
