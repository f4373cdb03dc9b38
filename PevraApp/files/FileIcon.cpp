/*
 * Picks a symbol name for a path: folders by whether they hold a Swift package manifest, files by
 * looking their extension up in a fixed table.
 */
#include "files/FileIcon.h"

#include <QFileInfo>

#include <vector>
#include <map>
#include <utility>

namespace pevra::FileIcon {

QString of(const QString& path, bool isDirectory) {
    if (isDirectory) {
        static std::map<QString, bool> packageFolders;
        auto it = packageFolders.find(path);
        // The disk is asked only for a path not in the map yet; later calls for the same folder
        // return the first answer.
        if (it == packageFolders.end()) it = packageFolders.emplace(path, QFileInfo::exists(path + "/Package.swift")).first;
        return it->second ? "shippingbox.fill" : "folder.fill";
    }
    const auto name = path.mid(path.lastIndexOf('/') + 1);
    const auto dot = name.lastIndexOf('.');
    // A leading dot starts a hidden name, not an extension: ".json" has its dot at 0 and ends up
    // as "doc.fill", while "Photo.PNG" gives "png" and "photo.fill".
    const auto ext = dot <= 0 ? QString() : name.mid(dot + 1).toLower();
    // The extension is compared in lower case but the manifest name exactly, so "package.swift"
    // gets the plain "swift" symbol.
    if (ext == "swift") return name == "Package.swift" ? "shippingbox.fill" : "swift";
    static const std::vector<std::pair<std::vector<const char*>, const char*>> table = {
        {{"m", "mm", "c", "cpp"}, "c.square.fill"},
        {{"h", "hpp"}, "h.square.fill"},
        {{"json"}, "curlybraces"},
        {{"plist", "entitlements"}, "list.bullet.rectangle.fill"},
        {{"yml", "yaml", "toml"}, "doc.plaintext"},
        {{"png", "jpg", "jpeg", "heic", "gif", "svg", "pdf", "webp"}, "photo.fill"},
        {{"md", "txt", "rtf"}, "doc.text.fill"},
        {{"xcodeproj"}, "hammer.fill"},
        {{"xcworkspace"}, "square.stack.3d.up.fill"},
        {{"xcassets", "appiconset", "imageset", "colorset"}, "photo.on.rectangle.angled"},
        {{"storyboard", "xib"}, "rectangle.3.group.fill"},
        {{"strings", "xcstrings", "stringsdict"}, "textformat"},
        {{"xcconfig"}, "slider.horizontal.3"},
        {{"sh", "zsh", "py", "rb"}, "terminal.fill"},
        {{"mp4", "mov"}, "film.fill"},
        {{"otf", "ttf"}, "textformat.size"},
    };
    for (const auto& [exts, symbol] : table) {
        for (const char* e : exts) {
            if (ext == QLatin1String(e)) return symbol;
        }
    }
    return "doc.fill";
}

}  // namespace pevra::FileIcon
