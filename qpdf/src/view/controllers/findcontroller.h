#ifndef QPDF_VIEW_FINDCONTROLLER_H
#define QPDF_VIEW_FINDCONTROLLER_H

#include "view/controllers/textservice.h"
#include "view/overlays/searchoverlay.h"

#include <QObject>
#include <QTimer>
#include <QVector>

#include <QHash>
#include <QSet>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>

namespace qpdf::view {

class FindBar;
class PageView;

// Runs what the find bar asks for: a background search of the whole
// document from the current page on, the count as it grows, the current
// match and moving it forward and back, wrapping around the document.
//
// Every match is counted, but only some are kept, within fixed bounds
// (tuning.h): those of the current match's page and of the pages nearest the
// view first. A match stepped to that is not kept is read again from its
// page, and so are the matches of a page that comes into sight.
class FindController : public QObject
{
    Q_OBJECT

public:
    FindController(PageView *view, text::TextService *service, QObject *parent = nullptr);
    ~FindController() override;

    FindBar *bar();
    // Opens the bar; a non-empty `text` replaces the query and searches at once.
    void open(const QString &text = QString());
    void close();
    bool isOpen() const;
    void next();
    void previous();
    // Enter in the field: a query just typed is searched, its first match
    // (from the current page on) staying current; Enter again steps on.
    void enter(bool backward);
    // Forgets results; for a new document.
    void reset();
    // The document was replaced by a new version of itself (and reset): a
    // search the bar still shows runs again, its current match where the
    // last one was, as near as the new version allows.
    void searchAgain();
    // Where n and N on the pages take a count typed before them (3n).
    void setCountSource(std::function<int()> takeCount);

    // Where the search stands, for tests and the public API.
    int matchCount() const { return int(std::min<qint64>(m_total, std::numeric_limits<int>::max())); }
    int currentIndex() const; // 1-based, 0 when none
    // Matches kept now, over all pages.
    int heldMatchCount() const { return m_heldCount; }
    const text::TextMatch &currentMatch() const { return m_overlay.current(); }
    bool isSearching() const { return m_searchId != 0; }
    const SearchOverlay &overlay() const { return m_overlay; }

signals:
    void openChanged(bool open);
    void currentMatchChanged();
    void searchFinished();

private:
    struct Place
    {
        int order = -1; // pages from the start page on
        int index = -1;
        bool isValid() const { return order >= 0; }
    };
    enum class Pending { None, Next, Previous };

    void search();
    void start(int page, int firstIndex);
    void onPageDone(quint64 id, int order, int page, int total, const QVector<text::TextMatch> &matches);
    void onMatchesRead(quint64 request, int page, int first, int total, const QVector<text::TextMatch> &matches);
    void onFinished(quint64 id);
    void step(bool forward);
    bool findFrom(Place from, bool forward, bool wrap, Place *out) const;
    // Makes `place` current, reading its match again first when it is not
    // kept (`forward`: the reader goes on forward from it).
    void setCurrent(Place place, bool forward = true);
    void showCurrent();
    void scrollIntoView(const text::TextMatch &match);
    void updateStatus();
    bool allDone() const { return m_prefix == m_counts.size(); }

    int pageOf(int order) const { return (m_startPage + order) % int(m_counts.size()); }
    int orderOf(int page) const { return (page - m_startPage + int(m_counts.size())) % int(m_counts.size()); }
    int countAt(int order) const { return std::max(0, m_counts.at(order)); }
    const text::TextMatch *kept(Place place) const;
    // Keeps matches [first, first + matches.size()) of `page` in place of
    // those kept before, then drops the farthest from the view past the bound.
    void keep(int page, int first, const QVector<text::TextMatch> &matches);
    void trim();
    int distanceFromView(int page) const;
    // A page in sight whose matches were dropped: read again, if that
    // would not drop another in sight.
    void onPageShown(int page);
    quint64 readMatches(int page, int first);

    PageView *m_view;
    text::TextService *m_service;
    FindBar *m_bar = nullptr;
    SearchOverlay m_overlay;
    QTimer m_debounce;
    text::SearchQuery m_query;
    quint64 m_searchId = 0; // 0: not searching
    bool m_haveResults = false;
    int m_startPage = 0;
    QVector<int> m_counts; // matches on each page, by order; -1: not searched yet
    int m_prefix = 0; // orders [0, m_prefix) are all done
    qint64 m_total = 0;
    // Matches kept, by page: a stretch of each page's, from `first` on.
    struct Kept
    {
        int first = 0;
        QVector<text::TextMatch> matches;
    };
    std::map<int, Kept> m_kept;
    int m_heldCount = 0;
    QHash<quint64, int> m_reads; // matches being read again, and their pages
    QSet<int> m_reading;
    quint64 m_currentRead = 0; // the read that brings the current match
    Place m_current;
    qint64 m_currentBase = 0; // matches on the pages before the current one, in the search's order
    int m_firstIndex = 0; // the match on the start page to make current first
    // The current match's page and its index there when results were last
    // dropped; -1: there was none.
    int m_lastPage = -1, m_lastIndex = 0;
    Pending m_pending = Pending::None;
    std::function<int()> m_takeCount;
    bool m_entered = false; // Enter was pressed since the query was last edited
};

} // namespace qpdf::view

#endif
