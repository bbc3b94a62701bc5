// Writes PDF documents for the end-to-end tests and for scripts/run.sh.
//   mkpdf OUT [PAGES]     a test document of PAGES pages (3 by default)
//   mkpdf --sample OUT    the sample document that scripts/run.sh opens
//   mkpdf --accessible OUT  the document of known text and links that the
//                           screen reader test reads (accessiblefixture.h)
//   mkpdf --equation OUT    a link to an equation, for its preview
//                           (linkpreviewfixture.h)
//   mkpdf --heavy OUT PAGES   PAGES pages, every other one drawing ten million
//                             strokes (seconds of work for the engine each)

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QtMath>

#include <cstdio>

#include "accessiblefixture.h"
#include "linkpreviewfixture.h"
#include "fixtures.h"
#include "heavypdf.h"

namespace {

// Colours shared by every page of the sample: `ink` for body text, labels and axes, `accent` for
// headings, their rules, the table frame and the bars.
const QColor ink(0x20, 0x24, 0x2a);
const QColor accent(0x1f, 0x6f, 0xb2);

// Draws `text` as wrapped paragraphs in `box` and answers the height used.
qreal paragraphs(QPainter &p, const QRectF &box, const QString &text, int flags = Qt::AlignJustify)
{
    // The text is measured with the same flags that `drawText` then uses, so the height handed
    // back matches the laid-out paragraphs and the caller can move `y` below them.
    const QRectF used = p.boundingRect(box, flags | Qt::TextWordWrap, text);
    p.drawText(box, flags | Qt::TextWordWrap, text);
    return used.height();
}

// Puts the page title in a 40-point band 56 points from the top and left edges, with the same
// margin on the right, and rules a line under it at y = 102. Every page's content therefore starts
// at 120 or lower.
void heading(QPainter &p, const QRectF &page, const QString &text)
{
    p.setPen(accent);
    p.setFont(QFont(QStringLiteral("DejaVu Serif"), 26, QFont::Bold));
    p.drawText(QRectF(56, 56, page.width() - 112, 40), Qt::AlignLeft | Qt::AlignVCenter, text);
    p.setPen(QPen(accent, 1.5));
    p.drawLine(QPointF(56, 102), QPointF(page.width() - 56, 102));
}

// Writes "number / count" centred in a 16-point band that ends 24 points above the bottom edge, in
// grey so it stays apart from the page's own ink.
void footer(QPainter &p, const QRectF &page, int number, int count)
{
    p.setPen(Qt::gray);
    p.setFont(QFont(QStringLiteral("DejaVu Sans"), 8));
    p.drawText(QRectF(0, page.height() - 40, page.width(), 16), Qt::AlignCenter,
               QStringLiteral("%1 / %2").arg(number).arg(count));
}

void keysPage(QPainter &p, const QRectF &page)
{
    heading(p, page, QStringLiteral("A sample document"));
    p.setPen(ink);
    p.setFont(QFont(QStringLiteral("DejaVu Serif"), 11));
    // 120 is just below the heading rule at 102.
    qreal y = 120;
    y += paragraphs(p, QRectF(56, y, page.width() - 112, 400),
                    QStringLiteral("This document was drawn by the project itself, so that the viewer has "
                                   "something to show on a machine that has no PDF at hand. Its pages hold "
                                   "text in several sizes, vector drawings with thin lines and gradients, "
                                   "and a page in landscape format, which is what a viewer meets every day.\n\n"
                                   "All pages stand in one column. Scroll through them, zoom into the "
                                   "drawings until the finest lines are thick, and come back to the width "
                                   "of the window."));
    y += 24;
    const QList<QPair<QString, QString>> keys = {
        {QStringLiteral("Wheel, scroll bars, arrows"), QStringLiteral("scroll")},
        {QStringLiteral("Page Up / Page Down"), QStringLiteral("one screen up or down")},
        {QStringLiteral("Space / Shift+Space"), QStringLiteral("one screen down or up")},
        {QStringLiteral("Home / End"), QStringLiteral("first or last page")},
        {QStringLiteral("Ctrl+wheel"), QStringLiteral("zoom around the mouse pointer")},
        {QStringLiteral("Ctrl+plus / Ctrl+minus"), QStringLiteral("zoom in or out")},
        {QStringLiteral("Ctrl+0"), QStringLiteral("fit the page width")},
    };
    // The table is sized from the list, so with 7 entries it is 24 × 7 = 168 points high and the
    // frame fits the rows exactly.
    const qreal rowHeight = 24;
    const QRectF table(56, y, page.width() - 112, rowHeight * keys.size());
    p.setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    for (int i = 0; i < keys.size(); ++i) {
        const QRectF row(table.left(), table.top() + i * rowHeight, table.width(), rowHeight);
        // Shading only the even rows gives alternating stripes, starting with the first row.
        if (i % 2 == 0)
            p.fillRect(row, QColor(0xec, 0xf2, 0xf8));
        p.setPen(ink);
        p.drawText(row.adjusted(10, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, keys[i].first);
        // The description column starts 45 % of the way across the row, so every description lines
        // up whatever the key text's width.
        p.drawText(row.adjusted(row.width() * 0.45, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, keys[i].second);
    }
    p.setPen(QPen(accent, 1));
    p.setBrush(Qt::NoBrush);
    // The frame is drawn after the rows with no brush, so it does not paint over the stripes.
    p.drawRect(table);
}

void chartPage(QPainter &p, const QRectF &page)
{
    heading(p, page, QStringLiteral("Vector drawing"));

    // A bar chart with axes and labels.
    const QRectF chart(90, 150, page.width() - 160, 260);
    // Values are on a 0–10 scale. A bar's height is chart.height() × value / 10, so 8.8 gives
    // 228.8 of the chart's 260 points.
    const QList<qreal> values = {3.2, 5.1, 4.4, 7.9, 6.3, 8.8, 5.6};
    p.setFont(QFont(QStringLiteral("DejaVu Sans"), 8));
    // Draws six grid lines for ticks 0, 2, …, 10. Tick 4, for example, sits at chart.bottom() −
    // 104.
    for (int tick = 0; tick <= 10; tick += 2) {
        const qreal ty = chart.bottom() - chart.height() * tick / 10;
        p.setPen(QPen(QColor(0xd0, 0xd4, 0xda), 0.5, Qt::DashLine));
        p.drawLine(QPointF(chart.left(), ty), QPointF(chart.right(), ty));
        p.setPen(ink);
        p.drawText(QRectF(chart.left() - 30, ty - 6, 24, 12), Qt::AlignRight | Qt::AlignVCenter, QString::number(tick));
    }
    // Each value gets an equal slot. The bar fills its middle 60 %, with 20 % left free on each
    // side.
    const qreal slot = chart.width() / values.size();
    for (int i = 0; i < values.size(); ++i) {
        const QRectF bar(chart.left() + i * slot + slot * 0.2, chart.bottom() - chart.height() * values[i] / 10,
                         slot * 0.6, chart.height() * values[i] / 10);
        QLinearGradient fill(bar.topLeft(), bar.bottomLeft());
        fill.setColorAt(0, accent.lighter(150));
        fill.setColorAt(1, accent);
        p.fillRect(bar, fill);
        p.setPen(ink);
        p.drawText(QRectF(bar.left() - 10, chart.bottom() + 4, bar.width() + 20, 14), Qt::AlignCenter,
                   QStringLiteral("Q%1").arg(i + 1));
    }
    p.setPen(QPen(ink, 1));
    p.drawLine(chart.bottomLeft(), chart.bottomRight());
    p.drawLine(chart.bottomLeft(), chart.topLeft());

    // A smooth curve through the bars' tops.
    QPainterPath curve;
    for (int i = 0; i < values.size(); ++i) {
        // The curve runs through the centre of each slot at the height of that bar's top, so it
        // meets every bar's top edge.
        const QPointF point(chart.left() + (i + 0.5) * slot, chart.bottom() - chart.height() * values[i] / 10);
        if (i == 0) {
            curve.moveTo(point);
        } else {
            const QPointF last = curve.currentPosition();
            // Both control points sit halfway across, at the heights of the two ends. Each segment
            // therefore leaves and arrives level, an S-shape from one top to the next.
            curve.cubicTo(QPointF((last.x() + point.x()) / 2, last.y()),
                          QPointF((last.x() + point.x()) / 2, point.y()), point);
        }
    }
    p.setPen(QPen(QColor(0xd9, 0x48, 0x2b), 2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(curve);

    // A pie chart and a spiral of hairlines to zoom into.
    const QRectF pie(90, 470, 220, 220);
    const QList<QColor> colors = {accent, QColor(0xd9, 0x48, 0x2b), QColor(0x3a, 0x9d, 0x5d), QColor(0xe8, 0xb0, 0x2e)};
    const QList<int> shares = {40, 25, 20, 15};
    // Qt measures pie angles in sixteenths of a degree and counts from 3 o'clock anticlockwise. So
    // 90 × 16 starts at 12 o'clock, and negative spans go clockwise.
    int start = 90 * 16;
    p.setPen(QPen(Qt::white, 1.5));
    for (int i = 0; i < shares.size(); ++i) {
        // Every share divides exactly (40 % → 2304, 25 % → 1440, 20 % → 1152, 15 % → 864), and
        // they add up to 5760, the full circle.
        const int span = -shares[i] * 360 * 16 / 100;
        p.setBrush(colors[i]);
        p.drawPie(pie, start, span);
        start += span;
    }
    const QPointF centre(page.width() - 170, 580);
    QPainterPath spiral(centre);
    // 720 steps of 2° make four full turns. The radius grows 0.15 per step, to 108 points at the
    // end.
    for (int step = 1; step <= 720; ++step) {
        const qreal angle = qDegreesToRadians(step * 2.0);
        const qreal radius = step * 0.15;
        spiral.lineTo(centre + QPointF(radius * qCos(angle), radius * qSin(angle)));
    }
    p.setPen(QPen(ink, 0.25));
    p.setBrush(Qt::NoBrush);
    p.drawPath(spiral);
    p.setPen(ink);
    p.setFont(QFont(QStringLiteral("DejaVu Serif"), 10, -1, true));
    p.drawText(QRectF(56, 730, page.width() - 112, 40), Qt::AlignCenter,
               QStringLiteral("The spiral is drawn with quarter-point lines: zoom in to see them stay sharp."));
}

// Shows one sample line at each of seven point sizes, then the same paragraph twice in two
// columns.
void typePage(QPainter &p, const QRectF &page)
{
    heading(p, page, QStringLiteral("Text in many sizes"));
    qreal y = 130;
    p.setPen(ink);
    for (int size : {6, 8, 10, 12, 16, 24, 36}) {
        p.setFont(QFont(QStringLiteral("DejaVu Serif"), size));
        const QString line = QStringLiteral("%1 pt: Sphinx of black quartz, judge my vow.").arg(size);
        // The baseline is placed at y + size, so the line's top lies roughly at y.
        p.drawText(QPointF(56, y + size), line);
        // Each line advances by 1.6 × its size plus 6, so the 36-point line moves y down 63.6.
        y += size * 1.6 + 6;
    }
    y += 20;
    const QString text = QStringLiteral(
        "Text in a PDF file is not a picture of letters but a list of glyphs placed on the page, each taken "
        "from a font that the file carries with it. The viewer asks the engine to draw them at whatever size "
        "the screen needs, so letters stay crisp at every zoom level and on high-density displays alike. "
        "Small print that is hard to read at the width of the window becomes readable a few zoom steps later, "
        "without the blur that scaling a picture would give.");
    // Two equal columns with a 24-point gap between them fill the width inside the 56-point
    // margins.
    const qreal columnWidth = (page.width() - 112 - 24) / 2;
    p.setFont(QFont(QStringLiteral("DejaVu Serif"), 9));
    paragraphs(p, QRectF(56, y, columnWidth, 400), text);
    paragraphs(p, QRectF(56 + columnWidth + 24, y, columnWidth, 400), text);
}

// Draws 36 circles of radius 80 whose centres lie on a radius-80 ring, 40 points below the page
// centre. Their hues step by 10 from 0 to 350.
void patternPage(QPainter &p, const QRectF &page)
{
    heading(p, page, QStringLiteral("A landscape page"));
    const QPointF centre(page.width() / 2, page.height() / 2 + 40);
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < 36; ++i) {
        p.setPen(QPen(QColor::fromHsv(i * 10, 160, 200), 1));
        const qreal angle = qDegreesToRadians(i * 10.0);
        p.drawEllipse(centre + QPointF(80 * qCos(angle), 80 * qSin(angle)), 80, 80);
    }
    p.setPen(ink);
    p.setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    p.drawText(QRectF(56, page.height() - 80, page.width() - 112, 20), Qt::AlignCenter,
               QStringLiteral("Pages of different sizes share the column, each centred in it."));
}

// Writes the four sample pages in list order, each drawn by its own function, and returns false as
// soon as the painter cannot start or a page cannot be added.
bool writeSample(const QString &path)
{
    using Drawer = void (*)(QPainter &, const QRectF &);
    const QList<QPair<QPageLayout::Orientation, Drawer>> pages = {
        {QPageLayout::Portrait, keysPage},
        {QPageLayout::Portrait, chartPage},
        {QPageLayout::Portrait, typePage},
        {QPageLayout::Landscape, patternPage},
    };
    QPdfWriter writer(path);
    writer.setTitle(QStringLiteral("A sample document"));
    // At 72 dots per inch one painter unit is one point, which matches the page rectangle taken
    // from `fullRect(QPageLayout::Point)`.
    writer.setResolution(72);
    // The first page's layout must be set before `begin`, because only later pages pass through
    // `newPage`. Zero margins put the painter origin at the page corner.
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), pages[0].first, QMarginsF()));
    QPainter p;
    if (!p.begin(&writer))
        return false;
    for (int i = 0; i < pages.size(); ++i) {
        if (i > 0) {
            // The orientation is set before `newPage`, so the new page is created with it.
            writer.setPageOrientation(pages[i].first);
            if (!writer.newPage())
                return false;
        }
        // The size is read again on each page, so the landscape page gets its width and height
        // swapped.
        const QRectF page(QPointF(), writer.pageLayout().fullRect(QPageLayout::Point).size());
        pages[i].second(p, page);
        footer(p, page, i + 1, pages.size());
    }
    return p.end();
}

} // namespace

