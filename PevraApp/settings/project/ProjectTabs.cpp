/*
 * Decides which sections each settings tab stacks, from a few facts about the project. It holds no
 * state: sections() picks title, note and card name for the tab, then compares each title with
 * title() to see whether the header would repeat the page's own.
 */
#include "settings/project/ProjectTabs.h"

namespace pevra::ProjectTabs {

QString title(Tab tab) {
    switch (tab) {
        case Tab::signing: return "Signing";
        case Tab::shipping: return "Branches";
        case Tab::github: return "GitHub";
        case Tab::general: return "Project";
    }
    // Reached only by a value outside the enum, since each enumerator returns above.
    return {};
}

std::vector<Tab> all() { return {Tab::signing, Tab::shipping, Tab::github, Tab::general}; }

std::vector<Section> sections(Tab tab, const Facts& facts) {
    std::vector<Section> out;
    switch (tab) {
        case Tab::signing:
            out.push_back({"Signing", "Edits write straight to the project file and entitlements. Rebuild to apply them.",
                           "SigningView"});
            break;
        case Tab::shipping:
            // This is the only tab that reads branchExample and shippingNote, so the caller fills
            // them before asking for it.
            out.push_back({"Branch names",
                           QString::fromUtf8("Every task is a branch and a worktree. \u201CDark mode toggle\u201D becomes ") +
                               facts.branchExample + ".",
                           "BranchConventionView"});
            out.push_back({"Commits and shipping", facts.shippingNote, "shipping"});
            break;
        case Tab::github:
            out.push_back({"Account", {}, "GitHubConnectView"});
            // A GitHub remote wins over plain git. A folder with neither gets no Repository
            // section, as there is no repository to add a remote to.
            if (facts.onGitHub)
                out.push_back({"Repository", {}, "remote"});
            else if (facts.inGit)
                out.push_back({"Repository", "Create one under your account, or point origin at one that exists.",
                               "AddRemoteView"});
            break;
        case Tab::general:
            out.push_back({"Project", {}, "general"});
            out.push_back({"Danger", {}, "danger"});
            break;
    }
    // On the general tab "Project" matches the page title and is hidden, while "Danger" is shown.
    // Both sections of the shipping tab show theirs, as neither is called "Branches".
    for (auto& s : out) s.showsTitle = s.title != title(tab);
    return out;
}

}  // namespace pevra::ProjectTabs
