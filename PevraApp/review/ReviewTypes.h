#pragma once

namespace pevra {

/// Registers the review's QML types under "Pevra.Review": ChangesSheet, GitCard, PRChip,
/// FileRow, HunkRow and the menus. Once per process; the GUI thread. The hunk cards draw the
/// mascot of "Pevra.Window", which its owner registers.
void registerReviewTypes();

}  // namespace pevra
