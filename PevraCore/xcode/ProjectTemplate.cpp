/*
 * Creates a new iOS app project on disk: create turns the typed name into a target name, refuses a
 * folder that is already there, fills it with rendered texts and then hands it to git. The name
 * from identifier is the common thread, since the project folder, the source folder inside it and
 * the .xcodeproj all carry it. File errors reach the caller as exceptions, while git trouble is
 * swallowed, so create can return a folder without a commit.
 */
#include "xcode/ProjectTemplate.h"

#include "support/Files.h"
#include "support/PevraError.h"
#include "support/PlatformError.h"
#include "platform/Shell.h"
#include "support/Text.h"
#include "xcode/TemplateTexts.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace pevra::ProjectTemplate {

std::string rawValue(Interface interface) { return interface == Interface::swiftUI ? "SwiftUI" : "UIKit"; }

std::optional<Interface> interfaceFromRaw(const std::string& raw) {
    for (Interface i : allInterfaces)
        if (rawValue(i) == raw) return i;
    return std::nullopt;
}

// The last part goes through the same identifier call as create's target name, so this matches the
// bundle identifier in the project file: "org.sample" and "my app" give "org.sample.MyApp".
std::string Options::bundleID() const { return organizationID + "." + identifier(name); }

namespace {

// Only the first code point of a grapheme decides its class, so a letter followed by combining
// marks still counts as a letter. The character must not be empty, as U8_NEXT reads a byte without
// checking the length first.
UChar32 firstScalar(std::string_view character) {
    UChar32 c = 0;
    int32_t i = 0;
    U8_NEXT(character.data(), i, static_cast<int32_t>(character.size()), c);
    return c;
}

bool isLetter(std::string_view character) { return u_hasBinaryProperty(firstScalar(character), UCHAR_ALPHABETIC); }
bool isNumber(std::string_view character) {
    return u_getIntPropertyValue(firstScalar(character), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

void run(const std::string& folder, const std::vector<std::string>& arguments) {
    Shell::Options options;
    options.cwd = folder;
    try {
        Shell::run("/usr/bin/git", arguments, options);
    } catch (const std::exception&) {
        // A missing git leaves the project without history; it is still usable.
    }
}

// Buffered bytes may only reach the disk in fclose, so its result counts as part of the write. The
// fwrite error is saved first because fclose can change errno, and EIO stands in when no error
// number was set.
void writeBytes(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw PlatformError::fileWrite(errno, path);
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    int err = ok ? 0 : errno;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) throw PlatformError::fileWrite(err ? err : EIO, path);
}

}  // namespace

std::string identifier(const std::string& name) {
    std::string spaced;
    for (std::string_view ch : Text::graphemes(name)) {
        if (isLetter(ch) || isNumber(ch))
            spaced += ch;
        else
            spaced += ' ';
    }
    // For example "my cool-app 2" is now "my cool app 2" and becomes "MyCoolApp2". Only the first
    // grapheme of each word changes, so "myAPP" gives "MyAPP".
    std::string out;
    for (const std::string& piece : Text::split(spaced, ' ')) {
        if (piece.empty()) continue;
        auto characters = Text::graphemes(piece);
        out += Text::uppercased(characters.front());
        out += piece.substr(characters.front().size());
    }
    if (out.empty()) return "App";
    // Swift identifiers can't start with a digit, so "3d viewer" goes from "3dViewer" to
    // "App3dViewer".
    if (isNumber(Text::graphemes(out).front())) out = "App" + out;
    return out;
}

std::string swiftStringContent(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        // Doubling the backslash also keeps "\(" in a name from starting an interpolation.
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "\\u{%X}", static_cast<unsigned>(static_cast<unsigned char>(c)));
                out += buf;
            } else {
                out += c;
            }
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> sources(const Options& options, const std::string& target) {
    // The target goes in as it is, so it should come from identifier; the typed name can hold
    // quotes or line breaks and is escaped first.
    const std::map<std::string, std::string> values = {
        {"TARGET", target},
        {"NAME_LITERAL", swiftStringContent(options.name)},
    };
    auto file = [&](const std::string& name, std::string_view templ) {
        return std::pair{name, TemplateTexts::render(TemplateTexts::text(templ), values)};
    };
    if (options.interface == Interface::swiftUI)
        return {file(target + "App.swift", "SwiftUI/App.swift"), file("ContentView.swift", "SwiftUI/ContentView.swift")};
    return {file("AppDelegate.swift", "UIKit/AppDelegate.swift"), file("SceneDelegate.swift", "UIKit/SceneDelegate.swift"),
            file("ViewController.swift", "UIKit/ViewController.swift")};
}

