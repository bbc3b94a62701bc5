#ifndef QPDF_VIEW_RELOADPASSWORDBAR_H
#define QPDF_VIEW_RELOADPASSWORDBAR_H

#include <QFrame>

class QLabel;
class QLineEdit;

namespace qpdf::view {

// Asks, over the pages still shown, for the password of a new version of
// the file: the old version stays readable until the new one is unlocked.
// Enter submits, a wrong password is said in place; Close (or Escape) keeps
// the old version.
class ReloadPasswordBar : public QFrame
{
    Q_OBJECT

public:
    explicit ReloadPasswordBar(QWidget *parent = nullptr);

    // Starts asking for the password of the new version of this file.
    void prompt(const QString &fileName);
    // The last password was wrong.
    void reject();
    QString message() const;

signals:
    void passwordEntered(const QString &password);
    void dismissed();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QLabel *m_message;
    QLineEdit *m_field;
    QString m_fileName;
};

} // namespace qpdf::view

#endif
