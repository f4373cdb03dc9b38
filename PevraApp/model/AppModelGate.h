#pragma once
#include "AppModel.h"

#include <condition_variable>
#include <mutex>

namespace pevra {

/// What request threads share with the model: one lock and wake-up for every wait on the GUI
/// thread, and whether the app is closing (then every wait ends at once).
struct AppModel::Gate {
    std::mutex m;
    std::condition_variable cv;
    bool closing = false;
};

}  // namespace pevra
