#pragma once
#include "shell/GuiPost.h"

#include <exception>
#include <functional>

namespace pevra {

/// Runs one of the first-run flow's look-ups off the GUI thread and hands its answer to `done` on
/// it while `post`'s object lives. The engine's look-ups answer "nothing" rather than throw; an
/// escape reads the same.
template <class R>
void lookUp(GuiPost& post, std::function<R()> work, std::function<void(R)> done) {
    post.run(
        [work = std::move(work)] {
            R result{};
            try {
                result = work();
            } catch (const std::exception&) {
                // Read as "nothing", as said above.
            }
            return result;
        },
        std::move(done));
}

}  // namespace pevra
