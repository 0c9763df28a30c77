// Test entry: a QCoreApplication like the program's, so the process locale is
// set from the environment (test.sh runs everything under a comma locale).
#include "../zona_wine.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
