/*
 * Drives the real options form through its widgets and checks what reaches the settings in memory,
 * the settings files, the registry and the screen. One table pairs controls with settings keys,
 * test values and accessors; the round-trip and cancel tests loop over it, so a new control needs
 * just a new row there. The suite settings live in one common file that program objects with
 * different folders share, which is how one object sees what another saved. Message, file and
 * modal dialogs are answered by scripted prompts, which must be queued before the call that raises
 * them.
 */
#include "fOptions.h"

#include "LumRegistry.h"
#include "LumTestPrompts.h"
#include "LumTestScreens.h"
#include "LumTestSupport.h"
#include "VelSkinController.h"
#include "fPasswordDialog.h"
#include "uLumAppData.h"
#include "uLumRegFolders.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// A control's value as the table gives it: text, check state, number, or position in a list or
// radio group.
void SetControl(QWidget *w, const QVariant &v)
{
    // The casts pick the setter by widget type. For a group box the number becomes part of a child
    // name: 3 on rgEncryptionMethod checks the radio button rgEncryptionMethod_3. These setters
    // also work on disabled controls, so no enabling is needed first.
    if (auto *e = qobject_cast<QLineEdit *>(w))
        e->setText(v.toString());
    else if (auto *c = qobject_cast<QCheckBox *>(w))
        c->setChecked(v.toBool());
    else if (auto *s = qobject_cast<QSpinBox *>(w))
        s->setValue(v.toInt());
    else if (auto *b = qobject_cast<QComboBox *>(w))
        b->setCurrentIndex(v.toInt());
    else if (auto *g = qobject_cast<QGroupBox *>(w))
        g->findChild<QRadioButton *>(g->objectName() + u'_' + QString::number(v.toInt()))->setChecked(true);
    else
        ADD_FAILURE() << "no way to set " << w->objectName().toStdString();
}

// Counterpart of SetControl. It returns a string, bool or int, the same types the table holds, so
// a result can be compared directly with a row's Value.
QVariant GetControl(QWidget *w)
{
    if (auto *e = qobject_cast<QLineEdit *>(w))
        return e->text();
    if (auto *c = qobject_cast<QCheckBox *>(w))
        return c->isChecked();
    if (auto *s = qobject_cast<QSpinBox *>(w))
        return s->value();
    if (auto *b = qobject_cast<QComboBox *>(w))
        return b->currentIndex();
    if (auto *g = qobject_cast<QGroupBox *>(w)) {
        // Probes name_0, name_1 and so on until a name is missing, so the buttons must be numbered
        // from 0 without gaps. With button 3 checked the loop passes 0 to 2 and returns 3; with
        // none checked it ends at the first missing name and returns -1.
        for (int i = 0;; ++i) {
            auto *r = g->findChild<QRadioButton *>(g->objectName() + u'_' + QString::number(i));
            if (!r)
                return -1;
            if (r->isChecked())
                return i;
        }
    }
    // Reached only for a widget type without a branch above, since the group box loop leaves
    // through its own returns.
    ADD_FAILURE() << "no way to read " << w->objectName().toStdString();
    return {};
}

// Ties one control to one settings field. Enum fields travel as their ordinal, because a combo box
// or radio group knows only a position.
struct TKeyRow
{
    // Qt object name, looked up with findChild, so it must match the name the form gives the
    // widget.
    const char *Control;
    // Used only in failure messages; the field itself is reached through Get and Set.
    const char *Key;
    QVariant Value; // differs from the default
    // Reads the field into a QVariant; Set does the reverse, which lets a test change settings
    // without going through the form.
    std::function<QVariant(const TAppDataCommon &)> Get;
    std::function<void(TAppDataCommon &, const QVariant &)> Set;
};

// Expands to two lambdas with a comma between them, which fill Get and Set at the end of a row.
// The conversion is the name of a QVariant method: LUM_KEY(Proxy.Port, toInt) assigns v.toInt() to
// c.Proxy.Port.
#define LUM_KEY(field, conv)                                                                                 \
    [](const TAppDataCommon &c) { return QVariant(c.field); },                                               \
        [](TAppDataCommon &c, const QVariant &v) { c.field = v.conv(); }
