import QtQuick

// A layer effect that fades the top `fadeHeight` px of its item out to transparent: an alpha mask,
// so whatever lies behind shows through. Only a GPU renderer draws shader effects.
ShaderEffect {
    property real fadeHeight: 22
    readonly property real depth: height > 0 ? Math.min(1, fadeHeight / height) : 0
    fragmentShader: "qrc:/Pevra/TaskScreen/shaders/topfade.frag.qsb"
}
