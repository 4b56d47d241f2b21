#pragma once

// Printers, through CUPS. Jobs always go to a printer named by the caller or chosen for this run;
// the system's default printer is only read, never changed.
//
// A printer name is a CUPS destination ("office", or "office/duplex" for an instance) or the
// address of an IPP printer reached without a scheduler ("ipp://host:631/ipp/print", "ipps://...").
//
// The run's choice and page set-up are shared by the whole process and guarded; printing itself
// blocks the calling thread until the printer has taken the document.

#include "uLumErrors.h"
#include "uLumParameters.h"
#include "uLumTypes.h"

#include <QPageSize>
#include <QString>
#include <QStringList>

namespace Lum {

// A printer that cannot be found, reached or given a job; the message carries CUPS's reason.
class EPrinterError : public ELumError
{
public:
    using ELumError::ELumError;
};

// The CUPS destinations this user can print to (instances as "name/instance"), sorted; empty when
// no scheduler answers.
QStringList GetPrinterNames();

// The printer that prints go to: the one chosen for this run with SetDefaultPrinter, else the
// system's default destination; empty when there is none.
QString GetDefaultPrinterName();

// Chooses `name` as the printer of this run (the system default stays as it is). An empty name
// drops the choice, so that the system default applies again. Throws EPrinterError when `name`
// is neither a known destination nor an ipp/ipps address. Returns true.
bool SetDefaultPrinter(const QString &name);

// The page set-up of the next jobs of this run: orientation and paper size. The paper is passed
// to the printer as its PWG media name (B4 and B5 are the JIS sizes); the orientation is carried
// by the shape of the pages sent.
void PrepareDefaultPrinter(const TLumPageOptions &pageOptions);

// The paper of a paper size in portrait: Letter, Legal, Statement, Tabloid, Ledger (17 × 11 in),
// Executive, Folio, A3, A4, A5, JIS B4, JIS B5. A value outside the enumeration gives Letter.
QPageSize PaperSizeToPageSize(TSFPaperSize paperSize);

// The PWG media name of a paper ("na_letter_8.5x11in", "iso_a4_210x297mm"); empty when CUPS knows
// no media of that size.
QString PaperSizeToMediaName(TSFPaperSize paperSize);

// Sends the PDF file `fileName` to `printerName` as one job titled `title`, with the media of the
// prepared page set-up, and returns the printer's job id once the whole document was taken.
// Throws EPrinterError when the printer is unknown, cannot be reached within `timeoutMs`, or
// refuses the job; EFileError when the file cannot be read.
int PrintPdfFile(const QString &printerName, const QString &fileName, const QString &title,
                 int timeoutMs = 30000);

} // namespace Lum
