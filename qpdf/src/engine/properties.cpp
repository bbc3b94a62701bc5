// Reading what a document says of itself: the Info dictionary, the
// protection, the fonts its pages use and the files attached to it. Every
// list and string is bounded (tuning.h) and the walks stop after a set
// processor time: a file may name fonts and attachments by the hundred
// thousand, nest its name tree without end, or give a title of megabytes.
// Attached files are only listed: their streams are never read.

#include "context_p.h"
#include "engine.h"
#include "names_p.h"
#include "pagetree_p.h"
#include "walkbudget_p.h"

#include "../tuning.h"

#include <mupdf/pdf.h>


#include <cstdlib>
#include <unordered_set>
#include <vector>

namespace qpdf::engine {
namespace {

// Inherited attributes are looked up this many parents up at most.
constexpr int kMaxParents = 32;

// A string as shown: decoded (the engine reads UTF-16 and PDFDocEncoding
// text strings into UTF-8), controls and line breaks as spaces, cut.
QString shown(const char *utf8)
{
    QString s = QString::fromUtf8(utf8 ? utf8 : "");
    if (s.size() > tuning::kMaxPropertyChars)
        s.truncate(tuning::kMaxPropertyChars);
    for (QChar &c : s)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return s.simplified();
}

QString textOf(fz_context *ctx, pdf_obj *dict, pdf_obj *key)
{
    QString out;
    fz_try(ctx) out = shown(pdf_dict_get_text_string(ctx, dict, key));
    fz_catch(ctx) out.clear();
    return out;
}

QString nameOf(fz_context *ctx, pdf_obj *obj)
{
    if (pdf_is_name(ctx, obj))
        return shown(pdf_to_name(ctx, obj));
    if (pdf_is_string(ctx, obj))
        return shown(pdf_to_text_string(ctx, obj));
    return QString();
}

pdf_obj *inherited(fz_context *ctx, pdf_obj *node, pdf_obj *key)
{
    for (int i = 0; node && i < kMaxParents; ++i) {
        if (pdf_obj *value = pdf_dict_get(ctx, node, key))
            return value;
        node = pdf_dict_get(ctx, node, PDF_NAME(Parent));
    }
    return nullptr;
}

// One font dictionary.
FontEntry fontOf(fz_context *ctx, pdf_obj *font)
{
    FontEntry entry;
    entry.name = nameOf(ctx, pdf_dict_get(ctx, font, PDF_NAME(BaseFont)));
    entry.type = nameOf(ctx, pdf_dict_get(ctx, font, PDF_NAME(Subtype)));
    if (entry.name.isEmpty())
        entry.name = nameOf(ctx, pdf_dict_get(ctx, font, PDF_NAME(Name)));
    pdf_obj *described = font;
    // A composite font's glyphs are its descendant's.
    if (pdf_name_eq(ctx, pdf_dict_get(ctx, font, PDF_NAME(Subtype)), PDF_NAME(Type0)))
        described = pdf_array_get(ctx, pdf_dict_get(ctx, font, PDF_NAME(DescendantFonts)), 0);
    pdf_obj *descriptor = pdf_dict_get(ctx, described, PDF_NAME(FontDescriptor));
    // A Type 3 font's glyphs are drawn by the document itself.
    entry.embedded = pdf_name_eq(ctx, pdf_dict_get(ctx, font, PDF_NAME(Subtype)), PDF_NAME(Type3))
                     || pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile))
                     || pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile2))
                     || pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile3));
    return entry;
}

// The fonts of one resource dictionary, each font object once; with the
// forms it lists (one level: the fonts of deeper forms are rare, and each
// level multiplies the work).
void fontsOf(fz_context *ctx, pdf_obj *resources, bool forms, std::unordered_set<pdf_obj *> *seen,
             DocumentProperties *out)
{
    pdf_obj *fonts = pdf_dict_get(ctx, resources, PDF_NAME(Font));
    const int n = pdf_dict_len(ctx, fonts);
    for (int i = 0; i < n; ++i) {
        pdf_obj *font = pdf_dict_get_val(ctx, fonts, i);
        // Pages list their fonts by reference, each reference an object of
        // its own: the font is known by the object it resolves to.
        pdf_obj *key = pdf_resolve_indirect(ctx, font);
        if (!pdf_is_dict(ctx, font) || !seen->insert(key).second)
            continue;
        if (out->fonts.size() >= tuning::kMaxPropertyFonts) {
            out->fontsCut = true;
            return;
        }
        out->fonts.append(fontOf(ctx, font));
    }
    if (!forms)
        return;
    pdf_obj *xobjects = pdf_dict_get(ctx, resources, PDF_NAME(XObject));
    const int m = pdf_dict_len(ctx, xobjects);
    for (int i = 0; i < m && !out->fontsCut; ++i) {
        pdf_obj *xobject = pdf_dict_get_val(ctx, xobjects, i);
        if (pdf_name_eq(ctx, pdf_dict_get(ctx, xobject, PDF_NAME(Subtype)), PDF_NAME(Form)))
            fontsOf(ctx, pdf_dict_get(ctx, xobject, PDF_NAME(Resources)), false, seen, out);
    }
}

