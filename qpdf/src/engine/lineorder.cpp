#include "lineorder_p.h"

#include "context_p.h"

#include <QChar>

#include <algorithm>

namespace qpdf::engine {
namespace {

// A gap wider than this share of the glyphs' height between two words is a
// space, as the engine itself judges gaps in left-to-right text.
constexpr float kSpaceGap = 0.15f;

bool isRightToLeft(uint c)
{
    const QChar::Direction d = QChar::direction(c);
    return d == QChar::DirR || d == QChar::DirAL;
}

bool isStrongLeftToRight(uint c) { return QChar::direction(c) == QChar::DirL; }

// A letter and the marks drawn after it (vowel signs, points), which go
// with it wherever it goes.
struct Cluster
{
    int first = 0; // in the line as drawn
    int count = 1;
    float left = 0, right = 0; // of the letter, along the baseline
    int level = 0;
};

struct Levels
{
    const uint32_t *text;
    int *levels;
};

void takeFragment(const uint32_t *fragment, size_t length, int level, int, void *arg)
{
    auto *out = static_cast<Levels *>(arg);
    const size_t at = size_t(fragment - out->text);
    for (size_t i = 0; i < length; ++i)
        out->levels[at + i] = level;
}

// The engine's bidirectional analysis of `text`; false when it failed.
bool resolveLevels(fz_context *ctx, const uint32_t *text, size_t length, fz_bidi_direction base, int *levels)
{
    Levels out{text, levels};
    bool ok = true;
    fz_var(ok);
    fz_try(ctx) fz_bidi_fragment_text(ctx, text, length, &base, takeFragment, &out, 0);
    fz_catch(ctx) ok = false;
    return ok;
}

} // namespace

bool hasRightToLeft(const std::vector<LineGlyph> &line)
{
    return std::any_of(line.begin(), line.end(), [](const LineGlyph &g) { return isRightToLeft(g.c); });
}

void toLogicalOrder(fz_context *ctx, std::vector<LineGlyph> *line, float dirX)
{
    if (!ctx || line->empty())
        return;
    const float sign = dirX < 0 ? -1.f : 1.f;
    std::vector<Cluster> clusters;
    clusters.reserve(line->size());
    for (int i = 0; i < int(line->size()); ++i) {
        const LineGlyph &g = (*line)[std::size_t(i)];
        if (!clusters.empty() && QChar::category(g.c) == QChar::Mark_NonSpacing) {
            ++clusters.back().count;
            continue;
        }
        const float a = g.box.x0 * sign, b = g.box.x1 * sign;
        clusters.push_back({i, 1, std::min(a, b), std::max(a, b), 0});
    }
    std::stable_sort(clusters.begin(), clusters.end(), [](const Cluster &a, const Cluster &b) {
        return a.left + a.right < b.left + b.right;
    });

    // The letters in their places on the page, with the spaces the page
    // leaves out.
    std::vector<LineGlyph> glyphs = *line;
    std::vector<Cluster> placed;
    placed.reserve(clusters.size() * 2);
    for (const Cluster &c : clusters) {
        if (!placed.empty()) {
            const Cluster &p = placed.back();
            const LineGlyph &pg = glyphs[std::size_t(p.first)], &cg = glyphs[std::size_t(c.first)];
            const float height = std::max(std::abs(pg.box.y1 - pg.box.y0), std::abs(cg.box.y1 - cg.box.y0));
            if (!QChar::isSpace(pg.c) && !QChar::isSpace(cg.c) && c.left - p.right > kSpaceGap * height) {
                LineGlyph space;
                space.c = ' ';
                space.box = {std::min(p.right, c.left) * sign, std::min(pg.box.y0, cg.box.y0),
                             std::max(p.right, c.left) * sign, std::max(pg.box.y1, cg.box.y1)};
                if (space.box.x0 > space.box.x1)
                    std::swap(space.box.x0, space.box.x1);
                glyphs.push_back(space);
                placed.push_back({int(glyphs.size()) - 1, 1, p.right, c.left, 0});
            }
        }
        placed.push_back(c);
    }

    // The paragraph's direction is that of most of its letters: the first
    // strong letter on the page's left need not be the line's first.
    int rtl = 0, ltr = 0;
    std::vector<uint32_t> text(placed.size());
    std::vector<int> levels(placed.size(), 0);
    for (std::size_t i = 0; i < placed.size(); ++i) {
        text[i] = glyphs[std::size_t(placed[i].first)].c;
        rtl += isRightToLeft(text[i]);
        ltr += isStrongLeftToRight(text[i]);
    }
    const fz_bidi_direction base = rtl > ltr ? FZ_BIDI_RTL : rtl < ltr ? FZ_BIDI_LTR : FZ_BIDI_NEUTRAL;
    if (!resolveLevels(ctx, text.data(), text.size(), base, levels.data()))
        return;
    for (std::size_t i = 0; i < placed.size(); ++i)
        placed[i].level = levels[i];

    // Undoing the layout is doing it once more: from the deepest level down
    // to the lowest odd one, every run at that level or deeper turns round.
    int highest = 0, lowestOdd = 1000;
    for (const Cluster &c : placed) {
        highest = std::max(highest, c.level);
        if (c.level % 2)
            lowestOdd = std::min(lowestOdd, c.level);
    }
    for (int level = highest; level >= lowestOdd; --level) {
        for (std::size_t i = 0; i < placed.size();) {
            if (placed[i].level < level) {
                ++i;
                continue;
            }
            std::size_t end = i;
            while (end < placed.size() && placed[end].level >= level)
                ++end;
            std::reverse(placed.begin() + std::ptrdiff_t(i), placed.begin() + std::ptrdiff_t(end));
            i = end;
        }
    }

    std::vector<LineGlyph> logical;
    logical.reserve(glyphs.size());
    for (const Cluster &c : placed) {
        for (int k = 0; k < c.count; ++k) {
            LineGlyph g = glyphs[std::size_t(c.first + k)];
            // A bracket in right-to-left text is drawn mirrored.
            if (k == 0 && c.level % 2 && QChar::hasMirrored(g.c))
                g.c = QChar::mirroredChar(g.c);
            logical.push_back(g);
        }
    }
    line->swap(logical);
}

} // namespace qpdf::engine
