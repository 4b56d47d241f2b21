#pragma once

// The options dialog: the suite settings shared by every program and the place of the persistent
// data folder. Opened through ShowOptions.

#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QToolButton;

namespace Lum {

class TAppDataCommon;

// What the dialog decides from its controls.
struct TOptionsRules
{
    // "Encryption Method" and "Compression Level" follow the compression box.
    static bool CompressionChoicesEnabled(bool compress) { return compress; }
    // "Zip Password:" needs compression and an encryption method other than "None".
    static bool ZipPasswordEnabled(bool compress, int encryptionIndex)
    {
        return compress && encryptionIndex > 0;
    }
    // The port a firewall type puts into "Port:": None 0, Tunnel 80, SOCKS4 and SOCKS5 1080.
    static int FirewallPort(int firewallTypeIndex);
};

class TfrmOptions : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmOptions(QWidget *parent = nullptr);

    // Keeps `common` (not owned), reads the suite settings file again so that the dialog shows
    // what is stored, and fills the controls. The program's own settings are left as they are.
    void SetAppDataCommon(TAppDataCommon *common);
    TAppDataCommon *AppDataCommon() const { return m_common; }

    // The theme the user chose; ShowOptions applies it.
    QString SelectedTheme() const;

    // Writes the data folder into the registry, copies the controls into the settings and saves
    // both settings files. A failure is shown and keeps the dialog open.
    void accept() override;

    QTabWidget *pcOptions = nullptr;
    // Program Options
    QGroupBox *gbLanguage = nullptr;
    QComboBox *cbLanguage = nullptr;
    QComboBox *cbTheme = nullptr;
    QCheckBox *chbDisplayOnlineHelp = nullptr;
    QCheckBox *chbRunLog = nullptr;
    QCheckBox *chbDoubleClickOpensDefaultMailClient = nullptr;
    // Cache
    QLineEdit *teDataFolder = nullptr;
    QPushButton *btBrowse = nullptr;
    QCheckBox *chbCompress = nullptr;
    QGroupBox *rgEncryptionMethod = nullptr;
    QButtonGroup *bgEncryptionMethod = nullptr;
    QGroupBox *rgCompressionLevel = nullptr;
    QButtonGroup *bgCompressionLevel = nullptr;
    QLineEdit *teZipPassword = nullptr;
    QToolButton *btZipPassword = nullptr;
    QPushButton *btEmptyCache = nullptr;
    QPushButton *btViewFiles = nullptr;
    QCheckBox *chbEmptyImagesCache = nullptr;
    // Firewall
    QComboBox *cbFirewallType = nullptr;
    QLineEdit *teFirewallHost = nullptr;
    QSpinBox *seFirewallPort = nullptr;
    QLineEdit *teFirewallUser = nullptr;
    QLineEdit *teFirewallPassword = nullptr;
    QToolButton *btFirewallPassword = nullptr;
    QCheckBox *chbFirewallAutoDetect = nullptr;
    QLineEdit *teProxyServer = nullptr;
    QSpinBox *seProxyPort = nullptr;
    QLineEdit *teProxyUser = nullptr;
    QLineEdit *teProxyPassword = nullptr;
    QToolButton *btProxyPassword = nullptr;
    QComboBox *cbProxySSL = nullptr;
    QComboBox *cbProxyAuthScheme = nullptr;
    QCheckBox *chbProxyAutoDetect = nullptr;
    // SMTP
    QLineEdit *teSmtpServer = nullptr;
    QSpinBox *seSmtpPort = nullptr;
    QLineEdit *teSmtpUser = nullptr;
    QLineEdit *teSmtpPassword = nullptr;
    QToolButton *btSmtpPassword = nullptr;
    QCheckBox *chbSmtpUseSSL = nullptr;
    QLineEdit *teMailUserName = nullptr;
    QLineEdit *teOrganization = nullptr;
    QLineEdit *teEmailAddress = nullptr;
    QLineEdit *teReplyAddress = nullptr;
    QPushButton *btOk = nullptr;
    QPushButton *btCancel = nullptr;

public Q_SLOTS:
    void btBrowseClick();
    void btEmptyCacheClick();
    void btViewFilesClick();

private:
    QWidget *CreateProgramPage();
    QWidget *CreateCachePage();
    QWidget *CreateFirewallPage();
    QWidget *CreateSmtpPage();
    // A masked box with its ellipsis button, which opens the password dialog.
    QWidget *PasswordBox(const QString &name, QLineEdit *&edit, QToolButton *&button);
    void FillControls();
    void SaveControls();
    void UpdateEnabling();

    TAppDataCommon *m_common = nullptr;
    bool m_filling = false;
};

} // namespace Lum
