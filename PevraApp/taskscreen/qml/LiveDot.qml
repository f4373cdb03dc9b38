import QtQuick
import Pevra.Theme

// A working tool group's dot, loaded by its file: of a long conversation's tool groups one is
// live at most, and a type named in the group parts is loaded by every view of a conversation.
PulseDot {}
