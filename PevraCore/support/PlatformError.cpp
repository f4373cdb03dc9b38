/*
 * Builds errors that pair a code callers can branch on with a readable description. The two file
 * builders map an errno to a Cocoa code and keep the errno itself in an underlying POSIX error,
 * which they make through posix().
 */
#include "support/PlatformError.h"

#include <cerrno>
#include <cstring>

namespace pevra {

PlatformError PlatformError::posix(int code, const std::string& message) {
    ErrorInfo info;
    info.domain = ErrorDomain::posix;
    info.code = code;
    info.description = message.empty() ? std::string(std::strerror(code)) : message;
    return PlatformError(std::move(info));
}

PlatformError PlatformError::fileWrite(int posixCode, const std::string& path) {
    ErrorInfo info;
    info.domain = ErrorDomain::cocoa;
    // A spent quota (EDQUOT) counts as out of space just like ENOSPC; an errno not listed here
    // stays readable only through underlying.
    switch (posixCode) {
    case ENOSPC:
    case EDQUOT: info.code = CocoaCode::fileWriteOutOfSpace; break;
    case EACCES:
    case EPERM: info.code = CocoaCode::fileWriteNoPermission; break;
    case EROFS: info.code = CocoaCode::fileWriteVolumeReadOnly; break;
    default: info.code = CocoaCode::fileWriteUnknown; break;
    }
    info.description = "couldn't write " + path + ": " + std::strerror(posixCode);
    info.underlying = std::make_shared<ErrorInfo>(posix(posixCode).info());
    return PlatformError(std::move(info));
}

PlatformError PlatformError::fileRead(int posixCode, const std::string& path) {
    ErrorInfo info;
    info.domain = ErrorDomain::cocoa;
    // Only ENOENT is told apart; EACCES, for example, yields fileReadUnknown.
    info.code = posixCode == ENOENT ? CocoaCode::fileReadNoSuchFile : CocoaCode::fileReadUnknown;
    info.description = "couldn't read " + path + ": " + std::strerror(posixCode);
    info.underlying = std::make_shared<ErrorInfo>(posix(posixCode).info());
    return PlatformError(std::move(info));
}

}  // namespace pevra
