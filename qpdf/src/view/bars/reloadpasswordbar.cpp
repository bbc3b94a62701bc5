/*
 * Asks for the password of a changed file. prompt() remembers the file name and sets the question,
 * and reject() reuses that name to ask again with an empty field. Enter in the field emits
 * passwordEntered with the typed text, and Close or Escape emits dismissed. None of these methods
 * shows the bar, which starts hidden.
 */
#include "reloadpasswordbar.h"

#include "view/untrusted/plaintext.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace qpdf::view {

ReloadPasswordBar::ReloadPasswordBar(QWidget *parent)
    : QFrame(parent)
    , m_message(new QLabel(this))
    , m_field(new QLineEdit(this))
{
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::ToolTipBase);
    m_message->setForegroundRole(QPalette::ToolTipText);
    m_message->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_field->setObjectName(QStringLiteral("reloadPasswordField"));
    m_field->setEchoMode(QLineEdit::Password);
    m_field->setPlaceholderText(tr("Password"));
    m_field->setMinimumWidth(200);
    m_field->setAccessibleName(tr("Password of the new version"));
    auto *close = new QPushButton(tr("Close"), this);
    close->setAccessibleName(tr("Close"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->addWidget(m_message, 1);
    layout->addWidget(m_field);
    layout->addWidget(close);
    // Focusing the bar puts the cursor in the password field.
    setFocusProxy(m_field);
    // The field keeps its text after Enter; only prompt() and reject() empty it.
    connect(m_field, &QLineEdit::returnPressed, this, [this] { emit passwordEntered(m_field->text()); });
    connect(close, &QPushButton::clicked, this, &ReloadPasswordBar::dismissed);
    hide();
}

void ReloadPasswordBar::prompt(const QString &fileName)
{
    // Kept for reject(), which names the same file again.
    m_fileName = fileName;
    setPlainText(m_message, tr("A new version of %1 is protected by a password.").arg(fileName));
    m_field->clear();
}

void ReloadPasswordBar::reject()
{
    setPlainText(m_message, tr("Wrong password for the new version of %1. Please try again.").arg(m_fileName));
    m_field->clear();
    // Puts the keyboard back in the emptied field so the next try can be typed at once.
    m_field->setFocus();
}

QString ReloadPasswordBar::message() const { return m_message->text(); }

void ReloadPasswordBar::keyPressEvent(QKeyEvent *event)
{
    // Escape, like Close, only emits dismissed and leaves hiding to whoever listens.
    if (event->key() == Qt::Key_Escape) {
        emit dismissed();
        return;
    }
    QFrame::keyPressEvent(event);
}

} // namespace qpdf::view
