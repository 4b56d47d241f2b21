#pragma once

#include "LumPrompts.h"

#include <QList>
#include <QString>

#include <deque>
#include <functional>

namespace LumTest {

// Prompts that answer from a script and record what they were asked. Installed for the life of the
// object. An unexpected question fails the test and is answered with Cancel.
class TScriptedPrompts : public Lum::TLumPrompts
{
public:
    TScriptedPrompts();
    ~TScriptedPrompts() override;

    // The next message boxes get these results, in order.
    void AnswerMessage(int result) { m_messageAnswers.push_back(result); }
    // The next file and folder choosers and input lines get these texts ("" = cancelled).
    void AnswerFile(const QString &path) { m_fileAnswers.push_back(path); }
    // The next modal dialogs are handed to these handlers, which set controls and return the
    // result (for instance by calling accept() and returning dialog.result()).
    void AnswerDialog(std::function<int(QDialog &)> handler) { m_dialogAnswers.push_back(std::move(handler)); }

    QList<Lum::TLumMessageRequest> Messages;
    QList<Lum::TLumFileRequest> FileRequests;
    QStringList DialogNames; // objectName of every dialog shown

    int MessageDlg(const Lum::TLumMessageRequest &request) override;
    QString OpenFileName(const Lum::TLumFileRequest &request) override;
    QStringList OpenFileNames(const Lum::TLumFileRequest &request) override;
    QString SaveFileName(const Lum::TLumFileRequest &request) override;
    QString ExistingFolder(const Lum::TLumFileRequest &request) override;
    bool InputQuery(QWidget *parent, const QString &caption, const QString &prompt, QString &value) override;
    int Exec(QDialog &dialog) override;

private:
    QString NextFile(const Lum::TLumFileRequest &request);

    std::deque<int> m_messageAnswers;
    std::deque<QString> m_fileAnswers;
    std::deque<std::function<int(QDialog &)>> m_dialogAnswers;
};

} // namespace LumTest
