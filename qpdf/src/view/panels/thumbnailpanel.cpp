/*
 * Draws a scrolling column of page thumbnails, each above its page label, and jumps the view when
 * one is clicked or chosen with the keys. The column's layout is a running sum of cell heights in
 * m_cells: takePageCount() and takeSizes() keep it in step with the view's pages, and top() and
 * firstPageBelow() turn pages into column positions and back. Each paint asks the session for the
 * images in sight and a screenful on either side; onTileReady() caches them and trims the cache by
 * distance from the middle of the viewport. Pages whose image failed get a "?" and are not asked
 * for again until reset().
 */
#include "thumbnailpanel.h"

#include "view/page/pageview.h"
#include "session/session.h"
#include "tuning.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <climits>
#include <cmath>

namespace qpdf::view {

using namespace qpdf::tuning;

using render::TileKey;

ThumbnailPanel::ThumbnailPanel(PageView *view, QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_view(view)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    session::Session *session = view->session();
    // Images dropped from the cache are handed to the session's disposer.
    m_cache.setDisposer(session->imageDisposer());
    connect(session, &session::Session::tileReady, this, &ThumbnailPanel::onTileReady);
    connect(session, &session::Session::tileFailed, this,
            [this](int client, const TileKey &key, engine::RenderStatus) { onTileFailed(client, key); });
    // The view takes the sizes first (it connected first); its layout is then current.
    connect(session, &session::Session::pageSizesRead, this,
            [this](session::DocumentId document, int first, const QVector<QSizeF> &sizes) {
                // Sizes of another document arriving late are ignored.
                if (document == m_view->documentId())
                    takeSizes(first, sizes.size());
            });
    connect(view, &PageView::pageCountChanged, this, [this] {
        takePageCount();
        viewport()->update();
    });
    connect(view, &PageView::pageLabelsChanged, viewport(), QOverload<>::of(&QWidget::update));
    connect(view, &PageView::darkModeChanged, this, [this] {
        // Keys carry the dark mode, so old images could never match again; clearing frees them at
        // once.
        m_cache.clear();
        viewport()->update();
    });
}

void ThumbnailPanel::reset()
{
    m_cache.clear();
    // Every page may be asked for again.
    m_failed = QVector<bool>(m_view->pageCount(), false);
    // Forces setCurrentPage() below past its early return, even when the page number is unchanged.
    m_current = -1;
    relayout();
    verticalScrollBar()->setValue(0);
    setCurrentPage(m_view->currentPage());
}

QSize ThumbnailPanel::imageSize(int page) const
{
    const QSizeF points = m_view->pageLayout().pagePoints(page);
    if (points.isEmpty())
        return QSize(kThumbnailWidth, kThumbnailWidth * 4 / 3);
    // Portrait pages get the full width; landscape ones a little more, so
    // that a wide page is not a sliver.
    const double aspect = points.height() / points.width();
    // Example, with a width of 120: a landscape page of 842×595 points has aspect 0.707, so it
    // gets min(169.7, 180) = 169.7, then at most the panel width minus four spacings.
    const double width = aspect >= 1 ? kThumbnailWidth : std::min(kThumbnailWidth / aspect, 1.5 * kThumbnailWidth);
    const double w = std::min<double>(width, kSidePanelWidth - 4 * kThumbnailSpacing);
    // The height is aspect times width, capped at three widths for very tall pages; both sides are
    // at least 8 pixels.
    return QSize(std::max(8, int(std::lround(w))), std::max(8, int(std::lround(w * std::min(aspect, 3.0)))));
}

int ThumbnailPanel::cellHeight(int page) const
{
    return imageSize(page).height() + m_labelHeight + 2 * kThumbnailSpacing;
}

void ThumbnailPanel::relayout()
{
    m_labelHeight = fontMetrics().height();
    m_cells.clear();
    takePageCount();
}

void ThumbnailPanel::takePageCount()
{
    const int n = m_view->pageCount();
    // New entries start as not failed.
    m_failed.resize(n);
    if (n < m_cells.size()) {
        m_cells.truncate(n);
    } else if (n > m_cells.size()) {
        // Only cells for the added pages are measured; existing heights stay as they are.
        std::vector<long long> heights;
        heights.reserve(std::size_t(n - m_cells.size()));
        for (int i = m_cells.size(); i < n; ++i)
            heights.push_back(cellHeight(i));
        m_cells.append(heights);
    }
    updateRange();
}

// The view has taken the sizes already (it connected first).
void ThumbnailPanel::takeSizes(int first, int count)
{
    if (m_cells.size() != m_view->pageCount())
        takePageCount();
    // Clamps [first, first + count) to the pages there are, so sizes for pages beyond the count
    // are dropped.
    const int end = std::min(m_cells.size(), first + count);
    for (int i = std::max(0, first); i < end; ++i)
        m_cells.set(i, cellHeight(i));
    updateRange();
}

int ThumbnailPanel::firstPageBelow(int y) const
{
    // Above the first cell, or with no pages, there is no page; past the last cell, the last page
    // is returned.
    if (m_cells.size() == 0 || y < kTop)
        return -1;
    return std::min(m_cells.size() - 1, m_cells.at(y - kTop));
}

void ThumbnailPanel::updateRange()
{
    // Halving INT_MAX leaves room for the viewport arithmetic on this int without overflow.
    m_columnHeight = kTop + int(std::min<long long>(m_cells.total(), INT_MAX / 2));
    QScrollBar *v = verticalScrollBar();
    v->setRange(0, std::max(0, m_columnHeight - viewport()->height()));
    v->setPageStep(std::max(1, viewport()->height()));
    v->setSingleStep(std::max(1, imageSize(0).height() / 4));
    viewport()->update();
}

QRect ThumbnailPanel::thumbnailRect(int page) const
{
    if (page < 0 || page >= m_cells.size())
        return QRect();
    const QSize s = imageSize(page);
    return QRect((viewport()->width() - s.width()) / 2, top(page) - verticalScrollBar()->value(), s.width(),
                 s.height());
}

int ThumbnailPanel::pageAt(QPoint pos) const
{
    const int page = firstPageBelow(pos.y() + verticalScrollBar()->value());
    if (page < 0)
        return -1;
    // The image and its number below take clicks; the spacing does not.
    const QRect r = thumbnailRect(page).adjusted(0, 0, 0, m_labelHeight + kThumbnailSpacing);
    // Only the vertical position is tested: a click beside the image, in its row, still hits it.
    // The spacing above the image does not.
    return r.contains(QPoint(r.center().x(), pos.y())) ? page : -1;
}

TileKey ThumbnailPanel::keyFor(int page) const
{
    const double dpr = viewport()->devicePixelRatioF();
    const QSizeF points = m_view->pageLayout().pagePoints(page);
    const QSize size = imageSize(page) * dpr;
    // The scale makes the rendered width match device pixels. Example: 120 logical pixels at ratio
    // 2 are 240 pixels, and a page 600 points wide gives scale 0.4.
    const double scale = points.isEmpty() ? 1.0 : size.width() / points.width();
    return PageGeometry::wholePageKey(m_view->documentId(), m_view->isDarkMode(), page, points, scale, 0);
}

void ThumbnailPanel::setCurrentPage(int page)
{
    if (page == m_current)
        return;
    m_current = page;
    ensureVisible(page);
    viewport()->update();
}

void ThumbnailPanel::ensureVisible(int page)
{
    // The rectangle includes the spacing above and the label below, so the whole cell comes into
    // view.
    const QRect r = thumbnailRect(page).adjusted(0, -kThumbnailSpacing, 0, m_labelHeight + kThumbnailSpacing);
    if (!r.isValid() || viewport()->rect().contains(r))
        return;
    QScrollBar *v = verticalScrollBar();
    // A cell above the top, or taller than the viewport, is aligned to the top. Otherwise it is
    // scrolled up just until its bottom fits. Example: a bottom at 650 in a viewport 600 high adds
    // 51 to the value.
    if (r.top() < 0 || r.height() > viewport()->height())
        v->setValue(v->value() + r.top());
    else
        v->setValue(v->value() + r.bottom() - viewport()->height() + 1);
}

void ThumbnailPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), palette().window());
    if (!m_view->hasDocument())
        return;
    const int scrolled = verticalScrollBar()->value();
    // Starts at the cell at the scroll position and stops at the first cell whose top is below the
    // viewport.
    for (int page = std::max(0, firstPageBelow(scrolled)); page < m_cells.size() && top(page) - scrolled < viewport()->height(); ++page) {
        const QRect r = thumbnailRect(page);
        const QRect label(0, r.bottom() + 4, viewport()->width(), m_labelHeight);
        if (page == m_current) {
            painter.fillRect(r.adjusted(-4, -4, 4, 4), palette().highlight());
            // The label's highlight is narrowed to the image's width plus 4 on each side. Because
            // the image is centred, the same amount comes off both ends.
            painter.fillRect(label.adjusted(r.left() - 4, -4, -r.left() + 4, 0), palette().highlight());
        }
        painter.setPen(page == m_current ? palette().color(QPalette::HighlightedText)
                                         : palette().color(QPalette::WindowText));
        painter.drawText(label, Qt::AlignCenter,
                         painter.fontMetrics().elidedText(m_view->pageLabel(page), Qt::ElideRight, label.width() - 8));
        const TileKey key = keyFor(page);
        if (const QImage *image = m_cache.find(key)) {
            painter.drawImage(r, *image);
            continue;
        }
        // Until the image arrives, a blank page in the mode's paper colour stands in.
        painter.fillRect(r, m_view->isDarkMode() ? Qt::black : Qt::white);
        if (m_failed.value(page)) {
            painter.setPen(Qt::darkGray);
            painter.drawText(r, Qt::AlignCenter, QStringLiteral("?"));
        }
    }
    // Each paint asks again, so scrolling and resizing keep the requests current.
    requestVisible();
}

