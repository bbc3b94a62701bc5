#ifndef QPDF_VIEW_SIDEPANEL_H
#define QPDF_VIEW_SIDEPANEL_H

#include "../engine/engine.h"
#include "../session/jobs.h"

#include <QTabWidget>

namespace qpdf::view {

class OutlinePanel;
class PageView;
class ThumbnailPanel;

// The panel beside the pages: the outline, when the document has one, and
// the page thumbnails. Follows the view and moves it.
class SidePanel : public QTabWidget
{
    Q_OBJECT

public:
    explicit SidePanel(PageView *view, QWidget *parent = nullptr);

    // Starts over with the view's document; the outline is read in the
    // background and its tab appears when there is one.
    void reset();

    OutlinePanel *outline();
    ThumbnailPanel *thumbnails();
    bool hasOutline() const;

signals:
    // The outline of the current document has been read (maybe empty).
    void outlineLoaded();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void build();
    void setOutline(session::DocumentId documentId, const engine::Outline &outline);
    void followView();

    PageView *m_view;
    OutlinePanel *m_outline = nullptr;
    ThumbnailPanel *m_thumbnails = nullptr;
    bool m_resetPending = false; // the document changed while hidden
    bool m_keepPages = false;
};

} // namespace qpdf::view

#endif
