/*
 * Builds the tabbed options dialog and moves its values between the controls and a shared settings
 * object. The constructor creates the pages, SetAppDataCommon reloads the settings from storage
 * and fills the controls, and accept copies them back and saves. The data folder takes a separate
 * path: it is read in the constructor and written to the registry in accept. Lists and radio
 * groups stand for enum values by position, so their item order is part of the stored format.
 * While m_filling is set, handlers that would change settings or the firewall port do nothing.
 */
#include "fOptions.h"

#include "LumPrompts.h"
#include "LumRegistry.h"
#include "VelSkinController.h"
#include "fPasswordDialog.h"
#include "uLumAppData.h"
#include "uLumErrors.h"
#include "uLumRegFolders.h"
#include "uLumSubsFiles.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace Lum {

// Maps a position in the firewall type list to the port that is filled in for it: None gives 0,
// Tunnel 80, and SOCKS4 and SOCKS5 both 1080. An index of -1, when nothing is selected, also gives
// 0.
int TOptionsRules::FirewallPort(int firewallTypeIndex)
{
    switch (firewallTypeIndex) {
    case 1:
        return 80;
    case 2:
    case 3:
        return 1080;
    default:
        return 0;
    }
}

namespace {

QCheckBox *CheckBox(QWidget *parent, const QString &name, const QString &text)
{
    auto *c = new QCheckBox(text, parent);
    c->setObjectName(name);
    return c;
}

QLineEdit *TextBox(QWidget *parent, const QString &name)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(name);
    return e;
}

// The order of the items matters: FillControls selects by the enum's ordinal and SaveControls
// casts the index back, so inserting or moving an item changes the meaning of saved settings
// unless the enum changes with it.
QComboBox *FixedList(QWidget *parent, const QString &name, const QStringList &items)
{
    auto *c = new QComboBox(parent);
    c->setObjectName(name);
    c->addItems(items);
    return c;
}

QSpinBox *PortBox(QWidget *parent, const QString &name)
{
    auto *s = new QSpinBox(parent);
    s->setObjectName(name);
    // The spin box clamps what it is given, so a stored port of 70000 would show, and be saved
    // again, as 65535.
    s->setRange(0, 65535);
    return s;
}

QLabel *Explanation(QWidget *parent, const QString &text)
{
    auto *l = new QLabel(text, parent);
    l->setWordWrap(true);
    return l;
}

// A group of radio buttons chosen by position.
QGroupBox *RadioGroup(QWidget *parent, const QString &name, const QString &title, const QStringList &items,
                      QButtonGroup *&group)
{
    auto *box = new QGroupBox(title, parent);
    box->setObjectName(name);
    // The caller's pointer is set here, but the box owns the group, so the pointer is good only as
    // long as the box lives.
    group = new QButtonGroup(box);
    auto *row = new QHBoxLayout(box);
    for (int i = 0; i < items.size(); ++i) {
        auto *b = new QRadioButton(items[i], box);
        b->setObjectName(name + u'_' + QString::number(i));
        // The id is the item's position, which SetByPosition and Position rely on. With the
        // encryption methods, id 2 is AES 192 and its button is named rgEncryptionMethod_2.
        group->addButton(b, i);
        row->addWidget(b);
    }
    row->addStretch(1);
    // One button is checked from the start, so the group has a choice before any settings are
    // loaded. This needs at least one item, as button(0) is null for an empty list.
    group->button(0)->setChecked(true);
    return box;
}

void SetByPosition(QButtonGroup *group, int index)
{
    // A position without a button leaves the present choice as it is, so a stored value outside
    // the list does not clear the group.
    if (QAbstractButton *b = group->button(index))
        b->setChecked(true);
}

int Position(const QButtonGroup *group)
{
    // checkedId is -1 when no button is checked; that counts as the first item, so the result can
    // be cast to the enum.
    return std::max(group->checkedId(), 0);
}

} // namespace