// What is in sight, then a screenful below and above; kept within the budget
// by dropping what is farthest from sight.
void ThumbnailPanel::requestVisible()
{
    if (!m_view->hasDocument() || !isVisible())
        return;
    const int h = viewport()->height();
    const int top = verticalScrollBar()->value();
    QVector<TileKey> wanted;
    // The bands are listed in sight first, then below, then above. Near the top, from is negative
    // and firstPageBelow() gives -1, which is clamped to page 0.
    for (const auto &[from, to] : {std::make_pair(top, top + h), std::make_pair(top + h, top + 2 * h),
                                   std::make_pair(top - h, top)}) {
        for (int page = std::max(0, firstPageBelow(from)); page < m_cells.size() && this->top(page) < to; ++page) {
            const TileKey key = keyFor(page);
            // A page crossing two bands is listed once; cached and failed pages are skipped.
            if (!m_failed.value(page) && !m_cache.find(key) && !wanted.contains(key))
                wanted.append(key);
        }
    }
    m_view->session()->requestTiles(session::ThumbnailClient, wanted);
}

void ThumbnailPanel::onTileReady(int client, const TileKey &key, const QImage &image)
{
    if (client != session::ThumbnailClient || key.document != m_view->documentId())
        return;
    m_cache.insert(key, image);
    const int middle = verticalScrollBar()->value() + viewport()->height() / 2;
    m_cache.trim(kThumbnailBudget, [&](const TileKey &k) -> double {
        // Keys that no longer match what keyFor() would make now get the largest distance.
        if (k.page < 0 || k.page >= m_cells.size() || k != keyFor(k.page))
            return 1e18; // another document, scale or mode
        return std::abs(top(k.page) - middle) + 1;
    });
    // An out-of-range page gives an empty rectangle, so nothing is repainted.
    viewport()->update(thumbnailRect(key.page));
}

