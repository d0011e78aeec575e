#pragma once

// The window pictures program: every window family registers its pictures from its own source
// file in this folder, with one line, so families are added without touching each other:
//
//   static const tavrinel::pictures::Registration kLogin("login", {{"login_empty", MakeEmpty},
//   ...});
//
// Each maker builds its window in a representative state with sample data, in the language of
// the context; the program renders it offscreen and writes "<name>_en.png" and "<name>_zh.png".

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tavrinel/ui/WindowServices.h"

namespace tavrinel::pictures {

// What a maker gets: the services of a window in one language (boxes and pickers are scripted,
// links open nothing) and the language's tag.
struct PictureContext {
    const ui::WindowServices& services;
    int LanguageCode() const { return services.languageCode; }
    QString Text(int id) const { return services.Text(id); }
};

struct Picture {
    std::string name;  // file name without the language suffix
    std::function<std::unique_ptr<QWidget>(const PictureContext&)> make;
};

// Adds a family's pictures to the program's table.
class Registration {
public:
    Registration(std::string family, std::vector<Picture> pictures);
};

struct Family {
    std::string name;
    std::vector<Picture> pictures;
};

// Every registered family, in registration order.
const std::vector<Family>& Families();

}  // namespace tavrinel::pictures
