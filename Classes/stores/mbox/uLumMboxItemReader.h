#pragma once

// Reading the messages of one mailbox file inside a source's folder run: the item loop over the
// file's messages, loading the current one, and loading one by its key. The mbox and Thunderbird
// sources share it; each owns the mailbox object and this reader.

#include <QString>

#include <functional>

namespace Lum {

class TLumFolderInfo;
class TLumMailMessage;
class TLumMbox;
class TLumSourceMailBase;

class TLumMboxItemReader
{
public:
    // Both must outlive the reader.
    TLumMboxItemReader(TLumSourceMailBase &Source, TLumMbox &Mbox);

    // The message LoadCurrent loads.
    int CurrentItem = 0;
    // How LoadCurrent and Download read message `Item` of the open file into `Message`; unset,
    // its bytes are loaded as MIME text. A source whose mailboxes keep messages in a form of
    // their own sets it.
    std::function<bool(int Item, TLumMailMessage &Message)> LoadItem;

    // Every message of `File` through the item loop, handed to the source's ProcessMailItem with
    // its number as key; a message whose id (with a Message-ID) came before in the file is passed
    // over. A missing file yields nothing; one that cannot be read (a folder too) is one
    // "File open error" record. The file stays open for LoadCurrent and Download.
    void ProcessFile(TLumFolderInfo &Folder, const QString &File);
    // The current message's bytes, as the file holds them, into the source's MailMessage.
    bool LoadCurrent();
    // The message numbered `Source` (0 when it is no number) of the file opened last; False when
    // there is no such message.
    bool Download(const QString &Source, TLumMailMessage &Message);

private:
    // Parses item i's header lines into the source's MailMessage headers, once per item.
    void ReadItemHeaders(int item);

    TLumSourceMailBase &m_source;
    TLumMbox &m_mbox;
    int m_headersItem = -1;
};

} // namespace Lum