// An attached file's dictionary (/Filespec): its name, description, size
// and date; the embedded stream itself is never opened.
bool attachmentOf(fz_context *ctx, pdf_obj *file, int page, AttachmentEntry *out)
{
    if (!pdf_is_dict(ctx, file))
        return false;
    out->page = page;
    out->name = textOf(ctx, file, PDF_NAME(UF));
    if (out->name.isEmpty())
        out->name = textOf(ctx, file, PDF_NAME(F));
    out->description = textOf(ctx, file, PDF_NAME(Desc));
    pdf_obj *stream = pdf_dict_getp(ctx, file, "EF/F");
    if (!stream)
        stream = pdf_dict_getp(ctx, file, "EF/UF");
    pdf_obj *params = pdf_dict_get(ctx, stream, PDF_NAME(Params));
    if (pdf_obj *size = pdf_dict_get(ctx, params, PDF_NAME(Size)); pdf_is_number(ctx, size)) {
        const double bytes = pdf_to_real(ctx, size);
        if (bytes >= 0 && bytes < 9e15)
            out->size = qint64(bytes);
    }
    out->modified = parsePdfDate(textOf(ctx, params, PDF_NAME(ModDate)));
    if (!out->modified.isValid())
        out->modified = parsePdfDate(textOf(ctx, params, PDF_NAME(CreationDate)));
    return true;
}

// The EmbeddedFiles name tree, without recursion, each node once, no
// deeper than a real tree is.
void embeddedFiles(fz_context *ctx, pdf_document *doc, const WalkBudget &budget, DocumentProperties *out)
{
    pdf_obj *root = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Names/EmbeddedFiles");
    if (!pdf_is_dict(ctx, root))
        return;
    struct Frame
    {
        pdf_obj *node;
        int depth;
    };
    std::vector<Frame> pending{{root, 0}};
    std::unordered_set<int> seen;
    unsigned steps = 0;
    while (!pending.empty()) {
        if ((++steps & 63) == 0 && budget.spent()) {
            out->attachmentsCut = true;
            return;
        }
        const Frame frame = pending.back();
        pending.pop_back();
        if (pdf_is_indirect(ctx, frame.node) && !seen.insert(pdf_to_num(ctx, frame.node)).second)
            continue;
        pdf_obj *names = pdf_dict_get(ctx, frame.node, PDF_NAME(Names));
        const int n = pdf_array_len(ctx, names) / 2;
        for (int i = 0; i < n; ++i) {
            if (out->attachments.size() >= tuning::kMaxAttachments) {
                out->attachmentsCut = true;
                return;
            }
            AttachmentEntry entry;
            if (!attachmentOf(ctx, pdf_array_get(ctx, names, 2 * i + 1), -1, &entry))
                continue;
            if (entry.name.isEmpty())
                entry.name = nameOf(ctx, pdf_array_get(ctx, names, 2 * i));
            out->attachments.append(entry);
        }
        pdf_obj *kids = pdf_dict_get(ctx, frame.node, PDF_NAME(Kids));
        if (frame.depth >= kMaxNameTreeDepth * 4)
            continue;
        // Last kid first on the stack: they come out in order.
        for (int i = pdf_array_len(ctx, kids) - 1; i >= 0; --i)
            pending.push_back({pdf_array_get(ctx, kids, i), frame.depth + 1});
    }
}

QString encryptionOf(fz_context *ctx, pdf_crypt *crypt)
{
    char *method = pdf_crypt_method(ctx, crypt);
    const QString name = QString::fromLatin1(method ? method : "").left(64);
    const int bits = pdf_crypt_length(ctx, crypt);
    if (name.isEmpty() || name == QLatin1String("None"))
        return QString();
    return bits > 0 ? QStringLiteral("%1 %2-bit").arg(name).arg(bits) : name;
}

// The fonts of a page, and the files attached to its annotations.
void pageProperties(fz_context *ctx, pdf_document *doc, int number, int index, std::unordered_set<pdf_obj *> *seen,
                    DocumentProperties *out)
{
    pdf_obj *page = nullptr;
    fz_var(page);
    fz_try(ctx)
    {
        page = pdf_load_object(ctx, doc, number);
        fontsOf(ctx, inherited(ctx, page, PDF_NAME(Resources)), true, seen, out);
        pdf_obj *annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
        const int n = std::min(pdf_array_len(ctx, annots), tuning::kMaxAnnotations);
        for (int a = 0; a < n; ++a) {
            pdf_obj *annot = pdf_array_get(ctx, annots, a);
            if (!pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), PDF_NAME(FileAttachment)))
                continue;
            if (out->attachments.size() >= tuning::kMaxAttachments) {
                out->attachmentsCut = true;
                break;
            }
            AttachmentEntry entry;
            if (attachmentOf(ctx, pdf_dict_get(ctx, annot, PDF_NAME(FS)), index, &entry)) {
                if (entry.description.isEmpty())
                    entry.description = textOf(ctx, annot, PDF_NAME(Contents));
                out->attachments.append(entry);
            }
        }
    }
    fz_always(ctx) pdf_drop_obj(ctx, page);
    fz_catch(ctx) {}
}

} // namespace

