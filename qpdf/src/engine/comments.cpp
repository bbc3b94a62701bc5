// Comments of a page's annotations. As everywhere in the engine, calls that
// can throw live in small helpers holding only plain C data.

#include "comments.h"

#include "context_p.h"
#include "engine.h"
#include "owned_p.h"
#include "pageindex_p.h"
#include "properties.h"
#include "../tuning.h"

#include <mupdf/pdf.h>

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qpdf::engine {
namespace {

// One annotation as the file gives it; the strings belong to the engine's
// objects and live as long as the page.
struct RawComment
{
    // Null also marks an entry that resolved to no dictionary; kindOf rejects null, so such
    // entries are skipped.
    const char *subtype = nullptr;
    // In the file's own coordinates; comments() maps it through the page transform before use.
    fz_rect rect = fz_empty_rect;
    const char *contents = nullptr;
    const char *rich = nullptr;
    const char *author = nullptr;
    const char *modified = nullptr;
    const char *created = nullptr;
    // The object number of the annotation's array entry; replyTo is that of its IRT entry, which
    // ties a reply to the comment it answers.
    int id = 0;
    int replyTo = 0;
};

// On success *page holds the loaded page, which the caller must drop. On a throw the partly loaded
// page is dropped here, *page is null and the result is false.
bool loadCommentPage(fz_context *ctx, pdf_document *doc, int index, fz_page **page, pdf_obj **annots,
                     fz_matrix *ctm, fz_rect *bounds)
{
    fz_page *loaded = nullptr;
    bool ok = true;
    // fz_try jumps back on a throw, so `loaded` must be marked for its value set inside the try
    // block to be seen in the catch block.
    fz_var(loaded);
    fz_try(ctx)
    {
        loaded = loadPage(ctx, doc, index);
        *bounds = pageBounds(ctx, loaded);
        fz_rect mediabox;
        // Only ctm is kept; it maps the file's coordinates into the space of `bounds`.
        pdf_page_transform(ctx, reinterpret_cast<pdf_page *>(loaded), &mediabox, ctm);
        *annots = pdf_dict_get(ctx, reinterpret_cast<pdf_page *>(loaded)->obj, PDF_NAME(Annots));
    }
    fz_catch(ctx)
    {
        fz_drop_page(ctx, loaded);
        loaded = nullptr;
        ok = false;
    }
    *page = loaded;
    return ok;
}

int annotationCount(fz_context *ctx, pdf_obj *annots)
{
    int n = 0;
    fz_var(n);
    fz_try(ctx) n = pdf_array_len(ctx, annots);
    // Any throw counts as no annotations at all.
    fz_catch(ctx) n = 0;
    return n;
}

const char *text(fz_context *ctx, pdf_obj *dict, pdf_obj *key)
{
    // The returned text belongs to the engine's object; null when the key is missing or holds no
    // string.
    pdf_obj *value = pdf_dict_get(ctx, dict, key);
    return pdf_is_string(ctx, value) ? pdf_to_text_string(ctx, value) : nullptr;
}

// On false, `out` may be partly filled and must not be used.
bool readComment(fz_context *ctx, pdf_obj *annots, int i, RawComment *out)
{
    bool ok = true;
    fz_try(ctx)
    {
        pdf_obj *ref = pdf_array_get(ctx, annots, i);
        pdf_obj *annot = pdf_resolve_indirect(ctx, ref);
        if (!pdf_is_dict(ctx, annot)) {
            out->subtype = nullptr;
        } else {
            out->id = pdf_to_num(ctx, ref);
            out->subtype = pdf_to_name(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)));
            out->rect = pdf_to_rect(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Rect)));
            out->contents = text(ctx, annot, PDF_NAME(Contents));
            out->rich = text(ctx, annot, PDF_NAME(RC));
            out->author = text(ctx, annot, PDF_NAME(T));
            out->modified = text(ctx, annot, PDF_NAME(M));
            out->created = text(ctx, annot, PDF_NAME(CreationDate));
            out->replyTo = pdf_to_num(ctx, pdf_dict_get(ctx, annot, PDF_NAME(IRT)));
        }
    }
    fz_catch(ctx) ok = false;
    return ok;
}