TfrmOptions::TfrmOptions(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(u"frmOptions"_s);
    setWindowTitle(u"Options"_s);

    pcOptions = new QTabWidget(this);
    pcOptions->setObjectName(u"pcOptions"_s);
    // The pages come first because they create the controls that the rest of the constructor fills
    // and reads, such as teDataFolder, cbTheme and chbCompress.
    pcOptions->addTab(CreateProgramPage(), u"Program Options"_s);
    pcOptions->addTab(CreateCachePage(), u"Cache"_s);
    pcOptions->addTab(CreateFirewallPage(), u"Firewall"_s);
    pcOptions->addTab(CreateSmtpPage(), u"SMTP"_s);
    pcOptions->setCurrentIndex(0);

    btOk = new QPushButton(u"Ok"_s, this);
    btOk->setObjectName(u"btOk"_s);
    btOk->setDefault(true);
    btCancel = new QPushButton(u"Cancel"_s, this);
    btCancel->setObjectName(u"btCancel"_s);
    // Push buttons in a dialog are auto-default, so one that has the focus would take the Enter
    // key. Switching this off here and on the page buttons leaves Enter to Ok.
    btCancel->setAutoDefault(false);
    connect(btOk, &QPushButton::clicked, this, &TfrmOptions::accept);
    connect(btCancel, &QPushButton::clicked, this, &TfrmOptions::reject);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btOk);
    buttons->addWidget(btCancel);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(pcOptions, 1);
    layout->addLayout(buttons);

    // The folder is not part of the settings object, so FillControls does not touch it. It is read
    // once here and stays until Browse replaces it.
    teDataFolder->setText(GetPersistentCacheFolder());
    cbTheme->addItems(SkinNames());
    if (cbTheme->count() > 0)
        cbTheme->setCurrentIndex(0);
    // Brings the ZIP controls in line with the unchecked compression box, since no signal has done
    // so yet.
    UpdateEnabling();
    resize(520, 610);
}

// Builds a masked edit with a "..." button beside it and returns their holder. Both pointers come
// back through the reference parameters, and the name supplies both object names: ZipPassword
// gives teZipPassword and btZipPassword. The holder has no parent until the caller adds it to a
// form layout.
QWidget *TfrmOptions::PasswordBox(const QString &name, QLineEdit *&edit, QToolButton *&button)
{
    auto *holder = new QWidget;
    edit = TextBox(holder, u"te"_s + name);
    edit->setEchoMode(QLineEdit::Password);
    button = new QToolButton(holder);
    button->setObjectName(u"bt"_s + name);
    button->setText(u"..."_s);
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    row->addWidget(edit, 1);
    row->addWidget(button);
    // The lambda outlives this call, so it captures a copy of the pointer instead of the reference
    // parameter.
    QLineEdit *target = edit;
    connect(button, &QToolButton::clicked, this, [this, target] {
        QString password = target->text();
        // The edit takes the new text only when EditPassword returns true; otherwise it keeps what
        // it had. Nothing reaches the settings before accept.
        if (EditPassword(this, password))
            target->setText(password);
    });
    return holder;
}

