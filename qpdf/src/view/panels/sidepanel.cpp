#include "sidepanel.h"

#include "attachmentspanel.h"
#include "infopage.h"
#include "outlinepanel.h"
#include "view/page/pageview.h"
#include "thumbnailpanel.h"
#include "tuning.h"

#include "session/session.h"

#include <cmath>

namespace qpdf::view {

SidePanel::SidePanel(PageView *view, QWidget *parent)
    : QTabWidget(parent)
    , m_view(view)
{
    setDocumentMode(true);
    setTabBarAutoHide(true); // one tab: no tab bar
    setAccessibleName(tr("Side panel"));
    // Tab goes to the tabs themselves (when there are two) and to the
    // outline and thumbnails; the panel handing the keyboard to a hidden
    // tab bar would stop Tab there.
    setFocusProxy(nullptr);
    setFocusPolicy(Qt::NoFocus);
    m_holdLimit.setSingleShot(true);
    m_holdLimit.setInterval(tuning::kSidePanelHoldMs);
    connect(&m_holdLimit, &QTimer::timeout, this, &SidePanel::release);
}

// The tabs are made, and the outline read, only once the panel is shown:
// most readers never open it, and a long outline takes the document lock
// and a core for a while, just when the first pages are being drawn.
void SidePanel::build()
{
    if (m_thumbnails)
        return;
    PageView *view = m_view;
    m_outline = new OutlinePanel(this);
    m_thumbnails = new ThumbnailPanel(view, this);
    m_info = new InfoPage(this);
    m_attachments = new AttachmentsPanel(this);
    m_attachments->hide();
    addTab(m_thumbnails, tr("Pages"));
    addTab(m_info, tr("Info"));
    m_outline->setAccessibleName(tr("Outline"));
    m_thumbnails->setAccessibleName(tr("Page thumbnails"));
    m_outline->hide();
    m_outline->setPageNames([view](int page) { return view->pageLabel(page); });
    connect(m_outline, &OutlinePanel::destinationActivated, view,
            [view](int page, QPointF point) { view->jumpTo(page, point); });
    connect(m_thumbnails, &ThumbnailPanel::pageActivated, view, [view](int page) { view->goToPage(page); });
    connect(view, &PageView::currentPageChanged, m_thumbnails, &ThumbnailPanel::setCurrentPage);
    connect(view, &PageView::moved, this, &SidePanel::followView);
    connect(view, &PageView::zoomChanged, this, &SidePanel::followView);
    connect(m_outline, &QTreeWidget::itemExpanded, this, &SidePanel::followView);
    connect(m_outline, &QTreeWidget::itemCollapsed, this, &SidePanel::followView);
    connect(view->session(), &session::Session::outlineRead, this, &SidePanel::setOutline);
    connect(view->session(), &session::Session::propertiesRead, this, &SidePanel::setProperties);
    connect(view, &PageView::currentPageChanged, this, &SidePanel::updateInfoPage);
    connect(view, &PageView::pageCountChanged, this, &SidePanel::updateInfoPage);
    connect(this, &QTabWidget::currentChanged, this, &SidePanel::updateInfoPage);
    m_info->setFile(m_path);
}

OutlinePanel *SidePanel::outline()
{
    build();
    return m_outline;
}

ThumbnailPanel *SidePanel::thumbnails()
{
    build();
    return m_thumbnails;
}

InfoPage *SidePanel::info()
{
    build();
    return m_info;
}

AttachmentsPanel *SidePanel::attachments()
{
    build();
    return m_attachments;
}

bool SidePanel::hasOutline() const { return m_outline && indexOf(m_outline) >= 0; }
bool SidePanel::hasAttachments() const { return m_attachments && indexOf(m_attachments) >= 0; }

void SidePanel::setFilePath(const QString &path)
{
    m_path = path;
    if (m_info)
        m_info->setFile(path);
}

void SidePanel::showEvent(QShowEvent *event)
{
    const bool first = !m_thumbnails;
    build();
    if (m_resetPending)
        reset();
    // The first opening waits a moment for the outline, which decides the
    // tab shown first: the pages' thumbnails, then a switch to the outline,
    // looked like a panel that could not make up its mind.
    if (first && !m_outlineKnown && m_view->hasDocument())
        hold();
    QTabWidget::showEvent(event);
}

void SidePanel::hold()
{
    m_holding = true;
    setUpdatesEnabled(false);
    m_holdLimit.start();
}

void SidePanel::release()
{
    m_holdLimit.stop();
    if (!m_holding)
        return;
    m_holding = false;
    setUpdatesEnabled(true);
    update();
}

void SidePanel::reset()
{
    m_resetPending = !m_thumbnails || !isVisible();
    if (m_resetPending)
        return;
    // A reader who chose the pages keeps them across a reload.
    m_keepPages = hasOutline() && currentWidget() == m_thumbnails;
    removeTab(indexOf(m_outline));
    removeTab(indexOf(m_attachments));
    m_outline->setOutline({});
    m_attachments->setAttachments({}, false);
    m_outlineKnown = false;
    m_info->setFile(m_path);
    m_thumbnails->reset();
    if (m_view->hasDocument()) {
        m_view->session()->requestOutline(m_view->documentId());
        m_view->session()->requestProperties(m_view->documentId());
    }
    updateInfoPage();
}

void SidePanel::setOutline(session::DocumentId documentId, const engine::Outline &outline)
{
    if (documentId != m_view->documentId())
        return;
    m_outline->setOutline(outline);
    m_outlineKnown = true;
    if (!m_outline->isEmpty()) {
        insertTab(0, m_outline, tr("Outline"));
        setCurrentIndex(m_keepPages ? 1 : 0);
        followView();
    }
    release();
    emit outlineLoaded();
}

void SidePanel::setProperties(session::DocumentId documentId, const engine::DocumentProperties &properties)
{
    if (documentId != m_view->documentId())
        return;
    m_info->setProperties(properties);
    m_attachments->setAttachments(properties.attachments, properties.attachmentsCut);
    if (!m_attachments->isEmpty() && !hasAttachments())
        addTab(m_attachments, tr("Attachments"));
    updateInfoPage();
    emit propertiesLoaded();
}

// The page being read, for the properties; only while they are looked at.
void SidePanel::updateInfoPage()
{
    if (!m_info || currentWidget() != m_info || !m_view->hasDocument())
        return;
    const int page = m_view->currentPage();
    m_info->setPage(page, m_view->pageLayout().pagePoints(page), m_view->pageCount());
}

// Highlights the section at the reading line, a little below the top.
void SidePanel::followView()
{
    if (!hasOutline() || !m_view->hasDocument())
        return;
    const QPointF line(m_view->viewport()->width() / 2.0, m_view->viewport()->height() * tuning::kReadingLine);
    const PageHit hit = m_view->hitTest(line);
    if (hit.isValid()) {
        m_outline->setReadingPosition(hit.page, hit.point.y());
        return;
    }
    // Between pages: the end of the page above.
    const QPointF doc = line + QPointF(m_view->scrollOffset());
    const int page = m_view->pageLayout().pageAt(doc);
    const bool below = doc.y() > m_view->pageLayout().pageRect(page).bottom();
    m_outline->setReadingPosition(page, below ? HUGE_VAL : 0);
}

} // namespace qpdf::view