// Several shape subtypes fold into Kind::Shape; any subtype not listed answers false, so it is not
// shown as a comment.
bool kindOf(const char *subtype, Comment::Kind *kind)
{
    static const struct
    {
        const char *name;
        Comment::Kind kind;
    } kinds[] = {
        {"Text", Comment::Kind::Note},           {"FreeText", Comment::Kind::FreeText},
        {"Highlight", Comment::Kind::Highlight}, {"Underline", Comment::Kind::Underline},
        {"StrikeOut", Comment::Kind::StrikeOut}, {"Squiggly", Comment::Kind::Squiggly},
        {"Square", Comment::Kind::Shape},        {"Circle", Comment::Kind::Shape},
        {"Line", Comment::Kind::Shape},          {"Polygon", Comment::Kind::Shape},
        {"PolyLine", Comment::Kind::Shape},      {"Caret", Comment::Kind::Shape},
        {"Ink", Comment::Kind::Ink},             {"Stamp", Comment::Kind::Stamp},
        {"FileAttachment", Comment::Kind::Attachment},
    };
    if (!subtype)
        return false;
    for (const auto &k : kinds)
        if (std::strcmp(subtype, k.name) == 0) {
            *kind = k.kind;
            return true;
        }
    return false;
}

// Plain text from the file: control characters but line breaks and tabs
// dropped, at most `maxChars`, an ellipsis where it was cut.
QString plain(const QString &text, int maxChars)
{
    // A worked case: "ab\rcd" with maxChars 3 gives "ab\n…". Dropped control characters do not
    // count toward the bound, and the ellipsis is added only when a character is left over.
    QString out;
    out.reserve(std::min(int(text.size()), maxChars));
    for (QChar c : text) {
        if (out.size() >= maxChars) {
            out.append(QChar(0x2026));
            break;
        }
        // A CR LF pair thus becomes two line breaks.
        if (c == QLatin1Char('\r'))
            c = QLatin1Char('\n');
        if (c.category() == QChar::Other_Control && c != QLatin1Char('\n') && c != QLatin1Char('\t'))
            continue;
        out.append(c);
    }
    return out;
}

// A null string gives an empty QString.
QString bounded(const char *utf8, int maxChars)
{
    if (!utf8)
        return QString();
    // A string of the file is read no further than its use needs: four
    // bytes a character at most.
    const std::size_t length = strnlen(utf8, std::size_t(maxChars) * 4 + 4);
    // The read stops at maxChars*4+4 bytes (404 for 100 characters), which leaves room for one
    // character beyond the bound, so that plain() can mark the cut.
    return plain(QString::fromUtf8(utf8, int(length)), maxChars);
}

} // namespace

// Drops tags, turns <br> and closing block tags into line breaks, and decodes entities; plain()
// then cuts the result. For example, "<p>a &amp; b</p><p>c</p>" becomes "a & b\nc\n", which is
// trimmed to "a & b\nc".
QString richTextToPlain(const QString &rich, int maxChars)
{
    static const struct
    {
        const char *name;
        char16_t c;
    } entities[] = {{"amp", u'&'}, {"lt", u'<'}, {"gt", u'>'}, {"quot", u'"'}, {"apos", u'\''}, {"nbsp", u'\u00a0'}};
    QString out;
    const int n = rich.size();
    // Stops once one character past maxChars has been gathered, so plain() still sees the overflow
    // and adds its ellipsis.
    for (int i = 0; i < n && out.size() <= maxChars; ++i) {
        const QChar c = rich.at(i);
        if (c == QLatin1Char('<')) {
            const int end = rich.indexOf(QLatin1Char('>'), i);
            // A tag with no closing '>' ends the text there.
            if (end < 0)
                break;
            // The name of the tag, without its '/' or attributes.
            QStringRef tag = rich.midRef(i + 1, end - i - 1).trimmed();
            const bool closing = tag.startsWith(QLatin1Char('/'));
            if (closing)
                tag = tag.mid(1);
            int nameEnd = 0;
            while (nameEnd < tag.size() && tag.at(nameEnd).isLetterOrNumber())
                ++nameEnd;
            const QString name = tag.left(nameEnd).toString().toLower();
            const bool block = name == QLatin1String("p") || name == QLatin1String("div") || name == QLatin1String("li")
                            || name == QLatin1String("tr") || (name.size() == 2 && name.at(0) == QLatin1Char('h'));
            if (name == QLatin1String("br") || (closing && block))
                out.append(QLatin1Char('\n'));
            i = end;
        } else if (c == QLatin1Char('&')) {
            const int end = rich.indexOf(QLatin1Char(';'), i);
            // Empty when there is no ';' or the name runs past nine characters. In that case the
            // '&' is kept as it stands, and scanning goes on after it.
            const QStringRef name = end > i && end - i <= 10 ? rich.midRef(i + 1, end - i - 1) : QStringRef();
            bool known = false;
            if (name.startsWith(QLatin1Char('#'))) {
                bool number = false;
                const uint code = name.startsWith(QLatin1String("#x"), Qt::CaseInsensitive)
                                      ? name.mid(2).toUInt(&number, 16)
                                      : name.mid(1).toUInt(&number, 10);
                // Zero, surrogates and values beyond U+10FFFF are refused, so fromUcs4 only ever
                // gets a valid scalar. For example, "&#x41;" gives 'A'.
                if (number && code > 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)) {
                    const char32_t u = code;
                    out.append(QString::fromUcs4(&u, 1));
                    known = true;
                }
            } else {
                for (const auto &e : entities)
                    if (name == QLatin1String(e.name)) {
                        out.append(QChar(e.c));
                        known = true;
                    }
            }
            if (known)
                i = end;
            else
                out.append(c);
        } else {
            out.append(c);
        }
    }
    return plain(out.trimmed(), maxChars);
}