QWidget *TfrmOptions::CreateProgramPage()
{
    // Created without a parent, like the other pages; addTab takes ownership.
    auto *page = new QWidget;
    page->setObjectName(u"tsProgramOptions"_s);

    gbLanguage = new QGroupBox(u"Language"_s, page);
    gbLanguage->setObjectName(u"gbLanguage"_s);
    cbLanguage = new QComboBox(gbLanguage);
    cbLanguage->setObjectName(u"cbLanguage"_s);
    // The one language of the user interface.
    cbLanguage->addItem(u"English"_s, 9);
    auto *languageForm = new QFormLayout(gbLanguage);
    languageForm->addRow(u"Select language:"_s, cbLanguage);
    // With a single language there is nothing to choose, so the group stays hidden, though the
    // combo box is still filled and connected.
    gbLanguage->setVisible(false);
    connect(cbLanguage, &QComboBox::currentIndexChanged, this, [this] {
        // The locale goes straight into the settings object when the choice changes, and
        // SaveControls does not write it. The m_filling test keeps FillControls from writing back
        // while it selects the stored language, and the index test skips an empty selection, which
        // has no data to store.
        if (!m_filling && m_common && cbLanguage->currentIndex() >= 0)
            m_common->Locale = cbLanguage->currentData().toInt();
    });

    auto *general = new QGroupBox(u"General Options"_s, page);
    general->setObjectName(u"gbGeneralOptions"_s);
    // Left empty here; the constructor adds the skin names once all pages exist.
    cbTheme = new QComboBox(general);
    cbTheme->setObjectName(u"cbTheme"_s);
    chbDisplayOnlineHelp
        = CheckBox(general, u"chbDisplayOnlineHelp"_s, u"Display tutorials and online help "_s);
    chbRunLog = CheckBox(general, u"chbRunLog"_s,
                         u"Generate a detailed runtime log file \"My Documents/RunLog.txt\""_s);
    auto *generalForm = new QFormLayout(general);
    generalForm->addRow(u"Theme:"_s, cbTheme);
    generalForm->addRow(chbDisplayOnlineHelp);
    generalForm->addRow(chbRunLog);

    auto *viewer = new QGroupBox(u"Email Viewer"_s, page);
    viewer->setObjectName(u"gbEmailViewer"_s);
    chbDoubleClickOpensDefaultMailClient = CheckBox(viewer, u"chbDoubleClickOpensDefaultMailClient"_s,
                                                    u"Double click opens default emal client"_s);
    auto *viewerLayout = new QVBoxLayout(viewer);
    viewerLayout->addWidget(chbDoubleClickOpensDefaultMailClient);

    auto *layout = new QVBoxLayout(page);
    layout->addWidget(gbLanguage);
    layout->addWidget(general);
    layout->addWidget(viewer);
    layout->addStretch(1);
    return page;
}

