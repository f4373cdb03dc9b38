#pragma once
#include <memory>
#include <stdexcept>
#include <string>

namespace pevra {

/// An error in the platform's form: a domain, a numeric code and an optional underlying error.
/// File and process failures are reported this way so that readers of the code (ErrorWords) can
/// tell a full disk from a missing permission the same way on every platform.
struct ErrorInfo {
    std::string domain;
    long code = 0;
    std::string description;                 // the localized description
    std::shared_ptr<ErrorInfo> underlying;  // the underlying error, when any
};

namespace ErrorDomain {
inline constexpr const char* posix = "NSPOSIXErrorDomain";
inline constexpr const char* cocoa = "NSCocoaErrorDomain";
}  // namespace ErrorDomain

/// Cocoa file-write codes kept for compatibility of the error words.
namespace CocoaCode {
inline constexpr long fileWriteUnknown = 512;
inline constexpr long fileWriteNoPermission = 513;
inline constexpr long fileWriteOutOfSpace = 640;
inline constexpr long fileWriteVolumeReadOnly = 642;
inline constexpr long fileReadNoSuchFile = 260;
inline constexpr long fileReadUnknown = 256;
}  // namespace CocoaCode

class PlatformError : public std::runtime_error {
public:
    explicit PlatformError(ErrorInfo info) : std::runtime_error(info.description), info_(std::move(info)) {}
    const ErrorInfo& info() const { return info_; }

    /// A POSIX error with errno `code`; the description is `message` or strerror.
    static PlatformError posix(int code, const std::string& message = {});
    /// A file-write failure in the platform's form: a Cocoa code chosen from errno with the
    /// POSIX error underneath.
    static PlatformError fileWrite(int posixCode, const std::string& path);
    static PlatformError fileRead(int posixCode, const std::string& path);

private:
    ErrorInfo info_;
};

}  // namespace pevra
