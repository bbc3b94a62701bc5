/*
 * Keeps each page's links, read from the session and filtered, and turns pointer events over them
 * into tooltips, jumps, external activations or drags. paintPage arms a rest timer for pages not
 * yet read; its timeout requests every visible page. onRead stores answers only for pages still
 * pending under the current document. syncDocument empties all cached state when the view's
 * document id changes. A press remembers its link by page and index, and the release compares the
 * same pair.
 */
#include "linklayer.h"

#include "view/untrusted/linkaddress.h"
#include "view/page/pageview.h"
#include "view/untrusted/plaintext.h"
#include "session/session.h"
#include "tuning.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMouseEvent>
#include <QToolTip>

#include <algorithm>

namespace qpdf::view {


LinkLayer::LinkLayer(PageView *view)
    : QObject(view)
    , m_view(view)
{
    // Each paint restarts the single-shot timer, so links are read only after painting has paused
    // for the delay.
    m_readTimer.setSingleShot(true);
    m_readTimer.setInterval(tuning::kLinkReadDelayMs);
    connect(&m_readTimer, &QTimer::timeout, this, &LinkLayer::readVisible);
    connect(view->session(), &session::Session::linksRead, this, &LinkLayer::onRead);
}

LinkLayer::~LinkLayer() = default;

void LinkLayer::syncDocument()
{
    // The document id ties cached links to one document; a change drops links, pending requests,
    // any press and the tooltip link, which points into the dropped vectors.
    if (m_view->documentId() == m_documentId)
        return;
    m_documentId = m_view->documentId();
    m_links.clear();
    m_pending.clear();
    m_pressedPage = m_pressedIndex = -1;
    m_tipLink = nullptr;
}

void LinkLayer::request(int page)
{
    syncDocument();
    if (m_links.contains(page) || m_pending.contains(page) || !m_view->hasDocument())
        return;
    m_pending.insert(page);
    m_view->session()->requestLinks(m_documentId, page);
}

void LinkLayer::onRead(session::DocumentId document, int page, QVector<engine::Link> links)
{
    // Answers for another document, or for a page no longer pending because it was already
    // answered or cleared by syncDocument, are dropped; remove also marks the page as answered.
    if (document != m_documentId || !m_pending.remove(page))
        return;
    // Only web and mail addresses are kept: the others do nothing, so they
    // should not look like links either.
    links.erase(std::remove_if(links.begin(), links.end(),
                               [](const engine::Link &l) {
                                   return !l.isInternal()
                                       && inspectLinkAddress(l.uri).kind == LinkAddress::Kind::Ignored;
                               }),
                links.end());
    m_links.insert(page, links);
    emit linksRead(page);
}

const engine::Link *LinkLayer::linkAt(const PageHit &hit) const
{
    if (!hit.isValid() || m_view->documentId() != m_documentId)
        return nullptr;
    auto it = m_links.constFind(hit.page);
    if (it == m_links.constEnd())
        return nullptr;
    // Later links lie above earlier ones.
    for (int i = it->size() - 1; i >= 0; --i)
        if (it->at(i).rect.contains(hit.point))
            return &it->at(i);
    return nullptr;
}

QString LinkLayer::describe(const engine::Link &link)
{
    if (link.isInternal())
        return tr("Go to page %1").arg(link.page + 1);
    const LinkAddress address = inspectLinkAddress(link.uri);
    if (address.kind != LinkAddress::Kind::Openable)
        return address.reason;
    return address.destination + QLatin1Char('\n') + address.shortened;
}

void LinkLayer::activate(const engine::Link &link)
{
    if (link.isInternal()) {
        m_view->jumpTo(link.page, link.point);
        return;
    }
    // Every kind but Ignored is passed on, so addresses that are not Openable still reach the
    // receiver.
    if (inspectLinkAddress(link.uri).kind != LinkAddress::Kind::Ignored)
        emit externalLinkActivated(link.uri);
}

void LinkLayer::paintPage(QPainter &, int page)
{
    syncDocument();
    if (!m_links.contains(page) && !m_pending.contains(page))
        m_readTimer.start();
}

void LinkLayer::readVisible()
{
    const PageRange pages = m_view->geometry().visiblePages();
    for (int page = pages.first; page <= pages.last; ++page)
        request(page);
}

bool LinkLayer::cursorAt(const PageHit &hit, Qt::CursorShape *shape)
{
    if (!linkAt(hit))
        return false;
    *shape = Qt::PointingHandCursor;
    return true;
}

bool LinkLayer::mouseMove(QMouseEvent *event, const PageHit &hit)
{
    // A held press that travels at least the platform's drag distance, measured as Manhattan
    // length, stops being a click: the press is forgotten and the drag starts from where the press
    // was.
    if (m_pressedPage >= 0 && (event->buttons() & Qt::LeftButton)
        && (event->localPos() - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
        m_pressedPage = m_pressedIndex = -1;
        emit dragStarted(m_pressPos, m_pressModifiers);
    }
    const engine::Link *link = linkAt(hit);
    // The tooltip changes only when the link under the pointer changes, so moving within one link
    // does not show it again.
    if (link != m_tipLink) {
        m_tipLink = link;
        if (link)
            QToolTip::showText(event->globalPos(), plainToolTip(describe(*link)), m_view->viewport());
        else
            QToolTip::hideText();
    }
    return false;
}

bool LinkLayer::mousePress(QMouseEvent *event, const PageHit &hit)
{
    m_pressedPage = m_pressedIndex = -1;
    const engine::Link *link = event->button() == Qt::LeftButton ? linkAt(hit) : nullptr;
    if (!link)
        return false;
    m_pressedPage = hit.page;
    // The index is the link's offset in its page's vector; operator[] inserts nothing here because
    // linkAt just found the page.
    m_pressedIndex = int(link - m_links[hit.page].constData());
    m_pressPos = event->localPos();
    m_pressModifiers = event->modifiers();
    return true;
}

bool LinkLayer::mouseRelease(QMouseEvent *event, const PageHit &hit)
{
    if (m_pressedPage < 0 || event->button() != Qt::LeftButton)
        return false;
    const int page = m_pressedPage, index = m_pressedIndex;
    m_pressedPage = m_pressedIndex = -1;
    const engine::Link *link = linkAt(hit);
    // Only a release over the link that was pressed follows it.
    if (link && hit.page == page && int(link - m_links[page].constData()) == index) {
        // A copy is taken so that the link stays valid even if m_links changes while it is
        // followed.
        const engine::Link copy = *link;
        m_tipLink = nullptr;
        QToolTip::hideText();
        activate(copy);
    }
    // Any left release that ends a press on a link is claimed, even one that ends off the link.
    return true;
}

// The address copied is the one that would be opened: fully encoded, and
// only for what a click would offer to open.
bool LinkLayer::addLinkActions(QMenu *menu, const PageHit &hit)
{
    const engine::Link *link = linkAt(hit);
    if (!link || link->isInternal())
        return false;
    const LinkAddress address = inspectLinkAddress(link->uri);
    if (address.kind != LinkAddress::Kind::Openable)
        return false;
    // value(0) is null for an empty menu; insertAction then appends, and no separator is added.
    QAction *before = menu->actions().value(0);
    auto *copy = new QAction(tr("Copy link address"), menu);
    // The lambda captures the address string, not the link, so it does not depend on m_links
    // later.
    connect(copy, &QAction::triggered, menu, [text = address.address] { QApplication::clipboard()->setText(text); });
    menu->insertAction(before, copy);
    if (before)
        menu->insertSeparator(before);
    return true;
}

} // namespace qpdf::view
