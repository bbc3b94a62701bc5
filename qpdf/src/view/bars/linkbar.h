#ifndef QPDF_VIEW_LINKBAR_H
#define QPDF_VIEW_LINKBAR_H

#include <QFrame>
#include <QString>

#include <functional>

class QLabel;
class QGridLayout;
class QLineEdit;
class QPushButton;

namespace qpdf::view {

class ElidedLabel;

// The inline question shown when an external link is clicked: first the
// site (or the mail's recipients) on a line of its own, then the whole
// address, Open and Cancel. Nothing leaves the viewer before Open, and what
// Open hands on is exactly the address shown. An address that may not be
// opened says why instead. The bar's size never depends on the address.
class LinkBar : public QFrame
{
    Q_OBJECT

public:
    // Hands an address to the desktop; answers false when nothing can open it.
    using Opener = std::function<bool(const QString &address)>;

    explicit LinkBar(QWidget *parent = nullptr);

    // Asks about the address a document links to (replacing any earlier
    // question), or says why it is not opened.
    void ask(const QString &uri);
    // What Open would hand on; empty when there is no question.
    QString pendingAddress() const { return m_pending; }
    QString destination() const;
    // The bar's message: the question, or why nothing was opened.
    QString message() const;

    // The one place where an address leaves the viewer. Replaceable so that
    // tests can see what would have been opened.
    void setOpener(Opener opener) { m_opener = std::move(opener); }

    // The widget that keeps the keyboard while the bar is up (the pages):
    // there, Escape cancels and Tab moves on to the bar's buttons. Nothing
    // else reaches the bar without a click.
    void setKeySource(QWidget *source);

public slots:
    void open();
    void cancel();

signals:
    // The bar closed; focus may go back to the pages.
    void finished();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Shows `message` alone, with a Close button.
    void tell(const QString &message);
    // Over the top edge of the parent, as wide as it: showing the bar never
    // moves the pages.
    void place();
    void showOver();
    QLineEdit *address();

    QString m_pending;
    QLabel *m_message;
    ElidedLabel *m_destination;
    QLineEdit *m_address = nullptr;
    QGridLayout *m_layout;
    QPushButton *m_open;
    QPushButton *m_cancel;
    Opener m_opener;
    QWidget *m_keySource = nullptr;
};

} // namespace qpdf::view

#endif
