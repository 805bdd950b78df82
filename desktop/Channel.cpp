/*
 * Describes each kind of alert channel and turns an alert into what that channel's service
 * expects. fieldsOf gives a kind's form fields, and problem() checks a channel's values against
 * them. requestsFor builds the HTTP requests for one message, with a kind-specific body, signing
 * and picture handling. refusalOf then reads the service's answer, even one cut short, to find a
 * refusal reported inside a successful reply. secrets() and label() let callers keep key values
 * out of what is shown.
 */
#include "desktop/Channel.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <algorithm>

namespace desktop {

namespace {
    using Kind = Channel::Kind;
    using Field = Channel::Field;

    // Only the name "localhost" and literal loopback IPs count; no name lookup is done, so any
    // other host name is treated as remote even if it resolves to 127.0.0.1.
    bool loopback(const QString& host)
    {
        if (host == QLatin1String("localhost"))
            return true;
        const QHostAddress address(host);
        return !address.isNull() && address.isLoopback();
    }

    // The one field name shared by the form, by problem(), by label() and by the server() helper,
    // so they must stay in step.
    const QString kServer = QStringLiteral("server");

    // Required and marked secret, so secrets() lists the whole URL, since webhook URLs carry their
    // key in the query.
    Field address(const QString& hint)
    {
        return { QStringLiteral("address"), QStringLiteral("网址(&U)"), true, true, hint, {} };
    }
    Field server(Kind kind)
    {
        return { kServer, QStringLiteral("服务器地址(&V)"), false, false,
            QStringLiteral("不填即用 %1").arg(Channel::defaultServer(kind)), {} };
    }
    Field key(const QString& caption, const QString& hint)
    {
        return { QStringLiteral("key"), caption, true, true, hint, {} };
    }
    Field signing()
    {
        return { QStringLiteral("sign"), QStringLiteral("加签密钥(&S)"), true, false,
            QStringLiteral("机器人的安全设置选了“加签”时填"), {} };
    }

    // The kind's own fields only; fieldsOf puts the shared "name" field in front of them.
    QList<Field> fieldsOfKind(Kind kind)
    {
        switch (kind) {
        case Kind::WeCom:
            return { address(
                QStringLiteral("https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=…")) };
        case Kind::DingTalk:
            return { address(QStringLiteral("https://oapi.dingtalk.com/robot/send?access_token=…")),
                signing() };
        case Kind::Feishu:
            return { address(QStringLiteral("https://open.feishu.cn/open-apis/bot/v2/hook/…")),
                signing() };
        case Kind::Json:
            return { address(QStringLiteral("https://…")) };
        case Kind::ServerChan:
            return { key(QStringLiteral("SendKey(&K)"), QStringLiteral("SCT… 或 sctp…")),
                server(kind) };
        case Kind::PushPlus:
            return { key(QStringLiteral("令牌(&K)"), QStringLiteral("pushplus 的 token")),
                server(kind) };
        case Kind::Bark:
            return { key(QStringLiteral("设备密钥(&K)"),
                         QStringLiteral("Bark App 里网址中的那段密钥")),
                server(kind) };
        case Kind::Ntfy:
            return { address(QStringLiteral("https://ntfy.sh/你的主题")),
                { QStringLiteral("token"), QStringLiteral("访问令牌(&K)"), true, false,
                    QStringLiteral("服务器要求登录时填 tk_…"), {} } };
        case Kind::Telegram:
            return { key(QStringLiteral("机器人令牌(&K)"), QStringLiteral("123456789:AA…")),
                { QStringLiteral("chat"), QStringLiteral("聊天 ID(&I)"), false, true,
                    QStringLiteral("数字 ID，或 @频道名"), {} },
                server(kind) };
        case Kind::Mail:
            return {
                { QStringLiteral("host"), QStringLiteral("SMTP 服务器(&H)"), false, true,
                    QStringLiteral("如 smtp.qq.com"), {} },
                { QStringLiteral("port"), QStringLiteral("端口(&P)"), false, true,
                    QStringLiteral("465 或 587"), {} },
                { QStringLiteral("security"), QStringLiteral("加密方式(&E)"), false, true, {},
                    { { QStringLiteral("ssl"), QStringLiteral("SSL/TLS") },
                        { QStringLiteral("starttls"), QStringLiteral("STARTTLS") },
                        { QStringLiteral("none"),
                            QStringLiteral("不加密（只限本机的邮件服务器）") } } },
                { QStringLiteral("user"), QStringLiteral("用户名(&N)"), false, false,
                    QStringLiteral("通常是邮箱地址"), {} },
                { QStringLiteral("password"), QStringLiteral("密码(&W)"), true, false,
                    QStringLiteral("邮箱的密码或授权码"), {} },
                { QStringLiteral("to"), QStringLiteral("收件人(&R)"), false, true,
                    QStringLiteral("邮箱地址，多个用逗号隔开"), {} },
            };
        }
        return {};
    }

