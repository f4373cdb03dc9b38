/*
 * Turns a failed write into one sentence: a full disk, a missing permission and a read-only disk
 * get fixed wording, the rest keep the error's own description. The exception overload only finds
 * or builds an ErrorInfo; the choice is made in the other one.
 */
#include "support/ErrorWords.h"

#include <cerrno>
#include <optional>
#include <system_error>

namespace pevra::ErrorWords {

std::string write(const ErrorInfo& error) {
    // An underlying errno is preferred to the outer code, so a wrapped ENOSPC is still recognised.
    // Without a POSIX error at either level this stays empty and is() answers false.
    std::optional<long> posix;
    if (error.underlying && error.underlying->domain == ErrorDomain::posix)
        posix = error.underlying->code;
    else if (error.domain == ErrorDomain::posix)
        posix = error.code;
    auto is = [&](long code) { return posix && *posix == code; };

    static const std::string full = "Your disk is full. Free some space and Pevra saves again on the next change.";
    if (error.code == CocoaCode::fileWriteOutOfSpace) return full;
    if (is(EDQUOT) || is(ENOSPC)) return full;
    if (error.code == CocoaCode::fileWriteNoPermission || is(EACCES) || is(EPERM)) return "Pevra isn't allowed to write there.";
    if (error.code == CocoaCode::fileWriteVolumeReadOnly || is(EROFS)) return "That disk is read-only.";
    return error.description;
}

std::string write(const std::exception& error) {
    if (auto* p = dynamic_cast<const PlatformError*>(&error)) return write(p->info());
    // Codes of other categories are not errno values and could equal ENOSPC by chance.
    if (auto* s = dynamic_cast<const std::system_error*>(&error); s && (s->code().category() == std::generic_category() || s->code().category() == std::system_category())) {
        ErrorInfo info{ErrorDomain::posix, s->code().value(), s->what(), nullptr};
        return write(info);
    }
    ErrorInfo info{"", 0, error.what(), nullptr};
    return write(info);
}

}  // namespace pevra::ErrorWords
