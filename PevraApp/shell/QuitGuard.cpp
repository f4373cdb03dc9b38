/*
 * Quit requests are handled on a separate thread, which keeps working while the GUI thread hangs.
 * Quit requests, new windows and the destructor each write one byte to a pipe; run polls that pipe
 * and an X connection of its own, and hands a quit to answerOrEnd, which queues a question to the
 * GUI thread and waits. Without an answer in time, forcedEnd finds the descendants through /proc,
 * ends them and exits. Bytes written before start stay in the pipe until the thread reads them.
 */
#include "shell/QuitGuard.h"

#include "shell/GuiPost.h"

#include "control/ControlServer.h"
#include "support/Files.h"

#include <QCoreApplication>
#include <QPointer>

#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <poll.h>
#include <pthread.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace pevra {

namespace {

constexpr int stuckStatus = 1;

// The keycodes that type "q" on the X server's keyboard.
std::set<xcb_keycode_t> keycodesOfQ(xcb_connection_t* c) {
    std::set<xcb_keycode_t> codes;
    const xcb_setup_t* setup = xcb_get_setup(c);
    // Both ends of the range count: keycodes 8 to 255 make 248 rows, and row k of the reply
    // belongs to keycode 8 + k. If the reply fails, the set stays empty and no key press matches.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto* reply = xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr);
    if (!reply) return codes;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    for (int k = 0; k < count; ++k)
        for (int i = 0; i < reply->keysyms_per_keycode; ++i)
            if (const xcb_keysym_t s = syms[k * reply->keysyms_per_keycode + i]; s == 'q' || s == 'Q')
                codes.insert(xcb_keycode_t(setup->min_keycode + k));
    free(reply);
    return codes;
}

// Parent of each live process, from /proc/<pid>/stat (the field after the command's closing ")").
std::map<int, std::vector<int>> childrenByParent() {
    std::map<int, std::vector<int>> children;
    DIR* proc = ::opendir("/proc");
    if (!proc) return children;
    while (dirent* e = ::readdir(proc)) {
        const int pid = std::atoi(e->d_name);
        // Entries that are not processes, such as "self", give 0 from atoi.
        if (pid <= 0) continue;
        // A process that ends while we look is skipped.
        const std::string stat = Files::read("/proc/" + std::string(e->d_name) + "/stat").value_or("");
        // The command may itself contain spaces and parentheses, so the last ")" is the one that
        // counts. In "42 (a) b) S 7", two characters after it stands the state S, then the parent
        // 7.
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size()) continue;
        int parent = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + close + 2, "%c %d", &state, &parent) == 2 && state != 'Z')
            children[parent].push_back(pid);
    }
    ::closedir(proc);
    return children;
}

}  // namespace

QuitGuard& QuitGuard::shared() {
    static auto* guard = [] {
        Options options;
        // Text that is not a number, zero and negative values keep the default wait.
        if (const char* wait = std::getenv("PEVRA_QUIT_WAIT"); wait && std::atof(wait) > 0) options.answerWithin = std::atof(wait);
        return new QuitGuard(options);  // its thread runs for the whole process
    }();
    return *guard;
}

QuitGuard::QuitGuard(Options options) : options_(std::move(options)) {
    // Non-blocking matters at both ends: a signal handler never hangs in the write, and run's read
    // loop stops once the pipe is empty. If no pipe can be made, start does nothing.
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) pipe_[0] = pipe_[1] = -1;
}

QuitGuard::~QuitGuard() {
    if (thread_.joinable()) {
        wake('s');
        thread_.join();
    }
    for (int fd : pipe_)
        if (fd >= 0) ::close(fd);
}

void QuitGuard::start(const std::string& xDisplay) {
    if (thread_.joinable() || pipe_[0] < 0) return;
    // Set before the thread exists, so run can read it without the lock.
    display_ = xDisplay;
    thread_ = std::thread([this] { run(); });
}

void QuitGuard::wake(char why) {
    if (pipe_[1] >= 0) (void)!::write(pipe_[1], &why, 1);
}

void QuitGuard::quitAsked() { wake('q'); }

void QuitGuard::watchWindow(unsigned long xWindow) {
    {
        // The window is listed before the wake byte goes out, so the thread finds it there when it
        // reads the byte.
        std::lock_guard guard(lock_);
        newWindows_.push_back(xWindow);
    }
    wake('w');
}

