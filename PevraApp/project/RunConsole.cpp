#include "project/RunConsole.h"

#include "shell/GuiPost.h"
#include "shell/SetIfChanged.h"
#include "support/Clock.h"

#include <deque>
#include <mutex>

namespace pevra {

/// Console lines of one session on their way to the window: filled on the session's threads,
/// emptied by the flush on the GUI thread. Bounded: past the console's limit only the newest lines
/// the console would keep are held, and the errors among all of them are counted here.
struct ConsoleInbox {
    std::mutex lock;
    std::deque<std::string> pending;
    bool scheduled = false;
    bool overflowed = false;  // lines were dropped: the batch alone fills the console
    int errors = 0;
};

namespace {

// A line cut to the limit at a character boundary, marked with an ellipsis.
std::string cutLine(const std::string& line) {
    if (line.size() <= RunConsole::lineLimit) return line;
    size_t end = RunConsole::lineLimit;
    while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
    return line.substr(0, end) + "\u2026";
}

}  // namespace

RunConsole::RunConsole(const std::shared_ptr<SessionPort>& session, std::shared_ptr<GuiPost> gui, QObject* parent)
    : QObject(parent), session_(session), gui_(std::move(gui)), lines_(new ConsoleList(this)) {}

void RunConsole::setUnreadErrors(int count) {
    setIfChanged(unreadErrors_, count, this, &RunConsole::unreadErrorsChanged);
}

std::function<void(const std::string&)> RunConsole::sinkFor(const std::shared_ptr<SessionPort>& port) {
    auto inbox = std::make_shared<ConsoleInbox>();
    std::weak_ptr<SessionPort> weak = port;
    const size_t keep = lines_->rule().keep, limit = lines_->rule().limit;
    return [this, gui = gui_, weak, inbox, keep, limit](const std::string& text) {
        // `this` is touched only in work posted to the GUI thread, which runs only while it lives.
        std::string line = cutLine(text);
        const bool error = SessionBasics::looksLikeError(line);
        bool schedule = false;
        {
            std::lock_guard g(inbox->lock);
            inbox->pending.push_back(std::move(line));
            if (inbox->pending.size() > limit) {
                inbox->pending.erase(inbox->pending.begin(),
                                     inbox->pending.begin() + std::ptrdiff_t(inbox->pending.size() - keep));
                inbox->overflowed = true;
            }
            if (error) ++inbox->errors;
            schedule = !std::exchange(inbox->scheduled, true);
        }
        if (!schedule) return;
        Clock::current().after(flushDelay, [this, gui, weak, inbox] {
            gui->post([this, weak, inbox] { flush(weak.lock(), inbox); });
        });
    };
}

void RunConsole::flush(const std::shared_ptr<SessionPort>& port, const std::shared_ptr<ConsoleInbox>& inbox) {
    std::deque<std::string> pending;
    bool overflowed = false;
    int errors = 0;
    {
        std::lock_guard g(inbox->lock);
        pending.swap(inbox->pending);
        overflowed = std::exchange(inbox->overflowed, false);
        errors = std::exchange(inbox->errors, 0);
        inbox->scheduled = false;
    }
    if (!port || port != session_ || pending.empty()) return;
    std::vector<std::string> batch(std::make_move_iterator(pending.begin()), std::make_move_iterator(pending.end()));
    lines_->append(batch, overflowed);
    if (errors > 0) setUnreadErrors(unreadErrors_ + errors);
}

}  // namespace pevra
