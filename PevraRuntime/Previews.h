#pragma once
// The app's `#Preview` blocks, listed and shown over the app by the runtime's Swift part, which sits
// beside this library and is loaded the first time a preview command runs.
#include "Services.h"

#include <functional>

namespace pevra::runtime {

/// Reads an answer of the Swift part ({"ok", "text", "extra"}); a malformed one is a failure.
Interaction::Result previewAnswer(const char* text);

/// Previews over the Swift part at `library`; `keyWindow` gives the window synthetic input goes to (a
/// toolkit node, or null).
std::unique_ptr<Previews> makeSwiftPreviews(std::string library, std::function<WindowRef()> keyWindow);

/// Where the Swift part sits: beside the runtime library.
std::string previewsLibraryPath();

}  // namespace pevra::runtime
