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
    m_edit->setPlaceholderText(tr("Find"));
    m_edit->setClearButtonEnabled(true);
    m_edit->setMinimumWidth(kFieldWidth);
    m_edit->installEventFilter(this);
    m_status->setMinimumWidth(m_status->fontMetrics().horizontalAdvance(QStringLiteral("0000 of 00000")));
    QToolButton *previous = button(this, QStringLiteral("\u2191"), tr("Previous match (Shift+Enter)"));
    QToolButton *next = button(this, QStringLiteral("\u2193"), tr("Next match (Enter)"));
    m_wholeWords = button(this, tr("Whole words"), tr("Match whole words only"));
    m_wholeWords->setCheckable(true);
    QToolButton *close = button(this, QStringLiteral("\u00d7"), tr("Close (Esc)"));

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
    if (watched == parent() && event->type() == QEvent::Resize && isVisible()) {
        place();
    } else if (watched == m_edit && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (key->modifiers() & Qt::ShiftModifier)
                emit previousRequested();
            else
                emit nextRequested();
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