QWidget *TfrmOptions::CreateCachePage()
{
    auto *page = new QWidget;
    page->setObjectName(u"tsCache"_s);

    auto *cache = new QGroupBox(u"Cache Options"_s, page);
    cache->setObjectName(u"gbCacheOptions"_s);
    teDataFolder = TextBox(cache, u"teDataFolder"_s);
    // Read-only, so the path can come only from the stored folder or from the Browse button, not
    // from typing.
    teDataFolder->setReadOnly(true);
    btBrowse = new QPushButton(u"Browse..."_s, cache);
    btBrowse->setObjectName(u"btBrowse"_s);
    btBrowse->setAutoDefault(false);
    connect(btBrowse, &QPushButton::clicked, this, &TfrmOptions::btBrowseClick);
    auto *folderRow = new QHBoxLayout;
    folderRow->addWidget(teDataFolder, 1);
    folderRow->addWidget(btBrowse);
    auto *cacheLayout = new QVBoxLayout(cache);
    cacheLayout->addWidget(new QLabel(u"Data folder location:"_s, cache));
    cacheLayout->addLayout(folderRow);

    auto *storage = new QGroupBox(u"Local Storage"_s, page);
    storage->setObjectName(u"gbLocalStorage"_s);
    chbCompress = CheckBox(storage, u"chbCompress"_s, u"Compress each saved file using the ZIP format"_s);
    // The positions are cast to TZIPEncryptionMethod and, for the group below, to
    // TZIPCompressionLevel, so the order of both lists must follow those enums.
    rgEncryptionMethod
        = RadioGroup(storage, u"rgEncryptionMethod"_s, u"Encryption Method"_s,
                     {u"None"_s, u"AES 128"_s, u"AES 192"_s, u"AES 256"_s}, bgEncryptionMethod);
    rgCompressionLevel = RadioGroup(storage, u"rgCompressionLevel"_s, u"Compression Level"_s,
                                    {u"None"_s, u"Normal"_s, u"Fastest"_s, u"Maximum"_s}, bgCompressionLevel);
    auto *zipRow = new QFormLayout;
    zipRow->addRow(u"Zip Password:"_s, PasswordBox(u"ZipPassword"_s, teZipPassword, btZipPassword));
    auto *storageLayout = new QVBoxLayout(storage);
    storageLayout->addWidget(
        Explanation(storage,
                    u"Used to store each processed file locally. This is useful to speed "
                    "the extraction process up. For subsequent processes the messages "
                    "will be loaded from the local backup."_s));
    storageLayout->addWidget(chbCompress);
    storageLayout->addWidget(rgEncryptionMethod);
    storageLayout->addWidget(rgCompressionLevel);
    storageLayout->addLayout(zipRow);
    connect(chbCompress, &QCheckBox::toggled, this, [this] { UpdateEnabling(); });
    // idToggled fires for the button that goes off as well as for the one that goes on.
    // UpdateEnabling works from the present state alone, so running it twice ends in the same
    // result.
    connect(bgEncryptionMethod, &QButtonGroup::idToggled, this, [this] { UpdateEnabling(); });

    auto *images = new QGroupBox(u"Linked Images Cache"_s, page);
    images->setObjectName(u"gbLinkedImagesCache"_s);
    btEmptyCache = new QPushButton(u"Empty cache"_s, images);
    btEmptyCache->setObjectName(u"btEmptyCache"_s);
    btEmptyCache->setAutoDefault(false);
    btViewFiles = new QPushButton(u"View Files ..."_s, images);
    btViewFiles->setObjectName(u"btViewFiles"_s);
    btViewFiles->setAutoDefault(false);
    chbEmptyImagesCache = CheckBox(images, u"chbEmptyImagesCache"_s, u"Empty cache at process end"_s);
    connect(btEmptyCache, &QPushButton::clicked, this, &TfrmOptions::btEmptyCacheClick);
    connect(btViewFiles, &QPushButton::clicked, this, &TfrmOptions::btViewFilesClick);
    auto *imageButtons = new QHBoxLayout;
    imageButtons->addWidget(btEmptyCache);
    imageButtons->addWidget(btViewFiles);
    imageButtons->addStretch(1);
    auto *imagesLayout = new QVBoxLayout(images);
    imagesLayout->addWidget(Explanation(
        images, u"Used to store the downloaded images that are linked in the HTML part of the message"_s));
    imagesLayout->addLayout(imageButtons);
    imagesLayout->addWidget(chbEmptyImagesCache);

    auto *layout = new QVBoxLayout(page);
    layout->addWidget(cache);
    layout->addWidget(storage);
    layout->addWidget(images);
    layout->addStretch(1);
    return page;
}

