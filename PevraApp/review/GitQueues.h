#pragma once
#include "support/SerialQueue.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <string>

namespace pevra {

/// One serial queue per repository for the review's git work, so that two operations on one
/// checkout (two reverse applies on one file, a diff during a discard) never overlap.
namespace GitQueues {
/// The queue of the repository at `path` (keyed by its canonical form). Any thread.
std::shared_ptr<SerialQueue> forRepository(const std::string& path);
}  // namespace GitQueues

}  // namespace pevra
