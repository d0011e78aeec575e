// GoogleTest main for window tests: one QApplication on the offscreen platform for the whole run.

#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>

#include "shared/kit/KitIcons.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    tavrinel::kit::UseDesktopIconTheme();
    return RUN_ALL_TESTS();
}
