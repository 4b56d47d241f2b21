/*
 * Replaces the program's prompts with queued answers, so code that asks the user runs without one.
 * Each question is recorded first, then takes the front of its queue; message boxes, dialogs, and
 * file choosers together with input lines have separate queues. The constructor installs the
 * object and the destructor installs null, not an earlier object, so use one at a time.
 */
#include "LumTestPrompts.h"

#include <QDialog>

#include <gtest/gtest.h>

namespace LumTest {

TScriptedPrompts::TScriptedPrompts()
{
    Lum::InstallPrompts(this);
}

TScriptedPrompts::~TScriptedPrompts()
{
    Lum::InstallPrompts(nullptr);
}

int TScriptedPrompts::MessageDlg(const Lum::TLumMessageRequest &request)
{
    Messages.append(request);
    if (m_messageAnswers.empty()) {
        ADD_FAILURE() << "unexpected message box: " << request.Text.toStdString();
        return Lum::mrCancel;
    }
    const int result = m_messageAnswers.front();
    m_messageAnswers.pop_front();
    return result;
}

QString TScriptedPrompts::NextFile(const Lum::TLumFileRequest &request)
{
    FileRequests.append(request);
    if (m_fileAnswers.empty()) {
        ADD_FAILURE() << "unexpected file chooser: " << request.Title.toStdString();
        return QString();
    }
    const QString answer = m_fileAnswers.front();
    m_fileAnswers.pop_front();
    return answer;
}

QString TScriptedPrompts::OpenFileName(const Lum::TLumFileRequest &request)
{
    return NextFile(request);
}

QStringList TScriptedPrompts::OpenFileNames(const Lum::TLumFileRequest &request)
{
    // Several files are scripted as one answer with line breaks between them: "/a\n/b" gives two
    // names. Splitting an empty answer would give one empty name instead of none, hence the test.
    const QString answer = NextFile(request);
    return answer.isEmpty() ? QStringList() : answer.split(u'\n');
}

QString TScriptedPrompts::SaveFileName(const Lum::TLumFileRequest &request)
{
    return NextFile(request);
}

QString TScriptedPrompts::ExistingFolder(const Lum::TLumFileRequest &request)
{
    return NextFile(request);
}

// Shares the queue of the file choosers, so answers must be queued in the order in which both
// kinds are asked. On cancel `value` stays as it was.
bool TScriptedPrompts::InputQuery(QWidget *parent, const QString &caption, const QString &prompt,
                                  QString &value)
{
    Lum::TLumFileRequest request;
    request.Parent = parent;
    // The record shows caption and prompt as one title, such as "Rename: New name", and the
    // initial text as Start.
    request.Title = caption + QStringLiteral(": ") + prompt;
    request.Start = value;
    const QString answer = NextFile(request);
    if (answer.isEmpty())
        return false;
    value = answer;
    return true;
}

int TScriptedPrompts::Exec(QDialog &dialog)
{
    DialogNames.append(dialog.objectName());
    if (m_dialogAnswers.empty()) {
        ADD_FAILURE() << "unexpected dialog: " << dialog.objectName().toStdString();
        return QDialog::Rejected;
    }
    auto handler = std::move(m_dialogAnswers.front());
    // Removed before the handler runs, so a dialog opened from within it takes the next answer.
    m_dialogAnswers.pop_front();
    return handler(dialog);
}

} // namespace LumTest
