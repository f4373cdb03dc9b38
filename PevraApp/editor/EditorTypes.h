/*
 * Registers the editor's C++ classes under QML names through small wrapper structs, which keeps
 * the QML macros out of the classes' own headers.
 */
#pragma once
#include "editor/CodeEditorController.h"
#include "editor/CompletionController.h"
#include "editor/DecorationView.h"
#include "editor/DiagnosticsController.h"

#include <QObject>
#include <QtQml/qqml.h>

// The editor's controller types as the editor view names them in QML.
struct CodeEditorControllerForeign {
    // The wrapper needs a meta-object of its own to carry the registration macros.
    Q_GADGET
    QML_FOREIGN(pevra::editor::CodeEditorController)
    QML_NAMED_ELEMENT(CodeEditorController)
};

struct CompletionControllerForeign {
    Q_GADGET
    QML_FOREIGN(pevra::editor::CompletionController)
    QML_NAMED_ELEMENT(CompletionController)
};

// QML can name this type but cannot create one, so instances come from C++.
struct CompletionModelForeign {
    Q_GADGET
    QML_FOREIGN(pevra::editor::CompletionModel)
    QML_NAMED_ELEMENT(CompletionModel)
    QML_UNCREATABLE("made by its controller")
};

struct DiagnosticsControllerForeign {
    Q_GADGET
    QML_FOREIGN(pevra::editor::DiagnosticsController)
    QML_NAMED_ELEMENT(DiagnosticsController)
};

struct DecorationViewForeign {
    Q_GADGET
    QML_FOREIGN(pevra::editor::DecorationView)
    QML_NAMED_ELEMENT(DecorationView)
};
