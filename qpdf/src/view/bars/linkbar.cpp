/*
 * Shows an inline question before a link leaves the viewer. ask() checks the address with
 * inspectLinkAddress: an ignored one changes nothing, a refused one goes to tell() with the
 * reason, and any other is kept in m_pending and shown as message, destination and full address.
 * open() checks m_pending again and hands it to m_opener only if it is still openable and
 * unchanged. m_pending is the shared state: empty means there is no question, so open() does
 * nothing. The bar follows its parent's resizes through an event filter, and a second filter on
 * the key source routes Escape and Tab to it.
 */
#include "linkbar.h"

#include "platform/platform.h"
#include "view/untrusted/linkaddress.h"
#include "view/untrusted/plaintext.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

namespace qpdf::view {

// A line of plain text shortened in the middle to the width it gets, never
// asking for more than a modest width: a long name neither widens the window
// nor loses its end.
class ElidedLabel : public QWidget
{
public:
    explicit ElidedLabel(QWidget *parent)
        : QWidget(parent)
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void setText(const QString &text)
    {
        m_text = text;
        updateGeometry();
        update();
    }
    QString text() const { return m_text; }
    // Asks for the text's width, but at most 40 average characters: a 600-pixel name with 7-pixel
    // characters asks for 280.
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return QSize(std::min(metrics.horizontalAdvance(m_text), 40 * metrics.averageCharWidth()), metrics.height());
    }
    // A zero minimum width lets the layout shrink the label to any width; paintEvent then elides
    // to fit.
    QSize minimumSizeHint() const override { return QSize(0, fontMetrics().height()); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        // Elides to the width actually given, so both the start and the end of a long name stay
        // visible.
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(m_text, Qt::ElideMiddle, width()));
    }

private:
    QString m_text;
};

LinkBar::LinkBar(QWidget *parent)
    : QFrame(parent)
    , m_message(new QLabel(this))
    , m_destination(new ElidedLabel(this))
    , m_open(new QPushButton(tr("Open"), this))
    , m_cancel(new QPushButton(tr("Cancel"), this))
    , m_opener(platform::openExternally)
{
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::ToolTipBase);
    m_message->setForegroundRole(QPalette::ToolTipText);
    m_message->setTextFormat(Qt::PlainText);
    // Ignored horizontally, so the message's length never sets the bar's width.
    m_message->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_destination->setObjectName(QStringLiteral("linkDestination"));
    m_destination->setForegroundRole(QPalette::ToolTipText);
    QFont bold = m_destination->font();
    bold.setBold(true);
    m_destination->setFont(bold);
    m_layout = new QGridLayout(this);
    m_layout->setContentsMargins(8, 4, 8, 4);
    m_layout->setVerticalSpacing(2);
    m_layout->addWidget(m_message, 0, 0);
    m_layout->addWidget(m_open, 0, 1);
    m_layout->addWidget(m_cancel, 0, 2);
    // The destination spans all three columns on its own row; address() later adds the full
    // address on row 2.
    m_layout->addWidget(m_destination, 1, 0, 1, 3);
    m_layout->setColumnStretch(0, 1);
    // Open and Cancel take the keyboard only when moved to deliberately:
    // a stray Space or Enter after the click on the link opens nothing.
    m_open->setFocusPolicy(Qt::TabFocus);
    m_cancel->setFocusPolicy(Qt::TabFocus);
    m_open->setAccessibleName(tr("Open link"));
    m_cancel->setAccessibleName(tr("Cancel"));
    setAccessibleName(tr("Link"));
    // A bar without a parent follows no resizes, and place() does nothing for it.
    if (parent)
        parent->installEventFilter(this);
    connect(m_open, &QPushButton::clicked, this, &LinkBar::open);
    connect(m_cancel, &QPushButton::clicked, this, &LinkBar::cancel);
    hide();
}

// Made when first needed: a line edit measures its text as it is made, and
// the first text measured reads the system's font configuration, which
// would otherwise hold up the widget's construction and the opening of its
// first document.
QLineEdit *LinkBar::address()
{
    if (m_address)
        return m_address;
    // The whole address, as it will be opened: read-only, scrollable and
    // selectable, and as wide as the bar whatever its length.
    m_address = new QLineEdit(this);
    m_address->setObjectName(QStringLiteral("linkAddress"));
    m_address->setReadOnly(true);
    m_address->setFrame(false);
    m_address->setMaxLength(kMaxLinkAddressLength);
    m_address->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_address->setFocusPolicy(Qt::ClickFocus);
    m_address->setAccessibleName(tr("Link address"));
    m_layout->addWidget(m_address, 2, 0, 1, 3);
    return m_address;
}

