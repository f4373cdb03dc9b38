#pragma once

namespace pevra {
/// Registers the task screen's status view models as "Pevra.TaskStatus" 1.0; their views are
/// imported from "qrc:/pevra/taskstatus".
void registerTaskStatusTypes();
}  // namespace pevra
