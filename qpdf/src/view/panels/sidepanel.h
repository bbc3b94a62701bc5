#ifndef QPDF_VIEW_SIDEPANEL_H
#define QPDF_VIEW_SIDEPANEL_H

#include "engine/engine.h"
#include "session/jobs.h"

#include <QTabWidget>
#include <QTimer>

namespace qpdf::view {

class AttachmentsPanel;
class InfoPage;
class OutlinePanel;
class PageView;
class ThumbnailPanel;

// The panel beside the pages: the outline, when the document has one, the
// page thumbnails, the document's properties and, when it has any, its
// attached files. Follows the view and moves it.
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
    InfoPage *info();
    AttachmentsPanel *attachments();
    bool hasOutline() const;
    bool hasAttachments() const;
    // The file the document was read from, for the properties.
    void setFilePath(const QString &path);
    // Opened before the outline was known, the panel shows nothing for a
    // moment rather than one set of tabs and then another.
    bool isHeld() const { return m_holding; }

signals:
    // The outline of the current document has been read (maybe empty).
    void outlineLoaded();
    // Its properties (and attachments) have been read.
    void propertiesLoaded();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void build();
    void setOutline(session::DocumentId documentId, const engine::Outline &outline);
    void setProperties(session::DocumentId documentId, const engine::DocumentProperties &properties);
    void followView();
    void updateInfoPage();
    void hold();
    void release();

    PageView *m_view;
    OutlinePanel *m_outline = nullptr;
    ThumbnailPanel *m_thumbnails = nullptr;
    InfoPage *m_info = nullptr;
    AttachmentsPanel *m_attachments = nullptr;
    QString m_path;
    bool m_resetPending = false; // the document changed while hidden
    bool m_keepPages = false;
    bool m_outlineKnown = false; // for the current document
    bool m_holding = false;
    QTimer m_holdLimit;
};

} // namespace qpdf::view

#endif
