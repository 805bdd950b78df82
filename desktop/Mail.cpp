/*
 * Builds a plain-text mail, with at most one picture attached, checks a server's settings before
 * sending, and sends the mail over SMTP or SMTPS with libcurl on a detached thread of its own.
 * send() checks the settings with problemOf() and copies everything the transfer needs into a Job.
 * It then starts a worker that runs transfer(); the answer comes back to the object's thread
 * through a queued call to finish(), which hands it to the caller's callback. A refused setting
 * comes back the same way, never from within send(). The object and its worker share a Transfer:
 * the destructor marks it abandoned, then stops and wakes the worker, which then posts nothing,
 * and a process-wide count of running workers lets the program's exit wait a while for any worker
 * still inside libcurl.
 */
#include "desktop/Mail.h"

#include <QFile>
#include <QHostAddress>
#include <QLocale>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <curl/curl.h>
#include <mutex>
#include <system_error>
#include <thread>

namespace desktop {

namespace {
    /// Lines of base64 as MIME wants them (at most 76 characters).
    constexpr int kBase64Line = 76;
    /// UTF-8 bytes in one encoded word of the subject: its 52 base64 characters make a word of 64,
    /// so that even the first line ("Subject: " and a word) stays within 78 characters.
    constexpr int kWordBytes = 39;

    // Matched against the ASCII form that asciiAddress makes, so an address with an IDN domain
    // passes when its xn-- form fits; quoted local parts and display names are refused.
    const QRegularExpression& addressPattern()
    {
        // What a mail program accepts as a plain address: a dot-atom local part, an @, and a host
        // name of letters, digits and hyphens (or an IDN, checked in its ASCII form).
        static const QRegularExpression pattern(QStringLiteral(
            R"(^[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+(\.[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+)*)"
            R"(@[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*$)"));
        return pattern;
    }

    // Host names of dot-separated labels of 1 to 63 letters, digits and hyphens (a first and last
    // character plus at most 61 between), neither starting nor ending with a hyphen, with an
    // optional trailing dot.
    const QRegularExpression& hostPattern()
    {
        static const QRegularExpression pattern(
            QStringLiteral(R"(^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)"
                           R"((\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*\.?$)"));
        return pattern;
    }

    // Callers pass the text untrimmed, so a break at either end, which trimming would hide, still
    // counts.
    bool hasLineBreak(const QString& text)
    {
        return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
    }

    /// The address with its domain in ASCII (an IDN in its xn-- form).
    QString asciiAddress(const QString& address)
    {
        // The last @ splits the local part from the domain; text without one is given back
        // unchanged.
        const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
        if (at < 0)
            return address;
        // When QUrl::toAce cannot convert the domain its result is empty, and the address is then
        // kept as written, so the pattern judges it as it stands.
        const QString domain = QString::fromLatin1(QUrl::toAce(address.mid(at + 1)));
        return domain.isEmpty() ? address : address.left(at + 1) + domain;
    }

    bool looksLikeAddress(const QString& address)
    {
        return addressPattern().match(asciiAddress(address.trimmed())).hasMatch();
    }

    /// The host as it goes into the URL: an IP address (IPv6 in brackets) or a host name in
    /// ASCII; empty when it is neither.
    QString urlHost(const QString& host)
    {
        // Brackets around an IPv6 literal come off so QHostAddress can parse it: "[::1]" parses as
        // ::1 and comes back as "[::1]", while an IPv4 address comes back without brackets.
        QString bare = host.trimmed();
        if (bare.startsWith(QLatin1Char('[')) && bare.endsWith(QLatin1Char(']')))
            bare = bare.mid(1, bare.size() - 2);
        QHostAddress address;
        if (address.setAddress(bare)) {
            if (address.protocol() == QAbstractSocket::IPv6Protocol)
                return QLatin1Char('[') + address.toString() + QLatin1Char(']');
            return address.toString();
        }
        // Anything that is not an IP literal must be a host name whose ASCII form fits
        // hostPattern; the empty result otherwise makes problemOf refuse the host.
        const QString ascii = QString::fromLatin1(QUrl::toAce(bare));
        if (ascii.isEmpty() || !hostPattern().match(ascii).hasMatch())
            return {};
        return ascii;
    }

