#pragma once

#include "app/Application.h"
#include "app/Program.h"
#include "tests/support/ScratchHome.h"

#include <QTemporaryDir>
#include <QTest>

/// main() for tests that start the program's window: each test executable gets data and cache
/// directories of its own, empty at the start, and the same start-up as the program.
#define DRAVIK_GUI_TEST_MAIN(TestClass)                                                            \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        QTemporaryDir home;                                                                        \
        testing::useScratchHome(home);                                                             \
        const auto application = app::startApplication(argc, argv);                                \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
