#ifndef QPDF_VIEW_COPYPROGRESS_H
#define QPDF_VIEW_COPYPROGRESS_H

#include <QLabel>

namespace qpdf::view {

// How far a long copy has got, in a small label over the pages' lower left
// corner: the clipboard keeps its old text until the copy is done, and this
// says that it is coming.
class CopyProgress : public QLabel
{
    Q_OBJECT

public:
    explicit CopyProgress(QWidget *pages);

    void setProgress(int done, int total);
    void finish();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();
};

} // namespace qpdf::view

#endif
