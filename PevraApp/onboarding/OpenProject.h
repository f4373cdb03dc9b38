#pragma once
#include <string>

namespace pevra {

class AppModel;

/// Opens `folder` in the model (or selects it when open) and, once its tasks are read, selects its
/// checkout task, which starts its run. Selecting earlier could make a second checkout task.
void openWithCheckout(AppModel& model, const std::string& folder);

}  // namespace pevra
