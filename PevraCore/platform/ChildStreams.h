#pragma once
#include "platform/Subprocess.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

namespace pevra {

/// Reads a long-lived child's output pipes on a thread of its own, so the owner never blocks:
/// each chunk goes to its handler as it arrives, and once the child has ended and both pipes were
/// read to their end (a descendant holding them open gets at most Shell's drain limit), the exit
/// handler gets the termination status. Every handler runs on that one thread, in order.
class ChildStreams : public std::enable_shared_from_this<ChildStreams> {
public:
    struct Handlers {
        std::function<void(std::string_view)> onStdout;
        std::function<void(std::string_view)> onStderr;
        std::function<void(int status)> onExit;
    };

    /// Takes the child's output pipes and starts reading them.
    static std::shared_ptr<ChildStreams> watch(const std::shared_ptr<Subprocess>& child, Handlers handlers);
    ~ChildStreams();

    /// No output handler is called after this returns; the exit handler still is. May be called
    /// from inside a handler.
    void detach();

private:
    ChildStreams() = default;
    void loop();

    std::shared_ptr<Subprocess> child_;
    int out_ = -1, err_ = -1;
    Handlers handlers_;
    std::recursive_mutex mutex_;
    bool detached_ = false;
};

}  // namespace pevra
