#ifndef QPDF_VIEW_LINKBAR_H
#define QPDF_VIEW_LINKBAR_H

#include <QFrame>
#include <QUrl>

#include <functional>

class QLabel;
class QPushButton;

namespace qpdf::view {

// The inline question shown when an external link is clicked: the full
// address, Open and Cancel. Nothing leaves the viewer before Open.
class LinkBar : public QFrame
{
    Q_OBJECT

public:
    using Opener = std::function<bool(const QUrl &)>;

    explicit LinkBar(QWidget *parent = nullptr);

    // Asks about `url` (replacing any earlier question).
    void ask(const QUrl &url);
    QUrl pendingUrl() const { return m_url; }

    // Hands an address to the desktop; the one place where that happens.
    // Replaceable so that tests can see what would have been opened.
    void setOpener(Opener opener) { m_opener = std::move(opener); }

public slots:
    void open();
    void cancel();

signals:
    // The bar closed; focus may go back to the pages.
    void finished();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QUrl m_url;
    QLabel *m_address;
    QPushButton *m_open;
    Opener m_opener;
};

} // namespace qpdf::view

#endif
