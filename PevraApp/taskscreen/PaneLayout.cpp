#include "taskscreen/PaneLayout.h"

#include <algorithm>
#include <cmath>

namespace pevra {

namespace {
double usable(std::optional<double> v, double fallback) {
    return v && std::isfinite(*v) ? *v : fallback;
}
}  // namespace

PaneLayout PaneLayout::compute(double width, bool showFiles, std::optional<double> phoneWidth,
                               std::optional<double> filesWidth) {
    PaneLayout l;
    if (!std::isfinite(width)) width = 0;
    l.files = showFiles ? std::clamp(usable(filesWidth, defaultFiles), minFiles, maxFiles) : 0;
    l.handles = showFiles ? 2 * handle : handle;
    // A narrow pane takes the tree's width first, down to its least, so the conversation (or the
    // editor in its place) keeps its room before the phone gives way.
    if (showFiles) l.files = std::max(minFiles, std::min(l.files, width - l.handles - minPhone - minConversation));
    l.phoneMax = std::max(width - l.files - l.handles - minConversation, minPhone);
    l.phone = std::min(l.phoneMax, std::max(usable(phoneWidth, defaultPhone), minPhone));
    l.conversation = std::max(0.0, width - l.files - l.handles - l.phone);
    return l;
}

double PaneLayout::draggedPhone(const PaneLayout& layout, double dx) {
    if (!std::isfinite(dx)) dx = 0;
    return std::clamp(layout.phone - dx, minPhone, std::max(minPhone, layout.phoneMax));
}

double PaneLayout::draggedFiles(const PaneLayout& layout, double dx) {
    if (!std::isfinite(dx)) dx = 0;
    return std::clamp(layout.files + dx, minFiles, maxFiles);
}

}  // namespace pevra
