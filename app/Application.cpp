/*
 * Stops exceptions thrown while Qt delivers an event: notify catches them, reportFailure logs the
 * message and queues a critical dialog, and the event loop keeps running.
 */
#include "app/Application.h"

#include <QMessageBox>
#include <QTimer>
#include <exception>

namespace app {

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        reportFailure(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        reportFailure(tr("An unknown error occurred."));
    }
    // Reached only after a caught failure, so the event is reported as not handled.
    return false;
}

void Application::reportFailure(const QString& message)
{
    qWarning("Unhandled failure in an event handler: %s", qUtf8Printable(message));
    // Shown once the failing event is behind us, and without a nested event loop of its own.
    QTimer::singleShot(0, this, [this, message] {
        auto* box = new QMessageBox(QMessageBox::Critical, applicationDisplayName(), message,
            QMessageBox::Ok, activeWindow());
        box->setObjectName(QStringLiteral("failureDialog"));
        // Nothing else owns the box, so closing it is what frees it.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    });
}

} // namespace app