// Same pair for enum fields. It relies on the list position in the control being equal to the
// enum's ordinal: position 2 in cbProxySSL must be stored as the TProxySSLType value with ordinal
// 2.
#define LUM_ENUM_KEY(field, type)                                                                            \
    [](const TAppDataCommon &c) { return QVariant(Ord(c.field)); },                                          \
        [](TAppDataCommon &c, const QVariant &v) { c.field = static_cast<type>(v.toInt()); }

// The rows are applied from top to bottom, and their order matters for the firewall. Choosing type
// 2 writes 1080 into the port box, and the later seFirewallPort row then replaces it with 3128.
// With the two rows swapped, the port would end at 1080 and the check would fail.
const std::vector<TKeyRow> &KeyTable()
{
    static const std::vector<TKeyRow> rows = {
        {"chbDisplayOnlineHelp", "DisplayOnlineHelp", false, LUM_KEY(DisplayOnlineHelp, toBool)},
        {"chbRunLog", "RunLog", true, LUM_KEY(RunLog, toBool)},
        {"chbDoubleClickOpensDefaultMailClient", "DoubleClickOpensDefaultMailClient", true,
         LUM_KEY(DoubleClickOpensDefaultMailClient, toBool)},
        {"chbCompress", "LocalStorageZIPOptions.Compress", true,
         LUM_KEY(LocalStorageZIPOptions.Compress, toBool)},
        {"rgEncryptionMethod", "LocalStorageZIPOptions.EncryptionMethod", 3,
         LUM_ENUM_KEY(LocalStorageZIPOptions.EncryptionMethod, TZIPEncryptionMethod)},
        {"rgCompressionLevel", "LocalStorageZIPOptions.CompressionLevel", 3,
         LUM_ENUM_KEY(LocalStorageZIPOptions.CompressionLevel, TZIPCompressionLevel)},
        {"teZipPassword", "LocalStorageZIPOptions.Password", u"zip-secret"_s,
         LUM_KEY(LocalStorageZIPOptions.Password, toString)},
        {"chbEmptyImagesCache", "EmptyImagesCache", true, LUM_KEY(EmptyImagesCache, toBool)},
        {"cbFirewallType", "Firewall.FirewallType", 2, LUM_ENUM_KEY(Firewall.FirewallType, TFirewallType)},
        {"teFirewallHost", "Firewall.Host", u"fw.example.org"_s, LUM_KEY(Firewall.Host, toString)},
        {"seFirewallPort", "Firewall.Port", 3128, LUM_KEY(Firewall.Port, toInt)},
        {"teFirewallUser", "Firewall.Username", u"fwuser"_s, LUM_KEY(Firewall.Username, toString)},
        {"teFirewallPassword", "Firewall.Password", u"fwpass"_s, LUM_KEY(Firewall.Password, toString)},
        {"chbFirewallAutoDetect", "Firewall.AutoDetect", false, LUM_KEY(Firewall.AutoDetect, toBool)},
        {"teProxyServer", "Proxy.Server", u"proxy.example.org"_s, LUM_KEY(Proxy.Server, toString)},
        {"seProxyPort", "Proxy.Port", 8080, LUM_KEY(Proxy.Port, toInt)},
        {"teProxyUser", "Proxy.User", u"pxuser"_s, LUM_KEY(Proxy.User, toString)},
        {"teProxyPassword", "Proxy.Password", u"pxpass"_s, LUM_KEY(Proxy.Password, toString)},
        {"cbProxySSL", "Proxy.SSLtype", 2, LUM_ENUM_KEY(Proxy.SSLtype, TProxySSLType)},
        {"cbProxyAuthScheme", "Proxy.AuthScheme", 4, LUM_ENUM_KEY(Proxy.AuthScheme, TProxyAuthScheme)},
        {"chbProxyAutoDetect", "Proxy.AutoDetect", false, LUM_KEY(Proxy.AutoDetect, toBool)},
        {"teSmtpServer", "SMTP.Server", u"smtp.example.org"_s, LUM_KEY(SMTP.Server, toString)},
        {"seSmtpPort", "SMTP.Port", 587, LUM_KEY(SMTP.Port, toInt)},
        {"teSmtpUser", "SMTP.Username", u"smtpuser"_s, LUM_KEY(SMTP.Username, toString)},
        {"teSmtpPassword", "SMTP.Password", u"smtppass"_s, LUM_KEY(SMTP.Password, toString)},
        {"chbSmtpUseSSL", "SMTP.UseSSL", false, LUM_KEY(SMTP.UseSSL, toBool)},
        {"teMailUserName", "MailAccount.UserName", u"Ann Example"_s, LUM_KEY(MailAccount.UserName, toString)},
        {"teOrganization", "MailAccount.Organization", u"Example Ltd"_s,
         LUM_KEY(MailAccount.Organization, toString)},
        {"teEmailAddress", "MailAccount.EmailAddress", u"ann@example.org"_s,
         LUM_KEY(MailAccount.EmailAddress, toString)},
        {"teReplyAddress", "MailAccount.ReplyAddress", u"reply@example.org"_s,
         LUM_KEY(MailAccount.ReplyAddress, toString)},
    };
    return rows;
}