    // Drops the trailing access-key marker, so "网址(&U)" is shown as "网址" in problem messages.
    QString captionOf(const Field& field)
    {
        static const QRegularExpression accessKey(QStringLiteral("\\(&.\\)$"));
        return QString(field.caption).remove(accessKey);
    }

    // Catches line breaks, tabs and other C0/C1 controls, so problem() rejects a value with a
    // newline before it can reach a header, query or form.
    bool hasControl(const QString& text)
    {
        return std::any_of(
            text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
    }

    const QRegularExpression& mailAddress()
    {
        static const QRegularExpression pattern(QStringLiteral(
            "^[^@\\s,;<>\"()\\[\\]\\\\]+@([^@\\s,;<>\"()\\[\\]\\\\]+\\.[^@\\s,;<>\"()"
            "\\[\\]\\\\.]+|localhost)$"));
        return pattern;
    }
}

QStringList mailRecipients(const QString& to)
{
    QStringList list;
    for (const QString& one :
        to.split(QRegularExpression(QStringLiteral("[,;，；\\s]+")), Qt::SkipEmptyParts))
        list << one.trimmed();
    return list;
}

QString addressProblem(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return QStringLiteral("不是有效的网址");
    if (url.scheme() == QLatin1String("https"))
        return QString();
    if (url.scheme() == QLatin1String("http"))
        return loopback(url.host()) ? QString()
                                    : QStringLiteral("只能用 https 网址（http 只限本机）");
    return QStringLiteral("只能用 https 网址");
}

// Only the address is filled in; other fields stay empty, so a kind that needs more fails
// problem().
Channel Channel::to(Kind kind, const QUrl& url)
{
    Channel channel;
    channel.kind = kind;
    channel.fields.insert(QStringLiteral("address"), url.toString());
    return channel;
}

namespace {
    struct KindNames {
        const char* key;
        const char* name;
    };
    // Indexed by the Kind's numeric value, so the entries must follow the enum's order; key is the
    // stored id, name is what people see.
    constexpr KindNames kKindNames[Channel::kKinds] = {
        { "wecom", "企业微信群机器人" },
        { "dingtalk", "钉钉群机器人" },
        { "feishu", "飞书群机器人" },
        { "json", "JSON 网址" },
        { "serverchan", "Server酱（微信）" },
        { "pushplus", "PushPlus（微信）" },
        { "bark", "Bark（iPhone）" },
        { "ntfy", "ntfy" },
        { "telegram", "Telegram 机器人" },
        { "mail", "电子邮件" },
    };
}

QString Channel::kindName(Kind kind) { return QString::fromUtf8(kKindNames[int(kind)].name); }
QString Channel::kindKey(Kind kind) { return QString::fromLatin1(kKindNames[int(kind)].key); }

// Linear search over the keys; an unknown or empty key gives nullopt rather than a default kind.
std::optional<Channel::Kind> Channel::kindOfKey(const QString& key)
{
    for (int i = 0; i < kKinds; ++i)
        if (key == QLatin1String(kKindNames[i].key))
            return Kind(i);
    return std::nullopt;
}

// Built once on first use, with thread-safe static initialisation; the returned reference stays
// valid for the program's life.
const QList<Channel::Field>& Channel::fieldsOf(Kind kind)
{
    static const std::vector<QList<Field>> all = [] {
        std::vector<QList<Field>> kinds;
        // A name of the person's own first, to tell two channels of a kind apart.
        const Field name { QStringLiteral("name"), QStringLiteral("名称(&A)"), false, false,
            QStringLiteral("可不填，用来区分多个通道"), {} };
        for (int i = 0; i < kKinds; ++i)
            kinds.push_back(QList<Field> { name } + fieldsOfKind(Kind(i)));
        return kinds;
    }();
    return all[std::size_t(kind)];
}

// Only these kinds have a server field; the empty result for others is never used as an address.
QString Channel::defaultServer(Kind kind)
{
    switch (kind) {
    case Kind::ServerChan:
        return QStringLiteral("https://sctapi.ftqq.com");
    case Kind::PushPlus:
        return QStringLiteral("https://www.pushplus.plus");
    case Kind::Bark:
        return QStringLiteral("https://api.day.app");
    case Kind::Telegram:
        return QStringLiteral("https://api.telegram.org");
    default:
        return QString();
    }
}

QString Channel::whereToGet(Kind kind)
{
    switch (kind) {
    case Kind::WeCom:
        return QStringLiteral(
            "在企业微信群里：群设置 → 群机器人 → 添加机器人，复制它的 Webhook 地址。");
    case Kind::DingTalk:
        return QStringLiteral(
            "在钉钉群里：群设置 → 机器人 → 添加“自定义”机器人，复制 Webhook 地址；"
            "安全设置选“加签”时，把 SEC 开头的密钥填到加签密钥。");
    case Kind::Feishu:
        return QStringLiteral(
            "在飞书群里：设置 → 群机器人 → 添加“自定义机器人”，复制 Webhook 地址；"
            "开了“签名校验”时，把密钥填到加签密钥。");
    case Kind::Json:
        return QStringLiteral("任何接收 JSON 的网址：消息以 "
                              "{\"site\",\"outcome\",\"reason\",\"time\",\"address\"} 发去。");
    case Kind::ServerChan:
        return QStringLiteral(
            "在 sct.ftqq.com 用微信登录，在“SendKey”页复制 SendKey（Server酱³ 的 sctp… 也可以）。");
    case Kind::PushPlus:
        return QStringLiteral("在 www.pushplus.plus 用微信登录，在“一对一推送”页复制你的 token。");
    case Kind::Bark:
        return QStringLiteral(
            "在 iPhone 上装 Bark App，打开后复制网址 https://api.day.app/ 后面的那段密钥；"
            "自建服务器时填它的地址。");
    case Kind::Ntfy:
        return QStringLiteral(
            "在手机的 ntfy App 里订阅一个别人猜不到的主题，把 https://ntfy.sh/主题 填到网址；"
            "自建服务器要求登录时，在它的网页上建一个访问令牌。");
    case Kind::Telegram:
        return QStringLiteral(
            "在 Telegram 里和 @BotFather 对话，/newbot 得到机器人令牌；先给你的机器人发一条消息，"
            "再打开 https://api.telegram.org/bot<令牌>/getUpdates 找到 chat 的 id。");
    case Kind::Mail:
        return QStringLiteral(
            "邮箱设置里打开 SMTP，记下服务器和端口（SSL/TLS 多是 465，STARTTLS 多是 587）；"
            "QQ 邮箱、163 邮箱要用“授权码”代替密码。");
    }
    return QString();
}

// Returns the first problem found, as "caption：why", or empty when the channel is usable. Fields
// are checked in form order. An empty optional field is skipped. Every non-empty value is checked
// for control characters and a 2048-character limit before the rules for its field name.
QString Channel::problem() const
{
    const auto says = [](const Field& field, const QString& why) {
        return QStringLiteral("%1：%2").arg(captionOf(field), why);
    };
    static const QRegularExpression keyChars(QStringLiteral("^[A-Za-z0-9_:.\\-]+$"));
    // With the secrets not yet loaded the values are incomplete, so no field check would mean
    // anything.
    if (secretsAway)
        return QStringLiteral("它的密钥在钥匙串里，还没有读出来（钥匙串可能还锁着）");
    for (const Field& field : fieldsOf(kind)) {
        const QString text = value(field.name);
        if (text.isEmpty()) {
            if (field.required)
                return says(field, QStringLiteral("不能为空"));
            continue;
        }
        if (hasControl(text))
            return says(field, QStringLiteral("不能有换行或控制字符"));
        if (text.size() > 2048)
            return says(field, QStringLiteral("太长了"));
        if (field.name == QLatin1String("address") || field.name == kServer) {
            // StrictMode rejects a URL with stray characters instead of silently fixing it.
            const QUrl url(text, QUrl::StrictMode);
            if (const QString why = addressProblem(url); !why.isEmpty())
                return says(field, why);
            if (kind == Kind::Ntfy && field.name == QLatin1String("address")
                && url.path().remove(QLatin1Char('/')).isEmpty())
                return says(field, QStringLiteral("网址里要有主题，如 https://ntfy.sh/你的主题"));
        } else if (field.secret || field.name == QLatin1String("user")) {
            // Keys, tokens and the user name go into headers, queries or forms as they are, so
            // whitespace in them is refused; the key also has a narrow character set, e.g.
            // "SCT12:ab-c.d" passes.
            if (text.contains(QRegularExpression(QStringLiteral("\\s"))))
                return says(field, QStringLiteral("不能有空格"));
            if (field.name == QLatin1String("key") && !keyChars.match(text).hasMatch())
                return says(field, QStringLiteral("只能有字母、数字和 _ - : ."));
        } else if (field.name == QLatin1String("chat")) {
            // A possibly negative number, or @ followed by at least four letters, digits or
            // underscores: "-1001", "@news" pass, "@abc" fails.
            static const QRegularExpression chat(QStringLiteral("^(-?[0-9]+|@[A-Za-z0-9_]{4,})$"));
            if (!chat.match(text).hasMatch())
                return says(field, QStringLiteral("应是数字 ID，或 @频道名"));
        } else if (field.name == QLatin1String("port")) {
            bool ok = false;
            const int port = text.toInt(&ok);
            if (!ok || port < 1 || port > 65535)
                return says(field, QStringLiteral("应是 1 到 65535 的数"));
        } else if (field.name == QLatin1String("host")) {
            static const QRegularExpression host(QStringLiteral("^[A-Za-z0-9.\\-:\\[\\]]+$"));
            if (!host.match(text).hasMatch())
                return says(field, QStringLiteral("应是服务器的名字，如 smtp.qq.com"));
            // Brackets are stripped first, so "[::1]" is checked as ::1 and counts as this
            // machine.
            if (value(QStringLiteral("security")) == QLatin1String("none")
                && !loopback(QString(text).remove(QLatin1Char('[')).remove(QLatin1Char(']'))))
                return says(field, QStringLiteral("不加密时只能发到本机的邮件服务器"));
        } else if (field.name == QLatin1String("to")) {
            const QStringList list = mailRecipients(text);
            if (list.isEmpty())
                return says(field, QStringLiteral("不能为空"));
            for (const QString& one : list)
                if (!mailAddress().match(one).hasMatch())
                    return says(field, QStringLiteral("“%1”不是邮箱地址").arg(one));
        } else if (!field.choices.isEmpty()) {
            // Only the security field has choices; its value must be one of the stored keys
            // ("ssl", "starttls", "none"), not the shown caption.
            if (std::none_of(field.choices.begin(), field.choices.end(),
                    [&](const auto& choice) { return choice.first == text; }))
                return says(field, QStringLiteral("不是可选的一项"));
        }
    }
    // Cross-field rule that the loop cannot express: a mail password without a user name is
    // refused.
    if (kind == Kind::Mail && !value(QStringLiteral("password")).isEmpty()
        && value(QStringLiteral("user")).isEmpty())
        return QStringLiteral("用户名：有密码时不能为空");
    return QString();
}

// Only non-empty secret fields are listed. Longest first, so a caller replacing them in order
// removes a secret before a shorter one inside it can break it up.
QStringList Channel::secrets() const
{
    QStringList list;
    for (const Field& field : fieldsOf(kind))
        if (field.secret && !value(field.name).isEmpty())
            list << value(field.name);
    std::sort(list.begin(), list.end(),
        [](const QString& a, const QString& b) { return a.size() > b.size(); });
    return list;
}

// The "where" part is the recipients for mail, the chat for Telegram, otherwise the host of the
// address or server field. Bark with no server gives just "Bark（iPhone）"; a name "家里" makes it
// "家里（Bark（iPhone））".
QString Channel::label() const
{
    QString where;
    if (kind == Kind::Mail)
        where = value(QStringLiteral("to"));
    else if (kind == Kind::Telegram)
        where = value(QStringLiteral("chat"));
    else {
        const QUrl url(value(
            fields.contains(QStringLiteral("address")) ? QStringLiteral("address") : kServer));
        where = url.host();
    }
    QString label
        = where.isEmpty() ? kindName(kind) : QStringLiteral("%1 · %2").arg(kindName(kind), where);
    if (const QString name = value(QStringLiteral("name")); !name.isEmpty())
        label = QStringLiteral("%1（%2）").arg(name, label);
    if (secretsAway)
        label += QStringLiteral("（密钥在钥匙串里，还没读出）");
    return label;
}

// An empty outcome marks a free-text message (summary or note), which gets the general title;
// otherwise "简历<outcome> · <site>".
QString AlertMessage::title() const
{
    if (outcome.isEmpty())
        return QStringLiteral("简历刷新");
    return QStringLiteral("简历%1 · %2").arg(outcome, site);
}

// Free-text messages are just their text; an outcome message always has the time line, then reason
// and page lines only when set.
QString AlertMessage::body() const
{
    if (outcome.isEmpty())
        return text;
    QString line = QStringLiteral("时间：%1").arg(time);
    if (!reason.isEmpty())
        line += QStringLiteral("\n原因：%1").arg(reason);
    if (!address.isEmpty())
        line += QStringLiteral("\n网页：%1").arg(address);
    return line;
}

namespace {
    QByteArray compact(const QJsonObject& object)
    {
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    }

