#pragma once
#include <QString>

namespace pevra::editor {

/// Renders a source file in the editor, coloured, to a 700 x 500 PNG on the panel colour (white
/// when light). False with the
/// reason when nothing could be written; an unreadable source renders the text "no file".
bool renderOffscreen(const QString& file, const QString& out, QString* reason = nullptr, bool dark = false);

/// Puts the editor into the app: the "--render-editor" launch (in the stored appearance) and the
/// language server set-up when a project's app is ready.
void installEditor();

}  // namespace pevra::editor