// A PDF date as milliseconds since 1970 UTC; Comment::kNoDate when it is none.
static qint64 commentDate(const QByteArray &raw)
{
    const QDateTime date = parsePdfDate(QString::fromLatin1(raw));
    return date.isValid() ? date.toMSecsSinceEpoch() : Comment::kNoDate;
}

// Answers an empty list on a thread without a context, a page out of range, a locked document, a
// page that cannot be found or loaded, or a failed load. m_lock is held across the page's load and
// every read of its annotations.
QVector<Comment> Document::comments(int page) const
{
    QVector<Comment> result;
    fz_context *ctx = threadContext();
    if (!ctx || page < 0 || page >= tuning::kMaxPages)
        return result;
    std::lock_guard<std::mutex> guard(m_lock);
    fz_page *loaded = nullptr;
    pdf_obj *annots = nullptr;
    fz_matrix ctm;
    fz_rect bounds;
    if (m_locked || !findPagesLocked(ctx, page + 1) || !pageLoadableLocked(ctx, page)
        || !loadCommentPage(ctx, m_doc, page, &loaded, &annots, &ctm, &bounds))
        return result;
    // Keeps the page alive to the end of the call, since the strings in RawComment borrow from it.
    const Owned<fz_page, fz_drop_page> owned(ctx, loaded);
    // The page's annotations were cut to the engine's bound when it was
    // first checked (pageLoadableLocked).
    const int count = std::min(annotationCount(ctx, annots), tuning::kMaxAnnotations);
    // Rects are answered relative to the page bounds' top-left corner. With bounds starting at
    // (10,20), an annotation spanning (110,220)-(130,240) gives QRectF(100,200,20,20).
    const QPointF origin(bounds.x0, bounds.y0);
    for (int i = 0; i < count; ++i) {
        RawComment raw;
        Comment::Kind kind;
        // Entries that fail to read or have no listed kind are skipped, yet they still use up one
        // of the `count` slots.
        if (!readComment(ctx, annots, i, &raw) || !kindOf(raw.subtype, &kind))
            continue;
        Comment c;
        c.kind = kind;
        c.id = raw.id;
        c.replyTo = raw.replyTo;
        c.text = bounded(raw.contents, tuning::kMaxCommentChars);
        // Rich text is used only when the plain contents are blank; it is read at four times the
        // bound, since markup takes room of its own.
        if (c.text.trimmed().isEmpty() && raw.rich)
            c.text = richTextToPlain(bounded(raw.rich, tuning::kMaxCommentChars * 4), tuning::kMaxCommentChars);
        // A comment with no text is dropped, whatever else it holds.
        if (c.text.trimmed().isEmpty())
            continue;
        c.author = bounded(raw.author, tuning::kMaxCommentAuthorChars).simplified();
        // Each date is read to at most 64 bytes; the modification date comes first, and the
        // creation date is used only when it gives none.
        c.date = commentDate(raw.modified ? QByteArray(raw.modified, int(strnlen(raw.modified, 64))) : QByteArray());
        if (c.date == Comment::kNoDate && raw.created)
            c.date = commentDate(QByteArray(raw.created, int(strnlen(raw.created, 64))));
        // An infinite rect is replaced by the empty one and is not transformed.
        const fz_rect r = fz_is_infinite_rect(raw.rect) ? fz_empty_rect : fz_transform_rect(raw.rect, ctm);
        // normalized() keeps width and height positive under a transform that flips axes.
        QRectF rect = QRectF(QPointF(r.x0, r.y0) - origin, QPointF(r.x1, r.y1) - origin).normalized();
        if (!std::isfinite(rect.x()) || !std::isfinite(rect.y()) || !std::isfinite(rect.width())
            || !std::isfinite(rect.height()))
            rect = QRectF();
        c.rect = rect;
        result.append(c);
    }
    return result;
}

} // namespace qpdf::engine
