#ifndef QPDF_VIEW_CONTROLSTRIP_H
#define QPDF_VIEW_CONTROLSTRIP_H

#include <QFrame>
#include <QHash>
#include <QTimer>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QToolButton;

namespace qpdf::view {

class PageView;
class ViewActions;

// The compact controls along the bottom of the pages: page buttons and
// number, zoom, rotation and the tools. Out of the way while reading: it
// shows when the pointer nears the bottom edge (or for Ctrl+G) and hides
// again when the pointer leaves or the pages move under the keyboard.
class ControlStrip : public QFrame
{
    Q_OBJECT

public:
    ControlStrip(PageView *view, ViewActions *actions);

    // Makes the strip for `view` once it is first wanted: when the pointer
    // moves over the pages, or for Ctrl+G. Its widgets and icons cost more
    // than the rest of the widget together, before the first page shows.
    static void makeWhenWanted(PageView *view, ViewActions *actions);

    // Shows the strip with the page number selected for typing.
    void editPageNumber();
    QLineEdit *pageField() const { return m_pageField; }
    // What the strip says of the last page asked for (none there, or past
    // the end); empty when nothing.
    QString note() const;
    // The zoom as a percentage; any percentage typed there, then Enter,
    // zooms to it.
    QLineEdit *zoomField() const { return m_zoomField; }
    QString zoomText() const;
    // The buttons of the strip, in order, for tests and accessibility.
    QList<QToolButton *> buttons() const;

    void reveal();
    // The pointer moved to `y` over the pages: near the bottom edge the
    // strip shows, elsewhere it goes after a while; never while a button is
    // held (a drag).
    void pointerMovedTo(int y, Qt::MouseButtons buttons = Qt::NoButton);
    void conceal();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void enterEvent(QEvent *event) override;

private:
    QToolButton *addButton(const QString &id);
    void addTools();
    void updatePage();
    void updateZoom();
    void place();
    void applyPageField();
    void showNote(const QString &text);
    void applyZoomField();
    // Hides the least needed controls while the strip is wider than the
    // pages (they stay in the context menu).
    void fitWidth(int width);
    bool inUse() const;

    PageView *m_view;
    ViewActions *m_actions;
    QHBoxLayout *m_layout;
    QLineEdit *m_pageField;
    QLabel *m_pageCount;
    QLabel *m_note = nullptr;
    QLineEdit *m_zoomField;
    QToolButton *m_zoomButton;
    QList<QWidget *> m_optional; // least needed first
    QHash<QString, QToolButton *> m_buttonsByAction;
    QStringList m_toolIds;
    QTimer m_hideTimer;
};

} // namespace qpdf::view

#endif
