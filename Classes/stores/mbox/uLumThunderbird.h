#pragma once

// Where Thunderbird keeps its mail on this system, and how a profile's directory layout reads as
// a folder tree. A mail folder is a mailbox file named like the folder; beside it lies its
// summary (the same name plus ".msf"), and its sub-folders live in a directory of the same name
// plus ".sbd". Accounts are plain directories below "Mail" and "ImapMail" of the profile.
//
// Paths inside the tree (FolderPathHD, FolderPathHDFile) keep "\" between names, as saved jobs
// hold them; ThunderbirdFilePath turns them into paths of this file system.

#include <QString>

#include <functional>

namespace Lum {

class TLumFolderNode;
class TLumFoldersTree;

// True when the default storage root is an existing directory.
bool IsThunderbirdInstalled();

// The folder that holds profiles.ini: "$HOME/.thunderbird" here, without a trailing separator;
// empty when HOME is not set.
QString GetDefaultStorageRoot();

// The profile folder below `Root`, ending in "/"; empty for an empty `Root`. Without profiles.ini
// it is `Root` itself. Otherwise, in this order: the profile named by the first [Install...]
// section whose Default names an existing directory (current versions mark the default profile
// only there); the first [Profile...] section with Default=1; [Profile0] (or the first
// [Profile...] section when there is no Profile0). Relative paths (IsRelative=1) are taken below
// `Root`. Empty when the file names no profile.
QString GetProfileStorageRootFolder(const QString &Root);

// Adds the folders found in directory `Dir` as children of `Parent` (the top level when null),
// walking sub-folder directories. `OnEntry` is told every directory entry listed (its full
// path). Every record made carries `ProfileFolder` in MsgStoreEntryIdW, so that a folder chosen
// from the tree names the profile it belongs to.
void WalkThunderbirdFolders(TLumFoldersTree &Tree, TLumFolderNode *Parent, const QString &Dir,
                            const QString &ProfileFolder,
                            const std::function<void(const QString &)> &OnEntry);

// `ProfileFolder` + the names of `TreePath` ("\" between them; empty ones left out) + `Name`
// (when not empty), joined by "/".
QString ThunderbirdFilePath(const QString &ProfileFolder, const QString &TreePath,
                            const QString &Name = QString());

// True when no name of `TreePath` ("\" between names) is "." or ".." or holds a "/": such a path
// stays below the folder it is joined to.
bool IsPlainTreePath(const QString &TreePath);

} // namespace Lum
