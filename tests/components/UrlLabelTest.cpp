/*
 * Tests the link label, the address filter behind it and the message boxes that carry such a
 * label. Colour and click rules are checked on the bare TUrlLabelState through scripts of
 * one-letter actions, then again on a real label with mouse events. Wherever an address could be
 * opened, a recording opener takes the place of the real one, so a test run launches nothing. The
 * dialog tests inspect boxes built directly, then check through scripted prompts how the shorthand
 * functions fill in a message request.
 */
#include "UrlLabel.h"

#include "LinkMessageDialogs.h"
#include "LumTestPrompts.h"
#include "LumTestScreens.h"
#include "uLumSubsSystem.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// Differs from the label's own hover colour, which is 255 like the pressed colour; with equal
// values the table couldn't tell hovering from pressing.
constexpr TColor kHover = 0x00FF00;

// Records what would have been opened.
struct TRecordedOpener
{
    QList<QUrl> Opened;
    TRecordedOpener()
    {
        // The opener is global and the lambda points at this object, so the destructor has to take
        // it out again. It clears the opener instead of restoring an earlier one, so two recorders
        // must not overlap. Returning true reports the address as opened.
        SetUrlOpener([this](const QUrl &url) {
            Opened.append(url);
            return true;
        });
    }
    ~TRecordedOpener() { SetUrlOpener({}); }
};

// P press, I release inside, O release outside, E enter, L leave, H hovering on, h hovering off.
int Play(TUrlLabelState &state, const char *actions)
{
    // Counts the releases that the state accepts as clicks. Nothing is opened here, since the
    // state only tells its caller whether to do so.
    int opened = 0;
    for (const char *a = actions; *a; ++a) {
        switch (*a) {
        case 'P':
            state.Press();
            break;
        case 'I':
            opened += state.Release(true) ? 1 : 0;
            break;
        case 'O':
            opened += state.Release(false) ? 1 : 0;
            break;
        case 'E':
            state.Enter();
            break;
        case 'L':
            state.Leave();
            break;
        case 'H':
            state.SetCanHover(true);
            break;
        case 'h':
            state.SetCanHover(false);
            break;
        }
    }
    return opened;
}

void SendMouse(QWidget *widget, QEvent::Type type, QPoint at)
{
    // The buttons argument holds what is still down after the event, so it is the left button for
    // a press and none for a release. sendEvent delivers at once and straight to the widget, even
    // for a point outside it, much as a pressed widget keeps receiving the mouse in real use.
    QMouseEvent event(type, QPointF(at), QPointF(widget->mapToGlobal(at)), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

} // namespace

TEST(UrlLabelTest, CreationValues)
{
    TUrlLabel label(u"Caption"_s);
    // A TColor keeps blue in its high byte and red in its low one: 16711680 is 0xFF0000, pure
    // blue, which the palette check below sees as QColor(0, 0, 255). Likewise 255 is red and
    // 8388608, 0x800000, is navy.
    EXPECT_EQ(label.UnvisitedColor(), 16711680);
    EXPECT_EQ(label.ActivatedColor(), 255);
    EXPECT_EQ(label.VisitedColor(), 8388608);
    EXPECT_EQ(label.HoveredColor(), 255);
    EXPECT_FALSE(label.CanHover());
    EXPECT_FALSE(label.State().Visited());
    EXPECT_FALSE(label.State().Pressed());
    EXPECT_TRUE(label.font().underline());
    EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_EQ(label.cursor().shape(), Qt::PointingHandCursor);
}

TEST(UrlLabelTest, ColorTransitions)
{
    struct TCase
    {
        const char *Actions;
        TColor Font;
        bool Underline;
        bool Visited;
        int Opened;
    };
    // In "HEPIL" hovering on drops the underline, entering brings it back with the hover colour,
    // and the click marks the label visited without changing what is shown. Only leaving reveals
    // navy, and the underline goes again.
    const TCase cases[] = {
        {"", clBlue, true, false, 0},
        {"P", clRed, true, false, 0},
        {"PO", clBlue, true, false, 0}, // press, release outside: nothing opens, colour restored
        {"PI", clNavy, true, true, 1}, // a click visits
        {"PIPO", clNavy, true, true, 1}, // the restored colour is now the visited one
        {"I", clBlue, true, false, 0}, // a release without a press is no click
        {"PIOI", clNavy, true, true, 1}, // every release clears the press
        {"E", clBlue, true, false, 0}, // without hovering the mouse changes nothing
        {"EL", clBlue, true, false, 0},
        {"PE", clRed, true, false, 0}, // back over the label while pressed
        {"H", clBlue, false, false, 0}, // hovering: underlined only under the mouse
        {"Hh", clBlue, true, false, 0},
        {"HE", kHover, true, false, 0},
        {"HEL", clBlue, false, false, 0},
        {"HEPI", kHover, true, true, 1}, // a click while hovering keeps the hover colour
        {"HEPIL", clNavy, false, true, 1},
        {"HEPOE", kHover, true, false, 0},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Actions);
        TUrlLabelState state;
        state.SetHoveredColor(kHover);
        // Has to come first: playing the actions changes the state that the checks below read.
        EXPECT_EQ(Play(state, c.Actions), c.Opened);
        EXPECT_EQ(state.FontColor(), c.Font);
        EXPECT_EQ(state.Underline(), c.Underline);
        EXPECT_EQ(state.Visited(), c.Visited);
    }
}

