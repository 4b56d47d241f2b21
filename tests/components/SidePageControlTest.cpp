/*
 * Tests the side pane on two levels. The first test drives the bare TSidePageState with scripts of
 * short steps and compares size, open page, splitter visibility and the open and close reports
 * with a table. The others build a real window in which the pane, its tab bar and the splitter
 * work together, and raise the tab bar's signals or call the pane directly. The pane's reports are
 * gathered in order through OnClosePage. The last test saves a picture of the pane open and
 * closed.
 */
#include "SidePageControl.h"

#include "LumTestScreens.h"
#include "VelSkinHeader.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// o<n> OpenTab, c CloseTabs, k<n> tab click, h<n> hot track on, t<n> hot track off, r<n> splitter
// drag to n pixels.
TSidePageEvents Play(TSidePageState &state, const QString &script)
{
    // Events are joined in step order, so a single list shows everything the script reported. The
    // number is whatever follows the letter: "o-1" gives -1, and a bare "c" gives 0, which
    // CloseTabs doesn't use.
    TSidePageEvents all;
    for (const QString &step : script.split(u' ', Qt::SkipEmptyParts)) {
        const int n = step.mid(1).toInt();
        switch (step[0].unicode()) {
        case 'o':
            all += state.OpenTab(n);
            break;
        case 'c':
            all += state.CloseTabs();
            break;
        case 'k':
            all += state.ClickTab(n);
            break;
        case 'h':
            all += state.HotTrack(n, true);
            break;
        case 't':
            all += state.HotTrack(n, false);
            break;
        case 'r':
            state.Resized(n);
            break;
        }
    }
    return all;
}

std::string Describe(const TSidePageEvents &events)
{
    // Each event ends with a space, the last one too, so the expected strings need it as well:
    // closing page 0 and opening page 1 reads "-0 +1 ". No events give an empty string.
    std::string s;
    for (const TSidePageEvent &e : events)
        s += (e.Closed ? "-" : "+") + std::to_string(e.Page) + " ";
    return s;
}

} // namespace

// Each row: the steps, then the pane's size, open page, splitter and what was reported
// (+n opened, -n closed).
TEST(SidePageStateTest, ClicksAndCommands)
{
    struct TCase
    {
        const char16_t *Script;
        int Size;
        // -1 means that no page is open, which says nothing about the width: a new state has no
        // page but is 200 wide with its splitter showing.
        int Active;
        bool Splitter;
        const char *Reports;
    };
    // In "o0 k1 k1 k2" the first k1 swaps page 0 for page 1, the second closes page 1 and shrinks
    // the pane, and k2 opens page 2 at 200 again. A swap reports the closing before the opening.
    const TCase cases[] = {
        {u"", 200, -1, true, ""},
        {u"o0", 200, 0, true, "+0 "},
        {u"o0 k0", 25, -1, false, "+0 -0 "},
        {u"o0 k0 k0", 200, 0, true, "+0 -0 +0 "}, // the active tab twice: closes, reopens
        {u"o0 o0", 200, 0, true, "+0 "}, // the active page again reports nothing
        {u"o0 k1", 200, 1, true, "+0 -0 +1 "},
        {u"o0 k1 k1 k2", 200, 2, true, "+0 -0 +1 -1 +2 "},
        {u"o3 o-1", 200, -1, true, ""}, // no such pages
        {u"c", 25, -1, false, ""}, // open without a page: shrinks, reports nothing
        {u"c c", 25, -1, false, ""},
        {u"c k2", 200, 2, true, "+2 "},
        {u"o1 c", 25, -1, false, "+1 -1 "},
        {u"h1", 200, -1, true, ""}, // hot tracking needs an open page
        {u"c h1", 25, -1, false, ""},
        {u"o0 h1", 200, 1, true, "+0 -0 +1 "},
        {u"o0 t1", 200, 0, true, "+0 "}, // hot tracking off
        {u"o0 h0", 200, 0, true, "+0 "},
        {u"o0 r320 k0 k0", 320, 0, true, "+0 -0 +0 "}, // reopens at the width it was dragged to
        {u"o0 k0 r320 k0", 200, 0, true, "+0 -0 +0 "}, // a closed pane is not sized
    };
    for (const TCase &c : cases) {
        const QString script = QString::fromUtf16(c.Script);
        SCOPED_TRACE(script.toStdString());
        // Each row starts from a new state with three pages, so 0 to 2 are valid and the 3 in "o3"
        // is the first number out of range.
        TSidePageState state(3);
        EXPECT_EQ(Describe(Play(state, script)), c.Reports);
        EXPECT_EQ(state.Size(), c.Size);
        EXPECT_EQ(state.ActivePage(), c.Active);
        EXPECT_EQ(state.SplitterVisible(), c.Splitter);
    }
}

