#include "site/KeptSites.h"

#include "refresh/History.h"
#include "refresh/TimeOfDay.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <algorithm>
#include <cstdio>
#include <utility>

namespace site {

namespace {
    constexpr int kMaxSeconds = 2147483; // what the seconds field takes
    constexpr int kMaxText = int(refresh::kMaxAddressLength); // longer is no kept value

    QString configFolder()
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    }

    void say(const QString& path, const char* what)
    {
        std::fprintf(stderr, "dravik-resume-refresher: %s: %s; starting with the defaults\n",
            qPrintable(QDir::toNativeSeparators(path)), what);
    }

    constexpr auto kPrivate = QFile::ReadOwner | QFile::WriteOwner;

    // A site as version 1 kept it, in the file's top group; as version 2 does, in its entry.
    SiteSettings readSite(const QSettings& settings)
    {
        SiteSettings site;
        site.address = settings.value(QStringLiteral("address")).toString().left(kMaxText);
        site.key = settings.value(QStringLiteral("key"), QStringLiteral("Update2"))
                       .toString()
                       .left(kMaxText);
        bool secondsOk = false;
        const qlonglong seconds = settings.value(QStringLiteral("seconds")).toLongLong(&secondsOk);
        site.seconds = secondsOk ? int(std::clamp<qlonglong>(seconds, 0, kMaxSeconds)) : 60;
        site.automatic = settings.value(QStringLiteral("automatic")).toBool();
        site.login = settings.value(QStringLiteral("login")).toString();
        // Confirmed unless the person turned it off: a file from before it was on by itself
        // has no field; a value that is not "false" is on.
        site.click.confirm
            = settings.value(QStringLiteral("confirm")).toString() != QLatin1String("false");
        // Written by hand with a comma, it reads as a list: taken whole, as written.
        const QVariant successText = settings.value(QStringLiteral("successText"));
        site.click.successText = (successText.typeId() == QMetaType::QStringList
                ? successText.toStringList().join(QLatin1Char(','))
                : successText.toString())
                                     .left(kMaxText)
                                     .toStdU16String();
        site.click.mouse
            = settings.value(QStringLiteral("mouse")).toString() == QLatin1String("true");
        site.keepLogin
            = settings.value(QStringLiteral("keepLogin")).toString() == QLatin1String("true");
        bool minutesOk = false;
        const int minutes = settings.value(QStringLiteral("keepLoginMinutes")).toInt(&minutesOk);
        if (minutesOk && minutes >= SiteSettings::kKeepLoginMin
            && minutes <= SiteSettings::kKeepLoginMax)
            site.keepLoginMinutes = minutes;
        site.relogin
            = settings.value(QStringLiteral("relogin")).toString() == QLatin1String("true");
        site.loginAddress
            = settings.value(QStringLiteral("loginAddress")).toString().left(kMaxText);
        site.loginUser = settings.value(QStringLiteral("loginUser")).toString().left(kMaxText);
        site.id = settings.value(QStringLiteral("id")).toString();
        return site;
    }

    // Kept as "08:30"; read also as typed by hand ("8点半", "08：30").
    QString timeText(int minutes) { return QString::fromStdU16String(refresh::timeText(minutes)); }