// A new font colour becomes the colour of the current state unless hovering or pressed; the colour
// setters store their value even while hovering.
TEST(UrlLabelTest, FontColorAndColorSetters)
{
    TUrlLabelState state;
    // Nothing has been clicked yet, so the colour lands in the unvisited slot. After the click
    // below the same call fills the visited slot and leaves the unvisited one alone.
    state.SetFontColor(0x123456);
    EXPECT_EQ(state.UnvisitedColor(), 0x123456);
    Play(state, "PI");
    state.SetFontColor(0x654321);
    EXPECT_EQ(state.VisitedColor(), 0x654321);
    EXPECT_EQ(state.UnvisitedColor(), 0x123456);
    // The label is already visited, so a new unvisited colour is stored but not shown, while a new
    // visited colour shows at once.
    state.SetUnvisitedColor(0x111111);
    EXPECT_EQ(state.UnvisitedColor(), 0x111111);
    EXPECT_EQ(state.FontColor(), 0x654321);
    state.SetVisitedColor(0x222222);
    EXPECT_EQ(state.FontColor(), 0x222222);

    TUrlLabelState hovering;
    hovering.SetCanHover(true);
    // Allowing hovering is enough to keep the colour out of the unvisited slot; the mouse hasn't
    // entered yet. The slot still holds clBlue.
    hovering.SetFontColor(0x333333);
    EXPECT_EQ(hovering.UnvisitedColor(), clBlue);
    hovering.SetUnvisitedColor(0x444444);
    EXPECT_EQ(hovering.FontColor(), 0x444444);
    EXPECT_EQ(hovering.UnvisitedColor(), 0x444444);
    // Entering and leaving makes the state pick its colour afresh, which shows that 0x444444 was
    // really stored and not just displayed.
    Play(hovering, "EL");
    EXPECT_EQ(hovering.FontColor(), 0x444444);
    // Never clicked, so the visited colour is kept for later and the shown one stays.
    hovering.SetVisitedColor(0x555555);
    EXPECT_EQ(hovering.VisitedColor(), 0x555555);
    EXPECT_EQ(hovering.FontColor(), 0x444444);
}

// Only web and mail addresses leave the program; a caption naming a program or file opens nothing.
TEST(UrlLabelTest, OpenURLOpensOnlyWebAndMailAddresses)
{
    struct TCase
    {
        const char16_t *Url;
        bool Opens;
    };
    const TCase cases[] = {
        {u"http://www.example.org/page", true},
        {u"https://example.org", true},
        {u"HTTPS://EXAMPLE.ORG/Download", true},
        {u"  https://example.org/  ", true},
        {u"mailto:support@example.org", true},
        {u"", false},
        {u"mailto:", false},
        {u"http:///nohost", false},
        {u"file:///etc/passwd", false},
        {u"/usr/bin/xterm", false},
        {u"xterm", false},
        {u"calc.exe", false},
        {u"www.example.org", false},
        {u"javascript:alert(1)", false},
        {u"smb://server/share", false},
        {u"ftp://example.org/file", false},
    };
    for (const TCase &c : cases) {
        const QString url = QString::fromUtf16(c.Url);
        SCOPED_TRACE(url.toStdString());
        // Made anew for each row, so the count below starts at zero.
        TRecordedOpener opener;
        EXPECT_EQ(OpenURL(url), c.Opens);
        // Checked besides the return value, so that a refused address is also shown never to have
        // reached the opener.
        EXPECT_EQ(opener.Opened.size(), c.Opens ? 1 : 0);
        if (c.Opens) {
            EXPECT_EQ(opener.Opened.value(0).toString(), QUrl(url.trimmed()).toString());
        }
    }
}

