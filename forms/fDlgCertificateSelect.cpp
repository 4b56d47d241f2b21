/*
 * Lets the user pick a certificate from one of the platform's stores and hands it back as store
 * name, subject and base64 text. The manager holds the chosen store, its certificates and the
 * current position, and the dialog's two lists drive it. A store change reloads the manager and
 * refills the certificate list; a row change then moves the manager's position and rewrites the
 * details. List rows and manager positions must therefore keep the same order.
 * ShowSSLCertificateDialog preselects the caller's earlier values, runs the dialog and reads the
 * result from the manager.
 */
#include "fDlgCertificateSelect.h"

#include "LumPrompts.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace Lum {

// ---- Manager

TLumCertificateManager::TLumCertificateManager()
{
    SetStore(u"MY"_s);
}

QStringList TLumCertificateManager::ListStores() const
{
    return LumPlatform::CertificateStoreNames();
}

void TLumCertificateManager::SetStore(const QString &store)
{
    m_store = store;
    m_certificates = LumPlatform::ListStoreCertificates(store);
    // A position kept from the old store would point into a different list.
    m_current = -1;
}

void TLumCertificateManager::SetCurrent(int index)
{
    // Subject and Encoded index the list after testing only for a negative position, so the range
    // is enforced here: with 3 certificates, 2 stays 2, while 3 and -1 both become -1.
    m_current = index >= 0 && index < m_certificates.size() ? index : -1;
}

QString TLumCertificateManager::Subject() const
{
    return m_current >= 0 ? m_certificates[m_current].Subject : QString();
}

QString TLumCertificateManager::Encoded() const
{
    return m_current >= 0 ? QString::fromLatin1(m_certificates[m_current].Der.toBase64()) : QString();
}

QString TLumCertificateManager::DetailsText(const LumPlatform::TLumCertificateInfo &info)
{
    const auto date = [](const QDateTime &value) {
        // An invalid date leaves its label with nothing after it. A valid one is converted first,
        // so 01:30 at two hours ahead of UTC shows as 23:30 of the day before.
        return value.isValid() ? value.toUTC().toString(u"yyyy-MM-dd HH:mm:ss 'UTC'"_s) : QString();
    };
    const QStringList lines{
        u"Issuer: "_s + info.Issuer,
        u"Subject: "_s + info.Subject,
        u"Version: "_s + QString::number(info.Version),
        u"Serial Number: "_s + info.SerialNumber,
        u"Signature Algorithm: "_s + info.SignatureAlgorithm,
        u"Effective Date: "_s + date(info.EffectiveDate),
        u"Expiration Date: "_s + date(info.ExpirationDate),
        u"Public Key Algorithm: "_s + info.PublicKeyAlgorithm,
        u"Public Key Length: "_s + QString::number(info.PublicKeyLength),
        u"Public Key: "_s + info.PublicKey,
    };
    return lines.join(u"\r\n"_s);
}

// ---- Dialog