QWidget *TfrmOptions::CreateFirewallPage()
{
    auto *page = new QWidget;
    page->setObjectName(u"tsFirewall"_s);

    auto *firewall = new QGroupBox(u"Firewall Settings"_s, page);
    firewall->setObjectName(u"gbFirewallSettings"_s);
    cbFirewallType
        = FixedList(firewall, u"cbFirewallType"_s, {u"None"_s, u"Tunnel"_s, u"SOCKS4"_s, u"SOCKS5"_s});
    teFirewallHost = TextBox(firewall, u"teFirewallHost"_s);
    seFirewallPort = PortBox(firewall, u"seFirewallPort"_s);
    teFirewallUser = TextBox(firewall, u"teFirewallUser"_s);
    chbFirewallAutoDetect = CheckBox(firewall, u"chbFirewallAutoDetect"_s, u"Auto Detect"_s);
    auto *fwForm = new QFormLayout(firewall);
    fwForm->addRow(u"Firewall Type:"_s, cbFirewallType);
    fwForm->addRow(u"Host:"_s, teFirewallHost);
    fwForm->addRow(u"Port:"_s, seFirewallPort);
    fwForm->addRow(u"User Name:"_s, teFirewallUser);
    fwForm->addRow(u"Password:"_s,
                   PasswordBox(u"FirewallPassword"_s, teFirewallPassword, btFirewallPassword));
    fwForm->addRow(chbFirewallAutoDetect);
    // Choosing another type replaces the port, even one typed by hand: going from Tunnel with 8080
    // to SOCKS5 sets 1080. During filling this is skipped, so that a stored port is not exchanged
    // for the preset.
    connect(cbFirewallType, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_filling)
            seFirewallPort->setValue(TOptionsRules::FirewallPort(index));
    });

    auto *proxy = new QGroupBox(u"Proxy Settings"_s, page);
    proxy->setObjectName(u"gbProxySettings"_s);
    teProxyServer = TextBox(proxy, u"teProxyServer"_s);
    seProxyPort = PortBox(proxy, u"seProxyPort"_s);
    teProxyUser = TextBox(proxy, u"teProxyUser"_s);
    // The positions in this list and the next are stored as TProxySSLType and TProxyAuthScheme,
    // under the same order rule as the firewall types.
    cbProxySSL = FixedList(proxy, u"cbProxySSL"_s, {u"Automatic"_s, u"Always"_s, u"Never"_s, u"Tunnel"_s});
    cbProxyAuthScheme
        = FixedList(proxy, u"cbProxyAuthScheme"_s,
                    {u"Basic"_s, u"Digest"_s, u"Proprietary"_s, u"None"_s, u"Ntlm"_s, u"Negotiate"_s});
    chbProxyAutoDetect = CheckBox(proxy, u"chbProxyAutoDetect"_s, u"Auto Detect"_s);
    auto *pxForm = new QFormLayout(proxy);
    pxForm->addRow(u"Server:"_s, teProxyServer);
    pxForm->addRow(u"Port:"_s, seProxyPort);
    pxForm->addRow(u"User Name:"_s, teProxyUser);
    pxForm->addRow(u"Password:"_s, PasswordBox(u"ProxyPassword"_s, teProxyPassword, btProxyPassword));
    pxForm->addRow(u"SSL:"_s, cbProxySSL);
    pxForm->addRow(u"Auth Scheme:"_s, cbProxyAuthScheme);
    pxForm->addRow(chbProxyAutoDetect);

    auto *layout = new QVBoxLayout(page);
    layout->addWidget(firewall);
    layout->addWidget(proxy);
    layout->addStretch(1);
    return page;
}

QWidget *TfrmOptions::CreateSmtpPage()
{
    auto *page = new QWidget;
    page->setObjectName(u"tsSMTP"_s);

    auto *server = new QGroupBox(u"Server Settings"_s, page);
    server->setObjectName(u"gbServerSettings"_s);
    teSmtpServer = TextBox(server, u"teSmtpServer"_s);
    seSmtpPort = PortBox(server, u"seSmtpPort"_s);
    teSmtpUser = TextBox(server, u"teSmtpUser"_s);
    // Only a stored flag: unlike the firewall type, it does not change the port when toggled.
    chbSmtpUseSSL = CheckBox(server, u"chbSmtpUseSSL"_s, u"Use SSL"_s);
    auto *serverForm = new QFormLayout(server);
    serverForm->addRow(u"Server Name:"_s, teSmtpServer);
    serverForm->addRow(u"Port:"_s, seSmtpPort);
    serverForm->addRow(u"User Name:"_s, teSmtpUser);
    serverForm->addRow(u"Password:"_s, PasswordBox(u"SmtpPassword"_s, teSmtpPassword, btSmtpPassword));
    serverForm->addRow(chbSmtpUseSSL);

    auto *account = new QGroupBox(u"Account Information"_s, page);
    account->setObjectName(u"gbAccountInformation"_s);
    teMailUserName = TextBox(account, u"teMailUserName"_s);
    teOrganization = TextBox(account, u"teOrganization"_s);
    teEmailAddress = TextBox(account, u"teEmailAddress"_s);
    teReplyAddress = TextBox(account, u"teReplyAddress"_s);
    auto *accountForm = new QFormLayout(account);
    accountForm->addRow(u"Name:"_s, teMailUserName);
    accountForm->addRow(u"Organization:"_s, teOrganization);
    accountForm->addRow(u"E-mail address:"_s, teEmailAddress);
    accountForm->addRow(u"Reply address:"_s, teReplyAddress);

    auto *layout = new QVBoxLayout(page);
    layout->addWidget(server);
    layout->addWidget(account);
    layout->addStretch(1);
    return page;
}

