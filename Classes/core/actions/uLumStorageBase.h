#pragma once

// The local message storage: one copy of every message a run stores there, kept as an EML file
// (or a ZIP archive holding it) named by the message's unique id, in one folder per sender.
//
// Layout under the root folder:
//   <domain>@<local part> [<CRC-32 of the address>]/<unique id>!-<subject>.eml (or .zip)
// The address is the sender's lower-case bare address; domain and local part are cleaned of the
// characters Windows file systems refuse. The CRC equals characters 10 to 17 of every unique id
// of that sender, so a message's folder is found from its id alone. Other stores read the
// sender-folder names back (ParseStorageFolderName), so their form is fixed.
//
// Files are written under a temporary name and moved into place: a crash leaves a message
// stored whole or not at all.

#include "uLumParameters.h"
#include "uLumPersistent.h"

#include <QString>

namespace Lum {

class TLumMailMessage;

class TLumStorageBase : public TLumPersistent
{
public:
    ~TLumStorageBase() override;

    // No saved fields of its own.
    void DefineProperties(TLumPropertyList &props) override;

    // Stores a loaded message unless its unique id is stored already. Reports nothing: a message
    // that cannot be saved is simply not stored. Changes the message's SaveOptions.
    virtual void AddMessage(TLumMailMessage &message) = 0;
    virtual bool ExistMessage(const QString &uniqueId) = 0;
    // The extension, dot included, of the id's stored file; empty when it is not stored.
    virtual QString FilenameExtension(const QString &uniqueId) = 0;
    // Loads the stored message into `message`; false when it is not stored or cannot be loaded.
    virtual bool LoadMessage(const QString &uniqueId, TLumMailMessage &message) = 0;

protected:
    TLumStorageBase() = default;
};

class TLumStorageLocal : public TLumStorageBase
{
public:
    // Whether stored messages are packed into ZIP archives, and how.
    TLumZIPCompressionOptions ZIP;

    // RootFolder := the suite's local-storage folder.
    TLumStorageLocal();

    // Saved: "RootFolder", then "ZIP". Reading RootFolder only stores the path; the folder is
    // made when a message is stored.
    void DefineProperties(TLumPropertyList &props) override;

    const QString &RootFolder() const { return m_rootFolder; }
    // Stores the path and creates the folder with any missing parents.
    void SetRootFolder(const QString &folder);

    void AddMessage(TLumMailMessage &message) override;
    bool ExistMessage(const QString &uniqueId) override;
    QString FilenameExtension(const QString &uniqueId) override;
    // Copies ZIP into the message's SaveOptions.ZIP, so that a packed message opens, then loads
    // the file with LoadFormat (which needs the message's TempFolder for an archive).
    bool LoadMessage(const QString &uniqueId, TLumMailMessage &message) override;

    // The full path of the id's stored file: the first EML or ZIP file whose name begins with
    // the id, in a root entry whose name holds "[" + characters 10 to 17 of the id + "]".
    bool GetFileName(const QString &uniqueId, QString &fileName);
    // Deletes everything inside the root folder and keeps the root.
    void EmptyStorage();

private:
    // The root with a trailing "/".
    QString Root() const;
    // Writes the message under its stored name; raises ELumError on some failures and returns
    // quietly on others.
    void Save(TLumMailMessage &message, const QString &uniqueId);

    QString m_rootFolder;
};

// The compression settings of a message file packed as `Zip` asks (ZIP with its level, AES
// methods as AES-256, its password), or not packed at all when its Compress is off.
void SetZIPCompression(TLumCompressionOptions &Compression, const TLumZIPCompressionOptions &Zip);

// The sender-folder name of a sender address (any address text; its parsed address is used):
// "<domain>@<local part> [<CRC-32>]". Domain and local part are cut, at a character, when the
// name would pass the 255 bytes a Linux file name may hold.
QString StorageFolderName(const QString &senderAddress);

// Reads a sender-folder name: `domain` := the text before the first "@" of the part before "[",
// `address` := the trimmed text between that "@" and the "[", "@" and `domain`. A name without
// "@" gives an empty domain and the trimmed part as the address.
void ParseStorageFolderName(const QString &folderName, QString &domain, QString &address);
// The address of the same reading.
QString GetEmailAddressFromFolderName(const QString &folderName);

} // namespace Lum
