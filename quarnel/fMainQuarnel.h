#pragma once

#include <QMainWindow>

class QApplication;

namespace Lum {

class TfrmMainQuarnel : public QMainWindow
{
    Q_OBJECT

public:
    explicit TfrmMainQuarnel(QWidget *parent = nullptr);
};

// The process entry: shows the main window and runs the event loop.
int RunQuarnel(QApplication &app);

} // namespace Lum