    // A site's schedule rules, each on its own: one that cannot be read is left off, and
    // `broken` counts it.
    refresh::ScheduleRules readRules(const QSettings& settings, int& broken)
    {
        refresh::ScheduleRules rules;
        const auto rule = [&](const char* name, auto read) {
            const QString key = QLatin1String(name);
            if (!settings.contains(key))
                return;
            // A hand-written value with commas reads as a list: taken whole, as written.
            const QVariant value = settings.value(key);
            const QString text = value.typeId() == QMetaType::QStringList
                ? value.toStringList().join(QLatin1Char(','))
                : value.toString();
            refresh::ScheduleRules one = rules;
            if (read(text, one) && one.problem().empty())
                rules = one;
            else
                ++broken;
        };
        rule("spread", [](const QString& text, refresh::ScheduleRules& r) {
            bool ok = false;
            r.spreadPercent = text.toInt(&ok);
            return ok;
        });
        rule("hours", [](const QString& text, refresh::ScheduleRules& r) {
            if (text.isEmpty())
                return true;
            const auto hours = refresh::hoursFromText(text.toStdU16String());
            r.limitHours = true;
            r.fromMinute = hours ? hours->first : 0;
            r.toMinute = hours ? hours->second : 0;
            return hours.has_value();
        });
        rule("days", [](const QString& text, refresh::ScheduleRules& r) {
            bool ok = false;
            const int days = text.toInt(&ok);
            r.days = std::uint8_t(days);
            return ok && days > 0 && days <= refresh::ScheduleRules::kEveryDay;
        });
        rule("times", [](const QString& text, refresh::ScheduleRules& r) {
            refresh::TimesRead read = refresh::timesFromText(text.toStdU16String());
            r.dailyTimes = std::move(read.minutes);
            return !read.refused;
        });
        rule("cap", [](const QString& text, refresh::ScheduleRules& r) {
            bool ok = false;
            r.maxPerDay = text.toInt(&ok);
            return ok;
        });
        return rules;
    }

    // An id as SiteSettings::newId() makes it, or one written by hand that could be: letters,
    // digits and "-".
    bool validId(const QString& id)
    {
        static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9-]{1,64}$"));
        return allowed.match(id).hasMatch();
    }

    // A login names a folder: only letters, digits, "-" and "_", so that it stays inside its own.
    bool validLogin(const QString& login)
    {
        static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_-]{0,64}$"));
        return allowed.match(login).hasMatch();
    }

    // A version 2 entry: its values must be there and of their kind, or it is not used.
    std::optional<SiteSettings> checkedSite(const QSettings& settings, int& brokenRules)
    {
        bool secondsOk = false;
        settings.value(QStringLiteral("seconds")).toLongLong(&secondsOk);
        const QString automatic = settings.value(QStringLiteral("automatic")).toString();
        if (!settings.contains(QStringLiteral("address"))
            || !settings.contains(QStringLiteral("key")) || !secondsOk
            || (automatic != QLatin1String("true") && automatic != QLatin1String("false")))
            return std::nullopt;
        SiteSettings site = readSite(settings);
        if (!validLogin(site.login))
            return std::nullopt;
        site.rules = readRules(settings, brokenRules);
        return site;
    }
}

KeptSites::KeptSites(const QString& path)
    : m_path(path.isEmpty()
            ? configFolder() + QStringLiteral("/dravik-resume-refresher/resume.conf")
            : path)
{
}

bool KeptSites::exists() const { return QFileInfo::exists(m_path); }