void ThumbnailPanel::onTileFailed(int client, const TileKey &key)
{
    if (client != session::ThumbnailClient || key.document != m_view->documentId())
        return;
    if (key.page >= 0 && key.page < m_failed.size())
        m_failed[key.page] = true;
    viewport()->update();
}

void ThumbnailPanel::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateRange(); // cells do not depend on the width
}

void ThumbnailPanel::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    ensureVisible(m_current);
}

void ThumbnailPanel::hideEvent(QHideEvent *event)
{
    QAbstractScrollArea::hideEvent(event);
    // Nothing is requested for the thumbnail client while hidden; requestVisible() also does
    // nothing then.
    m_view->session()->requestTiles(session::ThumbnailClient, {});
}

void ThumbnailPanel::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    const int page = pageAt(event->pos());
    if (page >= 0)
        emit pageActivated(page);
    event->accept();
}

void ThumbnailPanel::keyPressEvent(QKeyEvent *event)
{
    const int n = m_view->pageCount();
    // m_current is not changed here. The highlight moves only when setCurrentPage() is called.
    // From -1, Down gives page 0.
    int page = m_current;
    switch (event->key()) {
    case Qt::Key_Up: page = m_current - 1; break;
    case Qt::Key_Down: page = m_current + 1; break;
    case Qt::Key_Home: page = 0; break;
    case Qt::Key_End: page = n - 1; break;
    default: return QAbstractScrollArea::keyPressEvent(event);
    }
    // Steps past either end, and End on an empty document (-1), emit nothing.
    if (page >= 0 && page < n && page != m_current)
        emit pageActivated(page);
    event->accept();
}

} // namespace qpdf::view
