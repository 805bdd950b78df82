#pragma once

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace testing {

/// The e-mail relay of tests/support/smtp_relay.py on this computer, stopped when it goes: what
/// it is told to be by `arguments` ("--mode plain", certificates, a login, recipients it
/// refuses), and what it got.
class SmtpRelay {
public:
    SmtpRelay(const QString& script, QStringList arguments)
    {
        arguments.prepend(script);
        arguments << QStringLiteral("--out") << m_out.path();
        // Debian's Python, which has aiosmtpd.
        m_process.start(QStringLiteral("/usr/bin/python3"), arguments);
        QByteArray said;
        while (!said.contains('\n') && m_process.waitForReadyRead(10000))
            said += m_process.readAllStandardOutput();
        if (said.startsWith("ready "))
            m_port = said.mid(6).trimmed().toInt();
        else
            qWarning("The relay did not start: %s", m_process.readAllStandardError().constData());
    }
    ~SmtpRelay()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    int port() const { return m_port; }
    /// The messages kept so far, each its record with the raw bytes under "raw".
    QList<QJsonObject> delivered() const
    {
        QList<QJsonObject> records;
        const QDir out(m_out.path());
        for (int n = 1; QFile::exists(out.filePath(QStringLiteral("%1.json").arg(n))); ++n) {
            QFile json(out.filePath(QStringLiteral("%1.json").arg(n)));
            QFile raw(out.filePath(QStringLiteral("%1.eml").arg(n)));
            if (!json.open(QIODevice::ReadOnly) || !raw.open(QIODevice::ReadOnly))
                break;
            QJsonObject record = QJsonDocument::fromJson(json.readAll()).object();
            record[QStringLiteral("raw")] = QString::fromLatin1(raw.readAll());
            records.append(record);
        }
        return records;
    }

private:
    QTemporaryDir m_out;
    QProcess m_process;
    int m_port = 0;
};

} // namespace testing