    bool isThisComputer(const QString& host)
    {
        QString bare = host.trimmed();
        if (bare.startsWith(QLatin1Char('[')) && bare.endsWith(QLatin1Char(']')))
            bare = bare.mid(1, bare.size() - 2);
        if (bare.endsWith(QLatin1Char('.')))
            bare.chop(1);
        if (bare.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
            return true;
        QHostAddress address;
        return address.setAddress(bare) && address.isLoopback();
    }

    QByteArray wrapped(const QByteArray& base64)
    {
        QByteArray out;
        // Every line of at most 76 characters gains CRLF, the last one included: 200 base64
        // characters make lines of 76, 76 and 48, 206 bytes in all, just what is reserved (200 +
        // 2·2 + 2).
        out.reserve(base64.size() + base64.size() / kBase64Line * 2 + 2);
        for (qsizetype i = 0; i < base64.size(); i += kBase64Line)
            out += base64.mid(i, kBase64Line) + "\r\n";
        return out;
    }

    /// Text in the canonical form of text/plain: every line ending CRLF.
    QByteArray canonicalText(const QString& text)
    {
        QString lines = text;
        // The order matters: CRLF pairs become LF first and lone CRs LF next, so the last step
        // turns every break into exactly one CRLF; "a\r\nb\rc" becomes "a\nb\nc", then
        // "a\r\nb\r\nc".
        lines.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        lines.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
        return lines.toUtf8();
    }

    /// A header's text with any line break taken out: problemOf() refuses them, and a message
    /// built anyway must still not gain a header of someone else's making.
    QString oneLine(QString text)
    {
        // Each break becomes a space rather than being dropped, so words on either side stay
        // apart.
        text.replace(QLatin1Char('\r'), QLatin1Char(' '));
        text.replace(QLatin1Char('\n'), QLatin1Char(' '));
        return text;
    }

    /// RFC 2047 encoded words (UTF-8, base64), folded one a line; a character is never split.
    QByteArray encodedWords(const QString& text)
    {
        QList<QByteArray> words;
        QByteArray chunk;
        for (qsizetype i = 0; i < text.size();) {
            // A surrogate pair is taken whole, so a character outside the BMP is never split
            // between two words; a lone high surrogate at the very end is taken by itself.
            const qsizetype length = (text.at(i).isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
            const QByteArray character = text.mid(i, length).toUtf8();
            // A word closes before it would pass 39 bytes; CJK characters take 3 UTF-8 bytes each,
            // so 13 of them fill a word of 52 base64 characters, 64 with "=?UTF-8?B?" and "?=".
            if (chunk.size() + character.size() > kWordBytes) {
                words.append(chunk);
                chunk.clear();
            }
            chunk += character;
            i += length;
        }
        if (!chunk.isEmpty())
            words.append(chunk);
        QByteArray out;
        // Words after the first go on continuation lines that start with a space; an empty subject
        // gives no word, so the Subject header is left with no text.
        for (const QByteArray& word : words) {
            if (!out.isEmpty())
                out += "\r\n ";
            out += "=?UTF-8?B?" + word.toBase64() + "?=";
        }
        return out;
    }

    /// An address list folded so that no line passes 78 characters where it can be helped.
    QByteArray addressList(const QByteArray& name, const QStringList& addresses)
    {
        // lineLength counts the current line only; the comma always stays on the line it ends, and
        // a break comes before the space when the space and the next address would pass 78. With
        // "To: " and two 40-character addresses, the second would end at 45 + 1 + 40 = 86, so it
        // goes on a new line. An address longer than 78 still stays whole on its line.
        QByteArray out = name + ": ";
        qsizetype lineLength = out.size();
        for (qsizetype i = 0; i < addresses.size(); ++i) {
            const QByteArray address = oneLine(asciiAddress(addresses.at(i).trimmed())).toUtf8();
            if (i > 0) {
                out += ',';
                ++lineLength;
                if (lineLength + 1 + address.size() > 78) {
                    out += "\r\n";
                    lineLength = 0;
                }
                out += ' ';
                ++lineLength;
            }
            out += address;
            lineLength += address.size();
        }
        return out + "\r\n";
    }

    QByteArray rfc5322Date(const QDateTime& now)
    {
        // offsetFromUtc is in seconds; in minutes, +330 gives 5·100 + 30 = 530, written "+0530",
        // and −300 gives "-0500".
        const int offset = now.offsetFromUtc() / 60;
        const int magnitude = std::abs(offset);
        // The C locale keeps day and month names in English whatever the user's language.
        return QLocale::c().toString(now, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss ")).toLatin1()
            + (offset < 0 ? '-' : '+')
            + QByteArray::number(magnitude / 60 * 100 + magnitude % 60).rightJustified(4, '0');
    }

    QByteArray pictureType(const QByteArray& picture)
    {
        // Only the PNG and JPEG signatures are recognised; any other data is sent as generic
        // binary.
        if (picture.startsWith("\x89PNG\r\n\x1a\n"))
            return "image/png";
        if (picture.startsWith("\xff\xd8\xff"))
            return "image/jpeg";
        return "application/octet-stream";
    }

    /// Content-Type and Content-Disposition of the picture: its name quoted as it is when it is
    /// plain ASCII, in RFC 2231's UTF-8 form otherwise.
    QByteArray pictureHeaders(const QByteArray& type, const QString& name)
    {
        // An empty name falls back to picture.jpg for JPEG data and picture.png for everything
        // else, unknown types included.
        QString fileName = oneLine(name).trimmed();
        if (fileName.isEmpty())
            fileName = type == "image/jpeg" ? QStringLiteral("picture.jpg")
                                            : QStringLiteral("picture.png");
        bool plain = true;
        // A name is plain only when every character is printable ASCII other than a double quote
        // or backslash, either of which would end or escape the quoted value.
        for (const QChar c : fileName)
            plain = plain && c.unicode() >= 0x20 && c.unicode() < 0x7f && c != QLatin1Char('"')
                && c != QLatin1Char('\\');
        QByteArray nameParameter, fileParameter;
        if (plain) {
            nameParameter = " name=\"" + fileName.toLatin1() + '"';
            fileParameter = " filename=\"" + fileName.toLatin1() + '"';
        } else {
            // Percent-encoding of the UTF-8 bytes, with ', (, ) and * encoded too, gives the RFC
            // 2231 value; ' is the separator of that form's charset and language parts.
            const QByteArray encoded = fileName.toUtf8().toPercentEncoding("", "'()*");
            nameParameter = " name*=UTF-8''" + encoded;
            fileParameter = " filename*=UTF-8''" + encoded;
        }
        // Each parameter on a line of its own, so that the lines stay short.
        return "Content-Type: " + type + ";\r\n" + nameParameter
            + "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment;\r\n"
            + fileParameter + "\r\n";
    }

    // ---- the worker's side ---------------------------------------------------------------

    /// The workers still running, so that the program does not end under one that is still
    /// inside libcurl (and OpenSSL, whose clean-up runs at exit).
    struct Workers {
        // The mutex guards running; ended is signalled each time a worker lowers it.
        std::mutex mutex;
        std::condition_variable ended;
        int running = 0;
        ~Workers()
        {
            std::unique_lock lock(mutex);
            // Waits at most 5 seconds; a worker still inside libcurl after that is left running
            // while the program ends.
            ended.wait_for(lock, std::chrono::seconds(5), [this] { return running == 0; });
        }
    };

    Workers& workers()
    {
        // A function-local static, so it is built on first use, which initializeCurl arranges to
        // be right after curl_global_init.
        static Workers instance;
        return instance;
    }

    void initializeCurl()
    {
        static std::once_flag once;
        // Runs once for the whole program, whatever the number of Mail objects or threads calling
        // send().
        std::call_once(once, [] {
            curl_global_init(CURL_GLOBAL_DEFAULT);
            // Made after curl's start-up, so that at exit it waits before OpenSSL cleans up.
            workers();
        });
    }

    /// What one transfer needs, copied for the worker's thread.
    struct Job {
        // All fields are bytes, filled on the object's thread before the worker starts, so the
        // worker touches no Qt object of the caller.
        QByteArray url;
        QByteArray from;
        QList<QByteArray> to;
        QByteArray user;
        QByteArray password;
        bool login = false;
        bool startTls = false;
        QByteArray caFile;
        QByteArray message;
        // How many bytes of message readMessage has handed to libcurl so far.
        qsizetype sent = 0;
        int deadlineMs = Mail::kDefaultDeadlineMs;
    };

    size_t readMessage(char* buffer, size_t size, size_t count, void* userData)
    {
        auto* job = static_cast<Job*>(userData);
        const qsizetype room = qsizetype(size * count);
        // Hands over up to the buffer's room of what is left: a 100,000-byte message with 65,536
        // bytes of room goes as 65,536, then 34,464, then 0, which libcurl takes as the end of the
        // upload.
        const qsizetype length = std::min(room, job->message.size() - job->sent);
        std::memcpy(buffer, job->message.constData() + job->sent, size_t(length));
        job->sent += length;
        return size_t(length);
    }

    // Rounds up to whole seconds: 1,500 ms gives 2 and 30,000 gives 30.
    QString secondsText(int ms) { return QString::number((ms + 999) / 1000); }

    /// Words for the person from what libcurl and the server said.
    QString wordsFor(CURLcode code, long reply, const QString& error, int deadlineMs)
    {
        // Looks in libcurl's error buffer, ignoring case, to tell apart failures that share one
        // code.
        const auto said = [&](const char* text) {
            return error.contains(QLatin1String(text), Qt::CaseInsensitive);
        };
        // The server's reply code is shown only when there was one; 0 means none came.
        const QString withReply
            = reply > 0 ? QStringLiteral("（服务器应答 %1）").arg(reply) : QString();
        switch (code) {
        case CURLE_OK:
            return QStringLiteral("发送成功");
        case CURLE_UNSUPPORTED_PROTOCOL:
            return QStringLiteral("这台电脑上的 libcurl 不支持这种连接");
        case CURLE_URL_MALFORMAT:
            return QStringLiteral("邮件服务器地址不对");
        case CURLE_COULDNT_RESOLVE_HOST:
            return QStringLiteral("找不到邮件服务器（地址无法解析）");
        case CURLE_COULDNT_CONNECT:
            return QStringLiteral("连接不上邮件服务器");
        case CURLE_OPERATION_TIMEDOUT:
            return QStringLiteral("%1 秒内没有发完").arg(secondsText(deadlineMs));
        case CURLE_LOGIN_DENIED:
            if (said("authentication mechanism"))
                return QStringLiteral("邮件服务器不支持本程序能用的登录方式");
            return QStringLiteral("邮件服务器拒绝了登录（用户名或密码不对）");
        case CURLE_USE_SSL_FAILED:
            return QStringLiteral("服务器不支持 STARTTLS");
        case CURLE_PEER_FAILED_VERIFICATION:
            if (said("subject name") || said("does not match"))
                return QStringLiteral("安全连接失败（服务器的证书与它的名称不符）");
            if (said("expired"))
                return QStringLiteral("安全连接失败（服务器的证书已过期）");
            return QStringLiteral("安全连接失败（服务器的证书不被信任）");
        case CURLE_SSL_CACERT_BADFILE:
            return QStringLiteral("安全连接失败（读不了证书颁发机构的文件）");
        case CURLE_SSL_CONNECT_ERROR:
            return QStringLiteral("安全连接失败（加密握手没有成功；加密方式选对了吗？）");
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_SHUTDOWN_FAILED:
            return QStringLiteral("安全连接失败");
        default:
            break;
        }
        // The server said no at some step; its reply code and libcurl's words tell which.
        if (said("RCPT failed"))
            return QStringLiteral("收件人被拒绝") + withReply;
        // After the switch the checks run in this order: a refused recipient is named before any
        // reply code is looked at, then 530 and 535 mean a login is wanted, 552 that the mail is
        // too big, then a refused sender, a 421, and any other 4xx or 5xx reply.
        if (reply == 530 || reply == 535)
            return QStringLiteral("邮件服务器要求先登录（填写用户名和密码）");
        if (reply == 552)
            return QStringLiteral("邮件太大，服务器不收");
        if (said("MAIL failed"))
            return QStringLiteral("邮件服务器拒绝了发件人") + withReply;
        if (reply == 421)
            return QStringLiteral("邮件服务器暂时不能服务") + withReply;
        if (reply >= 400)
            return QStringLiteral("邮件服务器拒绝了这封邮件") + withReply;
        // Only when no reply code told what happened are the connection-level codes named;
        // anything else shows libcurl's own words for its code.
        switch (code) {
        case CURLE_WEIRD_SERVER_REPLY:
            return QStringLiteral("对方的应答不像邮件服务器（端口对吗？）");
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
            return QStringLiteral("与邮件服务器的连接中途断了");
        default:
            return QStringLiteral("发送失败（%1）")
                .arg(QString::fromUtf8(curl_easy_strerror(code)));
        }
    }

    /// The text with the password taken out, in every form libcurl might have shown it.
    QString scrubbed(QString text, const QByteArray& password)
    {
        // Without a password there is nothing to take out.
        if (password.isEmpty())
            return text;
        const QString mask = QStringLiteral("******");
        // The raw, percent-encoded and base64 forms of the password are each replaced wherever
        // they appear.
        for (const QByteArray& form :
            { password, QUrl::toPercentEncoding(QString::fromUtf8(password)), password.toBase64() })
            text.replace(QString::fromUtf8(form), mask);
        return text;
    }
}

/// Shared between the Mail object and its worker: how the object tells the worker to stop, and
/// whether the worker may still post its answer.
struct Mail::Transfer {
    std::mutex mutex;
    // Once true the worker posts no answer; set only by the destructor.
    bool abandoned = false; ///< the Mail object is going; guarded by mutex
    // Null outside the transfer loop, so the destructor wakes only a live multi handle.
    CURLM* multi = nullptr; ///< to wake the worker; guarded by mutex
    // Read without the mutex by stopWhenTold and the worker's loop, set by the destructor.
    std::atomic<bool> stop { false };
};

namespace {
    // libcurl calls this as the transfer goes on, because CURLOPT_NOPROGRESS is turned off below;
    // the four byte counts are not used.
    int stopWhenTold(void* userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        // Nonzero makes libcurl abandon the transfer (CURLE_ABORTED_BY_CALLBACK).
        return static_cast<const std::atomic<bool>*>(userData)->load() ? 1 : 0;
    }
}

namespace {
    /// Sends `job` and waits for the end, here on the worker's thread. `publish` tells the Mail
    /// object which multi handle to wake when it wants the worker to `stop`.
    Mail::Answer transfer(
        Job& job, const std::atomic<bool>& stop, const std::function<void(CURLM*)>& publish)
    {
        Mail::Answer answer;
        // The easy handle is run through a multi handle so that curl_multi_poll can be cut short
        // by curl_multi_wakeup from the destructor.
        CURL* easy = curl_easy_init();
        CURLM* multi = curl_multi_init();
        if (!easy || !multi) {
            curl_easy_cleanup(easy);
            curl_multi_cleanup(multi);
            answer.words = QStringLiteral("发送失败（libcurl 无法启动）");
            return answer;
        }
        // libcurl writes its words for a failure here; they feed both wordsFor and the raw text
        // below.
        char error[CURL_ERROR_SIZE] = {};
        curl_slist* recipients = nullptr;
        // Each recipient goes in angle brackets, as the SMTP RCPT command takes it.
        for (const QByteArray& to : job.to)
            recipients = curl_slist_append(recipients, ("<" + to + ">").constData());

        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
        // libcurl is used from a thread that is not the main one, so it must not use signals for
        // its timeouts.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_URL, job.url.constData());
#if LIBCURL_VERSION_NUM >= 0x075500
        // Only smtp and smtps URLs are accepted by this handle.
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
#else
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS, long(CURLPROTO_SMTP | CURLPROTO_SMTPS));
#endif
        if (job.startTls)
            curl_easy_setopt(easy, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
        // The server's certificate must chain to a trusted authority and name the host; a CA file,
        // when given, replaces libcurl's default store.
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!job.caFile.isEmpty())
            curl_easy_setopt(easy, CURLOPT_CAINFO, job.caFile.constData());
        // A login is offered only when the user name is not empty; otherwise the mail is sent
        // without authentication.
        if (job.login) {
            curl_easy_setopt(easy, CURLOPT_USERNAME, job.user.constData());
            curl_easy_setopt(easy, CURLOPT_PASSWORD, job.password.constData());
        }
        curl_easy_setopt(easy, CURLOPT_MAIL_FROM, ("<" + job.from + ">").constData());
        curl_easy_setopt(easy, CURLOPT_MAIL_RCPT, recipients);
        // The message is uploaded through readMessage, with its size given ahead.
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, readMessage);
        curl_easy_setopt(easy, CURLOPT_READDATA, &job);
        curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, curl_off_t(job.message.size()));
        // The deadline covers the whole transfer, connecting included; its expiry gives
        // CURLE_OPERATION_TIMEDOUT.
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(job.deadlineMs));
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, stopWhenTold);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&stop));

        curl_multi_add_handle(multi, easy);
        // Published only after the handle is added, so a wakeup from the destructor reaches a
        // multi handle that has work to watch.
        publish(multi);
        // Stays ABORTED_BY_CALLBACK when stop ends the loop before libcurl reports the transfer
        // done.
        CURLcode result = CURLE_ABORTED_BY_CALLBACK;
        // Each turn lets libcurl do what it can, reads the result once nothing is running, and
        // otherwise waits at most a second, or less if woken, before checking stop again.
        while (!stop) {
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
            if (running == 0) {
                int left = 0;
                while (CURLMsg* message = curl_multi_info_read(multi, &left))
                    if (message->msg == CURLMSG_DONE)
                        result = message->data.result;
                break;
            }
            // Waits for the connection, libcurl's next timeout, or the Mail object telling to stop.
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
        // Withdrawn under the mutex before cleanup, so the destructor never wakes a multi handle
        // after it is freed.
        publish(nullptr);

        long reply = 0;
        // The last SMTP reply code the server sent, or 0 when none came.
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &reply);
        curl_multi_remove_handle(multi, easy);
        curl_multi_cleanup(multi);
        curl_easy_cleanup(easy);
        curl_slist_free_all(recipients);

        answer.ok = result == CURLE_OK;
        // The raw text adds the codes to libcurl's words, as in "<words> (curl <code>, SMTP 535)";
        // without words it starts at the parenthesis.
        QString raw = QString::fromUtf8(error).trimmed();
        if (raw.isEmpty() && result != CURLE_OK)
            raw = QString::fromUtf8(curl_easy_strerror(result));
        raw += QStringLiteral("%1(curl %2, SMTP %3)")
                   .arg(raw.isEmpty() ? QString() : QStringLiteral(" "))
                   .arg(int(result))
                   .arg(reply);
        // Both texts pass through scrubbed, since libcurl's words might quote the password.
        answer.words = scrubbed(
            wordsFor(result, reply, QString::fromUtf8(error), job.deadlineMs), job.password);
        answer.raw = scrubbed(raw, job.password);
        return answer;
    }
}

