// Naming scripts: the message model names files with RunScript through the hook it offers, since
// the model sits below the script runner.

#include "uLumMailMessage.h"
#include "uLumScript.h"

namespace Lum {

namespace {

bool RunNamingScript(const TLumMailMessage &message, const QString &root, const QString &extension,
                     QString &name)
{
    const TLumFilenameOptions &naming = message.SaveOptions.Filename;
    std::optional<EScriptError> error;
    name = RunScript(&message, naming.Script, naming.ScriptLanguage, naming.EmailClientFolderName,
                     naming.EmailClientFolderPath, root, extension, message.SaveOptions.Variable1,
                     message.SaveOptions.Variable2, message.SaveOptions.Variable3, &error);
    return !error.has_value();
}

const bool kRegistered = [] {
    TLumMailMessage::SetFilenameScriptRunner(RunNamingScript);
    return true;
}();

} // namespace

} // namespace Lum
