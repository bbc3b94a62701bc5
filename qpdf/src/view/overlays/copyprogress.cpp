/*
 * Shows copy progress in a label kept a margin above the lower left corner of its parent, the
 * pages widget. setProgress rewrites the text, resizes and repositions the label, and shows it the
 * first time; finish hides it. An event filter on the parent puts it back in the corner whenever
 * the parent is resized while the label shows.
 */
#include "copyprogress.h"

#include <QEvent>

namespace qpdf::view {
namespace {

constexpr int kMargin = 8;

} // namespace

CopyProgress::CopyProgress(QWidget *pages)
    : QLabel(pages)
{
    setObjectName(QStringLiteral("copyProgress"));
    setAccessibleName(tr("Copy progress"));
    setAutoFillBackground(true);
    setMargin(4);
    setFrameShape(QFrame::StyledPanel);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    pages->installEventFilter(this);
    hide();
}

void CopyProgress::setProgress(int done, int total)
{
    setText(tr("Copying text\u2026 %1/%2 pages").arg(done).arg(total));
    // The label is sized to the new text before place runs, because place measures from the
    // parent's bottom using height().
    adjustSize();
    place();
    if (isHidden()) {
        show();
        raise();
    }
}

void CopyProgress::finish() { hide(); }

bool CopyProgress::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && event->type() == QEvent::Resize && isVisible())
        place();
    return QLabel::eventFilter(watched, event);
}

void CopyProgress::place()
{
    const QWidget *pages = parentWidget();
    move(kMargin, pages->height() - height() - kMargin);
}

} // namespace qpdf::view
