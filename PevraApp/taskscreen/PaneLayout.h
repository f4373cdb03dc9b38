#pragma once
#include <optional>

namespace pevra {

/// The widths of a task pane's three columns: the file tree, the conversation and the phone.
/// Stored widths are clamped here, never rewritten; NaN or missing values take the defaults. When
/// the pane is too narrow for all three, the tree narrows first (to its least), then the phone.
struct PaneLayout {
    static constexpr double defaultPhone = 480;
    static constexpr double defaultFiles = 260;
    static constexpr double minPhone = 300;
    static constexpr double minConversation = 360;
    static constexpr double minFiles = 200;
    static constexpr double maxFiles = 520;
    static constexpr double handle = 9;

    double files = 0;         // 0 while the tree is hidden
    double handles = 0;       // one handle, or two with the tree
    double phone = 0;
    double phoneMax = 0;
    double conversation = 0;

    static PaneLayout compute(double width, bool showFiles, std::optional<double> phoneWidth,
                              std::optional<double> filesWidth);
    /// The stored width after a drag of the phone handle by `dx` (left is negative: wider phone).
    static double draggedPhone(const PaneLayout& layout, double dx);
    /// The stored width after a drag of the tree handle by `dx`.
    static double draggedFiles(const PaneLayout& layout, double dx);

    bool operator==(const PaneLayout&) const = default;
};

}  // namespace pevra
