/*
 * Gathers the desktop's services into one WindowServices. Members are built in declaration order,
 * so the box, picker, dispatcher and link opener exist before m_services is filled from them.
 */
#include "tavrinel/ui/DesktopServices.h"

namespace tavrinel::ui {

DesktopServices::DesktopServices(const LanguageResources& resources, int languageCode,
                                 ProcessLauncher& launcher, std::string openerProgram,
                                 QString programDirectory)
    : m_linkOpener(launcher, std::move(openerProgram)),
      m_services{resources,
                 languageCode,
                 m_messageBox,
                 m_filePicker,
                 m_dispatcher,
                 m_linkOpener,
                 std::move(programDirectory)} {}

}  // namespace tavrinel::ui