namespace {

// The right side of a window: content, the splitter and the side pane.
struct TSideWindow
{
    // Parent of the editor, splitter and pane, which Qt deletes along with it; the raw pointers
    // below must not be deleted separately.
    QWidget Window;
    TcxSideSplitter *Splitter;
    TcxSidePageControl *Pane;
    QList<TSidePageEvent> Reports;

    TSideWindow()
    {
        Window.resize(700, 360);
        auto *layout = new QHBoxLayout(&Window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto *content = new QPlainTextEdit(&Window);
        content->setPlainText(
            u"From: someone@example.org\nSubject: Quarterly figures\n\nThe figures are attached."_s);
        // Only the editor has a stretch factor, so it takes up the width that the pane gives back
        // on closing.
        layout->addWidget(content, 1);
        Splitter = new TcxSideSplitter(&Window);
        layout->addWidget(Splitter);
        Pane = new TcxSidePageControl(&Window);
        layout->addWidget(Pane);
        Pane->SetSplitter(Splitter);
        for (const char16_t *caption : {u"Related Mail", u"Attachments"}) {
            auto *page = new QWidget;
            auto *pageLayout = new QVBoxLayout(page);
            pageLayout->setContentsMargins(0, 0, 0, 0);
            auto *header = new TVelSkinHeader(page);
            header->setFixedHeight(24);
            header->SetHeaderType(TSkinHeaderType::shtPanel);
            header->SetPanelColor(TDefaultSkinColor::scSelectionColor);
            header->SetFontColor(clBlack);
            header->SetCaption(QString::fromUtf16(caption));
            pageLayout->addWidget(header);
            pageLayout->addWidget(new QLabel(u"  Quarterly figures"_s, page));
            pageLayout->addStretch();
            Pane->AddPage(page, QString::fromUtf16(caption));
        }
        // Connected after the pages are added, so the list holds only what happens once the window
        // is built.
        QObject::connect(Pane, &TcxSidePageControl::OnClosePage, [this](int page, bool closed) {
            Reports.append({page, closed});
        });
    }
};

} // namespace

TEST(SidePageControlTest, CreationValuesAndTabClicks)
{
    TSideWindow w;
    EXPECT_EQ(w.Pane->MinSize(), 25);
    EXPECT_FALSE(w.Pane->ScrollTabsHotTrack());
    EXPECT_EQ(w.Pane->TabBar()->shape(), QTabBar::RoundedEast);
    EXPECT_EQ(w.Pane->State().OpenSize(), 200);
    EXPECT_EQ(w.Splitter->MinSize(), 100);
    EXPECT_EQ(w.Splitter->Control(), w.Pane);
    // A child of a hidden window is never visible to Qt, so the isVisible checks below need the
    // window shown first.
    w.Window.show();

    w.Pane->OpenTab(0);
    EXPECT_EQ(w.Pane->width(), 200);
    EXPECT_TRUE(w.Splitter->isVisible());
    // Emitting the signal stands in for a mouse click and keeps the test independent of where the
    // style places the tabs.
    Q_EMIT w.Pane->TabBar()->TabClicked(0);
    EXPECT_EQ(w.Pane->ActivePageIndex(), -1);
    EXPECT_FALSE(w.Splitter->isVisible());
    EXPECT_LT(w.Pane->width(), 40);
    Q_EMIT w.Pane->TabBar()->TabClicked(1);
    EXPECT_EQ(w.Pane->width(), 200);
    EXPECT_EQ(w.Pane->TabBar()->currentIndex(), 1);
    EXPECT_TRUE(w.Pane->Page(1)->isVisible());
    // The flag is true for a closing: page 0 opened, page 0 closed, page 1 opened. Page 1 was
    // opened from a closed pane, so no second closing comes before it.
    EXPECT_EQ(w.Reports, (QList<TSidePageEvent>{{0, false}, {0, true}, {1, false}}));

    // Hot tracking moves to the tab under the mouse only when asked for.
    Q_EMIT w.Pane->TabBar()->TabHovered(0);
    EXPECT_EQ(w.Pane->ActivePageIndex(), 1);
    w.Pane->SetScrollTabsHotTrack(true);
    Q_EMIT w.Pane->TabBar()->TabHovered(0);
    EXPECT_EQ(w.Pane->ActivePageIndex(), 0);

    // The dragged width belongs to the pane, not to the page: it is set while page 0 is open and
    // still applies when page 1 opens after a close.
    w.Pane->SplitterMoved(260);
    EXPECT_EQ(w.Pane->width(), 260);
    w.Pane->CloseTabs();
    w.Pane->OpenTab(1);
    EXPECT_EQ(w.Pane->width(), 260);
}

TEST(SidePageControlTest, Screenshots)
{
    TSideWindow w;
    w.Pane->OpenTab(0);
    LumTest::SaveScreenshot(&w.Window, u"components_side_page_open"_s);
    w.Pane->CloseTabs();
    LumTest::SaveScreenshot(&w.Window, u"components_side_page_closed"_s);
}