void QuitGuard::run() {
    pthread_setname_np(pthread_self(), "pevra.quitguard");
    xcb_connection_t* x = nullptr;
    std::set<xcb_keycode_t> qKeys;
    if (!display_.empty()) {
        x = xcb_connect(display_.c_str(), nullptr);
        if (xcb_connection_has_error(x)) {
            xcb_disconnect(x);
            x = nullptr;
        } else {
            qKeys = keycodesOfQ(x);
        }
    }
    for (;;) {
        pollfd fds[2] = {{pipe_[0], POLLIN, 0}, {x ? xcb_get_file_descriptor(x) : -1, POLLIN, 0}};
        if (::poll(fds, x ? 2 : 1, -1) < 0) continue;
        bool quit = false;
        char why[64];
        // Empties the pipe, so several waiting quit bytes become one quit. A stop byte returns at
        // once, even when a quit was read before it.
        for (ssize_t n; (n = ::read(pipe_[0], why, sizeof why)) > 0;)
            for (ssize_t i = 0; i < n; ++i) {
                if (why[i] == 's') {
                    if (x) xcb_disconnect(x);
                    return;
                }
                quit = quit || why[i] == 'q';
            }
        if (x) {
            std::vector<unsigned long> windows;
            {
                std::lock_guard guard(lock_);
                windows.swap(newWindows_);
            }
            // Key presses go to every client that selected them on the window, Qt's and ours.
            const uint32_t mask = XCB_EVENT_MASK_KEY_PRESS;
            for (unsigned long w : windows) xcb_change_window_attributes(x, xcb_window_t(w), XCB_CW_EVENT_MASK, &mask);
            xcb_flush(x);
            // Takes every event xcb has at hand: those it has already read from the socket would
            // not make poll return again.
            while (xcb_generic_event_t* event = xcb_poll_for_event(x)) {
                if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
                    const auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
                    // Only these four modifiers are compared, so Ctrl+Q still counts with Caps
                    // Lock on, while Ctrl+Shift+Q does not.
                    const uint16_t mods = key->state & (XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_1 | XCB_MOD_MASK_4);
                    quit = quit || (mods == XCB_MOD_MASK_CONTROL && qKeys.count(key->detail));
                }
                free(event);  // errors too: a window that went is no matter
            }
            if (xcb_connection_has_error(x)) {
                xcb_disconnect(x);
                // With the X server gone, the loop goes on with the pipe alone, and quits by
                // signal still work.
                x = nullptr;
            }
        }
        if (quit) answerOrEnd();
    }
}

void QuitGuard::answerOrEnd() {
    ++asked_;
    if (orderly_) return;
    struct Answer {
        std::mutex mutex;
        std::condition_variable came;
        bool answered = false;
    };
    // Shared with the queued function, which may run long after this wait has given up and its
    // stack frame is gone.
    auto answer = std::make_shared<Answer>();
    if (QCoreApplication* app = QCoreApplication::instance())
        GuiPost::queue(app, [answer] {
            {
                std::lock_guard guard(answer->mutex);
                answer->answered = true;
            }
            answer->came.notify_all();
        });
    // The orderly quit may have begun without the event loop running the ask: it counts as an answer.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(options_.answerWithin);
    std::unique_lock guard(answer->mutex);
    // Setting orderly_ does not notify the condition variable, so the wait wakes every 50 ms to
    // look at it. Without an application object nothing is queued, and only orderly_ can end the
    // wait early.
    while (!answer->answered && !orderly_ && std::chrono::steady_clock::now() < until)
        answer->came.wait_for(guard, std::chrono::milliseconds(50));
    if (answer->answered || orderly_) return;
    guard.unlock();
    ++unanswered_;
    if (options_.onStuck) return options_.onStuck();
    std::fprintf(stderr, "Pevra: the window did not answer the quit within %g s; ending its processes and quitting\n",
                 options_.answerWithin);
    forcedEnd(options_.childrenGrace, stuckStatus);
}

std::vector<int> QuitGuard::descendants() {
    const auto children = childrenByParent();
    std::vector<int> out;
    std::vector<int> todo = {int(::getpid())};
    // Each process found is listed and then searched itself, so a parent comes before its
    // children: with 20 and 30 below this process and 40 below 30, the result is 20, 30, 40.
    while (!todo.empty()) {
        const int parent = todo.back();
        todo.pop_back();
        if (auto it = children.find(parent); it != children.end())
            for (int child : it->second) {
                out.push_back(child);
                todo.push_back(child);
            }
    }
    return out;
}

void QuitGuard::endProcesses(const std::vector<int>& pids, double grace) {
    for (int pid : pids) ::kill(pid, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(grace);
    auto alive = [&] {
        std::vector<int> left;
        for (int pid : pids) {
            // Our own children are reaped here; others are gone once their parent reaps them.
            ::waitpid(pid, nullptr, WNOHANG);
            const std::string stat = Files::read("/proc/" + std::to_string(pid) + "/stat").value_or("");
            const auto close = stat.rfind(')');
            // A process whose stat cannot be read, or which is a zombie, counts as ended.
            if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z') left.push_back(pid);
        }
        return left;
    };
    std::vector<int> left = alive();
    while (!left.empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        left = alive();
    }
    for (int pid : left) ::kill(pid, SIGKILL);
}

void QuitGuard::forcedEnd(double grace, int status) {
    // Each round may find children that a child started meanwhile.
    for (int round = 0; round < 3; ++round) {
        const auto pids = descendants();
        if (pids.empty()) break;
        endProcesses(pids, grace);
    }
    ControlServer::removeFiles(int32_t(::getpid()));
    // _exit does not flush stdio, so it is done here. It also skips static destructors and exit
    // handlers, which could wait on the stuck thread.
    std::fflush(nullptr);
    ::_exit(status);
}

}  // namespace pevra
