#ifndef QPDF_VIEW_FIRSTSCREEN_H
#define QPDF_VIEW_FIRSTSCREEN_H

#include <QObject>
#include <QPointer>

class QWidget;

namespace qpdf::view {

class PageView;

// Starts rendering a new document's first screen before its window appears.
// A hidden window that is asked to show maximized or full screen will have
// the screen's size; knowing that, the workers render the pages the window
// will show while the window system is still building it, instead of
// waiting for the first paint.
class FirstScreen : public QObject
{
    Q_OBJECT

public:
    // `host` holds `view` and nothing beside it while a document comes up.
    FirstScreen(QWidget *host, PageView *view);

    // A document was just set: watch the host's window until it shows.
    void arm();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void disarm();
    void predict(QWidget *window);

    QWidget *m_host;
    PageView *m_view;
    QPointer<QWidget> m_window;
};

} // namespace qpdf::view

#endif
