#ifndef QPDF_VIEW_FINDCONTROLLER_H
#define QPDF_VIEW_FINDCONTROLLER_H

#include "text/textservice.h"
#include "view/overlays/searchoverlay.h"

#include <QObject>
#include <QTimer>
#include <QVector>

#include <functional>

namespace qpdf::view {

class FindBar;
class PageView;

// Runs what the find bar asks for: a background search of the whole
// document from the current page on, the count as it grows, the current
// match and moving it forward and back, wrapping around the document.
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
    int matchCount() const { return m_total; }
    int currentIndex() const; // 1-based, 0 when none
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
    void onPageDone(quint64 id, int order, int page, const QVector<text::TextMatch> &matches);
    void onFinished(quint64 id);
    void step(bool forward);
    bool findFrom(Place from, bool forward, bool wrap, Place *out) const;
    void setCurrent(Place place);
    void scrollIntoView(const text::TextMatch &match);
    void updateStatus();
    bool allDone() const { return m_prefix == m_results.size(); }

    PageView *m_view;
    text::TextService *m_service;
    FindBar *m_bar = nullptr;
    SearchOverlay m_overlay;
    QTimer m_debounce;
    text::SearchQuery m_query;
    quint64 m_searchId = 0; // 0: not searching
    bool m_haveResults = false;
    QVector<QVector<text::TextMatch>> m_results; // by order
    QVector<bool> m_done;
    int m_prefix = 0; // orders [0, m_prefix) are all done
    int m_total = 0;
    Place m_current;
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
