#include "ui/Startup.h"

#include "browser/HelpScheme.h"

#include <QApplication>
#include <QIcon>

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
}

} // namespace ui
