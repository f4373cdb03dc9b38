// A string catalog's generated symbol sources, made again into a private folder and copied over
// the build's copies only where the Swift text changed.
#include "rebuild/StepRunner.h"
#include "support/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <unistd.h>

#include "support/PlatformError.h"

namespace pevra {

std::optional<std::vector<std::string>> StepRunner::newSymbols(const BuildLog::ResourceStep& step) const {
    if (!step.symbolsCommand || step.symbolsCommand->empty() || !step.symbolsDirectory) return std::nullopt;
    auto command = step.symbolsCommand->strings();
    auto flag = std::find(command.begin(), command.end(), "--output-directory");
    if (flag == command.end() || flag + 1 == command.end()) return std::nullopt;

    // mkdtemp: a fresh folder of our own that no other call or user can have made first.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pevra-symbols-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw PlatformError::posix(errno, "mkdtemp " + pattern);
    std::string folder = pattern;
    struct Remove {
        std::string path;
        ~Remove() { Files::removeAll(path); }
    } cleanup{folder};

    *(flag + 1) = folder;
    std::string program = command.front();
    std::vector<std::string> args(command.begin() + 1, command.end());
    auto result = run(program, args, step.workingDirectory.empty() ? "/" : step.workingDirectory);
    if (result.status != 0) return std::nullopt;
    auto names = Files::list(folder);
    if (!names || names->empty()) return std::nullopt;

    std::vector<std::string> written;
    const std::string& into = *step.symbolsDirectory;
    for (const auto& name : *names) {
        auto fresh = Files::read(folder + "/" + name);
        auto old = Files::read(into + "/" + name);
        if (fresh.value_or("") == old.value_or("")) continue;  // a missing file counts as no bytes
        if (name.size() < 6 || name.compare(name.size() - 6, 6, ".swift") != 0) return std::nullopt;
        if (!fresh) return std::nullopt;
        Files::writeAtomically(into + "/" + name, *fresh);
        written.push_back(into + "/" + name);
    }
    return written;
}

}  // namespace pevra