    // POST with a JSON content type and no extra headers; the body is compact JSON.
    ChannelRequest json(const QUrl& url, const QJsonObject& body)
    {
        return { url, "POST", "application/json", {}, compact(body) };
    }

    /// `base` with `path` after it, and the query given as encoded text.
    QUrl under(const QString& base, const QString& path, const QByteArray& query = {})
    {
        QString text = base;
        while (text.endsWith(QLatin1Char('/')))
            text.chop(1);
        QUrl url(text + path);
        if (!query.isEmpty())
            url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
        return url;
    }

    // Values are percent-encoded, names are used as given: {title: "a b"} becomes "title=a%20b".
    QByteArray form(const QList<std::pair<QByteArray, QString>>& items)
    {
        QByteArray text;
        for (const auto& [name, value] : items) {
            if (!text.isEmpty())
                text += '&';
            text += name + '=' + QUrl::toPercentEncoding(value);
        }
        return text;
    }

    // Only the first four bytes are looked at; anything that is not PNG is labelled JPEG.
    bool isPng(const QByteArray& picture) { return picture.startsWith("\x89PNG"); }

    QByteArray pictureType(const QByteArray& picture)
    {
        return isPng(picture) ? "image/png" : "image/jpeg";
    }

    /// The HMAC-SHA256 of `message` under `key`, in base64.
    QByteArray signature(const QByteArray& key, const QByteArray& message)
    {
        return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256)
            .toBase64();
    }

