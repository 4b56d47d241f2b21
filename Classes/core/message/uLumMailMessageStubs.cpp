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

// ---- decoding
void TLumMailMessage::DecodeMimeMessage() { NotYet("MIME decoding"); }
void TLumMailMessage::ParseTextAndHtmlParts() { NotYet("MIME decoding"); }
void TLumMailMessage::DecodeCountry() { NotYet("MIME decoding"); }

// ---- encoding
void TLumMailMessage::EncodeMIMEMessage(bool) { NotYet("MIME encoding"); }
void TLumMailMessage::SaveAsMIME(const QString &, TSaveResult &) { NotYet("MIME encoding"); }

} // namespace Lum
