#pragma once

namespace pevra {

/// Registers the review's QML types under "Pevra.Review": ChangesSheet, GitCard, PRChip,
/// FileRow, HunkRow, MenuRow and the menus. Once per process; the GUI thread.
void registerReviewTypes();

}  // namespace pevra
