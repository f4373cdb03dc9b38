#pragma once
#include <QString>

#include <string>
#include <vector>

namespace pevra {

/// The four tabs of a project's settings and the sections each one stacks.
namespace ProjectTabs {

enum class Tab { signing, shipping, github, general };

/// The tab's title, which is also its identity.
QString title(Tab tab);
std::vector<Tab> all();

struct Section {
    QString title;
    QString note;          // empty: no note line
    QString content;       // the card placed under the header
    bool showsTitle = true;  // false when the page's own title already says it
    bool operator==(const Section&) const = default;
};

/// What the page knows of the project when it lays a tab out.
struct Facts {
    bool inGit = false;
    bool onGitHub = false;
    QString branchExample;
    QString shippingNote;
};

std::vector<Section> sections(Tab tab, const Facts& facts);

}  // namespace ProjectTabs
}  // namespace pevra
