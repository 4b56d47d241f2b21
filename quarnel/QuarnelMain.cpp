#include "fMainQuarnel.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    // Before the application exists, so that nothing else reaches the terminal.
    if (argc > 1) {
        const QString first = QString::fromLocal8Bit(argv[1]);
        if (Lum::ParseQuarnelCommandLine({first}).Mode == Lum::TQuarnelRunMode::rmUsage) {
            std::fprintf(stderr, "%s\n", qPrintable(Lum::QuarnelUsage()));
            return 0;
        }
    }
    QApplication app(argc, argv);
    return Lum::RunQuarnel(app);
}
