#ifndef QPDF_VIEW_SEARCHOVERLAY_H
#define QPDF_VIEW_SEARCHOVERLAY_H

#include "text/pagetext.h"
#include "view/page/pageoverlay.h"

#include <QHash>
#include <QVector>

#include <functional>

namespace qpdf::view {

// Paints the matches of a search over the pages, the current one distinctly.
class SearchOverlay : public PageOverlay
{
public:
    explicit SearchOverlay(PageView *view);

    void clear();
    void setMatches(int page, const QVector<text::TextMatch> &matches);
    void removeMatches(int page);
    // Called when a page with no matches set is painted.
    void setPageShownHook(std::function<void(int page)> hook) { m_pageShown = std::move(hook); }
    // A match with page -1: none is current.
    void setCurrent(const text::TextMatch &match);
    const text::TextMatch &current() const { return m_current; }
    int matchCount(int page) const { return m_matches.value(page).size(); }
    bool isEmpty() const { return m_matches.isEmpty(); }

    void paintPage(QPainter &painter, int page) override;

private:
    void updatePage(int page);

    PageView *m_view;
    QHash<int, QVector<text::TextMatch>> m_matches;
    text::TextMatch m_current;
    std::function<void(int page)> m_pageShown;
};

} // namespace qpdf::view

#endif
