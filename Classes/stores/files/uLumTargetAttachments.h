#pragma once

// The attachments target: the attached files of every message it receives go into the target
// folder of its Options, below the sub-folders its sub-folder structure asks for, and nothing
// else is written. Attachment names come from the messages: each is cleaned and the file stays
// inside the target folder. A file that already holds the same bytes is skipped, so a second run
// over the same messages writes nothing new; another attachment of a name already taken gets "_N"
// before its extension, so none is lost.

#include "uLumParameters.h"
#include "uLumTargetBase.h"

namespace Lum {

class TLumTargetMailAttachments : public TLumTargetMailBase
{
public:
    LUM_ACTION_CLASS(TLumTargetMailAttachments, TLumTargetMailBase)

    // ---- Saved, after the mail-target base's ----
    TLumSingleFilesOptions Options;

    void DefineProperties(TLumPropertyList &props) override;
    // The mail-target copy, then Options (deep).
    void Assign(const TLumActionBase &Source) override;

    // The mail-target step, Options onto the target's copy of the message, then each attachment
    // (and inline image when Options.SaveInlineAttachments) written into AttachmentsFolder(): one
    // count per file (saved, renamed or skipped), one error record per file that fails.
    void ProcessMessage(const TLumMailMessage &Message) override;

    // Where the current message's attachments go: Options.TargetFolder, then the sub-folders of
    // Options for the message in MailMessage and the open folder. Empty without a target folder
    // or when the result would leave it.
    QString AttachmentsFolder() const;
};

} // namespace Lum
