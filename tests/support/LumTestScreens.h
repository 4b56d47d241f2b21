#pragma once

#include <QString>

class QWidget;

namespace LumTest {

// Saves an image of the widget (shown first, offscreen, when it is not) as
// <build>/screenshots/<name>.png, for a person to look at; returns the path. Fails the test when the
// image is empty or cannot be written.
QString SaveScreenshot(QWidget *widget, const QString &name);

} // namespace LumTest
