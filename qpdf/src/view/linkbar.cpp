/*
 * Shows a bar that asks whether to open a link address. ask fills in the address and shows the
 * bar; open and cancel both hide it and emit finished. Only open passes the address on to
 * m_opener, by default QDesktopServices::openUrl, and only when the address passes
 * isOpenableAddress.
 */
#include "linkbar.h"

#include "linklayer.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

namespace qpdf::view {

LinkBar::LinkBar(QWidget *parent)
    : QFrame(parent)
    , m_address(new QLabel(this))
    , m_open(new QPushButton(tr("Open"), this))
    , m_opener([](const QUrl &url) { return QDesktopServices::openUrl(url); })
{
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::ToolTipBase);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    auto *question = new QLabel(tr("Open this link outside the viewer?"), this);
    question->setForegroundRole(QPalette::ToolTipText);
    // The whole address, as it is: what will be opened is what is shown.
    m_address->setTextFormat(Qt::PlainText);
    m_address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_address->setWordWrap(true);
    m_address->setForegroundRole(QPalette::ToolTipText);
    m_address->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *cancelButton = new QPushButton(tr("Cancel"), this);
    m_open->setDefault(true);
    layout->addWidget(question);
    layout->addWidget(m_address, 1);
    layout->addWidget(m_open);
    layout->addWidget(cancelButton);
    connect(m_open, &QPushButton::clicked, this, &LinkBar::open);
    connect(cancelButton, &QPushButton::clicked, this, &LinkBar::cancel);
    hide();
}

void LinkBar::ask(const QUrl &url)
{
    // An address that fails isOpenableAddress leaves the bar, and any earlier question, as they
    // were.
    if (!isOpenableAddress(url))
        return;
    m_url = url;
    m_address->setText(url.toString(QUrl::FullyEncoded));
    show();
    m_open->setFocus();
}

void LinkBar::open()
{
    // The pending address is cleared before the opener runs and is checked again, so a call with
    // nothing pending opens only what passes the same test.
    const QUrl url = m_url;
    m_url.clear();
    hide();
    if (isOpenableAddress(url) && m_opener)
        m_opener(url);
    emit finished();
}

void LinkBar::cancel()
{
    m_url.clear();
    hide();
    emit finished();
}

void LinkBar::keyPressEvent(QKeyEvent *event)
{
    // Escape that reaches the bar, from the bar itself or from a child that leaves the key
    // unhandled, cancels just as the Cancel button does.
    if (event->key() == Qt::Key_Escape) {
        cancel();
        return;
    }
    QFrame::keyPressEvent(event);
}

} // namespace qpdf::view
