#pragma once

#include <QTemporaryDir>

namespace testing {

/// Points the program's data, cache, state and configuration directories into `dir`, so that a run
/// starts with no profile and leaves nothing in the user's home. Call it before the application
/// exists.
inline void useScratchHome(const QTemporaryDir& dir)
{
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", dir.filePath(QStringLiteral("cache")).toLocal8Bit());
    qputenv("XDG_STATE_HOME", dir.filePath(QStringLiteral("state")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toLocal8Bit());
}

} // namespace testing
