// What a link may open: the address a document gives against what is shown,
// confirmed and handed to the desktop.

#include "view/untrusted/linkaddress.h"

#include <QtTest>

using qpdf::view::LinkAddress;
using Kind = qpdf::view::LinkAddress::Kind;

// Needed so Kind can be a QTest data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(LinkAddress::Kind)

class tst_LinkAddress : public QObject
{
    Q_OBJECT

private slots:
    void inspect_data();
    void inspect();
    void shortened();
    void shortenInMiddle_data();
    void shortenInMiddle();
};

// In Ignored and Refused rows both text columns are empty.
void tst_LinkAddress::inspect_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("address");     // Openable: exactly what is shown and opened
    QTest::addColumn<QString>("destination"); // Openable: what is read first

    // The empty text for rows that yield no address.
    const QString none;
    // Only web and mail addresses are links at all.
    QTest::newRow("file") << "file:///etc/passwd" << Kind::Ignored << none << none;
    QTest::newRow("javascript") << "javascript:alert(1)" << Kind::Ignored << none << none;
    QTest::newRow("no scheme") << "www.example.com" << Kind::Ignored << none << none;
    QTest::newRow("custom scheme") << "steam://run/1" << Kind::Ignored << none << none;

    QTest::newRow("http") << "http://example.com/a?b=c#d" << Kind::Openable << "http://example.com/a?b=c#d"
                          << "example.com";
    // Scheme and host are lower-cased; the port and the path keep theirs.
    QTest::newRow("upper case, port") << "HTTPS://Example.COM:8443/A" << Kind::Openable
                                      << "https://example.com:8443/A" << "example.com";
    // The é in the path is shown as its UTF-8 bytes, percent-encoded.
    QTest::newRow("non-ASCII path is shown encoded") << QString::fromUtf8("https://example.com/caf\u00e9")
                                                     << Kind::Openable << "https://example.com/caf%C3%A9"
                                                     << "example.com";
    // The real host is read first, whatever stands before it.
    QTest::newRow("user information") << "http://good.example@evil.example/" << Kind::Openable
                                      << "http://good.example@evil.example/" << "evil.example";
    // A backslash in the authority is refused rather than read as a slash.
    QTest::newRow("backslash trick") << "http://good.example\\@evil.example/" << Kind::Refused << none << none;
    // A space in the authority makes the address refused.
    QTest::newRow("space") << "http://good.example /x" << Kind::Refused << none << none;
    // A host mixing Cyrillic and Latin letters is shown in its ASCII punycode form, both in the
    // address and in what is read first.
    QTest::newRow("mixed scripts in the host") << QString::fromUtf8("https://\u0430pple.com/") << Kind::Openable
                                               << "https://xn--pple-43d.com/" << "xn--pple-43d.com";
    // Each label is in one script, so the destination may keep its Unicode form while the address
    // still carries punycode.
    QTest::newRow("one script per label")
        << QString::fromUtf8("https://\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444/") << Kind::Openable
        << "https://xn--e1afmkfd.xn--p1ai/" << QString::fromUtf8("\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444");
    // An empty authority gives no host, so the address is refused.
    QTest::newRow("no host") << "http:///path" << Kind::Refused << none << none;
    // 260 letters plus ".com" is more than a DNS name may hold.
    QTest::newRow("host too long") << "http://" + QString(260, 'a') + ".com/" << Kind::Refused << none << none;

    // Control characters and text-direction controls, raw or encoded.
    QTest::newRow("newline") << "http://example.com/a\nb" << Kind::Refused << none << none;
    QTest::newRow("tab") << "http://example.com/a\tb" << Kind::Refused << none << none;
    // The size of 22 keeps the embedded NUL: 19 characters up to the slash, then "a", NUL and "b".
    QTest::newRow("NUL") << QString::fromLatin1("http://example.com/a\0b", 22) << Kind::Refused << none << none;
    // U+202E reverses how the rest of the address is drawn.
    QTest::newRow("right-to-left override") << QString::fromUtf8("http://example.com/\u202egnp.exe")
                                            << Kind::Refused << none << none;
    // U+2066, a direction isolate, is refused like the override.
    QTest::newRow("isolate") << QString::fromUtf8("http://example.com/\u2066x") << Kind::Refused << none << none;
    // The percent-encoded form of the same override is caught too, so encoding does not slip past
    // the check.
    QTest::newRow("encoded override") << "http://example.com/%E2%80%AEgnp.exe" << Kind::Refused << none << none;
    QTest::newRow("encoded NUL") << "http://example.com/a%00b" << Kind::Refused << none << none;

    // Mail keeps the recipients, subject, body, cc and to.
    QTest::newRow("mail") << "mailto:someone@example.com" << Kind::Openable << "mailto:someone@example.com"
                          << "someone@example.com";
    // The attach field is dropped and the subject kept; the destination is the recipient alone.
    QTest::newRow("mail attach") << "mailto:a@example.com?subject=Hi&attach=/etc/passwd" << Kind::Openable
                                 << "mailto:a@example.com?subject=Hi" << "a@example.com";
    // Attachment is caught despite its upper-case first letter, and bcc and from go too; only the
    // body stays.
    QTest::newRow("mail attachment, bcc, from")
        << "mailto:a@example.com?Attachment=%2Fetc%2Fshadow&bcc=spy@example.com&from=boss@example.com&body=x"
        << Kind::Openable << "mailto:a@example.com?body=x" << "a@example.com";
    // The destination lists every recipient, from the address itself, cc and to, separated by
    // commas.
    QTest::newRow("mail cc and to") << "mailto:a@example.com?cc=b@example.com&to=c@example.com" << Kind::Openable
                                    << "mailto:a@example.com?cc=b@example.com&to=c@example.com"
                                    << "a@example.com, b@example.com, c@example.com";
    // A mail link must name at least one recipient.
    QTest::newRow("mail without recipient") << "mailto:?subject=Hi" << Kind::Refused << none << none;
    // An encoded CR LF in the subject would start a new header, so the whole address is refused.
    QTest::newRow("mail header injection") << "mailto:a@example.com?subject=Hi%0D%0ABcc:%20spy@example.com"
                                           << Kind::Refused << none << none;
    // An encoded tab in a recipient field is refused as well.
    QTest::newRow("mail encoded tab in cc") << "mailto:a@example.com?cc=b@example.com%09" << Kind::Refused << none
                                            << none;
    // Line breaks are allowed in the body, unlike in the subject, and are kept encoded.
    QTest::newRow("mail line breaks in the body") << "mailto:a@example.com?body=line%0D%0Aline" << Kind::Openable
                                                  << "mailto:a@example.com?body=line%0D%0Aline" << "a@example.com";
    // A NUL is refused even in the body, where line breaks pass.
    QTest::newRow("mail NUL in the body") << "mailto:a@example.com?body=a%00b" << Kind::Refused << none << none;
    // The address percent-encodes the domain's UTF-8, while the destination shows its punycode
    // form.
    QTest::newRow("mail mixed-script domain") << QString::fromUtf8("mailto:me@\u0430pple.com") << Kind::Openable
                                              << "mailto:me@%D0%B0pple.com" << "me@xn--pple-43d.com";

    // Length.
    const QString longest = "https://example.com/" + QString(qpdf::view::kMaxLinkAddressLength - 20, 'a');
    QTest::newRow("longest allowed") << longest << Kind::Openable << longest << "example.com";
    // One character past the limit is refused.
    QTest::newRow("too long") << longest + "a" << Kind::Refused << none << none;
    QTest::newRow("100 kB") << "https://example.com/" + QString(100000, 'a') << Kind::Refused << none << none;
}

