#include "editor/CodeEditorController.h"

#include <QCoreApplication>

namespace {
// The viewer's QML hosts the code editor: every program holding the viewer can load it.
void registerEditorTypes() { pevra::editor::CodeEditorController::registerTypes(); }
}  // namespace
Q_COREAPP_STARTUP_FUNCTION(registerEditorTypes)