// Derives the state of the ZIP controls from the compression box and the encryption position,
// where 0 is None. Disabling a control keeps its value, so a password typed earlier is still there
// when the box is ticked again, and SaveControls stores it even while it is disabled.
void TfrmOptions::UpdateEnabling()
{
    const bool compress = chbCompress->isChecked();
    rgEncryptionMethod->setEnabled(TOptionsRules::CompressionChoicesEnabled(compress));
    rgCompressionLevel->setEnabled(TOptionsRules::CompressionChoicesEnabled(compress));
    const bool password = TOptionsRules::ZipPasswordEnabled(compress, Position(bgEncryptionMethod));
    teZipPassword->setEnabled(password);
    btZipPassword->setEnabled(password);
}

// Keeps the pointer for accept to write through, so the object must outlive the use of the dialog.
// A null pointer leaves the controls as they are and makes accept save only the data folder.
void TfrmOptions::SetAppDataCommon(TAppDataCommon *common)
{
    m_common = common;
    if (!m_common)
        return;
    // Only the suite settings are read again: the program's own settings may hold changes of this
    // session (panes, window placements) that are not saved yet.
    if (m_common->OwnerAppData)
        m_common->OwnerAppData->LoadCommonSettings();
    else
        m_common->LoadFromFile(TAppDataBase::CommonSettingsFile());
    FillControls();
}

