#ifndef QPDF_VIEW_PAGEINDICATOR_H
#define QPDF_VIEW_PAGEINDICATOR_H

#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

namespace qpdf::view {

class PageView;

// "12 / 340" ("xii (12 / 340)" where the document labels its pages) in a corner of the pages while the view moves, fading out once
// it is still; also echoes a page number being typed.
class PageIndicator : public QWidget
{
    Q_OBJECT

public:
    explicit PageIndicator(PageView *view);

    QString text() const { return m_text; }
    // How a page is named to the reader: "12 / 340", or "xii (12 / 340)".
    static QString pageText(const PageView *view, int page);
    // Shows the current page now and starts the countdown to fading out.
    void flash();
    // While typing a page number: "Go to 12"; empty goes back to the page.
    void setPendingNumber(const QString &number);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateText();
    void place();

    PageView *m_view;
    QString m_text;
    QString m_number;
    QTimer m_hold;
    QVariantAnimation m_fade;
    double m_opacity = 1.0;
    int m_page = -1; // the view's current page as last seen
};

} // namespace qpdf::view

#endif