TEST(UrlLabelTest, ClickOpensTheURLOrTheCaption)
{
    // Serves the whole test, so the counts below add up over both labels: 0, 1, 2 and still 2.
    TRecordedOpener opener;
    TUrlLabel label(u"https://example.org/caption"_s);
    // The size decides which points are inside: 5,5 and 6,6 are, while x = 250 is beyond the width
    // of 200 and counts as a release outside.
    label.resize(200, 20);
    SendMouse(&label, QEvent::MouseButtonPress, {5, 5});
    EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(255, 0, 0));
    SendMouse(&label, QEvent::MouseButtonRelease, {250, 5});
    EXPECT_TRUE(opener.Opened.isEmpty());
    EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(0, 0, 255));

    SendMouse(&label, QEvent::MouseButtonPress, {5, 5});
    SendMouse(&label, QEvent::MouseButtonRelease, {6, 6});
    ASSERT_EQ(opener.Opened.size(), 1);
    EXPECT_EQ(opener.Opened[0], QUrl(u"https://example.org/caption"_s));
    EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(0, 0, 128));

    // Until now no URL was set and the caption was opened. Once there is one it takes precedence,
    // although the caption is itself a valid address.
    label.SetURL(u"https://example.org/url"_s);
    SendMouse(&label, QEvent::MouseButtonPress, {5, 5});
    SendMouse(&label, QEvent::MouseButtonRelease, {6, 6});
    ASSERT_EQ(opener.Opened.size(), 2);
    EXPECT_EQ(opener.Opened[1], QUrl(u"https://example.org/url"_s));

    // The caption is refused by the address filter, so the count stays at 2, yet the label turns
    // visited: that follows from the click, not from whether anything opened.
    TUrlLabel program(u"/usr/bin/xterm"_s);
    program.resize(200, 20);
    SendMouse(&program, QEvent::MouseButtonPress, {5, 5});
    SendMouse(&program, QEvent::MouseButtonRelease, {6, 6});
    EXPECT_EQ(opener.Opened.size(), 2);
    EXPECT_TRUE(program.State().Visited());
}

TEST(LinkMessageDialogTest, EmptyURLGivesThePlainBox)
{
    std::unique_ptr<QDialog> dialog(CreateMessageDialogURL(u"Plain text"_s, TMsgDlgType::mtWarning,
                                                           TMsgDlgBtn::mbOK, u"Caption"_s, QString()));
    // Without an address there is nothing to link to, so the caption passed above is dropped and a
    // standard QMessageBox comes back.
    ASSERT_NE(qobject_cast<QMessageBox *>(dialog.get()), nullptr);
    EXPECT_EQ(dialog->findChild<TUrlLabel *>(), nullptr);
}

TEST(LinkMessageDialogTest, LinkLineReadsCaptionOrDots)
{
    struct TCase
    {
        const char16_t *Caption;
        const char16_t *Shown;
    };
    for (const TCase &c : {TCase{u"", u"..."}, TCase{u"Download the engine", u"Download the engine"}}) {
        std::unique_ptr<QDialog> dialog(CreateMessageDialogURL(
            u"The database engine is missing."_s, TMsgDlgType::mtError, TMsgDlgBtn::mbOK,
            QString::fromUtf16(c.Caption), u"https://example.org/engine"_s));
        // Found by object name, as is the "Message" label below, so renaming either in the dialog
        // breaks this test.
        auto *link = dialog->findChild<TUrlLabel *>(u"URLLabel"_s);
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->text(), QString::fromUtf16(c.Shown));
        EXPECT_EQ(link->URL(), u"https://example.org/engine"_s);
        EXPECT_TRUE(link->alignment() & Qt::AlignRight);
        // The title comes from the message type, here mtError, and not from the link caption.
        EXPECT_EQ(dialog->windowTitle(), u"Error"_s);
        // The link line lies under the text and the buttons.
        dialog->adjustSize();
        auto *text = dialog->findChild<QLabel *>(u"Message"_s);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text(), u"The database engine is missing."_s);
        for (QPushButton *button : dialog->findChildren<QPushButton *>())
            EXPECT_LE(button->geometry().bottom(), link->geometry().top());
    }
}

