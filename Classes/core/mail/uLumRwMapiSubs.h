#pragma once

// What the message model and the Outlook sources and targets share around the mail-store layer:
// readers of MSG property streams, compressed RTF, HTML encapsulated in RTF, session log-on on a
// profile and PST files added to it for a run.

#include <QByteArray>
#include <QString>

#include <memory>

namespace Lum {

class TLumMapiSession;
class TLumMapiStore;

// Registers a program with the system's MAPI stub. There is no such stub here: no program is
// registered and the result is False.
bool ReadSetOutlookRegistryKey(const QString &programFileName);

// A text property stream: UTF-16LE when the lowest bit of the selector is set, else UTF-8.
// Empty for an empty stream.
QString GetSimpleIStream(const QByteArray &stream, quint8 selector);

// Compressed RTF: the RTF as 8-bit text (one byte per character). Raises EReadError
// "compressed-RTF data size mismatch" when the stream's length does not match its header, and
// EReadError for a stream that is truncated or refers outside what it produced.
QByteArray GetRtfCompressedIStream(const QByteArray &stream);

bool IsRtfHtml(const QByteArray &rtf);
// The HTML a sender's program encapsulated in RTF, as Unicode text: escaped code-page bytes are
// decoded with the RTF's code page and Unicode escapes become their characters.
QString DecodeRtfHtml(const QByteArray &rtf);
QString RemoveRtfNotTranslatedChars(const QString &text);

// The conversions a MAPI client gets from the platform: RTF to plain text and to HTML.
QString RtfToPlainText(const QByteArray &rtf);
QString RtfToHtml(const QByteArray &rtf);

// Pairs of hexadecimal digits to bytes, decoded in the ANSI code page (Windows-1252). Raises
// EConvertError for a pair that is not hexadecimal.
QString HexStringToString(const QString &hex);
QByteArray HexStringToBytes(const QString &hex);

// Log-on on a profile of the layer's profile file; an empty name means "Outlook".
bool OutlookLogin(TLumMapiSession &session, const QString &profileName, QString &errorText,
                  bool interactive);
void OutlookLogoff(TLumMapiSession &session);
QString OutlookDefaultProfile();

// Adds a PST file to the session's profile for a run (unless the profile holds it already) and
// opens its store. serviceId stays empty when the file was in the profile already.
bool LoadPstFile(TLumMapiSession &session, const QString &fileName, QByteArray &serviceId,
                 QString &errorText, std::shared_ptr<TLumMapiStore> &store);
void RemovePstFile(TLumMapiSession &session, const QByteArray &serviceId);

} // namespace Lum
