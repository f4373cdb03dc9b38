import QtQuick
import Pevra.Theme
import Pevra.Settings

// The GitHub tab: the account, then the project's repository (its row on GitHub, or the form
// that puts it there) while the folder is in git.
Column {
    id: root
    property var project  // ProjectStore
    property var account  // GitHubConnectVM
    property var remoteForm  // AddRemoteVM
    property int version: 0  // bumped when the store changes
    // Rebuilt only when the sections themselves change, so the cards keep their state.
    property var sections: []
    width: parent ? parent.width : 560
    spacing: 24

    function refresh() {
        version++
        const next = ProjectPages.githubSections(project)
        if (JSON.stringify(next) !== JSON.stringify(sections)) sections = next
    }
    Component.onCompleted: refresh()
    Connections {
        target: root.project ? root.project.repository : null
        function onRepositoryChanged() { root.refresh() }
    }
    Connections {
        target: root.project
        ignoreUnknownSignals: true
        function onSettingsChanged() { root.refresh() }
        function onVersionChanged() { root.refresh() }
    }
    // Connected (or disconnected) in the account card: the repository form offers what that allows.
    Connections {
        target: root.account
        ignoreUnknownSignals: true
        function onChanged() { if (root.remoteForm) root.remoteForm.followAccount() }
    }

    Repeater {
        model: root.sections
        delegate: Column {
            id: section
            required property var modelData
            width: root.width
            spacing: 9
            SectionHeader { title: section.modelData.showsTitle ? section.modelData.title : ""; note: section.modelData.note }
            Loader {
                width: parent.width
                sourceComponent: section.modelData.content === "GitHubConnectView" ? accountCard
                               : section.modelData.content === "AddRemoteView" ? addRemote : repositoryRow
            }
        }
    }
    Component {
        id: accountCard
        GitHubCard { vm: root.account }
    }
    Component {
        id: addRemote
        AddRemoteForm { vm: root.remoteForm }
    }
    Component {
        id: repositoryRow
        SettingsCard {
            id: card
            property var repo: { root.version; return ProjectPages.repository(root.project) }
            width: parent ? parent.width : 560
            SettingsRow {
                objectName: "repositoryRow"
                label: card.repo.slug || ""
                detail: card.repo.detail || ""
                icon: "arrow.triangle.pull"
                LinkButton {
                    objectName: "openRepository"
                    visible: (card.repo.webURL || "").length > 0
                    text: "Open"
                    fontSize: 12.5
                    onClicked: ProjectPages.open(card.repo.webURL)
                }
            }
        }
    }
}
