#include "findcontroller.h"

#include "view/bars/findbar.h"
#include "view/page/pageview.h"
#include "tuning.h"

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>

#include <algorithm>
#include <utility>

namespace qpdf::view {

FindController::FindController(PageView *view, text::TextService *service, QObject *parent)
    : QObject(parent)
    , m_view(view)
    , m_service(service)
    , m_overlay(view)
{
    m_view->addOverlay(&m_overlay);
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(tuning::kFindDebounceMs);
    connect(&m_debounce, &QTimer::timeout, this, &FindController::search);
    connect(m_service, &text::TextService::searchPageDone, this, &FindController::onPageDone);
    connect(m_service, &text::TextService::searchFinished, this, &FindController::onFinished);
}

FindController::~FindController() { m_view->removeOverlay(&m_overlay); }

// Made when first opened: most documents are never searched, and the bar's
// widgets would only add to the time before the first page shows.
FindBar *FindController::bar()
{
    if (!m_bar) {
        m_bar = new FindBar(m_view);
        connect(m_bar, &FindBar::queryEdited, &m_debounce, qOverload<>(&QTimer::start));
        connect(m_bar, &FindBar::queryEdited, this, [this] { m_entered = false; });
        connect(m_bar, &FindBar::queryEntered, this, &FindController::enter);
        connect(m_bar, &FindBar::nextRequested, this, &FindController::next);
        connect(m_bar, &FindBar::previousRequested, this, &FindController::previous);
        connect(m_bar, &FindBar::closeRequested, this, &FindController::close);
        m_bar->setCountSource(m_takeCount);
    }
    return m_bar;
}

void FindController::setCountSource(std::function<int()> takeCount)
{
    m_takeCount = std::move(takeCount);
    if (m_bar)
        m_bar->setCountSource(m_takeCount);
}

void FindController::open(const QString &text)
{
    bar()->open();
    emit openChanged(true);
    if (!text.isEmpty()) {
        m_bar->setText(text);
        m_bar->lineEdit()->selectAll();
        m_entered = false;
        search();
    }
}

void FindController::close()
{
    m_debounce.stop();
    reset();
    m_query = text::SearchQuery();
    if (isOpen()) {
        const bool hadFocus = m_bar->isAncestorOf(QApplication::focusWidget());
        m_bar->hide();
        if (hadFocus)
            m_view->setFocus(Qt::OtherFocusReason);
        emit openChanged(false);
    }
}

bool FindController::isOpen() const { return m_bar && m_bar->isVisible(); }

void FindController::reset()
{
    m_lastPage = m_current.isValid() ? m_results.at(m_current.order).at(m_current.index).page : -1;
    m_lastIndex = m_current.isValid() ? m_current.index : 0;
    if (m_searchId)
        m_service->cancelSearch();
    m_searchId = 0;
    m_haveResults = false;
    m_results.clear();
    m_done.clear();
    m_prefix = 0;
    m_total = 0;
    m_current = Place();
    m_pending = Pending::None;
    m_overlay.clear();
    if (m_bar)
        m_bar->setStatus(QString(), false);
}

void FindController::search()
{
    m_debounce.stop();
    const text::SearchQuery query = text::SearchQuery::fromUserText(bar()->text(), m_bar->wholeWords());
    if (query == m_query && (m_haveResults || query.isEmpty()))
        return;
    reset();
    m_query = query;
    if (query.isEmpty() || !m_view->hasDocument())
        return;
    start(std::max(0, m_view->currentPage()), 0);
}

void FindController::searchAgain()
{
    if (!isOpen() || m_query.isEmpty() || m_haveResults || !m_view->hasDocument())
        return;
    if (m_lastPage >= 0 && m_lastPage < m_view->pageCount())
        start(m_lastPage, m_lastIndex);
    else
        start(std::max(0, m_view->currentPage()), 0);
}

// Searches for m_query from `page` on, the `firstIndex`th match on it (or
// its last, or the next one found) becoming current.
void FindController::start(int page, int firstIndex)
{
    const int pages = m_view->pageCount();
    m_results.resize(pages);
    m_done.fill(false, pages);
    m_haveResults = true;
    m_firstIndex = firstIndex;
    m_searchId = m_service->startSearch(m_query, page);
    updateStatus();
}

void FindController::onPageDone(quint64 id, int order, int page, const QVector<text::TextMatch> &matches)
{
    if (id != m_searchId || order < 0 || order >= m_results.size())
        return;
    m_results[order] = matches;
    m_done[order] = true;
    m_total += matches.size();
    m_overlay.setMatches(page, matches);
    while (m_prefix < m_done.size() && m_done.at(m_prefix))
        ++m_prefix;
    if (!m_current.isValid()) {
        const int at = std::clamp(m_firstIndex, 0, std::max(0, int(m_results.at(0).size()) - 1));
        Place first;
        if (findFrom(Place{0, at - 1}, true, false, &first))
            setCurrent(first);
    } else if (m_pending != Pending::None) {
        const bool forward = m_pending == Pending::Next;
        Place to;
        if (findFrom(m_current, forward, allDone(), &to)) {
            m_pending = Pending::None;
            setCurrent(to);
        }
    }
    updateStatus();
}

void FindController::onFinished(quint64 id)
{
    if (id != m_searchId)
        return;
    m_searchId = 0;
    m_prefix = m_results.size();
    if (m_pending != Pending::None && m_current.isValid()) {
        Place to;
        if (findFrom(m_current, m_pending == Pending::Next, true, &to))
            setCurrent(to);
    }
    m_pending = Pending::None;
    updateStatus();
    emit searchFinished();
}

void FindController::next() { step(true); }

void FindController::enter(bool backward)
{
    const bool fresh = !std::exchange(m_entered, true);
    // The first match found while typing is where Enter lands, however
    // soon after typing it comes.
    if (fresh && m_current.isValid() && !m_debounce.isActive())
        return;
    step(!backward); // searches first when the query is not searched yet
}
void FindController::previous() { step(false); }

void FindController::step(bool forward)
{
    if (m_debounce.isActive() || !m_haveResults) {
        // Enter right after typing: search now, the first match becomes current.
        search();
        return;
    }
    if (!m_current.isValid())
        return;
    Place to;
    if (findFrom(m_current, forward, allDone(), &to)) {
        m_pending = Pending::None;
        setCurrent(to);
    } else if (!allDone()) {
        m_pending = forward ? Pending::Next : Pending::Previous;
    }
}

// The next (or previous) match after `from` among the pages searched so far,
// in the search's order; with `wrap`, going round the whole document.
bool FindController::findFrom(Place from, bool forward, bool wrap, Place *out) const
{
    const int pages = m_results.size();
    if (pages == 0)
        return false;
    if (forward) {
        if (from.order >= 0 && from.index + 1 < m_results.at(from.order).size()) {
            *out = Place{from.order, from.index + 1};
            return true;
        }
        const int limit = wrap ? pages : m_prefix;
        for (int step = 1; step <= pages; ++step) {
            const int o = from.order + step;
            if (!wrap && o >= limit)
                return false;
            const int order = ((o % pages) + pages) % pages;
            if (!m_results.at(order).isEmpty()) {
                *out = Place{order, 0};
                return true;
            }
        }
        return false;
    }
    if (from.index > 0) {
        *out = Place{from.order, from.index - 1};
        return true;
    }
    for (int step = 1; step <= pages; ++step) {
        const int o = from.order - step;
        if (!wrap && o < 0)
            return false;
        const int order = ((o % pages) + pages) % pages;
        if (!m_results.at(order).isEmpty()) {
            *out = Place{order, int(m_results.at(order).size()) - 1};
            return true;
        }
    }
    return false;
}

void FindController::setCurrent(Place place)
{
    m_current = place;
    const text::TextMatch &match = m_results.at(place.order).at(place.index);
    m_overlay.setCurrent(match);
    scrollIntoView(match);
    updateStatus();
    emit currentMatchChanged();
}

int FindController::currentIndex() const
{
    if (!m_current.isValid())
        return 0;
    int n = m_current.index + 1;
    for (int o = 0; o < m_current.order; ++o)
        n += m_results.at(o).size();
    return n;
}

void FindController::scrollIntoView(const text::TextMatch &match)
{
    if (match.rects.isEmpty())
        return;
    QRectF r;
    for (const QRectF &part : match.rects)
        r = r.isNull() ? part : r.united(part);
    const QRectF where = m_view->pageToViewport(match.page, r);
    const QRectF viewport(m_view->viewport()->rect());
    if (viewport.contains(where))
        return;
    // Centred vertically; sideways only as far as it takes.
    const QPointF offset(m_view->scrollOffset());
    double x = offset.x();
    if (where.left() < 0 || where.right() > viewport.width())
        x = offset.x() + where.center().x() - viewport.width() / 2;
    const double y = offset.y() + where.center().y() - viewport.height() / 2;
    m_view->scrollTo(QPointF(x, y));
}

void FindController::updateStatus()
{
    if (!m_bar)
        return;
    if (!m_haveResults) {
        m_bar->setStatus(QString(), false);
        return;
    }
    if (m_total == 0) {
        const bool finished = m_searchId == 0;
        m_bar->setStatus(finished ? tr("No matches") : tr("Searching\u2026"), finished);
        return;
    }
    // While the search goes on, the count is only what it has found so far.
    if (m_searchId == 0)
        m_bar->setStatus(tr("%1 of %2").arg(currentIndex()).arg(m_total), false);
    else if (m_current.isValid())
        m_bar->setStatus(tr("%1 of %2+").arg(currentIndex()).arg(m_total), false);
    else
        m_bar->setStatus(tr("%1+ matches").arg(m_total), false);
}

} // namespace qpdf::view