void tst_LinkAddress::inspect()
{
    QFETCH(QString, uri);
    QFETCH(Kind, kind);
    QFETCH(QString, address);
    QFETCH(QString, destination);
    // Each row goes through the same free function, with no widget involved.
    const LinkAddress result = qpdf::view::inspectLinkAddress(uri);
    QCOMPARE(result.kind, kind);
    QCOMPARE(result.address, address);
    QCOMPARE(result.destination, destination);
    // A reason is given exactly when the address is refused.
    QCOMPARE(result.reason.isEmpty(), kind != Kind::Refused);
    // Ignored and refused rows have no address to check again.
    if (kind != Kind::Openable)
        return;
    // What is opened reads the same when checked again: shown, confirmed
    // and opened are one text.
    const LinkAddress again = qpdf::view::inspectLinkAddress(result.address);
    QCOMPARE(again.kind, Kind::Openable);
    QCOMPARE(again.address, result.address);
    QCOMPARE(again.destination, result.destination);
}

void tst_LinkAddress::shortened()
{
    // 20 + 500 + 9 = 529 characters, well past the 100 allowed for the shortened form.
    const QString address = "https://example.com/" + QString(500, 'a') + "/end.html";
    const LinkAddress result = qpdf::view::inspectLinkAddress(address);
    QCOMPARE(result.kind, Kind::Openable);
    // Both ends are kept and the ellipsis U+2026 stands for the cut middle.
    QVERIFY(result.shortened.size() <= 100);
    QVERIFY(result.shortened.startsWith("https://example.com/"));
    QVERIFY(result.shortened.endsWith("/end.html"));
    QVERIFY(result.shortened.contains(QChar(0x2026)));
}

void tst_LinkAddress::shortenInMiddle_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("max");
    QTest::addColumn<QString>("expected");
    // A text exactly max long is returned unchanged.
    QTest::newRow("fits") << "abcdef" << 6 << "abcdef";
    // The ellipsis counts as one character; the remaining five split three before and two after.
    QTest::newRow("even") << "abcdefgh" << 6 << QString::fromUtf8("abc\u2026gh");
    // With max 5, four characters remain, two on each side.
    QTest::newRow("odd") << "abcdefgh" << 5 << QString::fromUtf8("ab\u2026gh");
}

void tst_LinkAddress::shortenInMiddle()
{
    QFETCH(QString, text);
    QFETCH(int, max);
    QFETCH(QString, expected);
    QCOMPARE(qpdf::view::shortenInMiddle(text, max), expected);
}

// Pure functions only, so no QApplication is made.
QTEST_APPLESS_MAIN(tst_LinkAddress)
#include "tst_linkaddress.moc"
