#ifndef QPDF_VIEW_LINKLAYER_H
#define QPDF_VIEW_LINKLAYER_H

#include "engine/engine.h"
#include "session/jobs.h"
#include "view/page/pageoverlay.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <QVector>

#include <memory>

class QMenu;

namespace qpdf::view {

class PageView;

// The links of the pages: a hand pointer and the target in a tooltip over
// them, internal links jump, external ones are passed on to be confirmed. A
// drag that starts on a link is no click: it is handed on, to select text.
// Links are read in the background for the pages on screen once the view
// rests for a moment, so that flying through a long document does not
// compete with rendering for the document.
class LinkLayer : public QObject, public PageOverlay
{
    Q_OBJECT

public:
    explicit LinkLayer(PageView *view);
    ~LinkLayer() override;

    // The page's links once read; empty until then.
    QVector<engine::Link> links(int page) const { return m_links.value(page); }
    bool hasLinks(int page) const { return m_links.contains(page); }
    // The link under `hit`, or null.
    const engine::Link *linkAt(const PageHit &hit) const;
    // What a click on the link does.
    void activate(const engine::Link &link);
    // Text for the link's tooltip, plain: "Go to page 3", or the site and
    // the address shortened, or why the address is not opened.
    static QString describe(const engine::Link &link);
    // Reads the page's links unless they are read or being read.
    void request(int page);
    // Puts "Copy link address" at the top of a context menu opened on a link
    // to a web or mail address that may be opened; answers whether it did.
    bool addLinkActions(QMenu *menu, const PageHit &hit);

    void paintPage(QPainter &painter, int page) override;
    bool mousePress(QMouseEvent *event, const PageHit &hit) override;
    bool mouseMove(QMouseEvent *event, const PageHit &hit) override;
    bool mouseRelease(QMouseEvent *event, const PageHit &hit) override;
    bool cursorAt(const PageHit &hit, Qt::CursorShape *shape) override;

signals:
    // An external link to a web or mail address was clicked; `uri` is the
    // address as the document gives it.
    void externalLinkActivated(const QString &uri);
    // Links of a page arrived.
    void linksRead(int page);
    // A press on a link became a drag: whatever drags should start at the
    // press, at `viewportPos`.
    void dragStarted(QPointF viewportPos, Qt::KeyboardModifiers modifiers);

private:
    void syncDocument();
    void readVisible();
    void onRead(session::DocumentId document, int page, QVector<engine::Link> links);

    PageView *m_view;
    session::DocumentId m_documentId = 0;
    QHash<int, QVector<engine::Link>> m_links;
    QSet<int> m_pending;
    QTimer m_readTimer;
    int m_pressedPage = -1;
    int m_pressedIndex = -1;
    QPointF m_pressPos;
    Qt::KeyboardModifiers m_pressModifiers;
    const engine::Link *m_tipLink = nullptr;
};

} // namespace qpdf::view

#endif