// The From field wins when filled in; otherwise a user name that is itself an address is used, and
// otherwise there is no sender.
QString Mail::senderOf(const Server& server)
{
    if (!server.from.trimmed().isEmpty())
        return server.from.trimmed();
    if (looksLikeAddress(server.user))
        return server.user.trimmed();
    return {};
}

QString Mail::problemOf(const Server& server)
{
    // The checks stop at the first problem, in this order, and each returns words for the person;
    // an empty result means the server may be used.
    if (hasLineBreak(server.host))
        return QStringLiteral("邮件服务器地址里不能有换行");
    if (server.host.trimmed().isEmpty())
        return QStringLiteral("没有填写邮件服务器地址");
    if (urlHost(server.host).isEmpty())
        return QStringLiteral("邮件服务器地址不对：%1").arg(server.host.trimmed());
    if (server.port < 1 || server.port > 65535)
        return QStringLiteral("端口要在 1 到 65535 之间");
    if (server.security == Security::None && !isThisComputer(server.host))
        return QStringLiteral("不加密的连接只能用于本机上的邮件服务器（localhost）；"
                              "请选择 SSL/TLS 或 STARTTLS");
    if (hasLineBreak(server.user) || hasLineBreak(server.from))
        return QStringLiteral("用户名和发件人里不能有换行");
    const QString sender = senderOf(server);
    if (sender.isEmpty())
        return QStringLiteral("没有发件人地址（填写发件人，或用邮箱地址作用户名）");
    if (!looksLikeAddress(sender))
        return QStringLiteral("发件人地址不对：%1").arg(sender);
    QStringList recipients;
    // Blank recipients are skipped, but a line break in any entry, blank or not, refuses the whole
    // list.
    for (const QString& to : server.to) {
        if (hasLineBreak(to))
            return QStringLiteral("收件人地址里不能有换行");
        if (!to.trimmed().isEmpty())
            recipients.append(to.trimmed());
    }
    if (recipients.isEmpty())
        return QStringLiteral("没有填写收件人");
    for (const QString& to : recipients)
        if (!looksLikeAddress(to))
            return QStringLiteral("收件人地址不对：%1").arg(to);
    return {};
}