// Needs a non-null m_common, which SetAppDataCommon has checked. Values are copied into the
// controls only; the settings object is not changed.
void TfrmOptions::FillControls()
{
    const TAppDataCommon &c = *m_common;
    // Holds off the language and firewall type handlers, which would otherwise react to the
    // selections made below as if the user had made them.
    m_filling = true;
    // An unknown locale gives -1, so no language is selected and the stored value stays as it was.
    const int language = cbLanguage->findData(c.Locale);
    cbLanguage->setCurrentIndex(language);
    // MatchFixedString ignores case, so a stored "dark" finds an entry "Dark". A theme that is not
    // in the list leaves nothing selected, and SelectedTheme then returns an empty string.
    const int theme = cbTheme->findText(c.Theme, Qt::MatchFixedString);
    if (theme >= 0)
        cbTheme->setCurrentIndex(theme);
    else
        cbTheme->setCurrentIndex(-1);
    chbDisplayOnlineHelp->setChecked(c.DisplayOnlineHelp);
    chbRunLog->setChecked(c.RunLog);
    chbDoubleClickOpensDefaultMailClient->setChecked(c.DoubleClickOpensDefaultMailClient);

    chbCompress->setChecked(c.LocalStorageZIPOptions.Compress);
    SetByPosition(bgEncryptionMethod, Ord(c.LocalStorageZIPOptions.EncryptionMethod));
    SetByPosition(bgCompressionLevel, Ord(c.LocalStorageZIPOptions.CompressionLevel));
    teZipPassword->setText(c.LocalStorageZIPOptions.Password);
    chbEmptyImagesCache->setChecked(c.EmptyImagesCache);

    // An ordinal beyond the end of the list selects nothing, and SaveControls would then store the
    // first type. The two proxy lists below behave the same way.
    cbFirewallType->setCurrentIndex(Ord(c.Firewall.FirewallType));
    teFirewallHost->setText(c.Firewall.Host);
    seFirewallPort->setValue(c.Firewall.Port);
    teFirewallUser->setText(c.Firewall.Username);
    teFirewallPassword->setText(c.Firewall.Password);
    chbFirewallAutoDetect->setChecked(c.Firewall.AutoDetect);
    teProxyServer->setText(c.Proxy.Server);
    seProxyPort->setValue(c.Proxy.Port);
    teProxyUser->setText(c.Proxy.User);
    teProxyPassword->setText(c.Proxy.Password);
    cbProxySSL->setCurrentIndex(Ord(c.Proxy.SSLtype));
    cbProxyAuthScheme->setCurrentIndex(Ord(c.Proxy.AuthScheme));
    chbProxyAutoDetect->setChecked(c.Proxy.AutoDetect);

    teSmtpServer->setText(c.SMTP.Server);
    seSmtpPort->setValue(c.SMTP.Port);
    teSmtpUser->setText(c.SMTP.Username);
    teSmtpPassword->setText(c.SMTP.Password);
    chbSmtpUseSSL->setChecked(c.SMTP.UseSSL);
    teMailUserName->setText(c.MailAccount.UserName);
    teOrganization->setText(c.MailAccount.Organization);
    teEmailAddress->setText(c.MailAccount.EmailAddress);
    teReplyAddress->setText(c.MailAccount.ReplyAddress);
    // Cleared before the user can act on the dialog again; if it stayed set, a new firewall type
    // would no longer fill in its port.
    m_filling = false;
    // The compression and encryption signals also run this, but only when a value really changes.
    // The call here covers settings equal to what the controls already showed.
    UpdateEnabling();
}

// The reverse of FillControls, and it also needs a non-null m_common. Locale and Theme are left
// out: the language handler writes the first, and the second is only offered through
// SelectedTheme. A setting added to one of the two methods has to be added to the other as well.
void TfrmOptions::SaveControls()
{
    TAppDataCommon &c = *m_common;
    c.DisplayOnlineHelp = chbDisplayOnlineHelp->isChecked();
    c.RunLog = chbRunLog->isChecked();
    c.DoubleClickOpensDefaultMailClient = chbDoubleClickOpensDefaultMailClient->isChecked();

    c.LocalStorageZIPOptions.Compress = chbCompress->isChecked();
    // The cast is valid because the button ids run from 0 in the order of the enum, and Position
    // does not return a negative number.
    c.LocalStorageZIPOptions.EncryptionMethod
        = static_cast<TZIPEncryptionMethod>(Position(bgEncryptionMethod));
    c.LocalStorageZIPOptions.CompressionLevel
        = static_cast<TZIPCompressionLevel>(Position(bgCompressionLevel));
    c.LocalStorageZIPOptions.Password = teZipPassword->text();
    c.EmptyImagesCache = chbEmptyImagesCache->isChecked();

    // A combo box without a selection reports -1, which is no enum value; it is stored as the
    // first item, here None.
    c.Firewall.FirewallType = static_cast<TFirewallType>(std::max(cbFirewallType->currentIndex(), 0));
    c.Firewall.Host = teFirewallHost->text();
    c.Firewall.Port = seFirewallPort->value();
    c.Firewall.Username = teFirewallUser->text();
    c.Firewall.Password = teFirewallPassword->text();
    c.Firewall.AutoDetect = chbFirewallAutoDetect->isChecked();
    c.Proxy.Server = teProxyServer->text();
    c.Proxy.Port = seProxyPort->value();
    c.Proxy.User = teProxyUser->text();
    c.Proxy.Password = teProxyPassword->text();
    c.Proxy.SSLtype = static_cast<TProxySSLType>(std::max(cbProxySSL->currentIndex(), 0));
    c.Proxy.AuthScheme = static_cast<TProxyAuthScheme>(std::max(cbProxyAuthScheme->currentIndex(), 0));
    c.Proxy.AutoDetect = chbProxyAutoDetect->isChecked();

    c.SMTP.Server = teSmtpServer->text();
    c.SMTP.Port = seSmtpPort->value();
    c.SMTP.Username = teSmtpUser->text();
    c.SMTP.Password = teSmtpPassword->text();
    c.SMTP.UseSSL = chbSmtpUseSSL->isChecked();
    // The account name is not on this page; other programs of the suite may have set it.
    c.MailAccount.UserName = teMailUserName->text();
    c.MailAccount.Organization = teOrganization->text();
    c.MailAccount.EmailAddress = teEmailAddress->text();
    c.MailAccount.ReplyAddress = teReplyAddress->text();
}

