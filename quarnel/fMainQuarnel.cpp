#include "fMainQuarnel.h"

#include <QApplication>

using namespace Qt::StringLiterals;

namespace Lum {

TfrmMainQuarnel::TfrmMainQuarnel(QWidget *parent)
    : QMainWindow(parent)
{
    setObjectName(u"TfrmMainQuarnel"_s);
    setWindowTitle(u"Quarnel"_s);
    resize(1024, 700);
}

int RunQuarnel(QApplication &app)
{
    TfrmMainQuarnel window;
    window.show();
    return app.exec();
}

} // namespace Lum
