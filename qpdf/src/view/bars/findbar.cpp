#include "findbar.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>

#include "tuning.h"

#include <algorithm>

namespace qpdf::view {
namespace {

constexpr int kFieldWidth = 220;
constexpr int kEdgeGap = 6;

QToolButton *button(QWidget *parent, const QString &text, const QString &tip)
{
    auto *b = new QToolButton(parent);
    b->setText(text);
    b->setToolTip(tip);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

} // namespace

FindBar::FindBar(QWidget *parent)
    : QFrame(parent)
    , m_edit(new QLineEdit(this))
    , m_status(new QLabel(this))
{
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setCursor(Qt::ArrowCursor);
    // A click anywhere on the bar, its buttons too, leaves the keyboard in
    // the field rather than passing it to the pages beneath.
    setFocusPolicy(Qt::ClickFocus);
    setFocusProxy(m_edit);
    setAccessibleName(tr("Find bar"));
    m_edit->setAccessibleName(tr("Find text"));
    m_edit->setPlaceholderText(tr("Find"));
    m_edit->setClearButtonEnabled(true);
    for (QToolButton *clear : m_edit->findChildren<QToolButton *>())
        clear->setAccessibleName(tr("Clear the field"));
    m_edit->setMinimumWidth(kFieldWidth);
    m_edit->installEventFilter(this);
    m_status->setMinimumWidth(m_status->fontMetrics().horizontalAdvance(QStringLiteral("0000 of 00000")));
    QToolButton *previous = button(this, QStringLiteral("\u2191"), tr("Previous match (Shift+Enter)"));
    QToolButton *next = button(this, QStringLiteral("\u2193"), tr("Next match (Enter)"));
    // Alt+W: a key that types nothing into the field.
    m_wholeWords = button(this, tr("&Whole words"), tr("Match whole words only (Alt+W)"));
    m_wholeWords->setCheckable(true);
    QToolButton *close = button(this, QStringLiteral("\u00d7"), tr("Close (Esc)"));
    previous->setAccessibleName(tr("Previous match"));
    next->setAccessibleName(tr("Next match"));
    m_wholeWords->setAccessibleName(tr("Whole words"));
    close->setAccessibleName(tr("Close find bar"));
    m_status->setAccessibleName(tr("Matches"));

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 2, 2);
    layout->setSpacing(2);
    layout->addWidget(m_edit);
    layout->addWidget(m_status);
    layout->addWidget(previous);
    layout->addWidget(next);
    layout->addWidget(m_wholeWords);
    layout->addWidget(close);

    connect(m_edit, &QLineEdit::textEdited, this, &FindBar::queryEdited);
    connect(m_wholeWords, &QToolButton::toggled, this, &FindBar::queryEdited);
    connect(previous, &QToolButton::clicked, this, &FindBar::previousRequested);
    connect(next, &QToolButton::clicked, this, &FindBar::nextRequested);
    connect(close, &QToolButton::clicked, this, &FindBar::closeRequested);
    parent->installEventFilter(this);
    // The viewport is resized after its scroll area: the bar is placed
    // again then, so that it follows the final size at once.
    if (auto *area = qobject_cast<QAbstractScrollArea *>(parent))
        area->viewport()->installEventFilter(this);
    hide();
}

QString FindBar::text() const { return m_edit->text(); }

void FindBar::setText(const QString &text) { m_edit->setText(text); }

bool FindBar::wholeWords() const { return m_wholeWords->isChecked(); }

void FindBar::setStatus(const QString &status, bool failed)
{
    m_status->setText(status);
    if (failed == m_failed)
        return;
    m_failed = failed;
    QPalette p = m_edit->palette();
    if (failed)
        p.setColor(QPalette::Base, QColor(0xff, 0xd8, 0xd8));
    else
        p = palette();
    m_edit->setPalette(p);
}

QString FindBar::status() const { return m_status->text(); }

void FindBar::open()
{
    show();
    raise();
    place();
    m_edit->setFocus(Qt::ShortcutFocusReason);
    m_edit->selectAll();
}

// Top right of the parent's viewport, clear of its vertical scroll bar.
void FindBar::place()
{
    QWidget *host = parentWidget();
    int right = host->width();
    if (auto *area = qobject_cast<QAbstractScrollArea *>(host))
        right = area->viewport()->geometry().right() + 1;
    adjustSize();
    const int w = std::min(sizeHint().width(), std::max(0, host->width() - 2 * kEdgeGap));
    setGeometry(std::max(0, right - w - kEdgeGap), kEdgeGap, w, sizeHint().height());
}

bool FindBar::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize && watched != m_edit && isVisible()) {
        place();
    } else if (watched == parent() && isVisible() && !m_edit->text().isEmpty()
               && (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)) {
        // Back on the pages after Enter, n and N step through the matches
        // (they go to the pages again once the bar is closed).
        auto *key = static_cast<QKeyEvent *>(event);
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        if (key->key() == Qt::Key_N && (mods == Qt::NoModifier || mods == Qt::ShiftModifier)) {
            event->accept();
            if (event->type() == QEvent::KeyPress) {
                const int count = m_takeCount ? std::clamp(m_takeCount(), 1, tuning::kMaxMotionCount) : 1;
                for (int i = 0; i < count; ++i)
                    emit(mods == Qt::ShiftModifier ? previousRequested() : nextRequested());
            }
            return true;
        }
    } else if (watched == m_edit && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            emit queryEntered(key->modifiers() & Qt::ShiftModifier);
            // The query is done: the keys go back to the pages, where n and
            // N go on through the matches and the reading keys work.
            parentWidget()->setFocus(Qt::OtherFocusReason);
            return true;
        case Qt::Key_Escape:
            emit closeRequested();
            return true;
        default: break;
        }
    }
    return QFrame::eventFilter(watched, event);
}

} // namespace qpdf::view
