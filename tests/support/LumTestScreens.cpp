/*
 * Renders a widget to a PNG in the screenshots folder and returns its path, even when a check
 * failed. A later call with the same name writes to the same file.
 */
#include "LumTestScreens.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

#include <gtest/gtest.h>

namespace LumTest {

QString SaveScreenshot(QWidget *widget, const QString &name)
{
    const QString folder = QStringLiteral(LUM_SCREENSHOTS_DIR);
    QDir().mkpath(folder);
    const QString path = folder + u'/' + name + u".png";
    // A hidden widget is shown and stays visible afterwards.
    if (!widget->isVisible())
        widget->show();
    // Lets pending show and layout events run before the picture is taken.
    QApplication::processEvents();
    const QPixmap image = widget->grab();
    EXPECT_FALSE(image.isNull()) << name.toStdString();
    EXPECT_TRUE(image.save(path)) << path.toStdString();
    return path;
}

} // namespace LumTest
