#ifndef QPDF_VIEW_SEARCHOVERLAY_H
#define QPDF_VIEW_SEARCHOVERLAY_H

#include "text/pagetext.h"
#include "view/page/pageoverlay.h"

#include <QHash>
#include <QVector>

namespace qpdf::view {

// Paints the matches of a search over the pages, the current one distinctly.
class SearchOverlay : public PageOverlay
{
public:
    explicit SearchOverlay(PageView *view);

    void clear();
    void setMatches(int page, const QVector<text::TextMatch> &matches);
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
};

} // namespace qpdf::view

#endif
