/*
 * Prints rendered messages to a real IPP printer on the loopback address and looks at what
 * arrived, then checks error cases and the mapping of paper sizes. The fixture starts one shared
 * TTestPrinter in its first test. A message goes from the viewer's Print over IPP into the
 * printer's spool folder, where qpdf examines the received PDF, while ipptool reports the media
 * recorded for the job. Between two jobs the test has to wait until the printer is idle. The tests
 * outside the fixture need no running printer.
 */
#include "uLumPrinter.h"

#include "LumTestSupport.h"
#include "uLumHtmlViewer.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtCore/qtestsupport_core.h>

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// Runs a program to its end, for at most 30 seconds, and returns what it wrote as UTF-8 text. The
// caller gets the text even when the program failed, so the reason can go into the test's message.
QString RunTool(const QString &program, const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess process;
    // With the channels merged, error messages land in the same returned text as normal output.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool finished = process.waitForFinished(30000);
    // -1 covers a program that did not start, ran out of time or crashed. It keeps these apart
    // from 0, which callers take as success.
    if (exitCode)
        *exitCode = finished && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAll());
}

// CUPS's IPP test printer on a free loopback port, keeping every document it receives in its spool
// folder. It needs a D-Bus system bus to start; a private one is started beside it. Both end by
// themselves after two minutes should the test not stop them. The printer sends no events (it
// refuses subscriptions), so its state is asked until it is the one awaited.
class TTestPrinter
{
public:
    ~TTestPrinter() { Stop(); }

