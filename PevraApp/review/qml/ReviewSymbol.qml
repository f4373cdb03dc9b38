import QtQuick
import Pevra.Theme

// A kit symbol sized in points, as the review's views give their sizes.
Symbol {
    property real size: 12
    font.pointSize: size * 0.75
}
