#pragma once

// The message store of one IncrediMail identity, as that program left it: the folder list and
// each folder's messages in an SQLite database, the messages either one after the other in one
// container file per folder (older stores, "Containers.db") or one file per message in a folder
// of its own (newer stores, "MessageStore.db"). A message's text names its attachments by marker
// lines; the files lie beside it and are put back into the text as base64.
//
// Everything here reads the store and never writes to it. Names inside a store are matched
// without regard to case (stores are copied from Windows), and no name read from the store leads
// out of it. Message text stays bytes.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace Lum {

class TLumFoldersTree;

namespace IncrediMail {

// Whether the registry key "\Software\IncrediMail" of the current user exists.
bool IsIncrediMailInstalled();
// That key's value "ApplicationPath" as a path of this system ending in "/"; empty when unset.
QString GetDefaultStorageRoot();

// The boundary an encoded "imbndary" code stands for: two hexadecimal digits a character; a pair
// that stands for no character adds nothing, a trailing odd character is ignored.
QByteArray IMBoundaryToString(QByteArrayView Encoded);

// The identities to choose from: "Name {id}" per identity in the registry when IncrediMail is
// installed, otherwise the names of the folders in `Folder`'s "Identities" folder.
void LoadIdentities(QStringList &List, const QString &Folder);

// The store's database below `StoreFolder` (which ends in "/"): "MessageStore.db" (result False,
// the newer store) before "Containers.db" (True). `DatabasePath` is empty when there is neither.
bool IsOldIMVersion(const QString &StoreFolder, QString &DatabasePath);

// The store's folders as top-level nodes of `Tree` (cleared first), to be hung below their
// parents by PutParentsStr. False when there is no database or no folder; an SQLite error raises.
bool LoadContainers(const QString &StoreFolder, TLumFoldersTree &Tree);
// The offsets of the messages of a folder in its container, as the database lists them. False
// when there is none; an SQLite error raises.
bool LoadDBHeadersOldVersion(const QString &StoreFolder, const QString &ContainerId, QList<qint64> &Offsets);
// The messages of a folder of a newer store, one entry "Location\HeaderID" each. False when
// there is none; an SQLite error raises.
bool LoadDBHeadersNewVersion(const QString &StoreFolder, const QString &ContainerId, QStringList &List);

// A message file of the newer store split at its first blank line into header and body, each
// line ended by CR LF; an encoded boundary parameter becomes a plain one. `HeaderOnly` stops after
// the header. False when the file cannot be read.
bool LoadImMessageFileParts(const QString &FileName, QByteArray &Header, QByteArray &Body, bool HeaderOnly);

// `Body` with each attachment marker line replaced by the named file of `AttachmentsFolder` as
// base64 lines of 72 characters; a marker whose file is missing, or would lie outside the
// folder, is dropped. Every line is ended by CR LF.
QByteArray IMBodyToFullBody(const QByteArray &Body, const QString &AttachmentsFolder);

// A message of an older store's container, as the container holds it, made whole: its header
// lines, an empty line and its body with the attachments put back.
QByteArray ContainerMessageText(const QByteArray &Message, const QString &AttachmentsFolder);

// The listed offsets of a container of `Size` bytes, split into those that start a message (in
// file order, each once: a message ends where the next begins) and those that cannot.
struct TContainerOffsets
{
    QList<qint64> Messages;
    // Before the start or at or past the end of the file.
    QList<qint64> Outside;
    // Listed again after the first time.
    QList<qint64> Repeated;
};
TContainerOffsets SortContainerOffsets(QList<qint64> Offsets, qint64 Size);

// `Relative` ("\" or "/" between names) below `Folder`, each name matched without case; empty
// when it would lie outside `Folder` (a "..", a link leading out) or names the folder itself.
QString PathInsideStore(const QString &Folder, const QString &Relative);

// The message folder of a newer store's entry below `StoreFolder`; empty when the entry is no
// number followed by a plain name.
QString MessageFolderOf(const QString &StoreFolder, const QString &Entry);

} // namespace IncrediMail
} // namespace Lum
