#pragma once
// The accessibility audit of the screen as it is now: spoken labels, touch targets, contrast, cut-off,
// split and overlapping text, from the element tree, the objects behind it and the app's own picture.
// Main thread only; it keeps nothing between runs.
#include "Inspect.h"

namespace pevra::runtime::inspect {

struct Audit {
    std::string summary;
    Json issues = Json::array();
};

/// Describes the screen afresh (the inspector's `last` holds it afterwards) and audits it. Never fails.
Audit audit(Inspector& inspector, LiveTree& tree);

/// The view that hosts an object: itself, or the first view among up to 11 accessibility containers above it.
ObjectId hostView(LiveTree& tree, ObjectId object);
/// Its host view lies in a bar, segmented control, switch, slider, stepper or page control.
bool systemSized(LiveTree& tree, ObjectId object);
/// Reads like an image asset's file name ("icon_close", "hero.png", "closeButton2x").
bool looksLikeFileName(const std::string& text);

}  // namespace pevra::runtime::inspect