QString Mail::problemOf(const Server& server, const Letter& letter)
{
    // The letter's own fields are checked only once the server's settings pass.
    const QString problem = problemOf(server);
    if (!problem.isEmpty())
        return problem;
    if (hasLineBreak(letter.subject))
        return QStringLiteral("邮件标题里不能有换行");
    if (hasLineBreak(letter.pictureName))
        return QStringLiteral("图片的文件名里不能有换行");
    return {};
}

QByteArray Mail::message(const Server& server, const Letter& letter, const QDateTime& now)
{
    const QString sender = oneLine(asciiAddress(senderOf(server)));
    const qsizetype at = sender.lastIndexOf(QLatin1Char('@'));
    // The Message-ID takes the sender's domain, or localhost when the sender has no @.
    const QByteArray domain = at >= 0 ? sender.mid(at + 1).toLatin1() : QByteArray("localhost");
    QStringList recipients;
    // Recipients go in untrimmed; addressList trims each one.
    for (const QString& to : server.to)
        if (!to.trimmed().isEmpty())
            recipients.append(to);

    QByteArray out;
    out += "Date: " + rfc5322Date(now) + "\r\n";
    out += "From: " + sender.toUtf8() + "\r\n";
    out += addressList("To", recipients);
    out += "Subject: " + encodedWords(oneLine(letter.subject)) + "\r\n";
    out += "Message-ID: <" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + "@" + domain
        + ">\r\n";
    out += "MIME-Version: 1.0\r\n";

    const QByteArray textHeaders
        = "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n";
    // The body is sent in base64, so its lines stay within 76 characters whatever the text holds.
    const QByteArray textBody = wrapped(canonicalText(letter.text).toBase64());
    // Without a picture the mail is a single text/plain part with no multipart wrapper.
    if (letter.picture.isEmpty())
        return out + textHeaders + "\r\n" + textBody;

    // "=_" never appears in base64, so the boundary cannot turn up inside a part.
    const QByteArray boundary = "=_part_" + QUuid::createUuid().toByteArray(QUuid::Id128);
    out += "Content-Type: multipart/mixed;\r\n boundary=\"" + boundary + "\"\r\n\r\n";
    out += "--" + boundary + "\r\n" + textHeaders + "\r\n" + textBody;
    out += "--" + boundary + "\r\n"
        + pictureHeaders(pictureType(letter.picture), letter.pictureName) + "\r\n"
        + wrapped(letter.picture.toBase64());
    // The closing boundary, with its trailing "--", ends the multipart body.
    out += "--" + boundary + "--\r\n";
    return out;
}

