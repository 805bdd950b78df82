#pragma once

#include "app/Application.h"
#include "ui/Startup.h"

#include <QTemporaryDir>
#include <QTest>

/// main() for tests that start the program's window: each test executable gets data and cache
/// directories of its own, empty at the start, and the same start-up as the program.
#define DRAVIK_GUI_TEST_MAIN(TestClass)                                                            \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        QTemporaryDir home;                                                                        \
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toLocal8Bit());             \
        qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toLocal8Bit());           \
        qputenv("XDG_STATE_HOME", home.filePath(QStringLiteral("state")).toLocal8Bit());           \
        ui::prepareBeforeApplication();                                                            \
        app::Application application(argc, argv);                                                  \
        ui::prepareApplication();                                                                  \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
