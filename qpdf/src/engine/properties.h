#ifndef QPDF_ENGINE_PROPERTIES_H
#define QPDF_ENGINE_PROPERTIES_H

// What a document says of itself, for the reader to look at: its metadata,
// how it is protected, the fonts it uses and the files attached to it. Plain
// Qt values; read by Document::properties() (properties.cpp).

#include <QDateTime>
#include <QString>
#include <QVector>

namespace qpdf::engine {

struct FontEntry
{
    QString name;      // as the document names it (a subset keeps its "ABCDEF+" tag)
    QString type;      // Type1, TrueType, Type0, Type3, ...
    bool embedded = false;
};

// A file attached to the document: listed, never opened or written.
struct AttachmentEntry
{
    QString name;
    QString description;
    qint64 size = -1;   // bytes, as the file says; -1 unknown
    QDateTime modified; // invalid: not given
    int page = -1;      // attached to an annotation on this page; -1: to the document
};

struct DocumentProperties
{
    QString title, author, subject, keywords, creator, producer;
    QDateTime created, modified; // invalid: not given, or not a date
    int version = 0;             // 17 for PDF 1.7; 0 unknown
    bool encrypted = false;
    QString encryption;          // the method, e.g. "AES 128-bit"
    // What the document's permissions allow (all true when it is not
    // encrypted). This viewer shows and prints regardless of them only
    // where the engine does.
    bool mayPrint = true, mayCopy = true, mayEdit = true, mayAnnotate = true;
    bool tagged = false;
    QVector<FontEntry> fonts;    // at most tuning::kMaxPropertyFonts
    QVector<AttachmentEntry> attachments; // at most tuning::kMaxAttachments
    // The list of fonts or attachments was cut short (a bound, or time).
    bool fontsCut = false;
    bool attachmentsCut = false;
};

// A PDF date ("D:20240131120000+01'00'") as a point in time (one without a
// zone taken as universal time); invalid when it is none.
QDateTime parsePdfDate(const QString &text);

} // namespace qpdf::engine

#endif
