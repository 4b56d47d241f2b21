// Members whose units are still being written; each raises until its unit replaces it.
#include "uLumMailMessage.h"

#include "uLumErrors.h"

using namespace Qt::StringLiterals;

namespace Lum {

namespace {
[[noreturn]] void NotYet(const char *what)
{
    throw ELumError(u"%1 is not available yet."_s.arg(QString::fromLatin1(what)));
}
} // namespace

// ---- rendering
TContentType TLumMailMessage::PrepareOutputContent(TContentType, bool, bool, bool, bool) { NotYet("Rendering"); }
void TLumMailMessage::SaveAsHTML(const QString &, bool, TSaveResult &) { NotYet("Rendering"); }
void TLumMailMessage::SaveAsTXT(const QString &, TSaveResult &) { NotYet("Rendering"); }
void TLumMailMessage::SaveAsRTF(const QString &, TSaveResult &) { NotYet("Rendering"); }
void TLumMailMessage::SaveAsImage(const QString &, TSaveResult &) { NotYet("Rendering"); }
void TLumMailMessage::SaveAsPDF(const QString &, TSaveResult &) { NotYet("Rendering"); }
int TLumMailMessage::GeneratePDFPages(TLumQuickPDF &, bool) { NotYet("Rendering"); }
void TLumMailMessage::AddAttachmentsPDF(TLumQuickPDF &, int &) { NotYet("Rendering"); }
bool TLumMailMessage::Print() { NotYet("Rendering"); }

} // namespace Lum
