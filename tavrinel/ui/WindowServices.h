#pragma once

// What every window of the main program is given, so that windows make no platform call of
// their own and tests hand them scripted boxes and pickers.

#include <QIcon>
#include <QString>
#include <string>

#include "shared/kit/LinkOpener.h"
#include "tavrinel/platform/FilePicker.h"
#include "tavrinel/platform/LanguageResources.h"
#include "tavrinel/platform/MessageBox.h"
#include "tavrinel/platform/UiDispatcher.h"

namespace tavrinel::ui {

struct WindowServices {
    const LanguageResources& resources;  // the language library's texts and icons
    int languageCode;                    // 1 English, 0 Chinese
    MessageBox& messageBox;
    FilePicker& filePicker;
    UiDispatcher& dispatcher;  // queued calls from workers to the user-interface thread
    const kit::LinkOpener& linkOpener;
    QString programDirectory;  // ends in "/"; icon files of the resources are found here

    // String resource `id`; empty when the resources lack it.
    QString Text(int id) const;
    // Icon resource `id`; a null icon when the resources lack it.
    QIcon Icon(int id) const;
    // The built-in text of a box in the window's language.
    std::string ByLanguage(const char* english, const char* chinese) const;
};

}  // namespace tavrinel::ui
