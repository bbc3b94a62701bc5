#ifndef QPDF_VIEW_TEXTACTIONS_H
#define QPDF_VIEW_TEXTACTIONS_H

#include "engine/engine.h"
#include "session/jobs.h"
#include "viewactions.h"

#include <QClipboard>
#include <QObject>

#include <memory>

class QAction;
class QWidget;

namespace qpdf::text {
class TextService;
}

namespace qpdf::view {

namespace ActionId {
inline const QString FindNext = QStringLiteral("find-next");
inline const QString FindPrevious = QStringLiteral("find-previous");
inline const QString Copy = QStringLiteral("copy");
inline const QString SelectAll = QStringLiteral("select-all");
inline const QString FindSelection = QStringLiteral("find-selection");
} // namespace ActionId

class CopyProgress;
class FindController;
class PageView;
class SelectionOverlay;

// Find and selection as the user reaches them: the text service behind
// both, the find bar, the selection, the clipboard, and their actions in the
// widget's shared set (Esc for the find bar goes straight on `host`: it is
// no menu item).
class TextActions : public QObject
{
    Q_OBJECT

public:
    TextActions(PageView *view, ViewActions *actions, QWidget *host);
    ~TextActions() override;

    void setDocument(session::DocumentId document, int pageCount);
    void setPageCount(int pageCount);

    FindController *find() const { return m_find; }
    SelectionOverlay *selection() const { return m_selection; }
    text::TextService *service() const { return m_service; }

    void copy();
    void selectAll();
    void findSelection();

signals:
    void selectionChanged();

private:
    void onSelectionChanged();
    void offerPrimarySelection();
    // Puts the selection's text on the clipboard or the primary selection:
    // at once when every page's text is at hand, otherwise once the pass
    // that gathers it is done (one pass serves every press).
    void deliver(QClipboard::Mode mode);
    void onTextCollected(quint64 request, const QString &text);

    PageView *m_view;
    text::TextService *m_service;
    FindController *m_find;
    SelectionOverlay *m_selection;
    QAction *m_closeFindAction;
    QAction *m_copyAction, *m_findSelectionAction;
    CopyProgress *m_progress;
    quint64 m_collectRequest = 0;
    bool m_wantClipboard = false, m_wantSelection = false;
};

} // namespace qpdf::view

#endif
