#ifndef QPDF_VIEW_SELECTIONOVERLAY_H
#define QPDF_VIEW_SELECTIONOVERLAY_H

#include "view/controllers/textservice.h"
#include "view/page/pageoverlay.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QHash>
#include <QTimer>

namespace qpdf::view {

// Text selection with the mouse: drag to select in reading order across
// pages, double-click for a word, triple-click for a line; a drag held at or
// past the view's top or bottom edge scrolls on. Paints the selection in the
// palette's highlight colour and shows the I-beam over text.
class SelectionOverlay : public QObject, public PageOverlay
{
    Q_OBJECT

public:
    SelectionOverlay(PageView *view, text::TextService *service, QObject *parent = nullptr);
    ~SelectionOverlay() override;

    bool hasSelection() const { return m_anchor.isValid() && m_anchor != m_focus; }
    // In reading order.
    text::TextPosition selectionStart() const { return std::min(m_anchor, m_focus); }
    text::TextPosition selectionEnd() const { return std::max(m_anchor, m_focus); }
    void select(text::TextPosition from, text::TextPosition to);
    void selectAll();
    void clear();
    // The selected text, if the text of all its pages is at hand; the pages
    // missing are asked for. *complete says whether anything was missing.
    QString textAtHand(bool *complete) const;
    // Whether the text of all the selection's pages is at hand, and the
    // selection at most `maxChars` long; nothing is asked for.
    bool isAtHand(int maxChars) const;
    // A drag from `viewportPos` begins, as if the button had been pressed
    // there (a press another overlay took first, on a link).
    void startDrag(QPointF viewportPos, Qt::KeyboardModifiers modifiers);

    void paintPage(QPainter &painter, int page) override;
    bool mousePress(QMouseEvent *event, const PageHit &hit) override;
    bool mouseMove(QMouseEvent *event, const PageHit &hit) override;
    bool mouseRelease(QMouseEvent *event, const PageHit &hit) override;
    bool mouseDoubleClick(QMouseEvent *event, const PageHit &hit) override;
    bool cursorAt(const PageHit &hit, Qt::CursorShape *shape) override;

signals:
    void selectionChanged();
    // A selection made with the mouse is complete (for the primary selection).
    void selectionFinished();

private:
    PageHit nearestHit(QPointF viewportPos) const;
    bool positionAt(const PageHit &hit, text::TextPosition *out);
    void setSelection(text::TextPosition anchor, text::TextPosition focus);
    void beginDrag(const PageHit &hit, Qt::KeyboardModifiers modifiers);
    void onPageReady(int page);
    void extendTo(QPointF viewportPos);
    // How far the pointer is past the viewport's top (negative) or bottom
    // edge; 0 inside.
    int pastEdge() const;
    void autoScroll();

    PageView *m_view;
    text::TextService *m_service;
    text::TextPosition m_anchor, m_focus;
    // The boxes last painted for each page in sight, kept while the
    // selection and the page's text stay the same: a page of a million
    // characters takes milliseconds to measure.
    struct Painted
    {
        std::weak_ptr<const engine::TextPage> layer;
        int start = 0, end = 0;
        QVector<QRectF> rects;
    };
    QHash<int, Painted> m_painted;
    bool m_dragging = false;
    QPointF m_dragPos; // the pointer's last place in the viewport while dragging
    QTimer m_autoScroll;
    QElapsedTimer m_sinceDoubleClick;
    QPoint m_doubleClickPos;
};

} // namespace qpdf::view

#endif