TfrmDlgCertificateSelect::TfrmDlgCertificateSelect(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(u"frmDlgCertificateSelect"_s);
    setWindowTitle(u"Certificate Select"_s);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto *layout = new QVBoxLayout(this);
    lbTitle = new QLabel(u"Please select a valid certificate"_s, this);
    QFont bold = lbTitle->font();
    bold.setBold(true);
    lbTitle->setFont(bold);
    layout->addWidget(lbTitle);

    layout->addWidget(new QLabel(u"Certificate store:"_s, this));
    cbCertificateStore = new QComboBox(this);
    cbCertificateStore->setObjectName(u"cbCertificateStore"_s);
    layout->addWidget(cbCertificateStore);

    layout->addWidget(new QLabel(u"Available certificates:"_s, this));
    lbAvailableCertificates = new QListWidget(this);
    lbAvailableCertificates->setObjectName(u"lbAvailableCertificates"_s);
    layout->addWidget(lbAvailableCertificates, 1);

    layout->addWidget(new QLabel(u"Certificate details:"_s, this));
    mCertificateDetails = new QPlainTextEdit(this);
    mCertificateDetails->setObjectName(u"mCertificateDetails"_s);
    mCertificateDetails->setReadOnly(true);
    mCertificateDetails->setLineWrapMode(QPlainTextEdit::NoWrap);
    mCertificateDetails->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mCertificateDetails->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Room for the ten detail lines above the horizontal scroll bar.
    mCertificateDetails->setMinimumHeight(mCertificateDetails->fontMetrics().lineSpacing() * 11
                                          + mCertificateDetails->horizontalScrollBar()->sizeHint().height()
                                          + 8);
    layout->addWidget(mCertificateDetails, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btOk = new QPushButton(u"OK"_s, this);
    btOk->setDefault(true);
    btCancel = new QPushButton(u"Cancel"_s, this);
    buttons->addWidget(btOk);
    buttons->addWidget(btCancel);
    layout->addLayout(buttons);
    // accept is virtual, so the click reaches the override that refuses an empty selection.
    connect(btOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);

    resize(560, 520);

    connect(cbCertificateStore, &QComboBox::currentIndexChanged, this, [this] { StoreChanged(); });
    connect(lbAvailableCertificates, &QListWidget::currentRowChanged, this, [this] { CertificateClicked(); });
    const QStringList stores = m_manager.ListStores();
    {
        const QSignalBlocker block(cbCertificateStore);
        cbCertificateStore->addItems(stores);
        // Adding items to an empty combo box already makes index 0 current. Going back to -1 turns
        // the selection below into a real change, whose signal runs StoreChanged.
        cbCertificateStore->setCurrentIndex(-1);
    }
    if (!stores.isEmpty())
        cbCertificateStore->setCurrentIndex(0);
}

void TfrmDlgCertificateSelect::StoreChanged()
{
    {
        // Keeps row changes during the clearing away from CertificateClicked, as the manager still
        // holds the old store's certificates at this point.
        const QSignalBlocker block(lbAvailableCertificates);
        lbAvailableCertificates->clear();
    }
    // Needed for an empty store: no row gets selected there, so CertificateClicked would not run
    // to remove the old details.
    mCertificateDetails->clear();
    m_manager.SetStore(cbCertificateStore->currentText());
    for (const LumPlatform::TLumCertificateInfo &info : m_manager.Certificates())
        lbAvailableCertificates->addItem(info.Subject);
    // The row goes from -1 to 0, and that signal makes CertificateClicked set the manager's
    // position and fill in the details.
    if (lbAvailableCertificates->count() > 0)
        lbAvailableCertificates->setCurrentRow(0);
}

void TfrmDlgCertificateSelect::CertificateClicked()
{
    // By position: renewed certificates share their subject.
    const int row = lbAvailableCertificates->currentRow();
    m_manager.SetCurrent(row);
    if (m_manager.Current() < 0) {
        mCertificateDetails->clear();
        return;
    }
    mCertificateDetails->setPlainText(TLumCertificateManager::DetailsText(m_manager.Certificates()[row]));
}

void TfrmDlgCertificateSelect::accept()
{
    if (lbAvailableCertificates->currentRow() < 0) {
        MessageDlg(u"No certificate is selected!"_s, TMsgDlgType::mtWarning, TMsgDlgBtn::mbOK, this);
        return;
    }
    QDialog::accept();
}

bool ShowSSLCertificateDialog(QString &Store, QString &Subject, QString &Encoded, QWidget *parent)
{
    TfrmDlgCertificateSelect dialog(parent);
    const int store = dialog.cbCertificateStore->findText(Store);
    bool found = false;
    if (store >= 0 && !Store.isEmpty()) {
        // If this index is already current no signal comes, but the constructor has listed that
        // store, so the manager's certificates match the box either way.
        dialog.cbCertificateStore->setCurrentIndex(store);
        const QList<LumPlatform::TLumCertificateInfo> &certificates = dialog.Manager().Certificates();
        int row = -1;
        // The encoded certificate tells renewed certificates of one subject apart.
        const QByteArray der = QByteArray::fromBase64(Encoded.toLatin1());
        // The row < 0 test stops at the first match. Empty or undecodable text gives no bytes and
        // skips the search.
        for (int i = 0; i < certificates.size() && row < 0 && !der.isEmpty(); ++i) {
            if (certificates[i].Der == der)
                row = i;
        }
        // Runs only when the bytes matched nothing; of several certificates with this subject the
        // first one wins.
        for (int i = 0; i < certificates.size() && row < 0 && !Subject.isEmpty(); ++i) {
            if (certificates[i].Subject == Subject)
                row = i;
        }
        if (row >= 0) {
            dialog.lbAvailableCertificates->setCurrentRow(row);
            found = true;
        }
    }
    if (!found) {
        // Falls back to the first store. Setting index 0 again would raise no signal, so in that
        // case the list is reloaded by a direct call.
        if (dialog.cbCertificateStore->currentIndex() == 0)
            dialog.StoreChanged();
        else
            dialog.cbCertificateStore->setCurrentIndex(0);
    }
    if (Prompts().Exec(dialog) == QDialog::Accepted) {
        Subject = dialog.Manager().Subject();
        Store = dialog.Manager().Store();
        Encoded = dialog.Manager().Encoded();
        return true;
    }
    // Cancel also wipes the values passed in, so a caller that wants to keep them must pass
    // copies.
    Store.clear();
    Subject.clear();
    Encoded.clear();
    return false;
}

} // namespace Lum
