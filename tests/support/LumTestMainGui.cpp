#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    // Windows are built and driven on the offscreen platform; nothing is shown.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
