// Stand-in asset compiler: reads asset catalogs (image, icon and colour sets) and writes them into
// one compiled file, Assets.car, with the partial Info.plist keys for icons and the accent colour.
#include <cstdio>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <plist/plist.h>
#include <string>
#include <vector>

#include "support/Files.h"
#include "support/Json.h"
#include "support/Text.h"

namespace Files = pevra::Files;
namespace Text = pevra::Text;

namespace {

// Every asset catalog named on the command line is gathered into one in-memory Catalog, which is
// then written as a single JSON document under the name Assets.car. walk() descends each catalog
// folder in sorted order and hands the set folders to readSet(), which embeds image files as
// base64 text and copies colour entries as they stand. Problems on the way are collected in the
// Catalog rather than thrown, so one run reports them all. main() prints them before it writes
// anything, and a single error among them stops the run there.
std::string base64(const std::string& bytes) {
    // Three input bytes become four characters, rounded up, and EVP_EncodeBlock also writes a
    // closing NUL, hence the extra byte. For 5 bytes: 4 * ((5 + 2) / 3) + 1 = 9, of which 8 are
    // text.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    // The returned count leaves out the NUL, so this cuts it off; empty input gives 0 and an empty
    // string.
    out.resize(size_t(n));
    return out;
}

// Shared by all catalogs of one run. images and colors are keyed by set name alone, without folder
// or catalog, so a later set of the same name replaces the earlier one.
struct Catalog {
    pevra::JSONValue images = pevra::JSONValue::object();
    pevra::JSONValue colors = pevra::JSONValue::object();
    // Names of the icon sets that were read; main() looks here to decide whether the requested app
    // icon exists.
    std::vector<std::string> iconSets;
    // Holds warnings as well as errors; main() tells them apart by the text ": error:" in the
    // message.
    std::vector<std::string> errors;
};

// Drops the last extension: "AppIcon.appiconset" gives "AppIcon". Without a dot rfind gives npos
// and the whole name is kept.
std::string setName(const std::string& folder) {
    std::string last = Files::lastComponent(folder);
    return last.substr(0, last.rfind('.'));
}

void readSet(const std::string& folder, Catalog& out) {
    std::string ext = Files::extension(folder);
    std::string contentsPath = folder + "/Contents.json";
    auto text = Files::read(contentsPath);
    if (!text) return;  // a set without contents is empty, as the real tool treats it
    auto json = pevra::Json::parse(*text);
    // Text that doesn't parse, or whose top level isn't an object, is recorded as an error, which
    // later makes the whole run fail.
    if (!json || !json->is_object()) {
        out.errors.push_back(fmt::format("{}: error: The file \"Contents.json\" couldn't be opened because it isn't "
                                         "in the correct format.",
                                         contentsPath));
        return;
    }
    std::string name = setName(folder);
    if (ext == "imageset" || ext == "appiconset") {
        pevra::JSONValue files = pevra::JSONValue::array();
        for (const auto& image : json->value("images", pevra::JSONValue::array())) {
            std::string file = pevra::Json::string(image, "filename");
            // An entry may describe a slot that has no picture assigned; it has no filename and is
            // left out.
            if (file.empty()) continue;
            auto data = Files::read(folder + "/" + file);
            if (!data) {
                // A missing picture is only a warning: the set is still stored with the files that
                // could be read.
                out.errors.push_back(fmt::format("{}: warning: The file \"{}\" for the image set \"{}\" does not exist.",
                                                 folder, file, name));
                continue;
            }
            files.push_back({{"filename", file},
                             {"scale", pevra::Json::string(image, "scale", "1x")},
                             {"idiom", pevra::Json::string(image, "idiom", "universal")},
                             {"data", base64(*data)}});
        }
        // Icon and image sets share one map, and "kind" keeps them apart for whoever reads the
        // result.
        out.images[name] = {{"kind", ext == "appiconset" ? "icon" : "image"}, {"files", files}};
        if (ext == "appiconset") out.iconSets.push_back(name);
    } else if (ext == "colorset") {
        out.colors[name] = json->value("colors", pevra::JSONValue::array());
    }
}

void walk(const std::string& folder, Catalog& out) {
    auto entries = Files::list(folder);
    if (!entries) return;
    // Sorting makes the reading order, and with it the order of messages, independent of how the
    // file system lists the folder.
    std::sort(entries->begin(), entries->end());
    for (const auto& e : *entries) {
        std::string path = folder + "/" + e;
        if (!Files::isDirectory(path)) continue;
        std::string ext = Files::extension(e);
        if (ext == "imageset" || ext == "appiconset" || ext == "colorset") readSet(path, out);
        else walk(path, out);  // plain folders group sets
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string outputDir, partialPlist, appIcon, accent;
    std::vector<std::string> catalogs;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Moves i past the value it returns. An option at the very end yields an empty string here
        // instead of an error.
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        // Options whose value isn't used still call value(), because a value left in place, such
        // as the one after "--platform", would be collected as a catalog path.
        if (a == "--compile") outputDir = value();
        else if (a == "--output-partial-info-plist") partialPlist = value();
        else if (a == "--app-icon") appIcon = value();
        else if (a == "--accent-color") accent = value();
        else if (a == "--output-format" || a == "--platform" || a == "--minimum-deployment-target" ||
                 a == "--target-device" || a == "--development-region" || a == "--export-dependency-info" ||
                 a == "--enable-on-demand-resources" || a == "--filter-for-device-model" ||
                 a == "--filter-for-device-os-version" || a == "--include-all-app-icons")
            value();
        else if (Text::startsWith(a, "--")) continue;
        else catalogs.push_back(a);
    }
    if (outputDir.empty() || catalogs.empty()) {
        std::fprintf(stderr, "actool: error: usage: actool [options] --compile <output folder> <catalog>...\n");
        return 1;
    }
    Catalog all;
    for (const auto& c : catalogs) {
        if (!Files::isDirectory(c)) {
            // A missing catalog doesn't end the loop, so the other catalogs are still read and
            // their messages printed too.
            all.errors.push_back(fmt::format("{}: error: The asset catalog does not exist.", c));
            continue;
        }
        walk(c, all);
    }
    std::printf("/* com.apple.actool.document.notices */\n");
    bool failed = false;
    for (const auto& e : all.errors) {
        std::printf("%s\n", e.c_str());
        if (Text::contains(e, ": error:")) failed = true;
    }
    // Leaves before the output folder is touched, so a failed run writes neither Assets.car nor
    // the partial plist.
    if (failed) return 1;
    if (!appIcon.empty() && std::find(all.iconSets.begin(), all.iconSets.end(), appIcon) == all.iconSets.end())
        std::printf("warning: The app icon set \"%s\" has no content.\n", appIcon.c_str());
    pevra::JSONValue car = {{"format", "pevra-assets-1"}, {"images", all.images}, {"colors", all.colors}};
    Files::createDirectories(outputDir);
    Files::writeAtomically(outputDir + "/Assets.car", pevra::Json::dump(car));

    plist_t partial = plist_new_dict();
    // The icon keys are written just when the set was really read, so the app's Info.plist doesn't
    // name an icon that Assets.car lacks.
    if (!appIcon.empty() && std::find(all.iconSets.begin(), all.iconSets.end(), appIcon) != all.iconSets.end()) {
        plist_t primary = plist_new_dict();
        plist_dict_set_item(primary, "CFBundleIconName", plist_new_string(appIcon.c_str()));
        plist_t icons = plist_new_dict();
        // The dictionary takes over the node it is given, so primary and icons must not be freed
        // on their own.
        plist_dict_set_item(icons, "CFBundlePrimaryIcon", primary);
        plist_dict_set_item(partial, "CFBundleIcons", icons);
    }
    if (!accent.empty() && all.colors.contains(accent))
        plist_dict_set_item(partial, "NSAccentColorName", plist_new_string(accent.c_str()));
    // Written even when no key was set, so a caller that asked for the file finds an empty
    // dictionary.
    if (!partialPlist.empty()) {
        char* xml = nullptr;
        uint32_t length = 0;
        plist_to_xml(partial, &xml, &length);
        Files::writeAtomically(partialPlist, std::string_view(xml, length));
        plist_to_xml_free(xml);
    }
    // Frees the whole tree, including the nested dictionaries and strings attached above.
    plist_free(partial);
    std::printf("/* com.apple.actool.compilation-results */\n%s/Assets.car\n%s\n", outputDir.c_str(),
                partialPlist.c_str());
    return 0;
}
