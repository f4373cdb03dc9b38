import QtQuick
import Pevra.Settings

// The body of a project page, with view models made for it and gone with it.
Item {
    id: root
    property string page  // "project.general", "project.shipping", "project.github" or "project.signing"
    property var project  // ProjectStore
    width: parent ? parent.width : 560
    implicitHeight: body.item ? body.item.implicitHeight : 0

    Loader {
        id: body
        width: parent.width
        asynchronous: true
        sourceComponent: root.page === "project.shipping" ? branches
                       : root.page === "project.github" ? github
                       : root.page === "project.signing" ? signing : general
    }
    Component {
        id: branches
        BranchesPage {
            convention: ProjectPages.convention(root.project, root)
            shipping: ProjectPages.shipping(root.project, root)
        }
    }
    Component {
        id: github
        GitHubPage {
            project: root.project
            account: ProjectPages.github(root)
            remoteForm: ProjectPages.addRemote(root.project, root)
        }
    }
    Component {
        id: signing
        SigningPage { vm: ProjectPages.signing(root.project, root) }
    }
    Component {
        id: general
        ProjectPage {
            page: ProjectPages.page(root.project, root)
            onReveal: what => page.reveal(what)
            onOpenInXcode: page.openInXcode()
        }
    }
}
