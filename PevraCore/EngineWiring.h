#pragma once
#include "control/SessionRegistry.h"

namespace pevra {

/// What the control operation `attach` needs of GitHub, which sits above the control area: the
/// programs hand it to each registry they make (`SessionRegistry::gitHub`).
SessionRegistry::GitHubAccess controlGitHubAccess();

}  // namespace pevra