Mail::Mail(QObject* parent)
    : QObject(parent)
{
}

Mail::~Mail()
{
    // Waits for nothing: each worker is told to stop, woken from its poll and marked so it posts
    // no answer; the detached thread ends on its own, its Transfer and Job kept alive by the
    // shared pointers it holds.
    for (const Pending& pending : m_pending) {
        Transfer& transfer = *pending.transfer;
        std::lock_guard lock(transfer.mutex);
        transfer.abandoned = true;
        transfer.stop = true;
        if (transfer.multi)
            curl_multi_wakeup(transfer.multi);
    }
}

// Runs on the object's thread; a transfer no longer in m_pending, or one posted before the
// object's end, finds nothing and is ignored.
void Mail::finish(const std::shared_ptr<Transfer>& transfer, const Answer& answer)
{
    const auto found = std::find_if(m_pending.begin(), m_pending.end(),
        [&](const Pending& pending) { return pending.transfer == transfer; });
    if (found == m_pending.end())
        return;
    // The callback is moved out before erasing so it survives the erase.
    const auto done = std::move(found->done);
    m_pending.erase(found);
    // Last: `done` may well delete this object.
    if (done)
        done(answer);
}

void Mail::send(const Server& server, const Letter& letter, std::function<void(const Answer&)> done)
{
    // Registered before any check, so even a refused setting is answered through finish one
    // event-loop turn later, and the callback never runs inside send().
    auto shared = std::make_shared<Transfer>();
    m_pending.push_back({ shared, std::move(done) });

    // Posts an answer with ok left false and only the words set, through the same finish as a real
    // transfer.
    const auto answerLater = [this, shared](const QString& words) {
        Answer answer;
        answer.words = words;
        QMetaObject::invokeMethod(
            this, [this, shared, answer] { finish(shared, answer); }, Qt::QueuedConnection);
    };
    const QString problem = problemOf(server, letter);
    if (!problem.isEmpty())
        return answerLater(problem);

    initializeCurl();
    auto job = std::make_shared<Job>();
    job->url = (server.security == Security::Tls ? "smtps://" : "smtp://")
        + urlHost(server.host).toLatin1() + ':' + QByteArray::number(server.port);
    job->from = asciiAddress(senderOf(server)).toUtf8();
    for (const QString& to : server.to)
        if (!to.trimmed().isEmpty())
            job->to.append(asciiAddress(to.trimmed()).toUtf8());
    // Only an empty user name turns login off; a name of spaces still logs in.
    job->login = !server.user.isEmpty();
    job->user = server.user.toUtf8();
    job->password = server.password.toUtf8();
    job->startTls = server.security == Security::StartTls;
    // The path is encoded as the file system expects it, for libcurl to open.
    job->caFile = QFile::encodeName(m_caFile);
    job->message = message(server, letter, QDateTime::currentDateTime());
    job->deadlineMs = m_deadlineMs;

    {
        // Counted before the thread exists, so an exit that comes in between still waits for it.
        std::lock_guard lock(workers().mutex);
        ++workers().running;
    }
    // Captures the shared Transfer and Job by value, so the thread keeps them alive after the
    // object is gone; this is used only to post to, and only while the object is not abandoned.
    const auto work = [this, shared, job] {
        const auto publish = [&shared](CURLM* multi) {
            std::lock_guard lock(shared->mutex);
            shared->multi = multi;
        };
        const Answer answer = transfer(*job, shared->stop, publish);
        {
            std::lock_guard lock(shared->mutex);
            // While the lock is held the object cannot finish going; once it has gone, the
            // answer is posted to no one. An answer already posted is dropped with the object.
            if (!shared->abandoned)
                QMetaObject::invokeMethod(
                    this, [this, shared, answer] { finish(shared, answer); }, Qt::QueuedConnection);
        }
        Workers& all = workers();
        std::lock_guard lock(all.mutex);
        --all.running;
        all.ended.notify_all();
    };
    // A thread that cannot start throws std::system_error; the count is undone and the failure
    // answered like a refused setting.
    try {
        std::thread(work).detach();
    } catch (const std::system_error&) {
        {
            std::lock_guard lock(workers().mutex);
            --workers().running;
        }
        answerLater(QStringLiteral("发送失败（无法启动发送的线程）"));
    }
}

} // namespace desktop
