#pragma once
#include <functional>

/// Where progress runners deliver their state changes: the desktop app installs its main-thread
/// poster at start; until then (the command-line tool, tests) a serial queue "pevra.main" stands in.
namespace pevra::MainQueue {

void post(std::function<void()> fn);
/// Replaces the poster; nothing restores the serial queue.
void setPoster(std::function<void(std::function<void()>)> poster);

}  // namespace pevra::MainQueue
