#pragma once

namespace pevra {

/// Makes the window's C++ items known to QML under "Pevra.Window 1.0" (MascotView, SidebarPeek, ProjectPanel, WelcomeCreation, RebuildControl, WindowState).
void registerWindowTypes();

}  // namespace pevra
