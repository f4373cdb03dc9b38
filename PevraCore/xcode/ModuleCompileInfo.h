#pragma once
#include "support/Json.h"
#include "support/Words.h"
#include "xcode/RecordJSON.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pevra {

/// How the last xcodebuild build compiled one Swift module for one architecture, as read from the
/// build log. Stored as the elements of "modules.json" and read back by direct compilation, hot
/// reload and rebuild.
struct ModuleCompileInfo {
    std::string moduleName;
    std::string arch;
    /// The "cd " folder of the step, verbatim (escapes kept); empty when the step had none.
    std::string workingDirectory;
    /// Driver arguments without the compiler path and without the compilation-cache arguments.
    Words driverArgs;
    std::vector<std::string> sourceFiles;
    /// [from, to] folder pairs for `mapped`; set when a record is taken over from another checkout.
    std::optional<std::vector<std::vector<std::string>>> sourceMap = std::nullopt;
    std::optional<std::string> swiftc = std::nullopt;
    /// Index of the step header among the log's lines (the numbering link steps share).
    std::optional<long long> order = std::nullopt;
    /// The driver arguments exactly as recorded.
    std::optional<Words> recordedArgs = std::nullopt;

    /// A copy whose source paths have their file-list escapes removed.
    ModuleCompileInfo withPlainPaths() const;
    /// The Xcode target the module belongs to, from the intermediate build folder in its arguments.
    std::optional<std::string> targetName() const;
    /// The text rewritten through `sourceMap`; unchanged without one.
    std::string mapped(const std::string& text) const;
    /// The text rewritten through the [from, to] pairs in turn: `from` is replaced where it is the
    /// whole text or a folder prefix (followed by a slash); text already under `to` stays.
    static std::string map(const std::string& text, const std::vector<std::vector<std::string>>& pairs);
    /// The arguments for compiling extra sources in this module's context: SDK, target, search
    /// paths, language mode, features, macros, plug-ins, module cache and optimisation; no inputs
    /// or outputs.
    std::vector<std::string> thunkBaseArgs() const;

    /// Trims spaces and tabs, then removes backslash escapes (a backslash makes the next character
    /// literal; a lone one at the end is dropped).
    static std::string plainPath(std::string_view text);

    RecordJSON::Ordered toJSON() const;
    /// Nothing when a required key is missing or any key has the wrong type.
    static std::optional<ModuleCompileInfo> fromJSON(const JSONValue& json);
    /// The text of "modules.json".
    static std::string encodeList(const std::vector<ModuleCompileInfo>& records);
    /// Nothing when the text is not a list of valid records.
    static std::optional<std::vector<ModuleCompileInfo>> decodeList(std::string_view text);
};

}  // namespace pevra
