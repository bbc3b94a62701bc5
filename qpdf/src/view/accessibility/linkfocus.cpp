#include "linkfocus.h"

#include "view/overlays/linklayer.h"
#include "view/page/pageview.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace qpdf::view {
namespace {

// Room kept between a link scrolled into view and the viewport's edge.
constexpr int kScrollMargin = 24;

bool isPlainKey(const QKeyEvent *key)
{
    return !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

} // namespace

LinkFocus::LinkFocus(PageView *view, LinkLayer *links)
    : QObject(view)
    , m_view(view)
    , m_viewport(view->viewport())
    , m_links(links)
{
    view->installEventFilter(this);
    connect(links, &LinkLayer::linksRead, this, &LinkFocus::onLinksRead);
}

LinkFocus::~LinkFocus() = default;

const engine::Link *LinkFocus::focused() const
{
    if (m_page < 0 || m_document != m_view->documentId() || !m_view->hasDocument())
        return nullptr;
    const QVector<engine::Link> &links = m_links->links(m_page);
    if (m_index < 0 || m_index >= links.size())
        return nullptr;
    return &links.at(m_index);
}

// The links of the pages in view, page by page, each page's from top to
// bottom and left to right as they read. `pending` says whether the links
// of a page in view are still being read.
QVector<LinkFocus::Entry> LinkFocus::linksInView(bool *pending) const
{
    QVector<Entry> out;
    *pending = false;
    if (!m_view->hasDocument())
        return out;
    const QRectF visible = m_view->visibleDocumentRect();
    int first, last;
    m_view->pageLayout().pagesIn(visible.top(), visible.bottom(), &first, &last);
    for (int page = first; page <= last; ++page) {
        if (!m_links->hasLinks(page)) {
            m_links->request(page);
            *pending = true;
            continue;
        }
        const QVector<engine::Link> links = m_links->links(page);
        QVector<Entry> ofPage;
        for (int i = 0; i < links.size(); ++i)
            ofPage.append({page, i});
        std::stable_sort(ofPage.begin(), ofPage.end(), [&](const Entry &a, const Entry &b) {
            const QRectF ra = m_view->pageToViewport(page, links.at(a.index).rect);
            const QRectF rb = m_view->pageToViewport(page, links.at(b.index).rect);
            // Links on one line (overlapping vertically) go left to right.
            if (ra.bottom() > rb.top() && rb.bottom() > ra.top())
                return ra.left() < rb.left();
            return ra.top() < rb.top();
        });
        out += ofPage;
    }
    return out;
}

void LinkFocus::focusLink(int page, int index)
{
    m_waitingStep = 0;
    m_document = m_view->documentId();
    const bool changed = page != m_page || index != m_index;
    m_page = page;
    m_index = index;
    if (!focused()) {
        clear();
        return;
    }
    scrollIntoView();
    m_view->viewport()->update();
    if (changed)
        emit focusChanged(page, index);
}

void LinkFocus::clear()
{
    m_waitingStep = 0;
    if (m_page < 0)
        return;
    m_page = m_index = -1;
    m_view->viewport()->update();
    emit focusChanged(-1, -1);
}

bool LinkFocus::step(bool forward)
{
    bool pending;
    const QVector<Entry> links = linksInView(&pending);
    int at = -1;
    if (focused())
        for (int i = 0; i < links.size(); ++i)
            if (links[i].page == m_page && links[i].index == m_index)
                at = i;
    int next;
    if (at < 0)
        next = forward ? 0 : int(links.size()) - 1;
    else
        next = forward ? at + 1 : at - 1;
    if (next < 0 || next >= links.size()) {
        if (at < 0 && pending) {
            // The links in view are still being read: the first (or last)
            // is focused once they are.
            m_waitingStep = forward ? 1 : -1;
            return true;
        }
        clear();
        // The stop past the last link: the pages themselves, ringed for as
        // long as they keep the keyboard (Tab may find nothing else to go to).
        setPagesRinged(true);
        return false;
    }
    focusLink(links[next].page, links[next].index);
    return true;
}

void LinkFocus::setPagesRinged(bool ringed)
{
    if (ringed == m_pagesRinged)
        return;
    m_pagesRinged = ringed;
    if (m_viewport)
        m_viewport->update();
}

bool LinkFocus::showsPagesFocus() const { return m_pagesRinged && m_view->hasFocus() && !focused(); }

void LinkFocus::onLinksRead(int)
{
    if (!m_waitingStep)
        return;
    const bool forward = m_waitingStep > 0;
    bool pending;
    if (!linksInView(&pending).isEmpty() || !pending) {
        m_waitingStep = 0;
        step(forward);
    }
}

void revealInView(PageView *view, const QRectF &r)
{
    if (r.isNull())
        return;
    const QRectF port(view->viewport()->rect());
    QScrollBar *v = view->verticalScrollBar();
    QScrollBar *h = view->horizontalScrollBar();
    if (r.top() < port.top())
        v->setValue(v->value() + int(std::floor(r.top() - port.top())) - kScrollMargin);
    else if (r.bottom() > port.bottom())
        v->setValue(v->value() + int(std::ceil(r.bottom() - port.bottom())) + kScrollMargin);
    if (r.left() < port.left())
        h->setValue(h->value() + int(std::floor(r.left() - port.left())) - kScrollMargin);
    else if (r.right() > port.right())
        h->setValue(h->value() + int(std::ceil(r.right() - port.right())) + kScrollMargin);
}

void LinkFocus::scrollIntoView()
{
    if (const engine::Link *link = focused())
        revealInView(m_view, m_view->pageToViewport(m_page, link->rect));
}

// A ring in the highlight colour with a white halo, visible on dark and on
// light pages alike.
void LinkFocus::paintPage(QPainter &painter, int page)
{
    const engine::Link *link = focused();
    QRectF r;
    if (link && page == m_page) {
        r = m_view->pageToViewport(page, link->rect).adjusted(-3, -3, 3, 3);
    } else if (showsPagesFocus() && page == m_view->geometry().visiblePages().last) {
        // The pages have the keyboard and no link has it: the same ring
        // along the edge of the view, drawn once over all its pages.
        r = QRectF(m_view->viewport()->rect()).adjusted(2, 2, -2, -2);
    } else {
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::white, 4));
    painter.drawRoundedRect(r, 3, 3);
    painter.setPen(QPen(m_view->palette().color(QPalette::Highlight), 2));
    painter.drawRoundedRect(r, 3, 3);
    painter.restore();
}