// Tied to m_pending, so after tell() or cancel() there is no destination even if the label still
// holds text.
QString LinkBar::destination() const { return m_pending.isEmpty() ? QString() : m_destination->text(); }

QString LinkBar::message() const { return m_message->text(); }

void LinkBar::ask(const QString &uri)
{
    const LinkAddress address = inspectLinkAddress(uri);
    // An ignored address leaves the bar, and any earlier question, exactly as they were.
    if (address.kind == LinkAddress::Kind::Ignored)
        return;
    if (address.kind == LinkAddress::Kind::Refused) {
        tell(tr("This link is not opened. %1").arg(address.reason));
        return;
    }
    m_pending = address.address;
    setPlainText(m_message, tr("Open this link outside the viewer?"));
    m_destination->setText(address.destination);
    // `this->` is needed because the local `address` hides the method. The call also creates the
    // line edit on the first question, so m_address is non-null from here on.
    this->address()->setText(address.address);
    // Scrolls a long address back to its beginning.
    m_address->setCursorPosition(0);
    m_destination->show();
    m_address->show();
    m_open->show();
    m_cancel->setText(tr("Cancel"));
    m_cancel->setAccessibleName(tr("Cancel"));
    showOver();
}

void LinkBar::tell(const QString &message)
{
    // Clearing m_pending means open() does nothing while a message is shown.
    m_pending.clear();
    setPlainText(m_message, message);
    m_destination->setText(QString());
    m_destination->hide();
    // The line edit may not exist yet, and tell() does not create it.
    if (m_address) {
        m_address->clear();
        m_address->hide();
    }
    m_open->hide();
    m_cancel->setText(tr("Close"));
    m_cancel->setAccessibleName(tr("Close"));
    showOver();
}

void LinkBar::showOver()
{
    show();
    raise();
    place();
    // Set after the message is filled, so assistive tools read the current question or message.
    setAccessibleDescription(message());
}

void LinkBar::place()
{
    QWidget *host = parentWidget();
    // Does nothing while hidden; showOver() shows the bar before placing it for this reason.
    if (!host || !isVisible())
        return;
    // Uses heightForWidth when it gives a positive height, and the size hint's height otherwise.
    setGeometry(0, 0, host->width(), heightForWidth(host->width()) > 0 ? heightForWidth(host->width())
                                                                         : sizeHint().height());
}

void LinkBar::setKeySource(QWidget *source)
{
    // Only one key source is watched at a time; the previous one loses the filter.
    if (m_keySource)
        m_keySource->removeEventFilter(this);
    m_keySource = source;
    if (source)
        source->installEventFilter(this);
}

bool LinkBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && event->type() == QEvent::Resize) {
        place();
    } else if (watched == m_keySource && isVisible()
               && (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Only Ctrl, Alt and Meta disqualify a key, so Shift+Tab (Backtab) still counts as plain.
        const bool plain = !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
        const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
        if (plain && (key->key() == Qt::Key_Escape || tab)) {
            // Accepting the ShortcutOverride keeps any shortcut from taking Escape or Tab; the
            // KeyPress that follows does the work.
            if (event->type() == QEvent::ShortcutOverride) {
                event->accept();
                return true;
            }
            if (key->key() == Qt::Key_Escape)
                cancel();
            else
                (m_open->isVisible() ? m_open : m_cancel)->setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

void LinkBar::open()
{
    const QString address = m_pending;
    if (address.isEmpty())
        return;
    // Handed on exactly as shown: checked again, but never rewritten.
    const LinkAddress check = inspectLinkAddress(address);
    // Anything other than an openable, unchanged address, or having no opener, cancels without
    // handing anything on.
    if (check.kind != LinkAddress::Kind::Openable || check.address != address || !m_opener) {
        cancel();
        return;
    }
    if (!m_opener(address)) {
        // tell() also clears m_pending, so a failed open cannot be retried with Open.
        tell(tr("No program to open links was found on this system."));
        return;
    }
    // Cleared before finished() is emitted, so a handler sees no pending question.
    m_pending.clear();
    hide();
    emit finished();
}

void LinkBar::cancel()
{
    m_pending.clear();
    hide();
    emit finished();
}

void LinkBar::keyPressEvent(QKeyEvent *event)
{
    // Escape while the bar itself has the keyboard behaves like Cancel.
    if (event->key() == Qt::Key_Escape) {
        cancel();
        return;
    }
    QFrame::keyPressEvent(event);
}

} // namespace qpdf::view
