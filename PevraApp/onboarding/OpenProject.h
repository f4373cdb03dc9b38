#pragma once
#include <string>

namespace pevra {

class ProjectList;

/// Opens `folder` in the project list (or selects it when open) and, once its tasks are read, selects its
/// checkout task, which starts its run. Selecting earlier could make a second checkout task.
void openWithCheckout(ProjectList& projects, const std::string& folder);

}  // namespace pevra
