#ifndef QPDF_VIEW_PASSWORDPANEL_H
#define QPDF_VIEW_PASSWORDPANEL_H

#include <QWidget>

class QLabel;
class QLineEdit;

namespace qpdf::view {

// Asks for the password of a locked document, in the widget's own area
// rather than in a dialog: Enter submits, a wrong password is said in place
// and the field is ready for another try.
class PasswordPanel : public QWidget
{
    Q_OBJECT

public:
    explicit PasswordPanel(QWidget *parent = nullptr);

    // Starts asking for the password of the file with this name.
    void prompt(const QString &fileName);
    // The last password was wrong.
    void reject();
    // The password was right, but the document cannot be shown: says why.
    void fail(const QString &reason);
    bool isShowingError() const;

signals:
    void passwordEntered(const QString &password);

private:
    QLabel *m_title;
    QLineEdit *m_field;
    QLabel *m_error;
};

} // namespace qpdf::view

#endif
