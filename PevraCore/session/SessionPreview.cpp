// Choosing an earlier build of the app to show while the first build runs.
#include "session/Session.h"

#include "support/Files.h"
#include "support/Text.h"
#include "xcode/XcodeDerivedData.h"

namespace pevra {

// Gathers up to three candidates in a fixed order, the app's own container first and then two from
// a checkout, and returns the newest. With no candidates the result is nullopt, so the caller must
// cope with having nothing to show.
std::optional<Session::PreviewCandidate> Session::previewApp(const AppBuildSettings& app) const {
    std::vector<PreviewCandidate> candidates;
    const auto c = container();
    const std::string root = XcodeDerivedData::root();
    if (c)
        if (auto built = XcodeDerivedData::simulatorApp(c->path, app.productPath, root))
            candidates.push_back({built->path, dateFrom1970(built->built), "Xcode's build"});

    if (auto checkout = checkoutFolder()) {
        auto states = checkoutStateDirs();
        // The product path is moved from this session's derived data into the checkout's. With
        // derivedData "/a/DD" and product "/a/DD/Build/X.app", substr leaves "/Build/X.app", which
        // lands under the first state folder's "/DerivedData". The "/" in the prefix test stops
        // "/a/DD2/X.app" from matching.
        if (builder_.xcodeBuild() && !states.empty() && Text::startsWith(app.productPath, builder_.xcodeBuild()->derivedData + "/")) {
            const std::string theirs =
                states.front() + "/DerivedData" + app.productPath.substr(builder_.xcodeBuild()->derivedData.size());
            auto built = Files::modificationTime(theirs);
            if (Files::exists(theirs + "/Info.plist") && built)
                candidates.push_back({theirs, dateFrom1970(*built), "Your checkout's build"});
        }
        const std::string folder = config().folder;
        if (c && Text::startsWith(c->path, folder + "/"))
            if (auto built = XcodeDerivedData::simulatorApp(*checkout + c->path.substr(folder.size()), app.productPath, root))
                candidates.push_back({built->path, dateFrom1970(built->built), "Xcode's build"});
    }

    std::optional<PreviewCandidate> best;
    // The strict > means that on equal build times the candidate pushed earlier stays.
    for (const auto& candidate : candidates)
        if (!best || candidate.built > best->built) best = candidate;
    return best;
}

}  // namespace pevra
