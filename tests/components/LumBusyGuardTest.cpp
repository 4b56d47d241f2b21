#include "LumBusyGuard.h"

#include "LumSpinner.h"

#include <QPushButton>

#include <gtest/gtest.h>
#include <stdexcept>

using namespace Lum;

namespace {

// A window's state with two working widgets, one of them disabled before any command.
struct TBusyFixture
{
    QWidget List;
    QWidget Pane;
    TLumBusyState State;
    QStringList Reports;

    TBusyFixture()
    {
        Pane.setEnabled(false);
        State.SetGuardedWidgets({&List, &Pane});
        State.SetBusyReporter([this](const QString &text) { Reports.append(text); });
    }
};

} // namespace

// While one command runs a second one is refused with "Busy.."; the working widgets are disabled
// meanwhile, and afterwards only those the guard disabled come back.
TEST(LumBusyGuardTest, SecondCommandIsRefused)
{
    TBusyFixture f;
    int changed = 0;
    QObject::connect(&f.State, &TLumBusyState::BusyChanged, [&] { ++changed; });
    int inner = 0;
    const bool ran = f.State.Run([&] {
        EXPECT_TRUE(f.State.IsBusy());
        EXPECT_FALSE(f.List.isEnabled());
        EXPECT_FALSE(f.State.Run([&] { ++inner; }));
        TLumBusyGuard second(f.State);
        EXPECT_FALSE(second.Acquired());
    });
    EXPECT_TRUE(ran);
    EXPECT_EQ(inner, 0);
    EXPECT_EQ(f.Reports, (QStringList{QStringLiteral("Busy.."), QStringLiteral("Busy..")}));
    EXPECT_FALSE(f.State.IsBusy());
    EXPECT_TRUE(f.List.isEnabled());
    EXPECT_FALSE(f.Pane.isEnabled()) << "a widget that was off stays off";
    EXPECT_EQ(changed, 2);
    // A refused guard does not release the state held by another.
    {
        TLumBusyGuard first(f.State);
        {
            TLumBusyGuard refused(f.State);
        }
        EXPECT_TRUE(f.State.IsBusy());
    }
    EXPECT_FALSE(f.State.IsBusy());
}

// A command that throws leaves the window usable.
TEST(LumBusyGuardTest, ExceptionReleasesTheGuard)
{
    TBusyFixture f;
    EXPECT_THROW(f.State.Run([] { throw std::runtime_error("failed"); }), std::runtime_error);
    EXPECT_FALSE(f.State.IsBusy());
    EXPECT_TRUE(f.List.isEnabled());
    EXPECT_TRUE(f.State.Run([] {}));
    EXPECT_TRUE(f.Reports.isEmpty());
}

// A widget destroyed during the command is skipped when the guard lets go.
TEST(LumBusyGuardTest, DestroyedWidgetIsSkipped)
{
    TLumBusyState state;
    auto *gone = new QWidget;
    QWidget kept;
    state.SetGuardedWidgets({gone, &kept});
    state.Run([&] { delete gone; });
    EXPECT_TRUE(kept.isEnabled());
    EXPECT_FALSE(state.IsBusy());
}

TEST(LumSpinnerTest, TurnsOnlyWhileSpinning)
{
    TLumSpinner spinner;
    EXPECT_FALSE(spinner.Spinning());
    spinner.Start();
    EXPECT_TRUE(spinner.Spinning());
    const int before = spinner.Angle();
    spinner.Advance();
    EXPECT_EQ(spinner.Angle(), (before + TLumSpinner::Step()) % 360);
    for (int i = 0; i < 12; ++i)
        spinner.Advance();
    EXPECT_GE(spinner.Angle(), 0);
    EXPECT_LT(spinner.Angle(), 360);
    spinner.Stop();
    EXPECT_FALSE(spinner.Spinning());
}
