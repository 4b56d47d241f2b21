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

// Whether the program (file name, trimmed and lower-cased) is registered under
// HKEY_LOCAL_MACHINE "\SOFTWARE\Microsoft\Windows Messaging Subsystem\MSMapiApps" with the
// value "Microsoft Outlook"; when it is not, registers it so and tells whether that worked.
// False for an empty name and for a name holding "\" or "/".
bool ReadSetOutlookRegistryKey(const QString &programFileName);

// A text property stream: UTF-16LE when the lowest bit of the selector is set, else UTF-8.
// Empty for an empty stream.
QString GetSimpleIStream(const QByteArray &stream, quint8 selector);

// Compressed RTF ([MS-OXRTFCP]): the RTF as 8-bit text (one byte per character), empty for an
// unknown compression type; the CRC is not checked. Raises EReadError
// "compressed-RTF data size mismatch" when the stream's length does not match its header, and
// EReadError for a header cut short, a raw size more than the data can produce, or data that
// ends before the raw size is reached.
QByteArray GetRtfCompressedIStream(const QByteArray &stream);

bool IsRtfHtml(const QByteArray &rtf);
// The HTML a sender's program encapsulated in RTF ("\fromhtml"), as Unicode text; empty when the
// RTF holds no "{\*\htmltag". Escaped bytes are decoded with the code page of "\ansicpgN"
// (Windows-1252 when there is none), consecutive ones together so that a character of several
// bytes comes out whole; "\uN" gives its character, and the stand-ins that follow it for older
// readers (as many as the last "\ucK" says, one by default) are dropped.
QString DecodeRtfHtml(const QByteArray &rtf);
QString RemoveRtfNotTranslatedChars(const QString &text);

// The conversions a MAPI client gets from the platform. For RTF that encapsulates HTML, the HTML
// (DecodeRtfHtml) and its readable text; otherwise the document's text (lines end in CR LF) and
// that text as a plain HTML page, which is empty when the document has no text.
QString RtfToPlainText(const QByteArray &rtf);
QString RtfToHtml(const QByteArray &rtf);

// Pairs of hexadecimal digits to bytes, decoded in the ANSI code page (Windows-1252). Raises
// EConvertError for a pair that is not hexadecimal.
QString HexStringToString(const QString &hex);
QByteArray HexStringToBytes(const QString &hex);

// Log-on on a profile of the layer's profile file; an empty name means "Outlook".
bool OutlookLogin(TLumMapiSession &session, const QString &profileName, QString &errorText, bool interactive);
void OutlookLogoff(TLumMapiSession &session);
QString OutlookDefaultProfile();

// Adds a PST file to the session's profile for a run (unless the profile holds it already) and
// opens its store (see OpenMsgStoreFor). serviceId stays empty when the file was in the profile
// already.
bool LoadPstFile(TLumMapiSession &session, const QString &fileName, QByteArray &serviceId, QString &errorText,
                 std::shared_ptr<TLumMapiStore> &store, bool writable = false);
// Opens a store of the session, for writing when asked and the file allows it, else read-only, so
// that a file that cannot be written is still read (its writes are then refused by the store).
std::shared_ptr<TLumMapiStore> OpenMsgStoreFor(TLumMapiSession &session, const QByteArray &entryId,
                                               bool writable);
void RemovePstFile(TLumMapiSession &session, const QByteArray &serviceId);

} // namespace Lum