std::optional<KeptSites::State> KeptSites::load() const
{
    if (!exists())
        return std::nullopt;
    QFile probe(m_path);
    if (!probe.open(QIODevice::ReadOnly)) {
        say(m_path, "cannot be read");
        return std::nullopt;
    }
    probe.close();
    QSettings settings(m_path, QSettings::IniFormat);
    bool versionOk = false;
    const int version = settings.value(QStringLiteral("version")).toInt(&versionOk);
    if (settings.status() != QSettings::NoError || !versionOk || version < 1) {
        say(m_path, "is not a settings file of this program");
        return std::nullopt;
    }
    if (version > kVersion) {
        say(m_path, "was written by a newer version");
        return std::nullopt;
    }
    // Every site gets an id of its own: one kept without (or with one that cannot be used, or
    // with another site's) gets a new one, written back when nothing else of the file is lost.
    const auto withIds = [this](State state, bool leftOut) {
        bool made = false;
        QStringList seen;
        for (SiteSettings& site : state.sites) {
            if (!validId(site.id) || seen.contains(site.id)) {
                site.id = SiteSettings::newId();
                made = true;
            }
            seen << site.id;
        }
        if (made && !leftOut)
            save(state);
        return state;
    };
    if (version == 1)
        return withIds(State { { readSite(settings) }, 0 }, false);

    State state;
    // The site shown is counted among the file's sites; it is found among those kept.
    bool currentOk = false;
    const int current = settings.value(QStringLiteral("current")).toInt(&currentOk);
    const int size = settings.beginReadArray(QStringLiteral("sites"));
    int broken = 0, brokenRules = 0;
    for (int i = 0; i < size; ++i) {
        settings.setArrayIndex(i);
        std::optional<SiteSettings> site = checkedSite(settings, brokenRules);
        const bool loginTaken = site && !site->login.isEmpty()
            && std::any_of(state.sites.begin(), state.sites.end(),
                [&](const SiteSettings& earlier) { return earlier.login == site->login; });
        if (!site || loginTaken) {
            ++broken;
        } else if (int(state.sites.size()) < kMaxSites) {
            if (currentOk && i == current)
                state.current = int(state.sites.size());
            state.sites.push_back(*site);
        }
    }
    settings.endArray();
    static const QRegularExpression known(
        QStringLiteral("^(version|current|sites/size|sites/[0-9]+/"
                       "(address|key|seconds|automatic|login|spread|hours|days|times|cap|"
                       "confirm|successText|mouse|keepLogin|keepLoginMinutes|relogin|loginAddress|"
                       "loginUser|id))$"));
    bool unknown = false;
    for (const QString& key : settings.allKeys())
        if (!known.match(key).hasMatch()) {
            unknown = true;
            std::fprintf(stderr, "dravik-resume-refresher: %s: unknown fields are left out\n",
                qPrintable(QDir::toNativeSeparators(m_path)));
            break;
        }
    const int beyond = size - broken - int(state.sites.size());
    if (broken > 0 || beyond > 0)
        std::fprintf(stderr,
            "dravik-resume-refresher: %s: %d site(s) cannot be used and %d are beyond the limit "
            "of %d; they are left out\n",
            qPrintable(QDir::toNativeSeparators(m_path)), broken, beyond, kMaxSites);
    if (brokenRules > 0)
        std::fprintf(stderr,
            "dravik-resume-refresher: %s: %d schedule rule(s) cannot be used; they are left off\n",
            qPrintable(QDir::toNativeSeparators(m_path)), brokenRules);
    if (state.sites.empty()) {
        say(m_path, "keeps no site that can be used");
        return std::nullopt;
    }
    return withIds(state, unknown || broken > 0 || beyond > 0 || brokenRules > 0);
}

QStringList KeptSites::loginsNamed() const
{
    QStringList logins;
    QSettings settings(m_path, QSettings::IniFormat);
    for (const QString& key : settings.allKeys())
        if (key.startsWith(QLatin1String("sites/")) && key.endsWith(QLatin1String("/login")))
            logins << settings.value(key).toString();
    logins.removeAll(QString());
    return logins;
}

