/*
 * Shows a centred prompt asking for a document's password, with a masked field and an error line
 * below it. prompt() sets up a new request. Return emits the typed text. The caller then answers
 * with reject() for a wrong password or fail() when the document still cannot be shown.
 */
#include "passwordpanel.h"

#include "plaintext.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace qpdf::view {

PasswordPanel::PasswordPanel(QWidget *parent)
    : QWidget(parent)
    , m_title(new QLabel(this))
    , m_field(new QLineEdit(this))
    , m_error(new QLabel(this))
{
    setAutoFillBackground(true);
    m_title->setObjectName(QStringLiteral("passwordPrompt"));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    m_field->setObjectName(QStringLiteral("passwordField"));
    m_field->setEchoMode(QLineEdit::Password);
    m_field->setPlaceholderText(tr("Password"));
    m_field->setMinimumWidth(240);
    m_error->setObjectName(QStringLiteral("passwordError"));
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setVisible(false);
    QPalette errorPalette = m_error->palette();
    errorPalette.setColor(QPalette::WindowText, QColor(0xb0, 0x20, 0x20));
    m_error->setPalette(errorPalette);

    auto *column = new QVBoxLayout;
    column->addWidget(m_title);
    column->addWidget(m_field, 0, Qt::AlignHCenter);
    column->addWidget(m_error);
    auto *centre = new QGridLayout(this);
    // Rows and columns 0 and 2 take all the stretch, which keeps the column in the middle cell.
    centre->addLayout(column, 1, 1);
    centre->setRowStretch(0, 1);
    centre->setRowStretch(2, 1);
    centre->setColumnStretch(0, 1);
    centre->setColumnStretch(2, 1);
    // Focusing the panel puts the keyboard in the field.
    setFocusProxy(m_field);

    // The text is emitted as it is; empty input is passed on too.
    connect(m_field, &QLineEdit::returnPressed, this, [this] { emit passwordEntered(m_field->text()); });
    // Typing again means the message about the last try is no longer news.
    connect(m_field, &QLineEdit::textEdited, m_error, &QWidget::hide);
}

void PasswordPanel::prompt(const QString &fileName)
{
    // The file name goes through setPlainText rather than being shown as markup.
    setPlainText(m_title, fileName.isEmpty() ? tr("This document is protected by a password.")
                                             : tr("%1 is protected by a password.").arg(fileName));
    m_field->clear();
    m_error->setVisible(false);
}

void PasswordPanel::reject()
{
    // The wrong password is cleared and the field is focused for the next try.
    m_field->clear();
    m_error->setText(tr("Wrong password. Please try again."));
    m_error->setVisible(true);
    m_field->setFocus();
}

void PasswordPanel::fail(const QString &reason)
{
    // Unlike reject(), the field keeps its text and its focus is left alone.
    m_error->setText(tr("The password is right, but the document cannot be shown: %1").arg(reason));
    m_error->setVisible(true);
}

// isHidden() tracks only the label's own state, so the answer holds even while the panel itself is
// hidden.
bool PasswordPanel::isShowingError() const { return !m_error->isHidden(); }

} // namespace qpdf::view
