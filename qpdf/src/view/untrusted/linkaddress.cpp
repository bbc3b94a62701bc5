#include "linkaddress.h"

#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>
#include <QVector>

#include <algorithm>

namespace qpdf::view {
namespace {

constexpr int kShortenedLength = 100;
constexpr int kMaxDestinationLength = 120;
constexpr int kMaxHostLength = 253; // the longest name DNS carries

// Control characters, and the characters that reorder text around them.
bool isUnsafe(uint c, bool lineBreaksAllowed)
{
    if (lineBreaksAllowed && (c == '\r' || c == '\n'))
        return false;
    return c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0x061c || c == 0x200e || c == 0x200f
        || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029;
}

bool hasUnsafe(const QString &text, bool lineBreaksAllowed = false)
{
    const QVector<uint> codePoints = text.toUcs4();
    for (uint c : codePoints)
        if (isUnsafe(c, lineBreaksAllowed))
            return true;
    return false;
}

// Each piece percent-decoded, as whoever opens the address will read it.
QString decoded(const QString &encoded) { return QUrl::fromPercentEncoding(encoded.toUtf8()); }

// A label that mixes scripts (Latin "pple" after a Cyrillic "а") is where a
// look-alike name hides.
bool mixesScripts(const QString &host)
{
    const QStringList labels = host.split(QLatin1Char('.'));
    for (const QString &label : labels) {
        QSet<int> scripts;
        const QVector<uint> codePoints = label.toUcs4();
        for (uint c : codePoints) {
            const QChar::Script script = QChar::script(c);
            if (script != QChar::Script_Common && script != QChar::Script_Inherited)
                scripts.insert(script);
        }
        if (scripts.size() > 1)
            return true;
    }
    return false;
}

// The host as the user should read it: as written when it is plain ASCII or
// one script per label, its ASCII form when it mixes scripts.
QString readableHost(const QString &host)
{
    return mixesScripts(host) ? QString::fromLatin1(QUrl::toAce(host)) : host;
}

LinkAddress refused(const QString &reason)
{
    LinkAddress result;
    result.kind = LinkAddress::Kind::Refused;
    result.reason = reason;
    return result;
}

LinkAddress openable(const QUrl &url, const QString &destination)
{
    LinkAddress result;
    result.address = url.toString(QUrl::FullyEncoded);
    if (result.address.size() > kMaxLinkAddressLength)
        return refused(QStringLiteral("The address is too long to be opened safely."));
    result.kind = LinkAddress::Kind::Openable;
    result.destination = shortenInMiddle(destination, kMaxDestinationLength);
    result.shortened = shortenInMiddle(result.address, kShortenedLength);
    return result;
}

LinkAddress inspectWeb(const QUrl &url)
{
    const QString host = url.host(QUrl::FullyDecoded);
    if (host.isEmpty())
        return refused(QStringLiteral("The address names no site."));
    if (url.host(QUrl::FullyEncoded).size() > kMaxHostLength)
        return refused(QStringLiteral("The address names no valid site."));
    if (hasUnsafe(decoded(url.toString(QUrl::FullyEncoded))))
        return refused(QStringLiteral("The address contains control characters."));
    return openable(url, readableHost(host));
}

// The recipients, each with its domain made readable.
QString readableRecipients(const QString &recipients)
{
    QStringList out;
    const QStringList list = recipients.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (QString recipient : list) {
        recipient = recipient.trimmed();
        const int at = recipient.lastIndexOf(QLatin1Char('@'));
        out.append(at < 0 ? recipient : recipient.left(at + 1) + readableHost(recipient.mid(at + 1)));
    }
    return out.join(QStringLiteral(", "));
}

LinkAddress inspectMail(const QUrl &url)
{
    const QString recipients = decoded(url.path(QUrl::FullyEncoded));
    if (hasUnsafe(recipients))
        return refused(QStringLiteral("The address contains control characters."));
    // Only the fields a reader expects to see in a new mail are kept.
    static const QStringList kept = {QStringLiteral("subject"), QStringLiteral("body"), QStringLiteral("cc"),
                                     QStringLiteral("to")};
    QStringList fields;
    QString to = recipients;
    const QStringList pairs = url.query(QUrl::FullyEncoded).split(QLatin1Char('&'), Qt::SkipEmptyParts);
    for (const QString &pair : pairs) {
        const int equals = pair.indexOf(QLatin1Char('='));
        const QString key = decoded(pair.left(equals)).trimmed().toLower();
        const QString value = equals < 0 ? QString() : decoded(pair.mid(equals + 1));
        if (!kept.contains(key))
            continue;
        // A line break in a header starts another header (a hidden "Bcc:").
        if (hasUnsafe(value, key == QLatin1String("body")) || hasUnsafe(key))
            return refused(QStringLiteral("The address contains control characters."));
        fields.append(pair);
        if (key != QLatin1String("body") && key != QLatin1String("subject") && !value.trimmed().isEmpty())
            to += (to.isEmpty() ? QString() : QStringLiteral(",")) + value;
    }
    if (to.trimmed().isEmpty())
        return refused(QStringLiteral("The mail address names no recipient."));
    QUrl rebuilt;
    rebuilt.setScheme(QStringLiteral("mailto"));
    rebuilt.setPath(url.path(QUrl::FullyEncoded), QUrl::TolerantMode);
    if (!fields.isEmpty())
        rebuilt.setQuery(fields.join(QLatin1Char('&')), QUrl::TolerantMode);
    if (!rebuilt.isValid())
        return refused(QStringLiteral("The address is not valid."));
    return openable(rebuilt, readableRecipients(to));
}

} // namespace

QString shortenInMiddle(const QString &text, int max)
{
    if (text.size() <= max || max < 3)
        return text.left(std::max(0, max));
    const int tail = (max - 1) / 2;
    const int head = max - 1 - tail;
    return text.left(head) + QChar(0x2026) + text.right(tail);
}

LinkAddress inspectLinkAddress(const QString &uri)
{
    const QString scheme = uri.section(QLatin1Char(':'), 0, 0).trimmed().toLower();
    const bool web = scheme == QLatin1String("http") || scheme == QLatin1String("https");
    const bool mail = scheme == QLatin1String("mailto");
    if (!uri.contains(QLatin1Char(':')) || (!web && !mail))
        return LinkAddress();
    if (uri.size() > kMaxLinkAddressLength)
        return refused(QStringLiteral("The address is too long to be opened safely."));
    if (hasUnsafe(uri))
        return refused(QStringLiteral("The address contains control characters."));
    // The toolkit's strict reading: no backslashes, spaces or other
    // characters that browsers and this viewer might read differently.
    const QUrl url(uri.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().toLower() != scheme)
        return refused(QStringLiteral("The address is not valid."));
    return web ? inspectWeb(url) : inspectMail(url);
}

} // namespace qpdf::view
