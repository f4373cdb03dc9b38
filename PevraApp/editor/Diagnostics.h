#pragma once
#include "source/SourceKitLSP.h"

#include <QString>
#include <QStringView>

#include <utility>
#include <vector>

namespace pevra::editor {

/// One diagnostic as the editor shows it: a UTF-16 range, the protocol's severity (1 error,
/// 2 warning, 3 information), the message's first line and the server's 1-based start line.
struct CodeDiagnostic {
    int location = 0;
    int length = 0;
    int severity = 1;
    QString message;
    int line = 1;
    bool operator==(const CodeDiagnostic&) const = default;
};

/// The server's diagnostics placed in `text`: hints dropped, positions kept within their lines
/// (negative numbers count as 0, lines past the end go to the end of the text), empty ranges
/// widened over the word at their start, sorted by start and then severity.
std::vector<CodeDiagnostic> convertDiagnostics(QStringView text, const std::vector<SourceKitLSP::Diagnostic>& server);

/// Moves diagnostics and snippet stops along with an edit at `location` that changed the length
/// by `change`.
void shiftDiagnostics(std::vector<CodeDiagnostic>& diagnostics, int location, int change);
void shiftStops(std::vector<std::pair<int, int>>& stops, int location, int change);

/// The pill's text of a line's first diagnostic: with others on the same line, "  ·  n more".
QString pillText(const std::vector<CodeDiagnostic>& diagnostics, const CodeDiagnostic& first);

}  // namespace pevra::editor