// The buttons end the box with their modal results; the prompts seam builds its boxes with the link line.
TEST(LinkMessageDialogTest, ButtonsGiveModalResultsAndPromptsShowTheLink)
{
    TLumMessageRequest request;
    request.Text = u"Continue?"_s;
    request.Type = TMsgDlgType::mtConfirmation;
    request.Buttons = TMsgDlgBtn::mbYes | TMsgDlgBtn::mbNo | TMsgDlgBtn::mbCancel;
    request.URL = u"https://example.org"_s;
    std::unique_ptr<QDialog> dialog(CreateMessageDialog(request));
    ASSERT_NE(dialog->findChild<TUrlLabel *>(), nullptr);
    // Collected in the order findChildren returns the buttons, so the later comparison fixes their
    // order as well as their texts, including the & that marks the shortcut key.
    QStringList captions;
    QPushButton *no = nullptr;
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        captions.append(button->text());
        // Picks the button by its modal result instead of its text. A button lacking the property
        // would read as 0.
        if (button->property("lumModalResult").toInt() == mrNo)
            no = button;
    }
    EXPECT_EQ(captions, (QStringList{u"&Yes"_s, u"&No"_s, u"Cancel"_s}));
    ASSERT_NE(no, nullptr);
    // The box is never run modally: the click alone must set the dialog's result.
    no->click();
    EXPECT_EQ(dialog->result(), mrNo);
}

TEST(LinkMessageDialogTest, ShorthandsAskThroughPrompts)
{
    LumTest::TScriptedPrompts prompts;
    // One answer for each of the four calls below, in the same order. The first call has to hand
    // back its mrYes; the results of the others aren't examined.
    prompts.AnswerMessage(mrYes);
    prompts.AnswerMessage(mrOk);
    prompts.AnswerMessage(mrOk);
    prompts.AnswerMessage(mrOk);
    EXPECT_EQ(MessageDlgURL(u"Install?"_s, TMsgDlgType::mtConfirmation, TMsgDlgBtn::mbYes | TMsgDlgBtn::mbNo,
                            12, u"Engine"_s, u"https://example.org/e"_s),
              mrYes);
    // The two numbers are X and Y. A Y of -1 is passed on unchanged beside a real X, so each
    // coordinate stands for itself.
    ShowMessagePosURL(u"At a place"_s, 40, -1, QString(), u"https://example.org/p"_s);
    MessageDlgPosHelpURL(u"Help"_s, TMsgDlgType::mtError, TMsgDlgBtn::mbOK, 7, 1, 2, u"help.chm"_s, u"L"_s,
                         u"https://example.org/h"_s);
    // The first argument contains "%2" itself. Both places must be filled in one pass: replacing
    // them one after the other would turn the inserted %2 into "the engine" too and give "Export
    // the engine needs the engine."
    ShowMessageFmtURL(u"%1 needs %2."_s, {u"Export %2"_s, u"the engine"_s}, u"Get it"_s,
                      u"https://example.org/f"_s);
    // An ASSERT, so that a missing request ends the test before the list is indexed.
    ASSERT_EQ(prompts.Messages.size(), 4);
    const TLumMessageRequest &a = prompts.Messages[0];
    EXPECT_EQ(a.Type, TMsgDlgType::mtConfirmation);
    EXPECT_EQ(a.HelpContext, 12);
    // MessageDlgURL takes no position, and -1 in both coordinates is how a request says so.
    EXPECT_EQ(a.X, -1);
    EXPECT_EQ(a.Y, -1);
    EXPECT_EQ(a.LinkCaption, u"Engine"_s);
    EXPECT_EQ(a.URL, u"https://example.org/e"_s);
    const TLumMessageRequest &b = prompts.Messages[1];
    // The ShowMessage forms take neither type nor buttons: they fill in mtCustom, a lone OK button
    // and help context 0.
    EXPECT_EQ(b.Type, TMsgDlgType::mtCustom);
    EXPECT_EQ(b.Buttons, TMsgDlgButtons(TMsgDlgBtn::mbOK));
    EXPECT_EQ(b.HelpContext, 0);
    EXPECT_EQ(b.X, 40);
    EXPECT_EQ(b.Y, -1);
    const TLumMessageRequest &c = prompts.Messages[2];
    EXPECT_EQ(c.HelpFileName, u"help.chm"_s);
    EXPECT_EQ(c.X, 1);
    EXPECT_EQ(c.Y, 2);
    EXPECT_EQ(prompts.Messages[3].Text, u"Export %2 needs the engine."_s);
    EXPECT_EQ(prompts.Messages[3].Type, TMsgDlgType::mtCustom);
}

TEST(LinkMessageDialogTest, Screenshot)
{
    std::unique_ptr<QDialog> dialog(CreateMessageDialogURL(
        u"The database engine is not installed on this computer.\nInstall it to export to database files."_s,
        TMsgDlgType::mtWarning, TMsgDlgBtn::mbOK | TMsgDlgBtn::mbCancel, u"Download the database engine"_s,
        u"https://example.org/engine"_s));
    // Gives the box the size its layout asks for before the picture is taken, so that both lines
    // of text and the link line fit.
    dialog->adjustSize();
    LumTest::SaveScreenshot(dialog.get(), u"components_link_message_dialog"_s);
}
