#pragma once

// What the two read-only PST back ends share: the typing of stored values into property bags,
// and the two ways of opening a file. Unicode PST files are read through our own node and table
// layers (LumMapiPstRead.cpp); other PST files, and files those layers refuse, through libpff
// (LumMapiPst.cpp). Both give the same folders, messages and bags for one file.

#include "LumMapiStore.h"

namespace Lum::PstReading {

// Which of an item's properties a read takes: a message's row is read without its bodies, and
// reading the message whole then adds them from the same item.
enum class TPropPart
{
    All,
    WithoutBodies,
    BodiesOnly,
};

// Which properties a contents-table row leaves out: the bodies, as MAPI tables do.
bool IsBodyProperty(quint16 id);

// Adds one stored entry to a bag, typed by its property type from its bytes; an entry whose bytes
// do not fit its type, of a part not asked for, or larger than the file (`fileSize`) is left out.
void AddEntry(TLumMapiPropBag &bag, quint16 id, quint16 type, const QByteArray &data, TPropPart part,
              qint64 fileSize);

// A PST keeps PR_SUBJECT behind a marker (0x01) and the length of its prefix ("RE: "); a store
// gives the subject without those two characters.
void StripSubjectMarker(TLumMapiPropBag &bag);

// Opens the file through libpff, or through our own layers (a Unicode PST file only). Each raises
// EMapiError naming the file when it cannot open it; OpenPstStore chooses between them.
std::shared_ptr<TLumMapiStore> OpenThroughLibpff(const QString &fileName, const QByteArray &storeEntryId = {},
                                                 const QString &displayName = {});
std::shared_ptr<TLumMapiStore> OpenThroughOwnLayers(const QString &fileName, const QByteArray &storeEntryId = {},
                                                    const QString &displayName = {});

} // namespace Lum::PstReading
