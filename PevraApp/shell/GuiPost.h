#pragma once
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

namespace pevra {

/// Takes a step off the GUI thread: the pool's by default, a test's own in tests.
using OffGui = std::function<void(std::function<void()>)>;

/// The one crossing between the GUI thread and work off it. `of(context)` makes a way back to one
/// QObject's thread from any thread that stops working, without a race, once the object is gone:
/// work posted after that is dropped, and work already posted is discarded by Qt with the object.
/// `run` takes a step off the GUI thread and hands its result, or why it failed, back that way.
class GuiPost : public std::enable_shared_from_this<GuiPost> {
public:
    /// Called on the context's thread; `offGui` replaces the pool (tests run steps their own way).
    static std::shared_ptr<GuiPost> of(QObject* context, OffGui offGui = {});
    ~GuiPost();

    /// Queues `fn` onto the context's thread; false when the context is gone.
    bool post(std::function<void()> fn);
    /// Called by the owner as its destruction begins, so nothing new is queued meanwhile.
    void clear();
    bool alive() const;

    /// Runs `work` off the GUI thread, then `done(result)` on the context's thread while it lives.
    /// What `work` throws goes to `failed(message)` there instead; without `failed` it is logged.
    /// The step runs even when the context goes meanwhile (a write must not be lost with a
    /// screen); only its answer is dropped.
    template <class Work, class Done, class Failed>
    void run(Work work, Done done, Failed failed);
    template <class Work, class Done>
    void run(Work work, Done done) {
        run(std::move(work), std::move(done), [](const std::string& message) { logFailure(message); });
    }
    /// A step with nothing to hand back at its end (it may `post` on its way).
    template <class Work>
    void run(Work work) {
        run(std::move(work), [](auto&&...) {});
    }

    /// Runs `work` off the GUI thread for no receiver: nothing comes back (it may reach the GUI
    /// thread on its way through `toGui` or a `post` of its own); what it throws is logged.
    static void detach(std::function<void()> work);
    /// The same, `seconds` from now.
    static void detachAfter(double seconds, std::function<void()> work);

    /// Queues `fn` onto `target`'s thread, dropped by Qt with `target`. Only for a target that
    /// cannot go meanwhile: the caller's own object on its own thread, or the application.
    static void queue(QObject* target, std::function<void()> fn);
    /// Queues `fn` for the GUI thread from any thread; it runs only if `receiver` lives by then.
    template <class T>
    static void toGui(QPointer<T> receiver, std::function<void()> fn) {
        queue(QCoreApplication::instance(), [receiver, fn = std::move(fn)] {
            if (receiver) fn();
        });
    }

private:
    explicit GuiPost(QObject* context, OffGui offGui) : context_(context), offGui_(std::move(offGui)) {}
    void start(std::function<void()> step);
    static void logFailure(const std::string& message);
    static std::string describe(std::exception_ptr error);
    static std::function<void()> logged(std::function<void()> work);

    mutable std::mutex mutex_;
    QObject* context_;
    OffGui offGui_;
    QMetaObject::Connection connection_;
};

template <class Work, class Done, class Failed>
void GuiPost::run(Work work, Done done, Failed failed) {
    using Result = std::invoke_result_t<Work&>;
    // Shared, so what the step makes crosses back even when it cannot be copied.
    auto answer = std::make_shared<std::pair<Done, Failed>>(std::move(done), std::move(failed));
    start([self = shared_from_this(), work = std::make_shared<Work>(std::move(work)), answer]() mutable {
        std::exception_ptr error;
        if constexpr (std::is_void_v<Result>) {
            try {
                (*work)();
            } catch (...) {
                error = std::current_exception();
            }
            if (!error) {
                self->post([answer] { answer->first(); });
                return;
            }
        } else {
            std::shared_ptr<Result> result;
            try {
                result = std::make_shared<Result>((*work)());
            } catch (...) {
                error = std::current_exception();
            }
            if (!error) {
                self->post([answer, result] { answer->first(std::move(*result)); });
                return;
            }
        }
        self->post([answer, message = describe(error)] { answer->second(message); });
    });
}

}  // namespace pevra
