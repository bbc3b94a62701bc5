#ifndef QPDF_VIEW_NOTEBAR_H
#define QPDF_VIEW_NOTEBAR_H

#include <QFrame>

class QLabel;

namespace qpdf::view {

// A line over the pages that says something about the document shown (its
// page list was cut short, say) until closed or another document is shown.
class NoteBar : public QFrame
{
    Q_OBJECT

public:
    explicit NoteBar(QWidget *parent = nullptr);

    // Shows `text` (plain); an empty one hides the bar.
    void setNote(const QString &text);
    QString note() const;

private:
    QLabel *m_message;
};

} // namespace qpdf::view

#endif
