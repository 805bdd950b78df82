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
    QGuiApplication::setDesktopFileName(QStringLiteral("dravik-resume-refresher"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/dravik-resume-refresher.svg")));
}

} // namespace ui
