// Draws the agent's and the monitor's icons (resources/icons/529.svg and 128.svg) at the sizes
// desktops look for, as <resources>/desktop/hicolor/<n>x<n>/apps/<name>.png, and copies the
// drawings themselves to hicolor/scalable/apps/<name>.svg.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QString>
#include <cstdio>

// Returns 64 for wrong usage and 1 at the first file that cannot be written; files written before
// that stay in place.
int main(int argc, char** argv) {
    // Has to exist before the icon and painting classes are used.
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: draw_desktop_icons <resources folder>\n");
        return 64;
    }
    const QString resources = QString::fromLocal8Bit(argv[1]);
    const struct {
        const char* drawing;
        const char* name;
    } icons[] = {{"529.svg", "tavrinel"}, {"128.svg", "tavrinel-monitor"}};
    const int sizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
    for (const auto& icon : icons) {
        const QString drawing = resources + "/icons/" + icon.drawing;
        const QIcon source(drawing);
        const QString scalable = resources + "/desktop/hicolor/scalable/apps/";
        QDir().mkpath(scalable);
        // QFile::copy does not overwrite, so without this a second run would fail.
        QFile::remove(scalable + icon.name + ".svg");
        if (!QFile::copy(drawing, scalable + icon.name + ".svg")) {
            std::fprintf(stderr, "cannot copy %s\n", qPrintable(drawing));
            return 1;
        }
        for (int size : sizes) {
            QImage image(size, size, QImage::Format_ARGB32);
            // A new QImage holds undefined pixels; clearing them keeps the parts the drawing
            // leaves free transparent.
            image.fill(Qt::transparent);
            QPainter painter(&image);
            source.paint(&painter, 0, 0, size, size);
            // Ends painting before the image is saved, while the painter object is still in scope.
            painter.end();
            // %2 is used twice, so size 48 gives "48x48".
            const QString folder =
                QString("%1/desktop/hicolor/%2x%2/apps/").arg(resources).arg(size);
            QDir().mkpath(folder);
            // The image is null when its memory could not be allocated.
            if (image.isNull() || !image.save(folder + icon.name + ".png")) {
                std::fprintf(stderr, "cannot draw %s at %d\n", qPrintable(drawing), size);
                return 1;
            }
        }
    }
    return 0;
}
