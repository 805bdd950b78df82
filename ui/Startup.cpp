#include "ui/Startup.h"

#include "browser/HelpScheme.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>

namespace ui {

void prepareBeforeApplication()
{
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setApplicationName(QStringLiteral("dravik-resume-refresher"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    browser::registerAppScheme();
}

void prepareApplication()
{
    QGuiApplication::setApplicationDisplayName(kApplicationTitle);
    QGuiApplication::setDesktopFileName(QStringLiteral("com.example.DravikResumeRefresher"));
    QIcon icon;
    for (int size : { 16, 22, 24, 32, 48, 64, 128, 256 })
        icon.addFile(QStringLiteral(":/icons/dravik-resume-refresher-%1.png").arg(size));
    QApplication::setWindowIcon(icon);

    // Every caption of the window is Chinese: so are Qt's own words in it (the page's context
    // menu, the engine's dialogs, the buttons of message boxes).
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const char* catalog : { "qtbase_zh_CN", "qtwebengine_zh_CN" }) {
        auto* translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(QLatin1String(catalog), folder))
            QCoreApplication::installTranslator(translator);
        else
            delete translator;
    }
}

} // namespace ui
