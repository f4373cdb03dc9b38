/*
 * Checks the sentence a person reads when a save fails, as `ErrorWords::write` picks it from an
 * error. A table of hand-built `ErrorInfo` values covers codes, domains and underlying errors. The
 * second test passes exceptions instead: one from a write the system really refuses, and two made
 * by hand.
 */
#include "support/ErrorWords.h"
#include "support/Files.h"
#include "TestKit.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <memory>
#include <system_error>

using namespace pevra;

namespace {
// Stands in as the underlying error of a cocoa one. Its own text "posix" is in no expected
// sentence, so a row that leaked it would fail.
std::shared_ptr<ErrorInfo> posix(long code) { return std::make_shared<ErrorInfo>(ErrorInfo{ErrorDomain::posix, code, "posix", nullptr}); }
}  // namespace

TEST(ErrorWords, WriteErrorTable) {
    const std::string full = "Your disk is full. Free some space and Pevra saves again on the next change.";
    const std::string denied = "Pevra isn't allowed to write there.";
    const std::string readOnly = "That disk is read-only.";
    struct Case {
        const char* name;
        ErrorInfo error;
        std::string words;
    };
    // Code 512 alone decides nothing: the posix error beneath it does, and with ENOSPC under
    // "Other" the error's own description comes out. In the row whose own domain is posix, the
    // underlying code 1 equals EPERM on Linux and macOS, so reading it by mistake would give the
    // "isn't allowed" sentence.
    const Case cases[] = {
        {"cocoa 640", {ErrorDomain::cocoa, 640, "d", nullptr}, full},
        {"cocoa 512 over ENOSPC", {ErrorDomain::cocoa, 512, "d", posix(ENOSPC)}, full},
        {"cocoa 512 over EDQUOT", {ErrorDomain::cocoa, 512, "d", posix(EDQUOT)}, full},
        {"cocoa 512 over EACCES", {ErrorDomain::cocoa, 512, "d", posix(EACCES)}, denied},
        {"cocoa 512 over EROFS", {ErrorDomain::cocoa, 512, "d", posix(EROFS)}, readOnly},
        {"posix EPERM", {ErrorDomain::posix, EPERM, "d", nullptr}, denied},
        {"other domain 513", {"Other", 513, "d", nullptr}, denied},
        {"cocoa 642", {ErrorDomain::cocoa, 642, "d", nullptr}, readOnly},
        {"underlying of another domain ignored", {ErrorDomain::cocoa, 512, "own words",
                                                  std::make_shared<ErrorInfo>(ErrorInfo{"Other", ENOSPC, "x", nullptr})}, "own words"},
        {"own posix domain decides then", {ErrorDomain::posix, ENOSPC, "d",
                                           std::make_shared<ErrorInfo>(ErrorInfo{"Other", 1, "x", nullptr})}, full},
        {"anything else", {ErrorDomain::cocoa, 4, "The file doesn't exist.", nullptr}, "The file doesn't exist."},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorWords::write(c.error), c.words) << c.name;
}

TEST(ErrorWords, RealWriteFailuresAndOtherExceptions) {
    testkit::TempDir dir;
    ::chmod(dir.path().c_str(), 0500);
    if (::geteuid() != 0) {  // root writes anywhere
        try {
            Files::writeAtomically(dir.path() + "/x.json", "{}");
            FAIL() << "write should fail";
        } catch (const std::exception& e) {
            EXPECT_EQ(ErrorWords::write(e), "Pevra isn't allowed to write there.");
        }
    }
    ::chmod(dir.path().c_str(), 0700);
    // The code inside the exception picks the words here, not its `what()` text; a plain
    // `runtime_error` carries no code, so its text comes back unchanged.
    EXPECT_EQ(ErrorWords::write(std::system_error(ENOSPC, std::generic_category())),
              "Your disk is full. Free some space and Pevra saves again on the next change.");
    EXPECT_EQ(ErrorWords::write(std::runtime_error("plain")), "plain");
}