QString TfrmOptions::SelectedTheme() const
{
    return cbTheme->currentText();
}

// Saves everything before the dialog may close. The data folder goes first, so if its registry key
// cannot be opened, the settings object has not been touched yet and the user can correct the
// problem or cancel.
void TfrmOptions::accept()
{
    try {
        LumPlatform::TLumRegistry registry;
        if (!registry.OpenKey(QString::fromUtf16(kPersistentDataKey), true))
            throw EFileError(
                u"The registry key \"%1\" cannot be written"_s.arg(QString::fromUtf16(kPersistentDataKey)));
        registry.WriteString(QString::fromUtf16(kPersistentDataValue), teDataFolder->text());
        // Without a settings object the data folder is all there is to save, and the dialog still
        // closes with OK.
        if (m_common) {
            // Must come before either save call, since both work from the settings object and not
            // from the controls.
            SaveControls();
            if (m_common->OwnerAppData)
                m_common->OwnerAppData->SaveSettings();
            else
                m_common->SaveToFile(TAppDataBase::CommonSettingsFile());
        }
    } catch (const std::exception &e) {
        // An exception cannot leave through the dialog's event loop: say it and stay open.
        MessageDlg(u"The options could not be saved: %1"_s.arg(ExceptionText(e)), TMsgDlgType::mtError,
                   TMsgDlgBtn::mbOK, this);
        // Returning here skips QDialog::accept, so the dialog keeps the user's entries for another
        // try.
        return;
    }
    QDialog::accept();
}

// Changes only the text box, with its present folder as the starting point. The registry is
// written in accept, so Cancel drops the choice, and an empty result from the prompt keeps the old
// path.
void TfrmOptions::btBrowseClick()
{
    TLumFileRequest request;
    request.Parent = this;
    request.Title = u"Data folder location"_s;
    request.Start = teDataFolder->text();
    const QString folder = Prompts().ExistingFolder(request);
    if (!folder.isEmpty())
        teDataFolder->setText(folder);
}

// Works at once and does not wait for Ok, so cancelling the dialog later does not bring the images
// back. Closing the question with anything but Yes leaves the folder alone.
void TfrmOptions::btEmptyCacheClick()
{
    if (MessageDlg(u"Empty images cache ?"_s, TMsgDlgType::mtWarning, TMsgDlgBtn::mbYes | TMsgDlgBtn::mbNo,
                   this)
        != mrYes)
        return;
    DeleteFolderAndContents(GetImagesCacheFolder(), true);
}

void TfrmOptions::btViewFilesClick()
{
    const QString folder = GetImagesCacheFolder();
    // The test fails for a missing path and for one that is a plain file; both end in the message
    // instead of a file manager window.
    if (QFileInfo(folder).isDir()) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
        return;
    }
    MessageDlg(u"Images cache folder doesn't exist !"_s, TMsgDlgType::mtInformation, TMsgDlgBtn::mbOK, this);
}

} // namespace Lum
