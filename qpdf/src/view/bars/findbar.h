#ifndef QPDF_VIEW_FINDBAR_H
#define QPDF_VIEW_FINDBAR_H

#include <QFrame>

#include <functional>

class QLabel;
class QLineEdit;
class QToolButton;

namespace qpdf::view {

// The find field floating over the top-right corner of the view: the query,
// where the search stands ("7 of 132", "7 of 40+" while it counts on),
// previous/next, whole words, close.
class FindBar : public QFrame
{
    Q_OBJECT

public:
    explicit FindBar(QWidget *parent);

    QString text() const;
    void setText(const QString &text);
    bool wholeWords() const;
    void setStatus(const QString &status, bool failed);
    QString status() const;
    // Shows the bar with the field focused and its text selected.
    void open();
    QLineEdit *lineEdit() const { return m_edit; }
    // Where n and N on the pages take a count typed before them (3n).
    void setCountSource(std::function<int()> takeCount) { m_takeCount = std::move(takeCount); }

signals:
    void queryEdited();
    // Enter (Shift+Enter: `backward`) in the field.
    void queryEntered(bool backward);
    void nextRequested();
    void previousRequested();
    void closeRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();

    QLineEdit *m_edit;
    QLabel *m_status;
    QToolButton *m_wholeWords;
    bool m_failed = false;
    std::function<int()> m_takeCount;
};

} // namespace qpdf::view

#endif