// Read by hand: the helper processes this runs in may not map executable
// memory (a regular expression's compiler does) nor read the system's time
// zone files (local time needs them), so a date without a zone is taken as
// universal time.
QDateTime parsePdfDate(const QString &text)
{
    // D:YYYYMMDDHHmmSSOHH'mm', everything after the year optional.
    QString s = text.trimmed();
    if (s.startsWith(QLatin1String("D:")))
        s.remove(0, 2);
    int at = 0;
    const auto digits = [&](int n, int otherwise, bool *ok) {
        if (at + n > s.size() || !s.at(at).isDigit())
            return otherwise;
        int value = 0;
        for (int i = 0; i < n; ++i) {
            const QChar c = s.at(at + i);
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
                *ok = false;
                return otherwise;
            }
            value = value * 10 + (c.unicode() - '0');
        }
        at += n;
        return value;
    };
    bool ok = true;
    if (s.size() < 4)
        return QDateTime();
    const int year = digits(4, -1, &ok);
    const int month = digits(2, 1, &ok), day = digits(2, 1, &ok);
    const int hour = digits(2, 0, &ok), minute = digits(2, 0, &ok), second = digits(2, 0, &ok);
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!ok || year < 0 || !date.isValid() || !time.isValid())
        return QDateTime();
    int offset = 0;
    if (at < s.size() && (s.at(at) == QLatin1Char('+') || s.at(at) == QLatin1Char('-'))) {
        const int sign = s.at(at) == QLatin1Char('-') ? -1 : 1;
        ++at;
        const int hours = digits(2, 0, &ok);
        if (at < s.size() && s.at(at) == QLatin1Char('\''))
            ++at;
        const int minutes = digits(2, 0, &ok);
        if (ok && hours <= 14 && minutes < 60)
            offset = sign * (hours * 60 + minutes) * 60;
    }
    return QDateTime(date, time, Qt::OffsetFromUTC, offset);
}

DocumentProperties Document::properties() const
{
    DocumentProperties out;
    fz_context *ctx = threadContext();
    if (!ctx)
        return out;
    std::lock_guard<std::mutex> guard(m_lock);
    pdf_document *doc = m_doc;
    const WalkBudget budget(tuning::kPropertiesWalkSeconds);
    out.version = doc->version > 0 && doc->version < 100 ? doc->version : 0;
    if (doc->crypt) {
        out.encrypted = true;
        fz_try(ctx) out.encryption = encryptionOf(ctx, doc->crypt);
        fz_catch(ctx) out.encryption.clear();
        out.mayPrint = pdf_has_permission(ctx, doc, FZ_PERMISSION_PRINT);
        out.mayCopy = pdf_has_permission(ctx, doc, FZ_PERMISSION_COPY);
        out.mayEdit = pdf_has_permission(ctx, doc, FZ_PERMISSION_EDIT);
        out.mayAnnotate = pdf_has_permission(ctx, doc, FZ_PERMISSION_ANNOTATE);
    }
    if (m_locked)
        return out; // nothing else can be read before the password
    fz_try(ctx)
    {
        pdf_obj *info = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Info));
        out.title = textOf(ctx, info, PDF_NAME(Title));
        out.author = textOf(ctx, info, PDF_NAME(Author));
        out.subject = textOf(ctx, info, PDF_NAME(Subject));
        out.keywords = textOf(ctx, info, PDF_NAME(Keywords));
        out.creator = textOf(ctx, info, PDF_NAME(Creator));
        out.producer = textOf(ctx, info, PDF_NAME(Producer));
        out.created = parsePdfDate(textOf(ctx, info, PDF_NAME(CreationDate)));
        out.modified = parsePdfDate(textOf(ctx, info, PDF_NAME(ModDate)));
        pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
        out.tagged = pdf_to_bool(ctx, pdf_dict_gets(ctx, pdf_dict_gets(ctx, root, "MarkInfo"), "Marked"))
                     || pdf_is_dict(ctx, pdf_dict_gets(ctx, root, "StructTreeRoot"));
    }
    fz_catch(ctx) {}
    fz_try(ctx) embeddedFiles(ctx, doc, budget, &out);
    fz_catch(ctx) out.attachmentsCut = true;

    // The fonts (and attached files) of the pages found so far, page by page.
    findAllPagesLocked(ctx);
    const std::vector<int> pages = m_pages->objects();
    out.fontsCut = !m_pages->done();
    std::unordered_set<pdf_obj *> seen;
    for (std::size_t i = 0; i < pages.size() && !out.fontsCut; ++i) {
        if ((i & 15) == 15 && budget.spent()) {
            out.fontsCut = true;
            break;
        }
        pageProperties(ctx, doc, pages[i], int(i), &seen, &out);
    }
    // What was parsed for this stays out of the engine's memory.
    dropParsedObjectsLocked(ctx, false);
    return out;
}

} // namespace qpdf::engine