    // Empty when the printer answers, else why it could not start.
    QString Start()
    {
        const QString printer = LumTest::RequireTool(u"ippeveprinter"_s);
        const QString bus = LumTest::RequireTool(u"dbus-daemon"_s);
        const QString timeout = LumTest::RequireTool(u"timeout"_s);
        if (printer.isEmpty() || bus.isEmpty() || timeout.isEmpty())
            return u"a program the test printer needs is missing"_s;
        if (!m_dir.isValid())
            return u"no temporary folder"_s;

        LumTest::WriteFileBytes(
            m_dir.path() + u"/bus.conf"_s,
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:tmpdir="
                + QFile::encodeName(m_dir.path())
                + "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                  "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                  "<allow own=\"*\"/></policy></busconfig>\n");
        // --nofork keeps the bus a child of timeout, so that ending timeout ends the bus too.
        // --print-address=1 writes the address to standard output, where the loop below waits for
        // it.
        m_bus.start(timeout,
                    {u"120"_s, bus, u"--config-file="_s + m_dir.path() + u"/bus.conf"_s, u"--nofork"_s,
                     u"--print-address=1"_s});
        const QDeadlineTimer busDeadline(5000);
        // The loop ends on a complete line, after five seconds, or when the process has ended. In
        // the last two cases readLine may give nothing, and the empty address becomes the error.
        while (!m_bus.canReadLine() && !busDeadline.hasExpired() && m_bus.state() != QProcess::NotRunning)
            m_bus.waitForReadyRead(int(busDeadline.remainingTime()));
        const QString address = QString::fromUtf8(m_bus.readLine()).trimmed();
        if (address.isEmpty())
            return u"the private D-Bus bus did not start: "_s
                + QString::fromUtf8(m_bus.readAllStandardError());

        // Listening on port 0 lets the system choose a free port. The probe has to be closed
        // before the printer can listen on that same number.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return u"no free loopback port"_s;
        m_port = probe.serverPort();
        probe.close();

        QDir().mkpath(SpoolFolder());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Clients of the system bus look at this variable first, so the printer joins the private
        // bus and the machine needs none of its own.
        environment.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s, address);
        m_printer.setProcessEnvironment(environment);
        m_printer.setProcessChannelMode(QProcess::MergedChannels);
        // -r off stops the printer from announcing itself on the network, and -k keeps received
        // documents in the folder given with -d, where Documents() finds them. The speed of 6000
        // pages a minute is 100 a second, so two pages take about 0.02 seconds.
        m_printer.start(timeout,
                        {u"120"_s, printer, u"-p"_s, QString::number(m_port), u"-n"_s, u"localhost"_s,
                         u"-r"_s, u"off"_s, u"-d"_s, SpoolFolder(), u"-k"_s, u"-f"_s, u"application/pdf"_s,
                         u"-s"_s, u"6000,6000"_s, u"LumTestPrinter"_s});
        bool answers = false;
        // The wait ends early in two ways: the port accepts a connection, or the process has
        // ended. The flag answers tells them apart afterwards. qWaitFor handles events between the
        // attempts.
        const bool settled = QTest::qWaitFor(
            [&] {
                QTcpSocket socket;
                socket.connectToHost(QHostAddress::LocalHost, m_port);
                answers = socket.waitForConnected(200);
                return answers || m_printer.state() == QProcess::NotRunning;
            },
            10000);
        if (settled && answers)
            return QString();
        // Gives a failing printer one more second to write its reason before the output is read.
        m_printer.waitForFinished(1000);
        return u"ippeveprinter did not start: "_s + QString::fromUtf8(m_printer.readAll());
    }

    // The printer goes first because it uses the bus. Processes that are not running are skipped,
    // so a second call, or a call after a failed start, does nothing.
    void Stop()
    {
        for (QProcess *process : {&m_printer, &m_bus}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            // SIGTERM reaches the program through timeout; a forced end would leave it running.
            process->terminate();
            // Each process has five seconds to end by itself before it is killed, and the second
            // wait collects the killed one.
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    // Holds a usable port only after Start() has chosen one; before that the port is 0.
    QString Uri() const { return u"ipp://localhost:%1/ipp/print"_s.arg(m_port); }
    QString SpoolFolder() const { return m_dir.path() + u"/spool"_s; }

    // The documents received so far, oldest job first.
    QStringList Documents() const
    {
        QStringList names = QDir(SpoolFolder()).entryList({u"*.pdf"_s}, QDir::Files, QDir::Name);
        for (QString &name : names)
            name = SpoolFolder() + u'/' + name;
        return names;
    }

    // Waits, at most 20 seconds, until the printer has finished its jobs.
    bool WaitIdle() const
    {
        const QString ipptool = LumTest::RequireTool(u"ipptool"_s);
        if (ipptool.isEmpty())
            return false;
        const QString test = m_dir.path() + u"/state.test"_s;
        // ipptool replaces $uri with the address given on its command line. DISPLAY makes it print
        // the state, which the wait below looks for in the text.
        LumTest::WriteFileBytes(test,
                                "{\nOPERATION Get-Printer-Attributes\nGROUP operation-attributes-tag\n"
                                "ATTR charset attributes-charset utf-8\n"
                                "ATTR language attributes-natural-language en\n"
                                "ATTR uri printer-uri $uri\n"
                                "ATTR keyword requested-attributes printer-state\n"
                                "STATUS successful-ok\nDISPLAY printer-state\n}\n");
        // Each round runs ipptool afresh. A run that fails lacks the awaited text and so counts as
        // not idle yet.
        return QTest::qWaitFor(
            [&] {
                return RunTool(ipptool, {u"-t"_s, Uri(), test}).contains(u"printer-state (enum) = idle"_s);
            },
            20000);
    }

    // The media the printer recorded for a job; empty, with a test failure, when ipptool is missing.
    QString JobMedia(int jobId) const
    {
        const QString ipptool = LumTest::RequireTool(u"ipptool"_s);
        if (ipptool.isEmpty())
            return QString();
        const QString test = m_dir.path() + u"/job.test"_s;
        LumTest::WriteFileBytes(test,
                                "{\nOPERATION Get-Job-Attributes\nGROUP operation-attributes-tag\n"
                                "ATTR charset attributes-charset utf-8\n"
                                "ATTR language attributes-natural-language en\n"
                                "ATTR uri printer-uri $uri\nATTR integer job-id $job\n"
                                "STATUS successful-ok\nDISPLAY media\n}\n");
        // -d sets the variable that the test file reads as $job.
        const QString output = RunTool(ipptool, {u"-t"_s, u"-d"_s, u"job=%1"_s.arg(jobId), Uri(), test});
        const qsizetype at = output.indexOf(u"media (keyword) = "_s);
        // The label is 18 characters long, so "media (keyword) = iso_a4_210x297mm" gives
        // "iso_a4_210x297mm". Without the label the whole output is returned, and the failing
        // comparison then shows what ipptool said.
        return at < 0 ? output : output.mid(at + 18).section(u'\n', 0, 0).trimmed();
    }

private:
    // Declared before the processes and so destroyed after them: the folder with the bus
    // configuration and the spool outlives both.
    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_printer;
    int m_port = 0;
};

// Gives a 120 × 80 picture as PNG bytes, encoded in memory through a buffer that writes into the
// returned array.
QByteArray RedPng()
{
    QImage image(120, 80, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The printer and the reason it failed are static and shared by the tests, while gtest builds a
// new fixture object, and with it a new m_home, for each test.
class LumPrinterServerTest : public ::testing::Test
{
protected:
    static void TearDownTestSuite()
    {
        delete s_printer;
        s_printer = nullptr;
    }

    // The first test starts the printer, so that a missing tool fails a test rather than the
    // suite's set-up, which would only skip the tests. A printer that could not start fails
    // every test.
    void SetUp() override
    {
        // The pointer is set even when Start() fails, so later tests do not try again but fail
        // with the stored reason.
        if (!s_printer) {
            s_printer = new TTestPrinter;
            s_whyNot = s_printer->Start();
        }
        ASSERT_EQ(s_whyNot, QString());
    }

    // A rendered message of two pages, the first with an inline picture.
    void LoadMessage(TLumHtmlViewer &viewer, TSFPaperSize paper)
    {
        TLumPageOptions page;
        page.PaperSize = paper;
        // The key matches the cid:picture reference in the HTML below.
        viewer.SetInlineParts({{u"picture"_s, RedPng()}});
        ASSERT_TRUE(viewer.LoadContentInternalViewer(
            {u"<html><head><title>Quarterly report</title></head><body><p><img src=\"cid:picture\"></p>"_s,
             u"<p style=\"page-break-before: always\">Second page</p></body></html>"_s},
            TContentType::ctHtml, page));
    }

    // Expects qpdf to find the file sound, with exit code 0, and to count the given number of
    // pages. A warning also gives a code other than 0 and fails the check.
    static void ExpectWholePdf(const QString &file, int pages)
    {
        LUM_REQUIRE_TOOL(qpdf, u"qpdf"_s);
        int exitCode = -1;
        const QString check = RunTool(qpdf, {u"--check"_s, file}, &exitCode);
        EXPECT_EQ(exitCode, 0) << check.toStdString();
        EXPECT_EQ(RunTool(qpdf, {u"--show-npages"_s, file}).trimmed(), QString::number(pages));
    }

    LumTest::TScopedUserHome m_home;
    static TTestPrinter *s_printer;
    static QString s_whyNot;
};

TTestPrinter *LumPrinterServerTest::s_printer = nullptr;
QString LumPrinterServerTest::s_whyNot;

} // namespace

TEST_F(LumPrinterServerTest, RenderedMessageReachesTheNamedPrinter)
{
    // Kept to show that printing to a named printer leaves the default alone, and that dropping
    // the choice later brings it back.
    const QString defaultBefore = GetDefaultPrinterName();
    TLumHtmlViewer viewer;
    LoadMessage(viewer, TSFPaperSize::psA4);

    const int jobId = viewer.Print(s_printer->Uri());
    EXPECT_GT(jobId, 0);
    const QStringList documents = s_printer->Documents();
    ASSERT_EQ(documents.size(), 1);
    // The message's title, "Quarterly report", has to travel with the job; the printer puts it
    // into the file name as quarterly_report.
    EXPECT_TRUE(QFileInfo(documents.first()).fileName().contains(u"quarterly_report"_s))
        << documents.first().toStdString();
    ExpectWholePdf(documents.first(), 2);
    EXPECT_EQ(s_printer->JobMedia(jobId), u"iso_a4_210x297mm"_s);
    EXPECT_EQ(GetDefaultPrinterName(), defaultBefore);

    // The printer chosen for the run takes the jobs that name none; dropping the choice restores
    // the system's default.
    ASSERT_TRUE(SetDefaultPrinter(s_printer->Uri()));
    EXPECT_EQ(GetDefaultPrinterName(), s_printer->Uri());
    LoadMessage(viewer, TSFPaperSize::psLetter);
    // A printer spoken to directly takes one job at a time.
    ASSERT_TRUE(s_printer->WaitIdle());
    // An empty name means the default printer, which is the test printer at this point.
    const int second = viewer.Print(QString());
    EXPECT_GT(second, jobId);
    // The spool keeps the first document, so two jobs make two files and the new one sorts last.
    ASSERT_EQ(s_printer->Documents().size(), 2);
    ExpectWholePdf(s_printer->Documents().last(), 2);
    EXPECT_EQ(s_printer->JobMedia(second), u"na_letter_8.5x11in"_s);
    // The choice belongs to the whole process, so it must be dropped before other tests run.
    SetDefaultPrinter(QString());
    EXPECT_EQ(GetDefaultPrinterName(), defaultBefore);
}

TEST(LumPrinter, UnknownOrUnreachablePrintersAreErrors)
{
    LumTest::TScopedUserHome home;
    EXPECT_THROW(SetDefaultPrinter(u"no-such-printer-here"_s), EPrinterError);

    // A port that was just listened on and closed again has no server behind it, so the connection
    // is refused.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const QString closed = u"ipp://127.0.0.1:%1/ipp/print"_s.arg(probe.serverPort());
    probe.close();
    TLumHtmlViewer viewer;
    viewer.LoadContentInternalViewer({u"<p>text</p>"_s}, TContentType::ctHtml, TLumPageOptions());
    EXPECT_THROW(viewer.Print(closed), EPrinterError);
    // Checked only where the system has no default printer; elsewhere this call would send a page
    // to a real one.
    if (GetDefaultPrinterName().isEmpty()) {
        EXPECT_THROW(viewer.Print(QString()), EPrinterError);
    }
}

TEST(LumPrinter, PaperSizesAreThePrinterSizesOfTheirNames)
{
    // Two names may share one medium: Tabloid and Ledger are both na_ledger_11x17in. The B sizes
    // are the Japanese ones, whose B4 is 257 × 364 mm, not the ISO sizes of the same name.
    const struct
    {
        TSFPaperSize paper;
        const char *media;
    } rows[] = {
        {TSFPaperSize::psLetter, "na_letter_8.5x11in"},
        {TSFPaperSize::psLegal, "na_legal_8.5x14in"},
        {TSFPaperSize::psStatement, "na_invoice_5.5x8.5in"},
        {TSFPaperSize::psTabloid, "na_ledger_11x17in"},
        {TSFPaperSize::psLedger, "na_ledger_11x17in"},
        {TSFPaperSize::psExecutive, "na_executive_7.25x10.5in"},
        {TSFPaperSize::psFolio, "na_foolscap_8.5x13in"},
        {TSFPaperSize::psA3, "iso_a3_297x420mm"},
        {TSFPaperSize::psA4, "iso_a4_210x297mm"},
        {TSFPaperSize::psA5, "iso_a5_148x210mm"},
        {TSFPaperSize::psB4, "jis_b4_257x364mm"},
        {TSFPaperSize::psB5, "jis_b5_182x257mm"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(GetPaperSizeName(row.paper).toStdString());
        EXPECT_EQ(PaperSizeToMediaName(row.paper), QString::fromLatin1(row.media));
    }
    // Ledger is the one size that lies down.
    EXPECT_EQ(PaperSizeToPageSize(TSFPaperSize::psLedger).size(QPageSize::Inch), QSizeF(17, 11));
}
