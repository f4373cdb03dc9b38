#pragma once
#include <functional>
#include <string>
#include <vector>

namespace pevra {

/// The two command-line modes that do one job and exit 0, checked before any window exists.
/// A switch without enough arguments after it is ignored and the app starts normally; with
/// both present the transcript benchmark wins.
struct LaunchMode {
    enum class Kind { normal, benchTranscript, renderEditor };
    Kind kind = Kind::normal;
    std::vector<std::string> arguments;  // the transcript; or the source file and the image

    static LaunchMode parse(const std::vector<std::string>& args);

    /// The modes' bodies, installed by the areas that own them; until then a mode only says so.
    static std::function<int(const std::string& transcript)>& benchTranscript();
    static std::function<int(const std::string& source, const std::string& image)>& renderEditor();
    /// The test aid of a normal run, "--probe-dir DIR": installed by the area that writes the
    /// window's picture and texts on request; called once the main window exists.
    static std::function<void(const std::string& dir)>& probeDir();

    bool operator==(const LaunchMode&) const = default;
};

}  // namespace pevra
