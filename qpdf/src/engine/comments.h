#ifndef QPDF_ENGINE_COMMENTS_H
#define QPDF_ENGINE_COMMENTS_H

// The comments a document's annotations carry (sticky notes, free text,
// marked-up text, shapes, ink, stamps, attachments) and the replies to
// them, as plain data in page points. Everything here is read from the
// file, so it is untrusted: text is plain and bounded, and a reply may name
// any annotation, itself or one that replies to it included.

#include <QMetaType>
#include <QRectF>
#include <QString>
#include <QVector>

#include <limits>

namespace qpdf::engine {

struct Comment
{
    enum class Kind : quint8 {
        Note,       // a sticky note (/Text)
        FreeText,   // text written on the page
        Highlight,
        Underline,
        StrikeOut,
        Squiggly,
        Shape,      // square, circle, line, polygon, caret
        Ink,        // drawn by hand
        Stamp,
        Attachment, // a file attached to the page
    };
    static constexpr int kKinds = int(Kind::Attachment) + 1;
    static constexpr qint64 kNoDate = std::numeric_limits<qint64>::min();

    QRectF rect;       // page points, as links
    int id = 0;        // the annotation's object number: what replies name
    int replyTo = 0;   // the object number it answers (/IRT); 0 for none
    Kind kind = Kind::Note;
    QString author;    // /T
    QString text;      // /Contents, or /RC reduced to plain text
    qint64 date = kNoDate; // /M, else /CreationDate: milliseconds since 1970 UTC
};

// Rich text (XHTML, /RC) as the plain text it shows: tags dropped, block
// ends and <br> made line breaks, entities decoded; at most `maxChars`.
QString richTextToPlain(const QString &rich, int maxChars);

} // namespace qpdf::engine

Q_DECLARE_METATYPE(QVector<qpdf::engine::Comment>)

#endif
