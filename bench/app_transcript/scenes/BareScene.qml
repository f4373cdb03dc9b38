import QtQuick

// The baseline: a plain list of text rows.
ListView {
    width: 800; height: 600
    clip: true
    property QtObject rowsModel
    model: rowsModel
    delegate: Text { width: 800; height: 20; text: model.display }
}