// Finds a widget by object name at any depth below the dialog, and puts the name into the failure
// message so that a renamed control can be traced to its row.
QWidget *Control(TfrmOptions &dialog, const char *name)
{
    auto *w = dialog.findChild<QWidget *>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// Reads the stored data folder straight from the registry, because GetPersistentCacheFolder may
// itself write a default there. The result is empty when the key cannot be opened.
QString RegistryDataFolder()
{
    LumPlatform::TLumRegistry reg;
    if (!reg.OpenKeyReadOnly(QString::fromUtf16(kPersistentDataKey)))
        return QString();
    return reg.ReadString(QString::fromUtf16(kPersistentDataValue));
}

// googletest builds a new fixture object for each test, so each one gets its own m_home.
class OptionsTest : public testing::Test
{
protected:
    // Creates the folder as well as naming it. mkpath accepts a folder that exists, so asking
    // twice for the same name gives the same path, which the browse test uses in its comparison.
    QString Folder(const QString &name) const
    {
        const QString path = m_home.Path() + u'/' + name;
        QDir().mkpath(path);
        return path;
    }

    // Outlives the test body, so the program objects and dialogs declared there are destroyed
    // before it.
    LumTest::TScopedUserHome m_home;
};

} // namespace

// Every control writes its key on OK, and shows its key after SetAppDataCommon.
TEST_F(OptionsTest, EachControlMapsToItsKey)
{
    const QString folder = Folder(u"prog"_s);
    TAppDataQuarnel app(folder);
    app.Common().MailAccount.AccountName = u"Set elsewhere"_s;
    // Must come before SetAppDataCommon, which reloads the stored settings and would drop an
    // unsaved account name.
    app.SaveSettings();
    {
        TfrmOptions dialog;
        dialog.SetAppDataCommon(&app.Common());
        for (const TKeyRow &row : KeyTable()) {
            // If a field already held the tested value, the checks after OK would pass even with a
            // control that writes nothing.
            ASSERT_NE(row.Get(app.Common()), row.Value) << row.Key << " starts at the tested value";
            SetControl(Control(dialog, row.Control), row.Value);
        }
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    // A second object on the same folder reads from disk, so the checks below tell a value that
    // was saved from one that only changed in memory.
    TAppDataQuarnel stored(folder);
    stored.LoadSettings();
    for (const TKeyRow &row : KeyTable()) {
        EXPECT_EQ(row.Get(app.Common()), row.Value) << row.Control << " -> " << row.Key;
        EXPECT_EQ(row.Get(stored.Common()), row.Value) << row.Control << " -> " << row.Key << " (saved)";
    }
    // The account name is not on the dialog and stays as it was.
    EXPECT_EQ(stored.Common().MailAccount.AccountName, u"Set elsewhere"_s);

    // The other way: keys in the file show in their controls.
    TAppDataQuarnel fresh(Folder(u"other"_s));
    // Fills the settings through Set, without a dialog, so this half does not depend on the
    // controls' write path.
    for (const TKeyRow &row : KeyTable())
        row.Set(fresh.Common(), row.Value);
    // The theme is chosen by name and not by position, so it has no table row and is checked
    // separately below.
    fresh.Common().Theme = u"Midnight"_s;
    fresh.SaveSettings();
    // Has a different folder from the object that saved, and the test never calls LoadSettings on
    // it. The values can reach the controls only through the common file that SetAppDataCommon
    // reads.
    TAppDataQuarnel reader(Folder(u"reader"_s));
    TfrmOptions dialog;
    dialog.SetAppDataCommon(&reader.Common());
    for (const TKeyRow &row : KeyTable())
        EXPECT_EQ(GetControl(Control(dialog, row.Control)), row.Value) << row.Key << " -> " << row.Control;
    EXPECT_EQ(dialog.cbTheme->currentText(), u"Midnight"_s);
    EXPECT_EQ(dialog.SelectedTheme(), u"Midnight"_s);
    EXPECT_EQ(dialog.cbLanguage->currentText(), u"English"_s);
}

// Opening the dialog shows the stored suite settings; the program's own unsaved changes stay.
TEST_F(OptionsTest, SetAppDataCommonReloadsOnlyTheSuiteSettings)
{
    const QString folder = Folder(u"prog"_s);
    TAppDataQuarnel app(folder);
    // Makes room for three placements, so that index 2, changed below without saving, exists.
    app.SetWinCapacity(3);
    app.SaveSettings();
    app.Common().RunLog = true; // not saved
    app.ReadingPane = TReadingPane::rpOff; // not saved
    app.GetWinPlacement(2)->Left = 321; // not saved

    TfrmOptions dialog;
    dialog.SetAppDataCommon(&app.Common());
    // The unsaved true is gone from the settings object itself, not just from the check box: the
    // reload writes into the object that was passed in.
    EXPECT_FALSE(app.Common().RunLog);
    EXPECT_FALSE(dialog.chbRunLog->isChecked());
    EXPECT_EQ(app.ReadingPane, TReadingPane::rpOff);
    // Stops the test if the reload changed the list, before index 2 is used again.
    ASSERT_EQ(app.WinPlacementCount(), 3);
    EXPECT_EQ(app.GetWinPlacement(2)->Left, 321);
}

// OK saves without first asking whether a setting differs. No SaveSettings call comes before the
// dialog, so the common file does not exist until accept writes it.
TEST_F(OptionsTest, OkRewritesFilesAndRegistryEvenUnchanged)
{
    const QString folder = Folder(u"prog"_s);
    TAppDataQuarnel app(folder);
    TfrmOptions dialog;
    dialog.SetAppDataCommon(&app.Common());
    const QString chosen = Folder(u"data"_s);
    // The box is read-only for the user, but setText still works and stands in for the browse
    // button.
    dialog.teDataFolder->setText(chosen);
    EXPECT_FALSE(QFileInfo::exists(TAppDataBase::CommonSettingsFile()));
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(QFileInfo::exists(TAppDataBase::CommonSettingsFile()));
    // OK writes the program's own file too, not just the common one.
    EXPECT_TRUE(QFileInfo::exists(folder + u"/Settings.txt"_s));
    EXPECT_EQ(RegistryDataFolder(), chosen);
}

// Changes each control in the table and the data folder, then cancels, and compares memory, the
// common file and the registry with their state before.
TEST_F(OptionsTest, CancelChangesNothing)
{
    const QString folder = Folder(u"prog"_s);
    TAppDataQuarnel app(folder);
    app.SaveSettings();
    const QByteArray before = LumTest::ReadFileBytes(TAppDataBase::CommonSettingsFile());
    GetPersistentCacheFolder(); // asking writes the default place once
    // Taken after the call above, so that the default place written there does not count as a
    // change made by the dialog.
    const QString registryBefore = RegistryDataFolder();
    // Two empty strings would compare equal and prove nothing, so a real value is required here.
    ASSERT_FALSE(registryBefore.isEmpty());
    LumTest::TScriptedPrompts prompts;
    // Runs while Exec handles the dialog below, in place of a user. The cast is valid because the
    // only dialog executed in this test is a TfrmOptions.
    prompts.AnswerDialog([&](QDialog &d) {
        auto &dlg = static_cast<TfrmOptions &>(d);
        for (const TKeyRow &row : KeyTable())
            SetControl(Control(dlg, row.Control), row.Value);
        dlg.teDataFolder->setText(Folder(u"elsewhere"_s));
        dlg.btCancel->click();
        return dlg.result();
    });
    TfrmOptions dialog;
    dialog.SetAppDataCommon(&app.Common());
    EXPECT_EQ(Prompts().Exec(dialog), QDialog::Rejected);
    // The program object was saved without changes, so untouched settings still equal a newly
    // built set. On failure the first differing property is named.
    TAppDataCommon defaults;
    EXPECT_TRUE(EqualPersistent(app.Common(), defaults))
        << FirstDifferentProperty(app.Common(), defaults).toStdString();
    EXPECT_EQ(LumTest::ReadFileBytes(TAppDataBase::CommonSettingsFile()), before);
    EXPECT_EQ(RegistryDataFolder(), registryBefore);
}

// Checks the rule on its own first, then through the combo box.
TEST_F(OptionsTest, FirewallTypeSetsThePort)
{
    EXPECT_EQ(TOptionsRules::FirewallPort(0), 0);
    EXPECT_EQ(TOptionsRules::FirewallPort(1), 80);
    EXPECT_EQ(TOptionsRules::FirewallPort(2), 1080);
    EXPECT_EQ(TOptionsRules::FirewallPort(3), 1080);

    TAppDataQuarnel app(Folder(u"prog"_s));
    app.Common().Firewall.FirewallType = TFirewallType::ftSocks4;
    // A port the rule gives for none of the types, so if filling the form applied the rule, 9999
    // would be replaced by 0, 80 or 1080.
    app.Common().Firewall.Port = 9999;
    app.SaveSettings();
    TfrmOptions dialog;
    dialog.SetAppDataCommon(&app.Common());
    EXPECT_EQ(dialog.seFirewallPort->value(), 9999); // filling the controls is no choice
    struct TStep
    {
        int Type;
        int Port;
    };
    // Consecutive steps differ in type, since Qt reports a combo change only when the index really
    // changes. The port goes from 9999 to 1080, 0, 80 and 1080, so each step also has a visible
    // effect.
    for (const TStep &s : {TStep{3, 1080}, TStep{0, 0}, TStep{1, 80}, TStep{2, 1080}}) {
        dialog.cbFirewallType->setCurrentIndex(s.Type);
        EXPECT_EQ(dialog.seFirewallPort->value(), s.Port) << s.Type;
    }
}

// Compression switches both radio groups; the password needs compression and an encryption method
// together.
TEST_F(OptionsTest, ZipChoicesFollowCompression)
{
    struct TCase
    {
        bool Compress;
        TZIPEncryptionMethod Method;
        // ChoicesOn covers the method and level groups, PasswordOn the password box and its
        // button.
        bool ChoicesOn, PasswordOn;
    };
    // The second case is the telling one: AES 256 is stored but compression is off, so the
    // password stays disabled although a method is chosen.
    const TCase cases[] = {{false, TZIPEncryptionMethod::zemNone, false, false},
                           {false, TZIPEncryptionMethod::zemAes256, false, false},
                           {true, TZIPEncryptionMethod::zemNone, true, false},
                           {true, TZIPEncryptionMethod::zemAes128, true, true}};
    TAppDataQuarnel app(Folder(u"prog"_s));
    for (const TCase &c : cases) {
        EXPECT_EQ(TOptionsRules::CompressionChoicesEnabled(c.Compress), c.ChoicesOn);
        EXPECT_EQ(TOptionsRules::ZipPasswordEnabled(c.Compress, Ord(c.Method)), c.PasswordOn);
        // From stored settings.
        app.Common().LocalStorageZIPOptions.Compress = c.Compress;
        app.Common().LocalStorageZIPOptions.EncryptionMethod = c.Method;
        // Needed in each round, because SetAppDataCommon shows what is stored and not what was
        // just set in memory.
        app.SaveSettings();
        TfrmOptions dialog;
        dialog.SetAppDataCommon(&app.Common());
        EXPECT_EQ(dialog.rgEncryptionMethod->isEnabled(), c.ChoicesOn);
        EXPECT_EQ(dialog.rgCompressionLevel->isEnabled(), c.ChoicesOn);
        EXPECT_EQ(dialog.teZipPassword->isEnabled(), c.PasswordOn);
        EXPECT_EQ(dialog.btZipPassword->isEnabled(), c.PasswordOn);
    }
    // And by hand: a new form has them off; they follow the box and the method.
    TfrmOptions dialog;
    EXPECT_FALSE(dialog.rgEncryptionMethod->isEnabled());
    EXPECT_FALSE(dialog.teZipPassword->isEnabled());
    dialog.chbCompress->setChecked(true);
    EXPECT_TRUE(dialog.rgEncryptionMethod->isEnabled());
    EXPECT_FALSE(dialog.teZipPassword->isEnabled());
    // Checks rgEncryptionMethod_2. Compression is already on, so choosing a method is the last
    // condition the password box waits for.
    SetControl(dialog.rgEncryptionMethod, 2);
    EXPECT_TRUE(dialog.teZipPassword->isEnabled());
    // Method 2 stays chosen, yet clearing the box alone must disable the password again.
    dialog.chbCompress->setChecked(false);
    EXPECT_FALSE(dialog.teZipPassword->isEnabled());
}

// Each button is clicked twice: the first password dialog is accepted and its entry taken over,
// the second is cancelled and its entry dropped.
TEST_F(OptionsTest, EllipsisButtonsOpenThePasswordDialog)
{
    TfrmOptions dialog;
    const std::pair<QLineEdit *, QToolButton *> boxes[]
        = {{dialog.teZipPassword, dialog.btZipPassword},
           {dialog.teFirewallPassword, dialog.btFirewallPassword},
           {dialog.teProxyPassword, dialog.btProxyPassword},
           {dialog.teSmtpPassword, dialog.btSmtpPassword}};
    for (const auto &[edit, button] : boxes) {
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
        edit->setText(u"old"_s);
        // Created inside the loop, so each box starts with its own two answers, used in the order
        // they are queued.
        LumTest::TScriptedPrompts prompts;
        prompts.AnswerDialog([&](QDialog &d) {
            auto &pw = static_cast<TfrmPasswordDialog &>(d);
            EXPECT_EQ(pw.parentWidget(), &dialog);
            EXPECT_EQ(pw.tePassword->text(), u"old"_s);
            // Fills the entry and its confirmation alike; accept would refuse two different
            // entries and keep the dialog open.
            pw.SetPassword(u"new"_s);
            pw.accept();
            return pw.result();
        });
        prompts.AnswerDialog([](QDialog &d) {
            static_cast<TfrmPasswordDialog &>(d).SetPassword(u"dropped"_s);
            d.reject();
            return d.result();
        });
        // click does nothing on a disabled button, and the zip button is off in a new form because
        // compression is off.
        button->setEnabled(true);
        button->click();
        EXPECT_EQ(edit->text(), u"new"_s);
        button->click();
        EXPECT_EQ(edit->text(), u"new"_s);
    }
}

TEST_F(OptionsTest, BrowseChoosesTheDataFolder)
{
    TfrmOptions dialog;
    const QString start = dialog.teDataFolder->text();
    EXPECT_EQ(start, GetPersistentCacheFolder());
    EXPECT_TRUE(dialog.teDataFolder->isReadOnly());
    LumTest::TScriptedPrompts prompts;
    // The empty path stands for a cancelled file dialog, so the first click must leave the box as
    // it was.
    prompts.AnswerFile(QString()); // cancelled
    prompts.AnswerFile(Folder(u"chosen"_s));
    dialog.btBrowse->click();
    EXPECT_EQ(dialog.teDataFolder->text(), start);
    dialog.btBrowse->click();
    EXPECT_EQ(dialog.teDataFolder->text(), Folder(u"chosen"_s));
    ASSERT_EQ(prompts.FileRequests.size(), 2);
    // The file dialog opens at the folder shown in the box.
    EXPECT_EQ(prompts.FileRequests[0].Start, start);
}

TEST_F(OptionsTest, EmptyCacheAsksFirst)
{
    TfrmOptions dialog;
    const QString cache = GetImagesCacheFolder();
    // The cache path ends with a separator, so the file name is appended directly.
    LumTest::WriteFileBytes(cache + u"image.png"_s, "png");
    LumTest::TScriptedPrompts prompts;
    // The first click is refused and must keep the image; the second is confirmed and removes the
    // whole folder, not just its files.
    prompts.AnswerMessage(mrNo);
    prompts.AnswerMessage(mrYes);
    dialog.btEmptyCache->click();
    EXPECT_TRUE(QFileInfo::exists(cache + u"image.png"_s));
    dialog.btEmptyCache->click();
    EXPECT_FALSE(QFileInfo::exists(cache));
    ASSERT_EQ(prompts.Messages.size(), 2);
    EXPECT_EQ(prompts.Messages[0].Text, u"Empty images cache ?"_s);
    EXPECT_EQ(prompts.Messages[0].Type, TMsgDlgType::mtWarning);
    EXPECT_EQ(prompts.Messages[0].Buttons, TMsgDlgBtn::mbYes | TMsgDlgBtn::mbNo);
}

// Stands in for the desktop's file handler and keeps the addresses in the order they were opened.
// It must be a QObject with a real slot, because QDesktopServices calls the handler by method
// name; this is also why the .moc file is included at the end.
class TUrlRecorder : public QObject
{
    Q_OBJECT

public Q_SLOTS:
    // The name must match the string given to setUrlHandler.
    void Open(const QUrl &url) { Urls.append(url); }

public:
    QList<QUrl> Urls;
};

TEST_F(OptionsTest, ViewFilesOpensTheCacheFolder)
{
    TUrlRecorder recorder;
    // From here on, file addresses opened through QDesktopServices go to the recorder, and no file
    // manager window appears.
    QDesktopServices::setUrlHandler(u"file"_s, &recorder, "Open");
    TfrmOptions dialog;
    LumTest::TScriptedPrompts prompts;
    dialog.btViewFiles->click();
    ASSERT_EQ(recorder.Urls.size(), 1);
    EXPECT_EQ(recorder.Urls[0], QUrl::fromLocalFile(GetImagesCacheFolder()));
    EXPECT_TRUE(prompts.Messages.isEmpty());

    // A file where the folder should be: the folder cannot be made.
    const QString cache = GetImagesCacheFolder();
    // The folder has to go first, since a file cannot take the name of an existing folder.
    QDir(cache).removeRecursively();
    // Dropping the last character removes the trailing separator, which leaves the folder's own
    // name for the file.
    LumTest::WriteFileBytes(cache.chopped(1), "in the way");
    prompts.AnswerMessage(mrOk);
    dialog.btViewFiles->click();
    // Still the one address from the first click: the failed attempt shows a message and opens
    // nothing.
    EXPECT_EQ(recorder.Urls.size(), 1);
    ASSERT_EQ(prompts.Messages.size(), 1);
    EXPECT_EQ(prompts.Messages[0].Text, u"Images cache folder doesn't exist !"_s);
    EXPECT_EQ(prompts.Messages[0].Type, TMsgDlgType::mtInformation);
    // The handler is registered for the whole process while the recorder belongs to this test.
    QDesktopServices::unsetUrlHandler(u"file"_s);
}

TEST_F(OptionsTest, PagesTextsAndScreenshots)
{
    TAppDataQuarnel app(Folder(u"prog"_s));
    TfrmOptions dialog;
    dialog.SetAppDataCommon(&app.Common());
    EXPECT_EQ(dialog.windowTitle(), u"Options"_s);
    EXPECT_TRUE(dialog.btOk->isDefault());
    EXPECT_EQ(dialog.btOk->text(), u"Ok"_s);
    // isHidden tells whether the box itself was hidden. isVisible would be false for every child
    // here, as the dialog has not been shown yet.
    EXPECT_TRUE(dialog.gbLanguage->isHidden());
    EXPECT_EQ(dialog.cbLanguage->count(), 1);
    EXPECT_EQ(dialog.cbLanguage->itemData(0).toInt(), 9);
    QStringList themes;
    for (int i = 0; i < dialog.cbTheme->count(); ++i)
        themes.append(dialog.cbTheme->itemText(i));
    // Compares the order of the themes as well as their names.
    EXPECT_EQ(themes, SkinNames());

    QStringList texts;
    for (auto *w : dialog.findChildren<QLabel *>())
        texts.append(w->text());
    // QAbstractButton takes in push buttons, tool buttons, check boxes and radio buttons in one
    // pass.
    for (auto *w : dialog.findChildren<QAbstractButton *>())
        texts.append(w->text());
    for (auto *w : dialog.findChildren<QGroupBox *>())
        texts.append(w->title());
    for (auto *w : dialog.findChildren<QComboBox *>()) {
        for (int i = 0; i < w->count(); ++i)
            texts.append(w->itemText(i));
    }
    // Each text must occur somewhere in the form, letter for letter, including the blank at the
    // end of the online help line. Order and number of occurrences are not checked, so a text used
    // on several pages is listed once. Tab titles are not among the collected texts and are
    // compared below.
    const QStringList expected = {
        u"Language"_s,
        u"Select language:"_s,
        u"General Options"_s,
        u"Theme:"_s,
        u"Display tutorials and online help "_s,
        u"Generate a detailed runtime log file \"My Documents/RunLog.txt\""_s,
        u"Email Viewer"_s,
        u"Double click opens default emal client"_s,
        u"Cache Options"_s,
        u"Data folder location:"_s,
        u"Browse..."_s,
        u"Local Storage"_s,
        u"Compress each saved file using the ZIP format"_s,
        u"Encryption Method"_s,
        u"AES 128"_s,
        u"AES 192"_s,
        u"AES 256"_s,
        u"Compression Level"_s,
        u"Normal"_s,
        u"Fastest"_s,
        u"Maximum"_s,
        u"Zip Password:"_s,
        u"Linked Images Cache"_s,
        u"Empty cache"_s,
        u"View Files ..."_s,
        u"Empty cache at process end"_s,
        u"Used to store each processed file locally. This is useful to speed the extraction process up. For "
        "subsequent processes the messages will be loaded from the local backup."_s,
        u"Used to store the downloaded images that are linked in the HTML part of the message"_s,
        u"Firewall Settings"_s,
        u"Firewall Type:"_s,
        u"None"_s,
        u"Tunnel"_s,
        u"SOCKS4"_s,
        u"SOCKS5"_s,
        u"Host:"_s,
        u"Port:"_s,
        u"User Name:"_s,
        u"Password:"_s,
        u"Auto Detect"_s,
        u"Proxy Settings"_s,
        u"Server:"_s,
        u"SSL:"_s,
        u"Automatic"_s,
        u"Always"_s,
        u"Never"_s,
        u"Auth Scheme:"_s,
        u"Basic"_s,
        u"Digest"_s,
        u"Proprietary"_s,
        u"Ntlm"_s,
        u"Negotiate"_s,
        u"Server Settings"_s,
        u"Server Name:"_s,
        u"Use SSL"_s,
        u"Account Information"_s,
        u"Name:"_s,
        u"Organization:"_s,
        u"E-mail address:"_s,
        u"Reply address:"_s,
        u"Ok"_s,
        u"Cancel"_s};
    for (const QString &t : expected)
        EXPECT_TRUE(texts.contains(t)) << t.toStdString();

    const char *names[] = {"options-program", "options-cache", "options-firewall", "options-smtp"};
    const char *tabs[] = {"Program Options", "Cache", "Firewall", "SMTP"};
    // Both arrays are indexed by tab position, so the count has to match before the loop.
    ASSERT_EQ(dialog.pcOptions->count(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(dialog.pcOptions->tabText(i), QString::fromLatin1(tabs[i]));
        // Only the current page is drawn, so it is selected before its picture is taken.
        dialog.pcOptions->setCurrentIndex(i);
        LumTest::SaveScreenshot(&dialog, QString::fromLatin1(names[i]));
    }
}

#include "fOptionsTest.moc"
