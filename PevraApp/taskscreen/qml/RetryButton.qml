import QtQuick
import Pevra.Theme

// "Try again" under a failed turn; loaded by its file, as few errors can be retried.
QuietButton {
    objectName: "retryButton"
    text: "Try again"
}
