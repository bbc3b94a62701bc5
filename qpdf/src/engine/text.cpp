// Reading a page's text from its recording. The engine's structured text is
// built inside a small C-style helper, then copied into Qt containers outside
// any fz_try block.

#include "text.h"

#include "context_p.h"
#include "lineorder_p.h"
#include "owned_p.h"

#include <cmath>
#include <vector>

namespace qpdf::engine {
namespace {

// Ligatures expanded (search and copy want letters), whitespace as written,
// characters outside the page left out. Hyphens stay: the line joining rules
// on our side decide what a hyphen at a line's end means.
constexpr int kTextFlags = FZ_STEXT_PRESERVE_WHITESPACE | FZ_STEXT_MEDIABOX_CLIP;

fz_stext_page *readText(fz_context *ctx, fz_display_list *list, fz_matrix ctm, fz_rect pageBox, fz_cookie *cookie,
                        int *error)
{
    fz_stext_page *text = nullptr;
    fz_device *dev = nullptr;
    *error = FZ_ERROR_NONE;
    fz_var(text);
    fz_var(dev);
    fz_try(ctx)
    {
        fz_stext_options options = {};
        options.flags = kTextFlags;
        text = fz_new_stext_page(ctx, pageBox);
        dev = fz_new_stext_device(ctx, text, &options);
        fz_run_display_list(ctx, list, dev, ctm, fz_infinite_rect, cookie);
        fz_close_device(ctx, dev);
    }
    fz_always(ctx) fz_drop_device(ctx, dev);
    fz_catch(ctx)
    {
        *error = fz_caught(ctx);
        fz_drop_stext_page(ctx, text);
        text = nullptr;
    }
    return text;
}

// Arabic and Hebrew presentation forms (the shaped letters some producers
// map their glyphs to) are the letters a reader types, once decomposed.
bool isPresentationForm(uint c) { return (c >= 0xfb1d && c <= 0xfdff) || (c >= 0xfe70 && c <= 0xfefe); }

void appendChar(uint c, const TextBox &box, TextPage *out)
{
    if (QChar::requiresSurrogates(c)) {
        out->text.append(QChar(QChar::highSurrogate(c)));
        out->text.append(QChar(QChar::lowSurrogate(c)));
        out->boxes.append(box);
        out->boxes.append(box);
    } else if (isPresentationForm(c)) {
        // A ligature of two letters gives both the glyph's box, as the
        // engine does for Latin ligatures.
        const QString letters = QString(QChar(c)).normalized(QString::NormalizationForm_KC);
        for (QChar l : letters) {
            out->text.append(l);
            out->boxes.append(box);
        }
    } else {
        out->text.append(QChar(c));
        out->boxes.append(box);
    }
}

void copyText(fz_context *ctx, const fz_stext_page *text, int pageIndex, TextPage *out)
{
    int units = 0, lineCount = 0;
    for (const fz_stext_block *b = text->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT)
            continue;
        for (const fz_stext_line *l = b->u.t.first_line; l; l = l->next) {
            ++lineCount;
            for (const fz_stext_char *c = l->first_char; c; c = c->next)
                units += c->c > 0xffff ? 2 : 1;
        }
    }
    out->page = pageIndex;
    out->text.clear();
    out->text.reserve(units);
    out->boxes.clear();
    out->boxes.reserve(units);
    out->lines.clear();
    out->lines.reserve(lineCount);
    int block = 0;
    std::vector<LineGlyph> glyphs;
    for (const fz_stext_block *b = text->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT)
            continue;
        for (const fz_stext_line *l = b->u.t.first_line; l; l = l->next) {
            glyphs.clear();
            for (const fz_stext_char *c = l->first_char; c; c = c->next) {
                const fz_rect r = fz_rect_from_quad(c->quad);
                // Unmapped glyphs arrive as U+FFFD or as nothing useful; keep
                // them as placeholders so that positions stay aligned.
                const uint ch = c->c > 0 && c->c <= 0x10ffff ? uint(c->c) : 0xfffdu;
                glyphs.push_back({ch, TextBox{r.x0, r.y0, r.x1, r.y1}});
            }
            // Right-to-left lines are read in logical order; vertical ones
            // are left as drawn.
            if (l->wmode == 0 && std::abs(l->dir.x) >= std::abs(l->dir.y) && hasRightToLeft(glyphs))
                toLogicalOrder(ctx, &glyphs, l->dir.x);
            TextLine line;
            line.start = out->text.size();
            line.block = block;
            for (const LineGlyph &g : glyphs)
                appendChar(g.c, g.box, out);
            line.length = out->text.size() - line.start;
            if (line.length == 0)
                continue;
            line.rect = QRectF(QPointF(l->bbox.x0, l->bbox.y0), QPointF(l->bbox.x1, l->bbox.y1));
            out->lines.append(line);
        }
        ++block;
    }
}

} // namespace

RenderStatus extractText(const DisplayList &list, Cookie *cookie, TextPage *out)
{
    fz_context *ctx = threadContext();
    if (!ctx)
        return RenderStatus::OutOfMemory;
    // The recording is in the engine's page space; moving its corner to 0,0
    // gives page points.
    const fz_matrix ctm = fz_translate(float(-list.m_originX), float(-list.m_originY));
    const fz_rect pageBox = {0, 0, float(list.pageSize().width()), float(list.pageSize().height())};
    fz_cookie *engineCookie = cookie ? static_cast<fz_cookie *>(cookie->engineCookie()) : nullptr;
    int error;
    const Owned<fz_stext_page, fz_drop_stext_page> text(ctx, readText(ctx, list.m_list, ctm, pageBox, engineCookie, &error));
    if (!text) {
        return error == FZ_ERROR_MEMORY                                               ? RenderStatus::OutOfMemory
               : error == FZ_ERROR_ABORT || (cookie && cookie->isCancelled())        ? RenderStatus::Cancelled
                                                                                       : RenderStatus::Failed;
    }
    if (cookie && cookie->isCancelled())
        return RenderStatus::Cancelled;
    copyText(ctx, text.get(), list.pageIndex(), out);
    return RenderStatus::Ok;
}

} // namespace qpdf::engine
