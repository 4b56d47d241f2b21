#pragma once

// What the MIME decoders of the message model share over a GMime tree: ownership of GMime
// objects, a part's decoded content, its names, and text read in its charset. Include only from
// the decoders' .cpp files, so that GMime stays out of public headers.

#include <QByteArray>
#include <QString>

#include <gmime/gmime.h>

#include <memory>

namespace Lum {

struct TGObjectUnref
{
    void operator()(void *object) const { g_object_unref(object); }
};
template<typename T> using TGPtr = std::unique_ptr<T, TGObjectUnref>;

// The bytes written into a GMimeStreamMem.
QByteArray StreamBytes(GMimeStream *stream);
// Text of a UTF-8 C string GMime returned; empty for null.
QString Utf8(const char *text);
// "type/subtype" of the object's Content-Type, lower case.
QString MimeTypeOf(GMimeObject *object);

enum class TCharsetTrouble
{
    None,
    Unknown,
    InvalidBytes
};

// `bytes` read in the charset a Content-Type parameter names. Without one: UTF-8 when valid,
// else Windows-1252. A byte the charset cannot read is kept as its Windows-1252 character.
QString BytesToText(const QByteArray &bytes, const QByteArray &charsetParameter, TCharsetTrouble &trouble);

struct TPartContent
{
    QByteArray Bytes;
    // Why the bytes are the part's content as it stands in the message, not decoded.
    QString Trouble;
};

// The part's content with its transfer encoding undone.
TPartContent PartContent(GMimePart *part);

// The file name the part gives (RFC 2231 and "name=" decoded), not cleaned.
QString PartFileName(GMimeObject *object);
bool IsAttachmentDisposition(GMimeObject *object);

// The bytes from the first line that is not blank.
QByteArray WithoutLeadingBlankLines(const QByteArray &bytes);

} // namespace Lum
