#pragma once

// The certificate picker: a store, then one of its certificates, with the certificate's details.

#include "LumCertificateStore.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

class QComboBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace Lum {

// The store manager behind the picker: lists stores and certificates and holds the current store,
// subject and encoded certificate (base64 of the DER bytes).
class TLumCertificateManager
{
public:
    TLumCertificateManager();

    QStringList ListStores() const;
    // Makes `store` current and lists its certificates; the current certificate is cleared.
    void SetStore(const QString &store);
    QString Store() const { return m_store; }
    const QList<LumPlatform::TLumCertificateInfo> &Certificates() const { return m_certificates; }

    // Makes the certificate at that position current (none for a position outside the list).
    void SetCurrent(int index);
    int Current() const { return m_current; }
    QString Subject() const;
    QString Encoded() const;

    // The ten detail lines of a certificate joined by CRLF, without a break after the last.
    static QString DetailsText(const LumPlatform::TLumCertificateInfo &info);

private:
    QString m_store;
    QList<LumPlatform::TLumCertificateInfo> m_certificates;
    int m_current = -1;
};

class TfrmDlgCertificateSelect : public QDialog
{
    Q_OBJECT

public:
    // Lists the stores and selects the first (listing its certificates).
    explicit TfrmDlgCertificateSelect(QWidget *parent = nullptr);

    QLabel *lbTitle = nullptr;
    QComboBox *cbCertificateStore = nullptr;
    QListWidget *lbAvailableCertificates = nullptr;
    QPlainTextEdit *mCertificateDetails = nullptr;
    QPushButton *btOk = nullptr;
    QPushButton *btCancel = nullptr;

    TLumCertificateManager &Manager() { return m_manager; }

    // Closes with OK only when a certificate is selected; otherwise warns and stays open.
    void accept() override;

    // The store box changed: lists the chosen store's certificates and selects the first.
    void StoreChanged();

private:
    void CertificateClicked();

    TLumCertificateManager m_manager;
};

// Opens the picker on `Store` and the certificate `Encoded` (base64 DER) or, failing that, the
// first one whose subject is `Subject`; without either, on the first store and its first
// certificate. OK gives the chosen store, subject and encoded certificate; Cancel empties all
// three. True on OK.
bool ShowSSLCertificateDialog(QString &Store, QString &Subject, QString &Encoded, QWidget *parent = nullptr);

} // namespace Lum