    // The channel's own server when set, else the kind's default.
    QString server(const Channel& channel)
    {
        const QString own = channel.value(QStringLiteral("server"));
        return own.isEmpty() ? Channel::defaultServer(channel.kind) : own;
    }

    /// Text cut to `limit` characters, with an ellipsis where it was cut.
    QString cut(const QString& text, qsizetype limit)
    {
        // Keeps the result at exactly `limit` characters: cut("abcdef", 4) is "abc…". Counts
        // UTF-16 units, so a cut can split a surrogate pair.
        return text.size() <= limit ? text : text.left(limit - 1) + QStringLiteral("…");
    }

    // Text parts first, then the file part and the closing boundary; the boundary must not occur
    // in any part, which the caller's random boundary makes unlikely.
    QByteArray multipart(const QByteArray& boundary,
        const QList<std::pair<QByteArray, QString>>& fields, const QByteArray& fileField,
        const QByteArray& fileName, const QByteArray& fileType, const QByteArray& file)
    {
        QByteArray body;
        for (const auto& [name, value] : fields)
            body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name
                + "\"\r\n\r\n" + value.toUtf8() + "\r\n";
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + fileField
            + "\"; filename=\"" + fileName + "\"\r\nContent-Type: " + fileType + "\r\n\r\n" + file
            + "\r\n--" + boundary + "--\r\n";
        return body;
    }
}

QByteArray pictureFileName(const QByteArray& picture)
{
    return isPng(picture) ? "failure.png" : "failure.jpg";
}

// Returns the requests in the order they are to be sent, empty for mail. Outcome messages send
// title and body as one text where a kind has no title field; free-text messages send only the
// body. nowMs is used only for signing.
std::vector<ChannelRequest> requestsFor(
    const Channel& channel, const AlertMessage& message, const QByteArray& picture, qint64 nowMs)
{
    const QString title = message.title();
    const QString body = message.body();
    const QString whole = message.outcome.isEmpty() ? body : title + QLatin1Char('\n') + body;
    const QUrl address(channel.value(QStringLiteral("address")));
    const QString key = channel.value(QStringLiteral("key"));
    const QString sign = channel.value(QStringLiteral("sign"));
    switch (channel.kind) {
    case Kind::WeCom: {
        // The text always goes first; a picture adds a second request carrying base64 data and its
        // MD5 in hex.
        std::vector<ChannelRequest> requests { json(
            address, { { "msgtype", "text" }, { "text", QJsonObject { { "content", whole } } } }) };
        // Its picture is a message of its own, a JPEG or PNG of at most 2 MB.
        if (!picture.isEmpty())
            requests.push_back(json(address,
                { { "msgtype", "image" },
                    { "image",
                        QJsonObject { { "base64", QString::fromLatin1(picture.toBase64()) },
                            { "md5",
                                QString::fromLatin1(
                                    QCryptographicHash::hash(picture, QCryptographicHash::Md5)
                                        .toHex()) } } } }));
        return requests;
    }
    case Kind::DingTalk: {
        QUrl url = address;
        if (!sign.isEmpty()) {
            // Signed: the time in ms and the HMAC of "time\nsecret" under the secret.
            const QByteArray stamp = QByteArray::number(nowMs);
            // The existing query is taken fully encoded so the access_token keeps its exact bytes;
            // the base64 signature is percent-encoded because it can hold +, / and =.
            const QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
            url.setQuery(QString::fromLatin1((query.isEmpty() ? query : query + '&')
                             + "timestamp=" + stamp + "&sign="
                             + QUrl::toPercentEncoding(QString::fromLatin1(
                                 signature(sign.toUtf8(), stamp + '\n' + sign.toUtf8())))),
                QUrl::StrictMode);
        }
        return { json(
            url, { { "msgtype", "text" }, { "text", QJsonObject { { "content", whole } } } }) };
    }
    case Kind::Feishu: {
        // Here the signature is sent in the JSON body, not the address, with the key built from
        // the time and secret and an empty message.
        QJsonObject sent { { "msg_type", "text" },
            { "content", QJsonObject { { "text", whole } } } };
        if (!sign.isEmpty()) {
            // Signed: the time in seconds, and the HMAC of nothing under "time\nsecret".
            const QByteArray stamp = QByteArray::number(nowMs / 1000);
            sent.insert(QStringLiteral("timestamp"), QString::fromLatin1(stamp));
            sent.insert(QStringLiteral("sign"),
                QString::fromLatin1(signature(stamp + '\n' + sign.toUtf8(), QByteArray())));
        }
        return { json(address, sent) };
    }
    case Kind::Json:
        // A free-text message goes as {"text": …}; outcome messages get their fields separately so
        // a receiver need not parse text.
        if (message.outcome.isEmpty())
            return { json(address, { { "text", body } }) };
        return { json(address,
            { { "site", message.site }, { "outcome", message.outcome },
                { "reason", message.reason }, { "time", message.time },
                { "address", message.address } }) };
    case Kind::ServerChan: {
        // Server酱³'s keys name their own server ("sctp<uid>t…"); the others go to Turbo's.
        static const QRegularExpression third(QStringLiteral("^sctp([0-9]+)t"));
        QString base = server(channel);
        const QRegularExpressionMatch match = third.match(key);
        if (channel.value(kServer).isEmpty() && match.hasMatch())
            base = QStringLiteral("https://%1.push.ft07.com/send").arg(match.captured(1));
        // The text is Markdown: a line break of its own is a new paragraph.
        QString markdown = body;
        markdown.replace(QLatin1Char('\n'), QStringLiteral("\n\n"));
        // The title is cut to 32 characters; the key is part of the path, so problem() has limited
        // it to URL-safe characters.
        return { { under(base, QLatin1Char('/') + key + QStringLiteral(".send")), "POST",
            "application/x-www-form-urlencoded", {},
            form({ { "title", cut(title, 32) }, { "desp", markdown } }) } };
    }
    case Kind::PushPlus:
        // PushPlus and Bark take the key in the JSON body, so only the base address shows in the
        // URL.
        return { json(under(server(channel), QStringLiteral("/send")),
            { { "token", key }, { "title", title }, { "content", body }, { "template", "txt" } }) };
    case Kind::Bark:
        return { json(under(server(channel), QStringLiteral("/push")),
            { { "device_key", key }, { "title", title }, { "body", body },
                { "group", QStringLiteral("简历刷新") } }) };
    case Kind::Ntfy: {
        QList<std::pair<QByteArray, QByteArray>> headers;
        if (const QString token = channel.value(QStringLiteral("token")); !token.isEmpty())
            headers.push_back({ "Authorization", "Bearer " + token.toUtf8() });
        // Failure and login outcomes get the warning tag; every other outcome, including an empty
        // one, gets the check mark.
        const QByteArray tags = message.outcome.contains(QStringLiteral("失败"))
                || message.outcome.contains(QStringLiteral("登录"))
            ? "warning"
            : "white_check_mark";
        QUrl url = address;
        // The title goes in the address (a header takes no Chinese); the picture is the body and
        // the text goes with it.
        if (picture.isEmpty()) {
            url.setQuery(QString::fromLatin1(form({ { "title", title } }) + "&tags=" + tags),
                QUrl::StrictMode);
            return { { url, "POST", "text/plain; charset=utf-8", headers, body.toUtf8() } };
        }
        // With a picture the body is the image itself, so the text moves into the query as
        // "message", and Filename names the attachment.
        url.setQuery(QString::fromLatin1(
                         form({ { "title", title }, { "message", body } }) + "&tags=" + tags),
            QUrl::StrictMode);
        headers.push_back({ "Filename", pictureFileName(picture) });
        return { { url, "PUT", pictureType(picture), headers, picture } };
    }
    case Kind::Telegram: {
        const QString chat = channel.value(QStringLiteral("chat"));
        const QString base = server(channel) + QStringLiteral("/bot") + key;
        // Texts are cut to the lengths used here: 4096 for a message, 1024 for a photo caption.
        if (picture.isEmpty())
            return { json(under(base, QStringLiteral("/sendMessage")),
                { { "chat_id", chat }, { "text", cut(whole, 4096) } }) };
        // A random 64-bit hex suffix makes it unlikely that the boundary occurs inside the image
        // bytes.
        const QByteArray boundary
            = "dravik-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        return { { under(base, QStringLiteral("/sendPhoto")), "POST",
            "multipart/form-data; boundary=" + boundary, {},
            multipart(boundary, { { "chat_id", chat }, { "caption", cut(whole, 1024) } }, "photo",
                pictureFileName(picture), pictureType(picture), picture) } };
    }
    case Kind::Mail:
        return {}; // not over HTTP
    }
    return {};
}

