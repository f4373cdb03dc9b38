#pragma once
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace pevra {
struct XcodeContainer;
}

/// Text edits of "project.pbxproj" for new, renamed and moved Swift files, each checked with
/// `plutil -lint` and put back when the check fails. Results are notes for people; no note
/// means nothing was done and nothing needs saying.
namespace pevra::XcodeProjectFile {

std::optional<std::string> ensureInProject(const std::string& file, const XcodeContainer& container);
std::optional<std::string> follow(const std::string& from, const std::string& to, const XcodeContainer& container);

/// The same operations over the container's project paths (in the container's order).
std::optional<std::string> ensureInProject(const std::string& file, const std::vector<std::string>& projectPaths);
std::optional<std::string> follow(const std::string& from, const std::string& to, const std::vector<std::string>& projectPaths);

/// Whether the file lies in a file-system-synchronized root group.
bool isSynchronized(const std::string& file, const std::string& projectDir, const std::string& pbxproj);
/// The text with the file added beside a listed sibling of its folder, or nothing.
std::optional<std::string> adding(const std::string& file, const std::string& projectDir, const std::string& pbxproj);
/// The text with the file's entries renamed or moved, or nothing.
std::optional<std::string> moving(const std::string& from, const std::string& to, const std::string& projectDir,
                                  const std::string& pbxproj);
/// A 24-character object identifier of random hexadecimal digits.
std::string newID();

enum class WriteOutcome {
    kept,         // written and checked (or the checker could not run)
    writeFailed,  // nothing changed
    restored,     // the check failed; the old text is back
};
/// Writes `text` over the project file, checks it with plutil and puts `original` back when the
/// check fails: from the backup copy when there is one, else from `original` itself, so the
/// file is never left missing.
/// A failed write's error is stored in `writeError` when given.
WriteOutcome guardedWrite(const std::string& pbxprojPath, const std::string& text, const std::string& original,
                          std::exception_ptr* writeError = nullptr);

}  // namespace pevra::XcodeProjectFile
