#include <QCoreApplication>
#include <gtest/gtest.h>

// The receiver process and the database helpers need an application object.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