bool LinkFocus::mousePress(QMouseEvent *, const PageHit &)
{
    clear();
    setPagesRinged(false);
    return false;
}

bool LinkFocus::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_view)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::FocusIn: {
        // Come to by the keyboard: shown, even where the pages have no link.
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        setPagesRinged(reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason
                       || reason == Qt::ShortcutFocusReason);
        break;
    }
    case QEvent::FocusOut: setPagesRinged(false); break;
    case QEvent::ShortcutOverride: {
        // Enter and Escape belong to the focused link before any shortcut.
        auto *key = static_cast<QKeyEvent *>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (hasFocusedLink() && isPlainKey(key) && ((enter && !m_numberPending) || key->key() == Qt::Key_Escape)) {
            event->accept();
            return true;
        }
        break;
    }
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        if (!isPlainKey(key))
            break;
        switch (key->key()) {
        case Qt::Key_Tab:
            if (!(key->modifiers() & Qt::ShiftModifier))
                return step(true);
            return step(false);
        case Qt::Key_Backtab: return step(false);
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (m_numberPending)
                break;
            if (const engine::Link *link = focused()) {
                const engine::Link copy = *link;
                m_links->activate(copy);
                return true;
            }
            break;
        case Qt::Key_Escape:
            if (hasFocusedLink() && !m_numberPending) {
                clear();
                setPagesRinged(true);
                return true;
            }
            break;
        default: break;
        }
        break;
    }
    default: break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace qpdf::view
