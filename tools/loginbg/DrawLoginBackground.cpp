// Draws the login window's background pictures "login_bg_en.png" and "login_bg_cn.png" into a
// folder: the brand panel on the left and the captions of the controls that the pictured layout
// hides. Positions follow the login window's fixed layout (client pixels + the 10-pixel cut).
#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <cstdio>

namespace {

constexpr int kCut = 10;           // the window cuts this much off every side of the picture
constexpr int kClientWidth = 600;  // the picture is 20 pixels wider and higher than the window
constexpr int kClientHeight = 440;

struct Captions {
    QString product, tagline, title, userName, password;
};

void Draw(const Captions& text, const QString& path) {
    QImage image(kClientWidth + 2 * kCut, kClientHeight + 2 * kCut, QImage::Format_ARGB32);
    image.fill(QColor(255, 255, 255));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(kCut, kCut);  // draw in client coordinates

    // Brand panel, left of every visible control (the log-in button starts at x 245).
    QLinearGradient panel(0, 0, 0, kClientHeight);
    panel.setColorAt(0, QColor(40, 81, 129));
    panel.setColorAt(1, QColor(30, 60, 96));
    p.fillRect(QRect(-kCut, -kCut, 200 + kCut, kClientHeight + 2 * kCut), panel);
    p.setClipRect(QRect(-kCut, -kCut, 200 + kCut, kClientHeight + 2 * kCut));
    p.setPen(QColor(255, 255, 255, 40));
    for (int r = 60; r <= 180; r += 40) p.drawEllipse(QPoint(40, kClientHeight - 40), r, r);
    p.setClipping(false);

    QFont brand("Noto Sans", 22, QFont::Bold);
    brand.setFamilies({"Noto Sans", "WenQuanYi Micro Hei", "DejaVu Sans"});
    p.setFont(brand);
    p.setPen(Qt::white);
    p.drawText(QRect(20, 120, 170, 40), Qt::AlignLeft | Qt::AlignVCenter, text.product);
    QFont small = brand;
    small.setPointSize(10);
    small.setBold(false);
    p.setFont(small);
    p.setPen(QColor(210, 228, 245));
    p.drawText(QRect(20, 165, 170, 80), Qt::AlignLeft | Qt::TextWordWrap, text.tagline);

    QFont title = brand;
    title.setPointSize(17);
    p.setFont(title);
    p.setPen(QColor(40, 81, 129));
    p.drawText(QRect(245, 100, 305, 40), Qt::AlignLeft | Qt::AlignVCenter, text.title);
    p.setPen(QColor(87, 178, 242));
    p.drawLine(245, 142, 285, 142);

    // Captions of the user name (y 176) and password (y 226) edits, which start at x 305.
    QFont caption = brand;
    caption.setPointSize(10);
    caption.setBold(false);
    p.setFont(caption);
    p.setPen(QColor(60, 60, 60));
    p.drawText(QRect(205, 176, 95, 20), Qt::AlignRight | Qt::AlignVCenter, text.userName);
    p.drawText(QRect(205, 226, 95, 19), Qt::AlignRight | Qt::AlignVCenter, text.password);
    p.setPen(QColor(200, 210, 222));
    p.drawRect(QRect(304, 175, 196, 21));
    p.drawRect(QRect(304, 225, 196, 20));
    p.end();
    if (!image.save(path, "PNG")) std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) + "/" : QString("./");
    Draw({"Tavrinel", "DICOM images to the cloud, every one exactly once.", "Log in", "User name",
          "Password"},
         folder + "login_bg_en.png");
    Draw({QString::fromUtf8("Tavrinel"), QString::fromUtf8("影像上传到云端，一张不漏，一张不重。"),
          QString::fromUtf8("用户登录"), QString::fromUtf8("用户名"), QString::fromUtf8("密码")},
         folder + "login_bg_cn.png");
    return 0;
}