// Exit codes: 0 when the file is written, 1 when writing fails or the `--heavy` page count is not
// positive, and 2 after printing the usage line.
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    // `mid(1)` drops the program name. The `QGuiApplication` has to exist before any QPainter text
    // or fonts are used.
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args[0] == QLatin1String("--sample"))
        return writeSample(args[1]) ? 0 : 1;
    if (args.size() == 2 && args[0] == QLatin1String("--accessible"))
        return Fixtures::writeFile(args[1], Fixtures::accessiblePdf()) ? 0 : 1;
    if (args.size() == 2 && args[0] == QLatin1String("--equation"))
        return Fixtures::writeFile(args[1], Fixtures::linkPreviewPdf()) ? 0 : 1;
    if (args.size() == 3 && args[0] == QLatin1String("--heavy"))
        return args[2].toInt() > 0 && Fixtures::writeFile(args[1], HeavyPdf::pages(args[2].toInt())) ? 0 : 1;
    bool ok = true;
    // With only OUT given, `ok` stays true and three pages are written.
    const int pages = args.size() == 2 ? args[1].toInt(&ok) : 3;
    // Any other option-like first argument, including a known option with the wrong argument
    // count, ends up here. "mkpdf out.pdf 0" is rejected too, because pages < 1.
    if (args.isEmpty() || args.size() > 2 || args[0].startsWith(QLatin1Char('-')) || !ok || pages < 1) {
        std::fputs("usage: mkpdf OUT [PAGES] | mkpdf --sample OUT | mkpdf --accessible OUT | mkpdf --equation OUT | mkpdf --heavy OUT PAGES\n", stderr);
        return 2;
    }
    return Fixtures::writePdf(args[0], pages) ? 0 : 1;
}
