#include "LumQtDesktop.h"

#include "uLumAppData.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

using namespace Lum;
using LumPlatform::TLumWindowState;

// The Qt desktop gives the engine the screens with the primary first, and a widget as a form that
// a placement saves and restores.
TEST(LumQtDesktopTest, PlacementOfARealWidget)
{
    TLumQtDesktop desktop;
    LumPlatform::InstallDesktop(&desktop);
    const QList<LumPlatform::TLumMonitor> monitors = desktop.Monitors();
    ASSERT_FALSE(monitors.isEmpty());
    EXPECT_EQ(monitors[0].Bounds, QGuiApplication::primaryScreen()->geometry());

    QWidget window;
    desktop.SetMainWidget(&window);
    window.resize(400, 300);
    window.move(40, 30);
    window.show();
    TLumQtForm *form = desktop.FormOf(&window);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(desktop.MainForm(), form);
    EXPECT_EQ(desktop.FormOf(&window), form);
    EXPECT_TRUE(desktop.TopLevelForms().contains(form));

    TWindowsPlacement p;
    p.SaveWindowState(form);
    EXPECT_EQ(p.Width, form->Bounds().width());
    EXPECT_EQ(p.Left, form->Bounds().left());
    EXPECT_EQ(p.WindowState, 0);

    // Restored elsewhere with a new size.
    p.Left = 100;
    p.Top = 80;
    p.Width = 500;
    p.Height = 350;
    p.RestoreWindowState(form, true);
    EXPECT_EQ(form->Bounds(), QRect(100, 80, 500, 350));
    EXPECT_EQ(form->WindowState(), TLumWindowState::wsNormal);

    LumPlatform::InstallDesktop(nullptr);
}
