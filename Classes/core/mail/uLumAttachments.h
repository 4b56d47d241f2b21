#pragma once

// A message's attachments and inline images in memory, their streamed form, and the routines that
// put them on disk.
//
// Attachment names come from message data: every routine that writes one cleans it of characters
// a file name cannot hold, keeps it within MaxFilenameBytes bytes of UTF-8 and joins it to its
// folder with JoinPathInsideFolder, so no name can leave the folder it is saved into. Folders use
// "/" and get a trailing "/" when missing.

#include "uLumEnum.h"
#include "uLumPersistent.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QIODevice;

namespace Lum {

LUM_ENUM(TAttachmentType, atAttachment, atInlineImage)
using TAttachmentTypes = TLumSet<TAttachmentType>;

// One attachment (a real attachment, or an inline image referenced from the HTML body by content
// id). Saved properties: AttachmentType (default atAttachment), ContentID, ContentType, FileName,
// MimeTag; the bytes travel only in the list's streamed form.
class TLumAttachment : public TLumPersistent
{
public:
    TAttachmentType AttachmentType = TAttachmentType::atAttachment;
    // The decoded bytes.
    QByteArray AttachStream;
    QString ContentType;
    // The file name as the message gives it (no folder; not cleaned).
    QString FileName;
    // The MIME part's tag as the decoder gave it.
    QString MimeTag;

    TLumAttachment() = default;
    TLumAttachment(const TLumAttachment &) = delete;
    TLumAttachment &operator=(const TLumAttachment &) = delete;

    void DefineProperties(TLumPropertyList &props) override;
    // Copies the kind, all bytes, content id, content type, file name and MIME tag.
    void Assign(const TLumAttachment &source);

    // Without angle brackets.
    const QString &ContentID() const { return m_contentID; }
    // Keeps the text between the first "<" and the first ">" after it when the value holds both
    // ("<>" gives an empty id), else the value itself.
    void SetContentID(const QString &value);

private:
    QString m_contentID;
};

// The ordered entries of one message; the list owns them. Index errors (Attachments, SetAttachments,
// Delete, SaveToFile, SaveToStream) are EAssertionFailed naming "Classes\uLumAttachments".
class TLumAttachmentsList : public TLumPersistent
{
public:
    TLumAttachmentsList() = default;
    ~TLumAttachmentsList() override;
    TLumAttachmentsList(const TLumAttachmentsList &) = delete;
    TLumAttachmentsList &operator=(const TLumAttachmentsList &) = delete;

    // The defined property "Attachments" (written only when the list holds an entry).
    void DefineProperties(TLumPropertyList &props) override;
    // Clears, then appends a copy of every entry of `source` in order.
    void Assign(const TLumAttachmentsList &source);
    // Frees every entry and empties the stored name list and the links text.
    void Clear();

    // Takes ownership; returns the index.
    int Add(std::unique_ptr<TLumAttachment> item);
    // Appends an empty entry.
    int AddNew();
    // An entry with the file's bytes and the file-name part of `filename` as FileName. Throws
    // EFileError when the file cannot be read.
    int AddFromFile(const QString &filename);
    // An entry with all bytes of `source`, read from its start; the name stays empty.
    int AddFromStream(QIODevice &source);
    // Removes and frees the entry.
    void Delete(int index);
    // The first entry whose FileName equals `filename` exactly, or -1.
    int IndexOf(const QString &filename) const;

    int Count() const { return static_cast<int>(m_list.size()); }
    int AttachCount() const { return CountOf(TAttachmentType::atAttachment); }
    int InlineCount() const { return CountOf(TAttachmentType::atInlineImage); }
    TLumAttachment &Attachments(int index) const;
    // Replaces (and frees) the entry at `index`.
    void SetAttachments(int index, std::unique_ptr<TLumAttachment> item);

    // The anchors built by the last masked SaveAttachments.
    const QString &AttachmentsHtmlLinksComma() const { return m_htmlLinks; }
    // The FileName of every real attachment joined by "," (FileNamesComma) or ";"
    // (FileNamesDotComma); the stored name list when the list holds no real attachment.
    QString FileNamesComma() const;
    QString FileNamesDotComma() const;
    // Sets the stored name list (names kept for a message rebuilt without its attachment bytes).
    void SetFileNamesDotComma(const QString &names) { m_storedNames = names; }
    // The FileName of every entry, inline images included, joined by CR LF.
    QString Text() const;
    // The bytes of every inline image by its content id and by its file name, for a renderer that
    // reads no file.
    QHash<QString, QByteArray> InlineImagesByName() const;

    // Writes the entry's bytes to `filename` (created or replaced). Throws EFileError on failure.
    void SaveToFile(int index, const QString &filename) const;
    // Writes the entry's bytes to `stream` at its current position. Throws EFileError on failure.
    void SaveToStream(int index, QIODevice &stream) const;
    // Writes every entry, inline images included, into `path` under its cleaned name, replacing
    // existing files. Throws EFileError on the first failure (a name that stays empty or leaves
    // the folder after cleaning fails too).
    void SaveAll(const QString &path) const;

    // Saves every real attachment into `attachFolder` with duplicate handling (same content:
    // skipped; other content: "_N" before the extension). Returns how many were saved, renamed or
    // found present. Builds no links.
    int SaveAttachments(const QString &attachFolder) const;
    // The same for every real attachment and, with `saveInlineAttach`, every inline image. When
    // `filenameMask` holds "fpAttachmentFilename", the name is the mask with its first
    // "fpAttachmentFilename" replaced by the file name without extension, then the extension.
    // Each saved entry gets an anchor in AttachmentsHtmlLinksComma: a "file:" link to the file
    // relative to `messageFolder` (absolute when that is empty), the file name as its text, then
    // "; ". Returns the count as above.
    int SaveAttachments(const QString &attachFolder, const QString &messageFolder,
                        const QString &filenameMask, bool saveInlineAttach);
    // Saves every real attachment into a new private temporary folder and lists the full paths of
    // the saved files in `list` (cleared first). A ".zip" attachment is not listed; with `unzip`
    // its members are unpacked into the same folder and listed instead. Returns the folder (with a
    // trailing "/"), also when it could not be created (the list is then empty).
    QString SaveAttachmentsToTempFolderList(QStringList &list, bool unzip) const;
    // Writes every inline image into `path` under its content id (or, without one, its file name):
    // "/" read as "\", trimmed, the inside of "<...>" when present, the last "\" component, cleaned.
    // Existing files are replaced. Returns the number written; throws EFileError on failure.
    int SaveInlineImages(const QString &path) const;

    // The streamed form: list-begin, N, then per entry the kind's ordinal, ContentID, FileName,
    // MimeTag, the byte count S and S raw bytes; end-of-list. ContentType is not streamed.
    // Reading appends the entries (all or none) and raises EReadError on any bytes of another
    // form: a count or size beyond the data, a kind outside the enumeration, a missing end.
    void WriteData(TLumWriter &writer) const;
    void ReadData(TLumReader &reader);

private:
    int CountOf(TAttachmentType type) const;
    QString JoinedNames(const QString &separator) const;
    void CheckIndex(int index, int line) const;

    std::vector<std::unique_ptr<TLumAttachment>> m_list;
    QString m_htmlLinks;
    QString m_storedNames;
};

// `name` cut before its extension so that `folder` (with its trailing "/") and the name stay
// within MaxPathLength, with room for the "_N" a second file of that name gets; the name as it is
// when it fits or when the folder leaves no room.
QString NameWithinPathLimit(const QString &folder, const QString &name);

} // namespace Lum
