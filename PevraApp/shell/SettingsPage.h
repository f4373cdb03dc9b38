#pragma once

namespace pevra {

/// Which page the settings screen shows; the model holds an optional one (none: closed). Two
/// pages are equal by kind, and project pages also by tab.
struct SettingsPage {
    enum class Kind { project, general, agents, connectors, advanced };
    /// The tabs of a project's settings page.
    enum class Tab { signing, shipping, github, general };

    Kind kind = Kind::general;
    Tab tab = Tab::general;  // only for `project`

    static SettingsPage project(Tab tab) { return {Kind::project, tab}; }
    static SettingsPage of(Kind kind) { return {kind, Tab::general}; }

    bool operator==(const SettingsPage& other) const {
        return kind == other.kind && (kind != Kind::project || tab == other.tab);
    }
};

}  // namespace pevra
