#include "review/GitQueues.h"

#include "platform/Paths.h"

#include <map>
#include <mutex>

namespace pevra::GitQueues {

std::shared_ptr<SerialQueue> forRepository(const std::string& path) {
    static std::mutex lock;
    // Never destroyed: at exit a queue may still be running git, and joining it then would make
    // quitting wait on git (or touch what exit has already torn down).
    static auto& queues = *new std::map<std::string, std::shared_ptr<SerialQueue>>;
    std::string key = Paths::canonical(path);
    if (key.empty()) key = path;
    std::lock_guard<std::mutex> hold(lock);
    auto& q = queues[key];
    if (!q) q = SerialQueue::create("pevra.git");
    return q;
}

}  // namespace pevra::GitQueues
