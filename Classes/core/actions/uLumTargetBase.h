#pragma once

// The bases of every target and pass: what they save and copy, and the life of a target during a
// source's run. A run prepares each target once (InitializeExtractProcess), opens a folder on it
// for every source folder (InitializeFolder), hands it every message (ProcessMessage) and ends
// with FinalizeExtractProcess. A target closes its open folder itself, when the next one opens or
// when the run ends. Every step reaches the node's enabled children in order, so a pass's subtree
// follows the same life.

#include "uLumActionBase.h"
#include "uLumFoldersTree.h"
#include "uLumVariables.h"

#include <QStringList>

#include <memory>

namespace Lum {

class TLumEmailCacheExplorer;
class TLumMailMessage;

class TLumTargetBase : public TLumActionBase
{
public:
    LUM_ACTION_CLASS(TLumTargetBase, TLumActionBase)

    TLumTargetBase();
    ~TLumTargetBase() override;

    // ---- Per run, not saved ----
    // One variable per message field, and the user-defined fields. Not owned: the source makes
    // them for each direct child at the start of a run and InitializeExtractProcess shares them
    // down the subtree. They hold nothing outside a run, so a saved tree never carries them.
    TLumVariablesList *EmailParts = nullptr;
    TLumVariablesList *Fields = nullptr;
    // The source's message index, given at connect time; not owned.
    TLumEmailCacheExplorer *EmailCache = nullptr;
    // A copy of the source folder open on this target, with RunTimeTarget set.
    TLumFolderInfo CurrentFolder;
    bool FolderOpen = false;
    // Unique ids already at the destination for the open folder: concrete targets fill it when a
    // folder opens, and the source skips those messages.
    QStringList TargetUniqueIds;

    // Once per run, after EmailParts and Fields were set: rebuilds the tree's run-time paths,
    // then prepares each enabled child with this node's lists, firing OnAction per child.
    virtual void InitializeExtractProcess(TLumFoldersTree &FoldersTree);
    // Closes a folder still open (through FinalizeFolder), then opens a copy of FolderInfo.
    virtual void InitializeFolder(const TLumFolderInfo &FolderInfo);
    // Closes the open folder. A target that writes per-folder output writes it here and calls
    // this base.
    virtual void FinalizeFolder();
    // Once at the end of a completed run: closes a folder still open first.
    virtual void FinalizeExtractProcess();
};

class TLumTargetMailBase : public TLumTargetBase
{
public:
    LUM_ACTION_CLASS(TLumTargetMailBase, TLumTargetBase)

    TLumTargetMailBase();
    ~TLumTargetMailBase() override;

    // ---- Saved, after the base properties ----
    // The source may delete a message once this target handled it.
    bool DeleteSourceMessage = false;
    bool Overwrite = true;

    // ---- Per message, not saved ----
    // The target's own copy of the current message; decodes words, image links and country.
    std::unique_ptr<TLumMailMessage> MailMessage;
    // The current message reached this target's ProcessMessage.
    bool Handled = false;
    // What this target did with the current message; ssOther until a concrete target saves.
    TSaveStatus LastSaveStatus = TSaveStatus::ssOther;

    void DefineProperties(TLumPropertyList &props) override;
    void Assign(const TLumActionBase &Source) override;

    // The target-base step, then EmailParts is refilled with one variable per message field from
    // cfSubmitDate to cfLastSavedFilename.
    void InitializeExtractProcess(TLumFoldersTree &FoldersTree) override;
    // The common first step of every mail target and pass: marks the message handled, copies it
    // (with its folder name and labels) into MailMessage, counts it and fills EmailParts' values
    // from it. Message belongs to the source and is valid only during the call.
    virtual void ProcessMessage(const TLumMailMessage &Message);

protected:
    // Set by a target that gives MailMessage its own save options: the copy leaves them out.
    bool m_setsOwnSaveOptions = false;
};

// Passes hand messages on to their own children.
class TLumTargetMailPassBase : public TLumTargetMailBase
{
public:
    LUM_ACTION_CLASS(TLumTargetMailPassBase, TLumTargetMailBase)
};

// Contact and calendar targets: no kind makes them yet.
class TLumTargetContactsBase : public TLumTargetBase
{
public:
    LUM_ACTION_CLASS(TLumTargetContactsBase, TLumTargetBase)
};

class TLumTargetCalendarBase : public TLumTargetBase
{
public:
    LUM_ACTION_CLASS(TLumTargetCalendarBase, TLumTargetBase)
};

// A mail target with nothing of its own: only the common step of every mail target.
class TLumTargetMailGmailApi : public TLumTargetMailBase
{
public:
    LUM_ACTION_CLASS(TLumTargetMailGmailApi, TLumTargetMailBase)
};

} // namespace Lum
