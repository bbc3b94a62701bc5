/*
 * Runs a find bar's query through a TextService in the background and keeps a PageView's
 * SearchOverlay showing the matches and the current one. Pages are handled by "order", counted
 * from the page the search started on and wrapping round, and pageOf and orderOf convert between
 * order and page. The service's signals feed onPageDone with each page's count and first matches,
 * onFinished at the end, and onMatchesRead with matches read again. Only a bounded set of matches
 * is kept, and trim drops pages by their distance from the view. A step past what has been
 * searched waits in m_pending until more pages report. A stale search id or read request is
 * ignored, so a reset silences replies still on their way.
 */
#include "findcontroller.h"

#include "view/bars/findbar.h"
#include "view/page/pageview.h"
#include "tuning.h"

#include <QApplication>
#include <QLineEdit>
#include <QLocale>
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
    // Added here and taken out again in the destructor, so the view never holds a dangling
    // overlay.
    m_view->addOverlay(&m_overlay);
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(tuning::kFindDebounceMs);
    // Typing only restarts the timer, so the search runs once after a pause rather than on every
    // key.
    connect(&m_debounce, &QTimer::timeout, this, &FindController::search);
    connect(m_service, &text::TextService::searchPageDone, this, &FindController::onPageDone);
    connect(m_service, &text::TextService::searchFinished, this, &FindController::onFinished);
    connect(m_service, &text::TextService::matchesRead, this, &FindController::onMatchesRead);
    // Lets a page that scrolls into sight get its dropped matches read again.
    m_overlay.setPageShownHook([this](int page) { onPageShown(page); });
}

FindController::~FindController() { m_view->removeOverlay(&m_overlay); }

// Made when first opened: most documents are never searched, and the bar's
// widgets would only add to the time before the first page shows.
FindBar *FindController::bar()
{
    if (!m_bar) {
        m_bar = new FindBar(m_view);
        // Each edit restarts the debounce and clears m_entered, so the next Enter counts as fresh.
        connect(m_bar, &FindBar::queryEdited, &m_debounce, qOverload<>(&QTimer::start));
        connect(m_bar, &FindBar::queryEdited, this, [this] { m_entered = false; });
        connect(m_bar, &FindBar::queryEntered, this, &FindController::enter);
        connect(m_bar, &FindBar::nextRequested, this, &FindController::next);
        connect(m_bar, &FindBar::previousRequested, this, &FindController::previous);
        connect(m_bar, &FindBar::closeRequested, this, &FindController::close);
        // The bar may be made after setCountSource ran, so it takes the count source here.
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
        // A fresh Enter then stays on the first match found instead of stepping past it.
        m_entered = false;
        // Runs without the debounce, since the text did not come from typing.
        search();
    }
}

