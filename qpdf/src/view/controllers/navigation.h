#ifndef QPDF_VIEW_NAVIGATION_H
#define QPDF_VIEW_NAVIGATION_H

#include <QObject>
#include <QString>

class QKeyEvent;

namespace qpdf::view {

class PageView;
class ViewActions;

// Moving through the document and changing how it is shown: creates the
// navigation, zoom and view actions and carries them out on the view, and
// takes the reader's single keys (j/k/h/l, g, a page number then G or Enter).
class Navigation : public QObject
{
    Q_OBJECT

public:
    Navigation(PageView *view, ViewActions *actions);

    void nextPage();
    void previousPage();
    void firstPage();
    void lastPage();
    // Zoom from the keyboard or the controls: the centre stays where it is.
    void zoomIn();
    void zoomOut();
    void rotate(int quarterTurns);

    // The page number typed so far (digits before G or Enter), or empty.
    QString pendingNumber() const { return m_number; }
    // The number typed before a motion, as a count of it (1 without one);
    // forgets the number.
    int takeCount();

signals:
    void pendingNumberChanged(const QString &number);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool handleKey(QKeyEvent *event);
    void setNumber(const QString &number);
    void goToNumber(const QString &number);
    void updateActions();
    void stepPage(int delta);

    PageView *m_view;
    ViewActions *m_actions;
    QString m_number;
};

} // namespace qpdf::view

#endif