bool KeptSites::save(const State& state) const
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // Written whole to a new file that then takes the old one's place: a power cut leaves
    // either the old state or the new one.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "dravik-resume-refresher: cannot write %s: %s\n", qPrintable(m_path),
            qPrintable(file.errorString()));
        return false;
    }
    file.setPermissions(kPrivate);
    const auto line = [&](const char* name, const QString& value) {
        // One line a value; QSettings reads the escapes back. A value that starts with "@" would
        // be read as one of QSettings' typed values ("@@x" as "@x"): it gets one "@" more.
        QString escaped = value.left(kMaxText);
        if (escaped.startsWith(QLatin1Char('@')))
            escaped.prepend(QLatin1Char('@'));
        escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
            .replace(QLatin1Char('"'), QLatin1String("\\\""))
            .replace(QLatin1Char('\n'), QLatin1String("\\n"))
            .replace(QLatin1Char('\r'), QLatin1String("\\r"));
        file.write(QStringLiteral("%1=\"%2\"\n").arg(QLatin1String(name), escaped).toUtf8());
    };
    file.write("[General]\n");
    line("version", QString::number(kVersion));
    line("current", QString::number(state.current));
    file.write("\n[sites]\n");
    int n = 0;
    for (const SiteSettings& site : state.sites) {
        if (++n > kMaxSites)
            break;
        const auto field = [&](const char* name, const QString& value) {
            line(QStringLiteral("%1\\%2").arg(n).arg(QLatin1String(name)).toLatin1().constData(),
                value);
        };
        field("address", site.address);
        field("key", site.key);
        field("seconds", QString::number(site.seconds));
        field("automatic", site.automatic ? QStringLiteral("true") : QStringLiteral("false"));
        field("login", site.login);
        // Only the rules that are on: a file without them reads as all off.
        const refresh::ScheduleRules& rules = site.rules;
        if (rules.spreadPercent != 0)
            field("spread", QString::number(rules.spreadPercent));
        if (rules.limitHours)
            field(
                "hours", timeText(rules.fromMinute) + QLatin1Char('-') + timeText(rules.toMinute));
        if (rules.days != refresh::ScheduleRules::kEveryDay)
            field("days", QString::number(rules.days));
        if (!rules.dailyTimes.empty()) {
            QStringList times;
            for (int minutes : rules.dailyTimes)
                times << timeText(minutes);
            field("times", times.join(QLatin1Char(' ')));
        }
        if (rules.maxPerDay != 0)
            field("cap", QString::number(rules.maxPerDay));
        // The ways of clicking, also only where they differ from a new site's.
        if (!site.click.confirm)
            field("confirm", QStringLiteral("false"));
        if (!site.click.successText.empty())
            field("successText", QString::fromStdU16String(site.click.successText));
        if (site.click.mouse)
            field("mouse", QStringLiteral("true"));
        if (site.keepLogin)
            field("keepLogin", QStringLiteral("true"));
        if (site.keepLoginMinutes != SiteSettings::kKeepLoginDefault)
            field("keepLoginMinutes", QString::number(site.keepLoginMinutes));
        if (site.relogin)
            field("relogin", QStringLiteral("true"));
        if (!site.loginAddress.isEmpty())
            field("loginAddress", site.loginAddress);
        if (!site.loginUser.isEmpty())
            field("loginUser", site.loginUser);
        if (!site.id.isEmpty())
            field("id", site.id);
    }
    line("size", QString::number(std::min<int>(int(state.sites.size()), kMaxSites)));
    return file.commit();
}

void KeptSites::remove() const { QFile::remove(m_path); }

KeptStateWriter::KeptStateWriter(KeptSites file, QObject* parent)
    : QObject(parent)
    , m_file(std::move(file))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &KeptStateWriter::flush);
}

KeptStateWriter::~KeptStateWriter() { flush(); }

void KeptStateWriter::keep(const KeptSites::State& state)
{
    m_waiting = state;
    if (m_timer.isActive())
        return;
    const qint64 since = m_sinceWrite.isValid() ? m_sinceWrite.elapsed() : kEvery;
    if (since >= kEvery)
        flush(); // the first change after a quiet while is written at once
    else
        m_timer.start(int(kEvery - since));
}

void KeptStateWriter::flush()
{
    m_timer.stop();
    if (!m_waiting)
        return;
    const KeptSites::State state = *std::exchange(m_waiting, std::nullopt);
    if (m_written == state)
        return;
    if (m_file.save(state)) {
        m_written = state;
        ++m_writes;
    }
    m_sinceWrite.start();
}

void KeptStateWriter::forget()
{
    m_timer.stop();
    m_waiting.reset();
    m_written.reset();
    m_file.remove();
}

} // namespace site
