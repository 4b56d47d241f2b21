#pragma once

// The part handles of TLumMailMessage::CheckMimePart and its two helpers: GMime objects behind an
// opaque type, so that GMime stays out of the model's public header. Include only from .cpp files.

#include "uLumMailMessageDecode_p.h"

#include <QByteArray>

#include <gmime/gmime.h>

namespace Lum {

// A multipart, a leaf part, a message part or a message. Borrowed: valid while the tree that
// holds the object lives.
struct TLumMimePartRef
{
    GMimeObject *Object = nullptr;
};

// A message parsed from its raw bytes; owns the tree its handles point into.
class TLumMimeTree
{
public:
    explicit TLumMimeTree(const QByteArray &mime);

    // False when GMime could not read the bytes as a message.
    bool IsValid() const { return m_message != nullptr; }
    // The message itself, as the part to pass to CheckMimePart with no parent.
    TLumMimePartRef Root() const { return {GMIME_OBJECT(m_message.get())}; }

private:
    TGPtr<GMimeMessage> m_message;
};

} // namespace Lum
