import QtQuick

// Press feedback only: give it a contentItem; nothing else is drawn.
StyledButton {
    padH: 0
    padV: 0
    background: null
}