namespace {
    /// The top level of a JSON object that was cut somewhere: the numbers and strings read
    /// before the cut, as an object (a value the cut went through is left out).
    QJsonObject leadingFields(const QByteArray& text)
    {
        QJsonObject fields;
        // A hand-written scan over the top level only: strings, numbers and booleans are kept, and
        // other values are stepped over. It stops at the first spot where it cannot go on, so
        // '{"errcode":40001,"errmsg":"inval' yields only errcode.
        qsizetype i = 0;
        const qsizetype n = text.size();
        const auto skipSpace = [&] {
            while (
                i < n && (text[i] == ' ' || text[i] == '\n' || text[i] == '\r' || text[i] == '\t'))
                ++i;
        };
        // A string from its opening quote; nothing when the cut is inside it.
        const auto readString = [&]() -> std::optional<QString> {
            const qsizetype from = i;
            for (++i; i < n; ++i) {
                // A backslash skips the next byte, so an escaped quote does not end the string.
                if (text[i] == '\\')
                    ++i;
                else if (text[i] == '"') {
                    ++i;
                    const QJsonDocument one
                        = QJsonDocument::fromJson("[" + text.mid(from, i - from) + "]");
                    return one.array().at(0).toString();
                }
            }
            return std::nullopt;
        };
        // Skips any other value (an object, an array, a literal); false at the cut.
        const auto skipValue = [&]() -> bool {
            // Stops before a top-level comma or before the enclosing object's closing brace, or
            // just after a nested object or array closes; null ends up here too and is skipped to
            // the next comma.
            int depth = 0;
            for (; i < n; ++i) {
                const char c = text[i];
                if (c == '"') {
                    if (!readString())
                        return false;
                    // readString leaves i after the closing quote; stepping back offsets the
                    // loop's ++i so the next byte is not skipped.
                    --i;
                } else if (c == '{' || c == '[') {
                    ++depth;
                } else if (c == '}' || c == ']') {
                    if (depth == 0)
                        return true;
                    if (--depth == 0) {
                        ++i;
                        return true;
                    }
                } else if (c == ',' && depth == 0) {
                    return true;
                }
            }
            return false;
        };
        skipSpace();
        if (i >= n || text[i] != '{')
            return fields;
        ++i;
        for (;;) {
            skipSpace();
            if (i >= n || text[i] != '"')
                return fields;
            const std::optional<QString> key = readString();
            skipSpace();
            if (!key || i >= n || text[i] != ':')
                return fields;
            ++i;
            skipSpace();
            if (i >= n)
                return fields;
            if (text[i] == '"') {
                const std::optional<QString> value = readString();
                if (!value)
                    return fields;
                fields.insert(*key, *value);
            } else if (text[i] == '-' || (text[i] >= '0' && text[i] <= '9')) {
                const qsizetype from = i;
                while (i < n && QByteArrayView("+-.eE0123456789").contains(text[i]))
                    ++i;
                // A number running to the end of the text may be cut mid-digits, so '{"code":4'
                // gives nothing rather than a wrong code 4.
                if (i >= n) // the number may go on past the cut
                    return fields;
                bool ok = false;
                const double number = text.mid(from, i - from).toDouble(&ok);
                if (ok)
                    fields.insert(*key, number);
            } else if (text.mid(i, 4) == "true" || text.mid(i, 5) == "false") {
                const bool value = text[i] == 't';
                i += value ? 4 : 5;
                fields.insert(*key, value);
            } else if (!skipValue()) {
                return fields;
            }
            skipSpace();
            // Anything but a comma (the closing brace or the cut) ends the object.
            if (i >= n || text[i] != ',')
                return fields;
            ++i;
        }
    }

