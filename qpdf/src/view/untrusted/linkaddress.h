#ifndef QPDF_VIEW_LINKADDRESS_H
#define QPDF_VIEW_LINKADDRESS_H

#include <QString>

namespace qpdf::view {

// The longest address a link may hand to the desktop, in characters.
constexpr int kMaxLinkAddressLength = 2000;

// What the viewer makes of the address of an external link, before anything
// leaves it: whether it may be opened at all, and if so the exact text that
// is shown, confirmed and opened. Depends on nothing but the address.
struct LinkAddress
{
    enum class Kind {
        Ignored, // not a web or mail address: files, scripts, programs...
        Refused, // a web or mail address that is not safe to open
        Openable,
    };
    Kind kind = Kind::Ignored;
    // Refused: why, for the user.
    QString reason;
    // Openable: the whole address, fully encoded. It is shown, and exactly
    // these characters are handed to the desktop.
    QString address;
    // Openable: what the user should read first: the host of a web address,
    // the recipients of a mail. A host that mixes scripts is in its ASCII
    // form, whatever the address says before it (user names, tricks).
    QString destination;
    // Openable: the address shortened in the middle, for tooltips.
    QString shortened;
};

// Mail addresses keep only the recipient and the subject, body, cc and to
// fields: an "attach" field could make a mail program attach a local file,
// and other headers (bcc, from) are not what the reader sees. Addresses
// with control characters or bidirectional-text controls (raw or
// percent-encoded) are refused, save line breaks in a mail's body; so are
// addresses longer than kMaxLinkAddressLength.
LinkAddress inspectLinkAddress(const QString &uri);

// `text` cut to at most `max` characters by taking out its middle.
QString shortenInMiddle(const QString &text, int max);

} // namespace qpdf::view

#endif
