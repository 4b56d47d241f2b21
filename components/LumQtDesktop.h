#pragma once

// The engine's view of this program's windows (LumWindows.h) over Qt widgets and screens.

#include "LumWindows.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace Lum {

// One widget seen as a form. Does not own the widget; a form whose widget is gone reports no
// window and ignores every change.
class TLumQtForm : public LumPlatform::TLumForm
{
public:
    explicit TLumQtForm(QWidget *widget);

    QWidget *Widget() const { return m_widget; }

    bool HasWindow() const override;
    QRect Bounds() const override;
    void SetBounds(const QRect &bounds) override;
    QRect NormalBounds() const override;
    LumPlatform::TLumWindowState WindowState() const override;
    void SetWindowState(LumPlatform::TLumWindowState state) override;
    bool IsEnabled() const override;
    void SetEnabled(bool enabled) override;
    void Show() override;
    void Activate() override;
    void NotifyActivation(bool active) override;
    void SetUpdatesEnabled(bool enabled) override;
    void Repaint() override;
    // The window system draws the frame, so both forms give the widget's own image.
    QImage Grab(bool withFrame) const override;

private:
    QPointer<QWidget> m_widget;
};

// The program's screen session over QApplication. Monitor 0 is the primary screen, the others
// follow in Qt's screen order.
class TLumQtDesktop : public QObject, public LumPlatform::TLumDesktop
{
    Q_OBJECT

public:
    explicit TLumQtDesktop(QObject *parent = nullptr);
    ~TLumQtDesktop() override;

    // The main window; without one, the first visible top-level window.
    void SetMainWidget(QWidget *widget) { m_main = widget; }

    // The form of a widget, made on first use and kept while the widget lives.
    TLumQtForm *FormOf(QWidget *widget) const;

    QList<LumPlatform::TLumForm *> TopLevelForms() const override;
    LumPlatform::TLumForm *MainForm() const override;
    QList<LumPlatform::TLumMonitor> Monitors() const override;
    void SetBusyCursor(bool busy) override;
    void BringToFront() override;
    void ProcessPendingEvents() override;
    void SendKey(int qtKey, int qtModifiers, bool pressed) override;

private:
    mutable QHash<QWidget *, std::shared_ptr<TLumQtForm>> m_forms;
    QPointer<QWidget> m_main;
};

} // namespace Lum
