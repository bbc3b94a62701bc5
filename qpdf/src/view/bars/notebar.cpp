/*
 * Holds a one-line note over the pages. setNote() shows it, or hides the bar when the text is
 * empty. Close only hides the bar, and note() then reports nothing.
 */
#include "notebar.h"

#include "view/untrusted/plaintext.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace qpdf::view {

NoteBar::NoteBar(QWidget *parent)
    : QFrame(parent)
    , m_message(new QLabel(this))
{
    setObjectName(QStringLiteral("noteBar"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::ToolTipBase);
    m_message->setForegroundRole(QPalette::ToolTipText);
    // Ignored horizontally and word-wrapped, so a long note wraps instead of widening the window.
    m_message->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_message->setWordWrap(true);
    auto *close = new QPushButton(tr("Close"), this);
    close->setAccessibleName(tr("Close note"));
    close->setFocusPolicy(Qt::TabFocus);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->addWidget(m_message, 1);
    layout->addWidget(close);
    // Hiding keeps the text, but note() returns empty once the bar is hidden.
    connect(close, &QPushButton::clicked, this, &QWidget::hide);
    hide();
}

void NoteBar::setNote(const QString &text)
{
    setPlainText(m_message, text);
    setAccessibleDescription(text);
    setVisible(!text.isEmpty());
}

QString NoteBar::note() const { return isHidden() ? QString() : m_message->text(); }

} // namespace qpdf::view
