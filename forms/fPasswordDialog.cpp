/*
 * Asks for a password twice and hands it back only when both entries agree. EditPassword is the
 * way in: it seeds both fields, runs the dialog through Prompts and copies the result to the
 * caller. The accept override stands between the OK button and closing, so a mismatch never
 * reaches EditPassword.
 */
#include "fPasswordDialog.h"

#include "LumPrompts.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace Lum {

TfrmPasswordDialog::TfrmPasswordDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(u"frmPasswordDialog"_s);
    setWindowTitle(u"Password"_s);
    auto *form = new QFormLayout;
    tePassword = new QLineEdit(this);
    tePassword->setObjectName(u"tePassword"_s);
    tePassword->setEchoMode(QLineEdit::Password);
    teConfirmPassword = new QLineEdit(this);
    teConfirmPassword->setObjectName(u"teConfirmPassword"_s);
    teConfirmPassword->setEchoMode(QLineEdit::Password);
    form->addRow(u"Password:"_s, tePassword);
    form->addRow(u"Confirm Password:"_s, teConfirmPassword);

    auto *buttons = new QDialogButtonBox(this);
    btOk = buttons->addButton(u"OK"_s, QDialogButtonBox::AcceptRole);
    btOk->setObjectName(u"btOk"_s);
    btOk->setDefault(true);
    btCancel = buttons->addButton(u"Cancel"_s, QDialogButtonBox::RejectRole);
    btCancel->setObjectName(u"btCancel"_s);
    // accept is virtual, so this connection runs the override below and its comparison, not the
    // plain QDialog version.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    setMinimumWidth(320);
}

void TfrmPasswordDialog::SetPassword(const QString &password)
{
    // Both boxes are filled so that pressing OK without typing passes the comparison in accept.
    tePassword->setText(password);
    teConfirmPassword->setText(password);
}

QString TfrmPasswordDialog::Password() const
{
    return tePassword->text();
}

void TfrmPasswordDialog::accept()
{
    // The comparison is exact, including case and spaces. Two empty entries are equal, so an empty
    // password can be set.
    if (tePassword->text() != teConfirmPassword->text()) {
        MessageDlg(u"Passwords don't match !"_s, TMsgDlgType::mtCustom, TMsgDlgBtn::mbOK, this);
        tePassword->setFocus();
        return;
    }
    QDialog::accept();
}

bool EditPassword(QWidget *parent, QString &password)
{
    TfrmPasswordDialog dialog(parent);
    dialog.SetPassword(password);
    // On any result but Accepted the caller's string stays untouched.
    if (Prompts().Exec(dialog) != QDialog::Accepted)
        return false;
    password = dialog.Password();
    return true;
}

} // namespace Lum
