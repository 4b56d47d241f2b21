#pragma once

// The password dialog that every masked password box opens from its ellipsis button: the password
// twice, refused while the two differ.

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace Lum {

class TfrmPasswordDialog : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmPasswordDialog(QWidget *parent = nullptr);

    QLineEdit *tePassword = nullptr;
    QLineEdit *teConfirmPassword = nullptr;
    QPushButton *btOk = nullptr;
    QPushButton *btCancel = nullptr;

    // Both fields take `password`.
    void SetPassword(const QString &password);
    QString Password() const;

    // Closes with OK only when the two entries are equal; otherwise says so and stays open.
    void accept() override;
};

// Opens the password dialog (through the prompts) over `parent` with `password` in both fields;
// true with the new password in `password` on OK.
bool EditPassword(QWidget *parent, QString &password);

} // namespace Lum