void FindController::close()
{
    m_debounce.stop();
    // Cancels the service's search and reads, so their late replies are dropped by id.
    reset();
    m_query = text::SearchQuery();
    if (isOpen()) {
        // Checked before hiding, since hiding the bar moves focus elsewhere; focus is handed back
        // to the view only if it was in the bar.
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
    // Saved before m_current is cleared, so searchAgain can restart near the old match.
    m_lastPage = m_current.isValid() ? pageOf(m_current.order) : -1;
    m_lastIndex = m_current.isValid() ? m_current.index : 0;
    if (m_searchId)
        m_service->cancelSearch();
    if (!m_reads.isEmpty())
        m_service->cancelMatchReads();
    m_searchId = 0;
    m_haveResults = false;
    m_counts.clear();
    m_kept.clear();
    m_heldCount = 0;
    m_reads.clear();
    m_reading.clear();
    m_currentRead = 0;
    m_prefix = 0;
    m_total = 0;
    m_current = Place();
    m_currentBase = 0;
    m_pending = Pending::None;
    m_overlay.clear();
    if (m_bar)
        m_bar->setStatus(QString(), false);
}

void FindController::search()
{
    m_debounce.stop();
    const text::SearchQuery query = text::SearchQuery::fromUserText(bar()->text(), m_bar->wholeWords());
    // Nothing to do when the same query already has results, or when an empty query is already
    // cleared (for example, Enter after the debounce has fired).
    if (query == m_query && (m_haveResults || query.isEmpty()))
        return;
    reset();
    m_query = query;
    if (query.isEmpty() || !m_view->hasDocument())
        return;
    // currentPage may be -1 with no page shown, so it is clamped to 0.
    start(std::max(0, m_view->currentPage()), 0);
}

void FindController::searchAgain()
{
    if (!isOpen() || m_query.isEmpty() || m_haveResults || !m_view->hasDocument())
        return;
    // The new version may have fewer pages, so an out-of-range page falls back to the current
    // page.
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
    // Every order starts at -1 (not searched); countAt reads these as 0.
    m_counts.fill(-1, pages);
    m_startPage = pages > 0 ? std::clamp(page, 0, pages - 1) : 0;
    // Set as soon as a search starts, before any page reports, so search() and step() do not start
    // it again.
    m_haveResults = true;
    m_firstIndex = firstIndex;
    m_searchId = m_service->startSearch(m_query, m_startPage);
    updateStatus();
}

void FindController::onPageDone(quint64 id, int order, int page, int total, const QVector<text::TextMatch> &matches)
{
    // Drops replies from an older search, orders out of range, a second report for the same order,
    // and reports whose page does not sit at that order.
    if (id != m_searchId || order < 0 || order >= m_counts.size() || m_counts.at(order) >= 0 || page != pageOf(order))
        return;
    // The service may send fewer matches than the page holds, never more than the count used.
    total = std::max(total, int(matches.size()));
    m_counts[order] = total;
    m_total += total;
    // A page reported late that lies before the current one raises the shown index. For example,
    // current at order 3 index 1 with base 5: order 2 reporting 4 makes the base 9, so the index
    // shown becomes 11.
    if (m_current.isValid() && order < m_current.order)
        m_currentBase += total;
    if (!matches.isEmpty())
        keep(page, 0, matches);
    // Moves the prefix over each finished order in a row. With counts [2, -1, 0], the prefix stops
    // at 1 and jumps to 3 once order 1 reports.
    while (m_prefix < m_counts.size() && m_counts.at(m_prefix) >= 0)
        ++m_prefix;
    if (!m_current.isValid()) {
        // From {0, at-1} forward, the search lands on index `at` of the start page. If that page
        // has no matches, it takes the first match of a later done page instead. A first index of
        // 5 on a page with 3 matches gives index 2.
        const int at = std::clamp(m_firstIndex, 0, std::max(0, countAt(0) - 1));
        Place first;
        if (findFrom(Place{0, at - 1}, true, false, &first))
            setCurrent(first);
    } else if (m_pending != Pending::None) {
        const bool forward = m_pending == Pending::Next;
        Place to;
        // Wraps only once every page is done; before that, a wrap could skip matches on pages
        // still unsearched.
        if (findFrom(m_current, forward, allDone(), &to)) {
            m_pending = Pending::None;
            setCurrent(to, forward);
        }
    }
    updateStatus();
}

void FindController::onMatchesRead(quint64 request, int page, int first, int total,
                                   const QVector<text::TextMatch> &matches)
{
    // Only requests still tracked are taken, so replies to reads cancelled by reset are dropped.
    if (!m_reads.remove(request))
        return;
    m_reading.remove(page);
    // m_counts is empty after reset, so a reply then cannot be kept against a search that no
    // longer exists.
    if (total >= 0 && !matches.isEmpty() && !m_counts.isEmpty() && page >= 0 && page < m_counts.size())
        keep(page, first, matches);
    // The read that brings the current match shows it now; other reads only refill the overlay.
    if (request == m_currentRead) {
        m_currentRead = 0;
        showCurrent();
    }
}

void FindController::onFinished(quint64 id)
{
    if (id != m_searchId)
        return;
    m_searchId = 0;
    // Every order counts as done even if some never reported, so later steps may wrap.
    m_prefix = m_counts.size();
    // A step made while pages were missing is tried once more with wrap; if it still finds
    // nothing, it is dropped.
    if (m_pending != Pending::None && m_current.isValid()) {
        Place to;
        const bool forward = m_pending == Pending::Next;
        if (findFrom(m_current, forward, true, &to))
            setCurrent(to, forward);
    }
    m_pending = Pending::None;
    updateStatus();
    emit searchFinished();
}

void FindController::next() { step(true); }

void FindController::enter(bool backward)
{
    // Marks Enter as pressed, and learns whether this is the first Enter since the last edit.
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
    // The search runs but has found nothing yet, so there is nothing to step from.
    if (!m_current.isValid())
        return;
    Place to;
    if (findFrom(m_current, forward, allDone(), &to)) {
        m_pending = Pending::None;
        setCurrent(to, forward);
    } else if (!allDone()) {
        m_pending = forward ? Pending::Next : Pending::Previous;
    }
}

// The next (or previous) match after `from` among the pages searched so far,
// in the search's order; with `wrap`, going round the whole document.
bool FindController::findFrom(Place from, bool forward, bool wrap, Place *out) const
{
    const int pages = m_counts.size();
    if (pages == 0)
        return false;
    if (forward) {
        // The next match is on the same page. The check on order keeps an invalid place from
        // reading countAt(-1).
        if (from.order >= 0 && from.index + 1 < countAt(from.order)) {
            *out = Place{from.order, from.index + 1};
            return true;
        }
        // Without wrap, only the done prefix is used, so a page still unsearched is never stepped
        // over.
        const int limit = wrap ? pages : m_prefix;
        for (int step = 1; step <= pages; ++step) {
            const int o = from.order + step;
            if (!wrap && o >= limit)
                return false;
            // Folds the order into [0, pages). With 5 pages, 6 becomes 1 and -1 becomes 4.
            const int order = ((o % pages) + pages) % pages;
            if (countAt(order) > 0) {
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
        // Without wrap, the step back ends at the start page.
        if (!wrap && o < 0)
            return false;
        const int order = ((o % pages) + pages) % pages;
        if (countAt(order) > 0) {
            *out = Place{order, countAt(order) - 1};
            return true;
        }
    }
    return false;
}

const text::TextMatch *FindController::kept(Place place) const
{
    if (!place.isValid())
        return nullptr;
    const auto it = m_kept.find(pageOf(place.order));
    if (it == m_kept.end())
        return nullptr;
    // Index within the kept stretch. With first 40 and index 45, this gives 5.
    const int i = place.index - it->second.first;
    return i >= 0 && i < it->second.matches.size() ? &it->second.matches.at(i) : nullptr;
}

void FindController::setCurrent(Place place, bool forward)
{
    // The base is summed again only when the page changes. Unsearched orders add 0 until
    // onPageDone adds them.
    if (!m_current.isValid() || place.order != m_current.order) {
        m_currentBase = 0;
        for (int o = 0; o < place.order; ++o)
            m_currentBase += countAt(o);
    }
    m_current = place;
    if (kept(place)) {
        m_currentRead = 0;
        showCurrent();
        return;
    }
    // Dropped: read again, with the matches the reader goes on to after it.
    const int first = forward ? place.index : std::max(0, place.index - tuning::kMaxMatchesPerPage + 1);
    // The match is shown when onMatchesRead sees this request id.
    m_currentRead = readMatches(pageOf(place.order), first);
    // The status shows the new index while the match is still loading.
    updateStatus();
}

void FindController::showCurrent()
{
    const text::TextMatch *match = kept(m_current);
    // Not kept yet: onMatchesRead calls this again when the read arrives.
    if (!match)
        return;
    // Copied: showing it may scroll, and painting may read other pages'
    // matches and drop kept ones.
    const text::TextMatch current = *match;
    m_overlay.setCurrent(current);
    scrollIntoView(current);
    updateStatus();
    emit currentMatchChanged();
}

int FindController::currentIndex() const
{
    if (!m_current.isValid())
        return 0;
    // The base is 64-bit, and a huge document could push the index past int.
    return int(std::min<qint64>(m_currentBase + m_current.index + 1, std::numeric_limits<int>::max()));
}

quint64 FindController::readMatches(int page, int first)
{
    const quint64 id = m_service->readMatches(m_query, page, first);
    // Tracked by id for onMatchesRead, and by page so onPageShown does not read the same page
    // twice.
    m_reads.insert(id, page);
    m_reading.insert(page);
    return id;
}

void FindController::keep(int page, int first, const QVector<text::TextMatch> &matches)
{
    auto it = m_kept.find(page);
    if (it != m_kept.end()) {
        // A page's earlier stretch is replaced, so its size leaves the held count before the new
        // one is added.
        m_heldCount -= it->second.matches.size();
        it->second = Kept{first, matches};
    } else {
        m_kept.emplace(page, Kept{first, matches});
    }
    m_heldCount += matches.size();
    m_overlay.setMatches(page, matches);
    trim();
}

int FindController::distanceFromView(int page) const
{
    const PageRange pages = m_view->geometry().visiblePages();
    // With no visible range, the distance is taken from the current page.
    if (pages.first < 0 || pages.last < pages.first)
        return std::abs(page - std::max(0, m_view->currentPage()));
    return page < pages.first ? pages.first - page : page > pages.last ? page - pages.last : 0;
}

// Drops the kept matches farthest from the view, the current match's page
// last, until what is kept is within the bound.
void FindController::trim()
{
    const int currentPage = m_current.isValid() ? pageOf(m_current.order) : -1;
    // Stops at one page left, so the newest keep always stays.
    while (m_heldCount > tuning::kFindHeldMatches && m_kept.size() > 1) {
        // m_kept is ordered by page and the view covers a run of pages, so the farthest kept page
        // is at one end. Only the two ends are compared, skipping the current match's page.
        auto low = m_kept.begin();
        if (low->first == currentPage)
            ++low;
        auto high = std::prev(m_kept.end());
        if (high->first == currentPage)
            --high;
        // Skipping the current page left no other page to drop.
        if (low == m_kept.end() || high->first == currentPage)
            break;
        // On a tie, the high end goes.
        const auto victim = distanceFromView(low->first) > distanceFromView(high->first) ? low : high;
        m_heldCount -= victim->second.matches.size();
        m_overlay.removeMatches(victim->first);
        m_kept.erase(victim);
    }
}

void FindController::onPageShown(int page)
{
    if (!m_haveResults || m_counts.isEmpty() || page < 0 || page >= m_counts.size())
        return;
    // Skips pages with no matches, pages already kept or being read, and any page once too many
    // reads are in flight.
    if (m_counts.at(orderOf(page)) <= 0 || m_kept.count(page) || m_reading.contains(page)
        || m_reading.size() >= tuning::kFindRereadsAtOnce)
        return;
    // Only while a page out of sight would go first: a view of more pages
    // than the bound holds would otherwise read and drop them in turn.
    if (m_heldCount + tuning::kMaxMatchesPerPage > tuning::kFindHeldMatches) {
        int farthest = 0;
        if (!m_kept.empty())
            farthest = std::max(distanceFromView(m_kept.begin()->first),
                                distanceFromView(std::prev(m_kept.end())->first));
        // Every kept page is in sight, so reading this one would only drop another in sight.
        if (farthest == 0)
            return;
    }
    readMatches(page, 0);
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
    // Already fully in view: no scroll.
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
        // With no matches, the text says "Searching…" while the search runs; the second argument
        // is true only once it has finished.
        const bool finished = m_searchId == 0;
        m_bar->setStatus(finished ? tr("No matches") : tr("Searching\u2026"), finished);
        return;
    }
    // While the search goes on, the count is only what it has found so far;
    // past the bound it says no more than that it is past it.
    const bool many = m_total > tuning::kFindCountShown;
    const QString total = QLocale().toString(many ? qint64(tuning::kFindCountShown) : m_total);
    const QString index = QLocale().toString(currentIndex());
    // The plain "n of m" is shown only once the count is final and within the bound.
    if (m_searchId == 0 && !many)
        m_bar->setStatus(tr("%1 of %2").arg(index, total), false);
    else if (m_current.isValid())
        m_bar->setStatus(tr("%1 of %2+").arg(index, total), false);
    else
        m_bar->setStatus(tr("%1+ matches").arg(total), false);
}

} // namespace qpdf::view
