#pragma once

#include <QApplication>

namespace app {

/// The application object. A failure that escapes an event handler stops here: the user sees it
/// in a dialog and the program goes on, instead of the failure unwinding through Qt's event loop.
class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

private:
    void reportFailure(const QString& message);
};

} // namespace app
