#include "ui/Startup.h"

#include "browser/HelpScheme.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QFontDatabase>
#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>
#include <functional>

namespace ui {

namespace {

    // Hears the application's quit, which closes the windows before it ends the program.
    class QuitWatcher : public QObject {
    public:
        QuitWatcher(std::function<void()> quitting, QObject* parent)
            : QObject(parent)
            , m_quitting(std::move(quitting))
        {
        }
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Quit && watched == QCoreApplication::instance())
                m_quitting();
            return false;
        }

    private:
        std::function<void()> m_quitting;
    };

} // namespace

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

// Tahoma 8 pt (11 px at 96 dpi) where it is installed, else the desktop's sans-serif at that size.
// Wine's free Tahoma is installed outside the fonts directories the desktop scans.
QFont windowFont()
{
    const QString tahoma = QStringLiteral("Tahoma");
    if (!QFontDatabase::hasFamily(tahoma))
        QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"));
    QFont font;
    if (QFontDatabase::hasFamily(tahoma))
        font.setFamily(tahoma);
    else
        font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

void whenQuitting(QObject* context, std::function<void()> quitting)
{
    QCoreApplication::instance()->installEventFilter(new QuitWatcher(std::move(quitting), context));
}

} // namespace ui
