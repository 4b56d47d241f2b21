// A small program for the message tests: a receiver that announces a window and prints what it
// takes, a program start that goes through the first-instance check, or a sender.
//
//   serve <class> <caption>          announce a window, print "READY <endpoint>", then "MSG ..." lines
//   start <class> <caption> [args]   the start-up check: "HANDED" and exit, or "FIRST" and serve
//   send <app> <type> <wparam> <text> SendStringToApplication, print "SENT <count>"

#include "LumCopyData.h"
#include "LumSingleInstance.h"
#include "LumWindows.h"
#include "uLumShellSubs.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

void Print(const QString &line)
{
    std::fputs((line + u'\n').toUtf8().constData(), stdout);
    std::fflush(stdout);
}

int Serve(const QString &className, const QString &caption, LumPlatform::TLumInstanceGuard *guard)
{
    LumPlatform::TLumCopyDataServer server;
    QString error;
    if (!server.Listen(className, &error)) {
        Print(u"ERROR "_s + error);
        return 2;
    }
    server.SetHandler([](const LumPlatform::TLumCopyDataMessage &m) {
        Print(u"MSG %1 %2 %3 %4"_s.arg(m.Msg).arg(m.Code).arg(m.WParam).arg(
            QString::fromLatin1(m.Text.toUtf8().toHex())));
    });
    server.SetRefusedHandler([](const QString &reason) { Print(u"REFUSED "_s + reason); });
    LumPlatform::TLumWindowAnnouncement window(className, caption, server.Endpoint());
    if (guard)
        guard->Publish(server.Endpoint());
    Print(u"READY "_s + server.Endpoint());
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() >= 3 && args[0] == u"serve")
        return Serve(args[1], args[2], nullptr);
    if (args.size() >= 3 && args[0] == u"start") {
        LumPlatform::SetFirstInstanceLookupDelay(50);
        LumPlatform::TLumInstanceGuard guard(args[1]);
        if (Lum::HandOverToFirstInstance(guard, args[1], args.mid(3))) {
            Print(u"HANDED"_s);
            return 0;
        }
        Print(u"FIRST"_s);
        return Serve(args[1], args[2], &guard);
    }
    if (args.size() >= 5 && args[0] == u"send") {
        const int taken = Lum::SendStringToApplication(Lum::TProductApplication(args[1].toInt()),
                                                       Lum::TCopyDataMessageType(args[2].toInt()), args[4],
                                                       args[3].toUInt());
        Print(u"SENT %1"_s.arg(taken));
        return 0;
    }
    Print(u"usage: serve|start|send ..."_s);
    return 1;
}