void assets(const Options& options, const std::string& target, const std::string& sourceFolder) {
    const std::string catalog = sourceFolder + "/Assets.xcassets";
    Files::createDirectories(catalog + "/AppIcon.appiconset");
    Files::createDirectories(catalog + "/AccentColor.colorset");
    Files::writeAtomically(catalog + "/Contents.json", TemplateTexts::text("Assets/Contents.json"));
    Files::writeAtomically(catalog + "/AccentColor.colorset/Contents.json", TemplateTexts::text("Assets/AccentColor.json"));
    if (options.iconPNG) {
        writeBytes(catalog + "/AppIcon.appiconset/AppIcon.png", *options.iconPNG);
        Files::writeAtomically(catalog + "/AppIcon.appiconset/Contents.json", TemplateTexts::text("Assets/AppIconWithFile.json"));
    } else {
        Files::writeAtomically(catalog + "/AppIcon.appiconset/Contents.json", TemplateTexts::text("Assets/AppIcon.json"));
    }
}

std::string claudeMD(const Options& options, const std::string& target) {
    return TemplateTexts::render(TemplateTexts::text("CLAUDE.md"), {
                                                                        {"NAME", options.name},
                                                                        {"INTERFACE", rawValue(options.interface)},
                                                                        {"BUNDLE_ID", options.bundleID()},
                                                                        {"DEPLOYMENT_TARGET", options.deploymentTarget},
                                                                        {"TARGET", target},
                                                                    });
}

std::string gitignore() { return std::string(TemplateTexts::text("gitignore")); }

std::string create(const Options& options, const std::string& parent) {
    const std::string target = identifier(options.name);
    const std::string folder = parent + "/" + target;
    struct stat st {};
    // lstat doesn't follow links, so even a dangling symbolic link at this path counts as
    // existing.
    if (::lstat(folder.c_str(), &st) == 0) throw PevraError(folder + " already exists");

    const std::string sourceFolder = folder + "/" + target;
    Files::createDirectories(sourceFolder);
    for (const auto& [name, text] : sources(options, target)) Files::writeAtomically(sourceFolder + "/" + name, text);
    assets(options, target, sourceFolder);
    Files::createDirectories(folder + "/" + target + ".xcodeproj");
    Files::writeAtomically(folder + "/" + target + ".xcodeproj/project.pbxproj", pbxproj(options, target));
    Files::writeAtomically(folder + "/CLAUDE.md", claudeMD(options, target));
    Files::writeAtomically(folder + "/.gitignore", gitignore());

    // git runs last so that "add -A" sees the files written above, with .gitignore already in
    // place.
    run(folder, {"init", "-q", "-b", "main"});
    run(folder, {"add", "-A"});
    // The identity is passed with -c for this one command, so the commit needs no user name or
    // address in the git configuration and leaves that configuration alone.
    run(folder, {"-c", "user.name=Pevra", "-c", std::string("user.email=") + commitEmail, "commit", "-q", "-m",
                 "New " + rawValue(options.interface) + " app: " + options.name});
    return folder;
}

}  // namespace pevra::ProjectTemplate
