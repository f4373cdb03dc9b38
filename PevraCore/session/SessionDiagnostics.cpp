/*
 * Judges text and processes for the rest of the session code. The compiler output checks pass
 * straight to CompilerOutput, while console lines are matched against words here and processes are
 * told apart by executable path. The project lock asks isPevraProcess whether a recorded holder is
 * still the same program, and takeConsoleLine uses looksLikeError to pick the lines it keeps as
 * errors.
 */
#include "session/Session.h"

#include "compile/CompilerOutput.h"
#include "platform/Processes.h"
#include "support/Text.h"

namespace pevra {

std::string SessionBasics::cleanDiagnostics(std::string_view output) { return CompilerOutput::cleanDiagnostics(output); }

bool SessionBasics::isMissingModuleFile(std::string_view output) { return CompilerOutput::isMissingModuleFile(output); }

bool SessionBasics::isCacheSetupError(std::string_view output) { return CompilerOutput::isCacheSetupError(output); }

}  // namespace pevra

namespace pevra {

bool SessionBasics::looksLikeError(std::string_view line) {
    std::string lower = Text::lowercased(line);
    // Ruled out before the word search, since such lines can hold words like "error" or
    // "exception" too.
    if (Text::contains(lower, "uiaccessibilityloaderwebshared") || Text::startsWith(lower, "objc[")) return false;
    for (const char* word : {"fatal error", "error", "[fault]", "assert", "exception", "crash", "unsatisfiable"})
        if (Text::contains(lower, word)) return true;
    return Text::contains(lower, "\xE2\x9A\xA0\xEF\xB8\x8F");  // the warning sign as an emoji
}

namespace {
// The kernel marks a program file replaced since the process started (a rebuilt tool).
std::string_view withoutDeletedMark(std::string_view path) {
    constexpr std::string_view mark = " (deleted)";
    // The result still views the caller's text, so that text must outlive it.
    if (Text::endsWith(path, mark)) path.remove_suffix(mark.size());
    return path;
}
}  // namespace

bool SessionBasics::isPevraExecutable(std::string_view path) {
    path = withoutDeletedMark(path);
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return name == "pevra" || name == "Pevra";
}

bool SessionBasics::isPevraProcess(int32_t pid, std::string_view recordedExecutable) {
    std::string path = Processes::executablePath(pid);
    if (path.empty()) return true;  // gone or refused: the cautious answer
    // Both sides lose the mark, because either path may have been read after its file was
    // replaced.
    if (!recordedExecutable.empty()) return withoutDeletedMark(path) == withoutDeletedMark(recordedExecutable);
    return isPevraExecutable(path);
}

}  // namespace pevra
