#pragma once

#include "app/Application.h"
#include "app/Program.h"
#include "browser/HelpScheme.h"
#include "tests/support/ScratchHome.h"

#include <QGuiApplication>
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

/// main() for tests of the sites with no window at all: the program's name and its pages' scheme,
/// and data and cache directories of their own, empty at the start.
#define DRAVIK_ENGINE_TEST_MAIN(TestClass)                                                         \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        QTemporaryDir home;                                                                        \
        testing::useScratchHome(home);                                                             \
        QCoreApplication::setApplicationName(QStringLiteral("dravik-resume-refresher"));           \
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);                                \
        browser::registerAppScheme();                                                              \
        QGuiApplication application(argc, argv);                                                   \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