    // Numbers become integer text, so 40001.0 shows as "40001"; a string is taken as it is.
    QString number(const QJsonValue& value)
    {
        return value.isDouble() ? QString::number(qint64(value.toDouble())) : value.toString();
    }

    /// A field that says it went wrong when its number is not `fine`.
    std::optional<Refusal> codeOtherThan(
        const QJsonObject& body, const char* field, int fine, const char* words)
    {
        const QJsonValue value = body.value(QLatin1String(field));
        // A missing or non-numeric field is no refusal, so an answer without it counts as
        // accepted.
        if (!value.isDouble() || value.toInt() == fine)
            return std::nullopt;
        return Refusal { QLatin1String(field), number(value),
            body.value(QLatin1String(words)).toString() };
    }
}

// The full answer is parsed first; if it fails, for instance because the read was cut at
// kMaxAnswer, the leading fields are used. A non-JSON answer gives an empty object and so no
// refusal; an array gives an empty object too.
std::optional<Refusal> refusalOf(Channel::Kind kind, const QByteArray& answer)
{
    QJsonParseError error {};
    const QJsonDocument whole = QJsonDocument::fromJson(answer, &error);
    const QJsonObject body
        = error.error == QJsonParseError::NoError ? whole.object() : leadingFields(answer);
    switch (kind) {
    case Kind::WeCom:
    case Kind::DingTalk:
        return codeOtherThan(body, "errcode", 0, "errmsg");
    case Kind::Feishu:
        if (auto refused = codeOtherThan(body, "code", 0, "msg"))
            return refused;
        return codeOtherThan(body, "StatusCode", 0, "StatusMessage");
    case Kind::Json:
        // Whatever service it is, the robots' usual fields.
        if (auto refused = codeOtherThan(body, "errcode", 0, "errmsg"))
            return refused;
        if (auto refused = codeOtherThan(body, "code", 0, "msg"))
            return refused;
        return codeOtherThan(body, "StatusCode", 0, "StatusMessage");
    case Kind::ServerChan:
        if (auto refused = codeOtherThan(body, "code", 0, "message")) {
            // Some answers put the reason under "info" rather than "message".
            if (refused->message.isEmpty())
                refused->message = body.value(QStringLiteral("info")).toString();
            return refused;
        }
        return std::nullopt;
    case Kind::PushPlus:
        return codeOtherThan(body, "code", 200, "msg");
    case Kind::Bark:
        return codeOtherThan(body, "code", 200, "message");
    case Kind::Ntfy:
        // The presence of an "error" key alone marks the refusal; the code is reported even when
        // it is missing.
        if (body.contains(QStringLiteral("error")))
            return Refusal { QStringLiteral("code"), number(body.value(QStringLiteral("code"))),
                body.value(QStringLiteral("error")).toString() };
        return std::nullopt;
    case Kind::Telegram:
        // Only an explicit "ok": false counts; a missing or non-boolean ok is taken as accepted.
        if (body.value(QStringLiteral("ok")).isBool() && !body.value(QStringLiteral("ok")).toBool())
            return Refusal { QStringLiteral("error_code"),
                number(body.value(QStringLiteral("error_code"))),
                body.value(QStringLiteral("description")).toString() };
        return std::nullopt;
    case Kind::Mail:
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace desktop
