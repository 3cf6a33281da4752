#include "app/TTema.h"
#include <QApplication>
#include <gtest/gtest.h>

// The window tests run on the offscreen platform with one Full HD screen,
// unless the environment chooses otherwise.
int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" NORVALIS_OFFSCREEN_CONFIG);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    TTema::aplicaEstilo(TTema::ESTILO_PADRAO);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
