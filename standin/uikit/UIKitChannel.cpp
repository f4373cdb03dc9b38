// The daemon channel: touches, rotation and accessibility questions from the device's daemon,
// delivered on the main run loop, and the run loop sources that carry them.
#include "UIKitCoreInternal.h"

#include <sys/inotify.h>

using namespace uikcore;

namespace uikcore {

// Signalling marks the source as having work, and the wake-up is needed as well because a sleeping
// run loop doesn't notice a signal by itself. Before install() has made the source this does
// nothing, and install() signals for whatever is already waiting.
void signalInput() {
    auto& s = state();
    if (s.inputSource) {
        CFRunLoopSourceSignal(s.inputSource);
        CFRunLoopWakeUp(CFRunLoopGetMain());
    }
}

// Runs on its own thread and only queues text; the main run loop parses it. A read can end in the
// middle of a line, so the tail stays in the buffer: after {"a":1}, a newline and {"b", one line
// is posted and {"b" waits for the next read.
void reader(int fd) {
    std::string buffer;
    char chunk[4096];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buffer.append(chunk, size_t(n));
        size_t nl;
        while ((nl = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            // Taken per line and released at the end of the loop body, so the main thread can pop
            // entries while a long burst is still being split.
            std::lock_guard<std::mutex> g(mailbox().lock);
            mailbox().post({0, nullptr, nullptr, std::move(line)});
        }
        // A line that passes 1 MiB (1048576 bytes) without a newline is dropped so the buffer
        // can't grow without limit. What follows up to the next newline becomes a line of its own,
        // which handleLine ignores unless it parses as a JSON object.
        if (buffer.size() > (1u << 20)) buffer.clear();
        signalInput();
    }
    // A vanished daemon leaves the app running, drawing for nobody.
    channel().connected = false;
}

// Without a socket path, or when connecting fails, the channel stays unconnected, uik_send returns
// early and the app runs on by itself.
void connectDaemon() {
    const char* path = std::getenv("SIMULATOR_DEVICE_SOCKET");
    if (!path || !*path) return;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string where = path;
    int folder = -1;
    if (where.size() >= sizeof addr.sun_path) {
        // Too long for a socket address: go through the folder's descriptor.
        std::string dir = where.substr(0, where.rfind('/'));
        // The descriptor stands in for the long folder part, so the path becomes something like
        // /proc/self/fd/7/name. It has to stay open until connect() has resolved that path, hence
        // the close after it.
        folder = ::open(dir.c_str(), O_PATH | O_CLOEXEC);
        where = "/proc/self/fd/" + std::to_string(folder) + where.substr(where.rfind('/'));
    }
    std::strncpy(addr.sun_path, where.c_str(), sizeof addr.sun_path - 1);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (folder >= 0) ::close(folder);
    if (rc != 0) {
        std::fprintf(stderr, "UIKit: no simulator daemon at %s\n", path);
        ::close(fd);
        return;
    }
    // The descriptor is stored before the flag because uik_send tests the flag first and then uses
    // the descriptor.
    channel().fd = fd;
    channel().connected = true;
    const char* bundle = std::getenv("SIMULATOR_BUNDLE_ID");
    nlohmann::json hello = {{"type", "hello"}, {"role", "app"}, {"pid", int(::getpid())}, {"bundle", bundle ? bundle : ""}};
    // Sent before the reader thread starts, so no daemon request can be answered ahead of the
    // greeting.
    uik_send(hello.dump().c_str());
    std::thread(reader, fd).detach();
}

// Takes fractions of the portrait screen and gives points in the current orientation. On a 390 by
// 844 screen in orientation 3, (0.25, 0.5) is portrait (97.5, 422) and comes out as (422, 292.5).
void toLogical(double fx, double fy, double* x, double* y) {
    auto& s = state();
    double W = s.screen.width, H = s.screen.height;
    double px = fx * W, py = fy * H;
    switch (s.orientation) {
    case 2: *x = W - px; *y = H - py; break;
    case 3: *x = py; *y = W - px; break;
    case 4: *x = H - py; *y = px; break;
    default: *x = px; *y = py; break;
    }
}

// The inverse of toLogical, but in points on both sides: in orientation 3, (422, 292.5) gives back
// (97.5, 422). A change to one switch needs the matching change in the other.
void toPortrait(double x, double y, double* px, double* py) {
    auto& s = state();
    double W = s.screen.width, H = s.screen.height;
    switch (s.orientation) {
    case 2: *px = W - x; *py = H - y; break;
    case 3: *px = W - y; *py = x; break;
    case 4: *px = y; *py = H - x; break;
    default: *px = x; *py = y; break;
    }
}

double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// A rect in a node's own coordinates, in portrait screen points.
uik_rect screenRect(const uik_node* node, uik_rect r) {
    // Climbs to the root adding frame origins. A parent's bounds origin is its scroll offset, so
    // it is subtracted: a child at y 100 in a parent scrolled by 30 shows at 70 within that
    // parent.
    double x = 0, y = 0;
    for (const uik_node* n = node; n; n = n->parent) {
        x += n->frame.x;
        y += n->frame.y;
        if (n->parent) {
            x -= n->parent->boundsX;
            y -= n->parent->boundsY;
        }
    }
    // Rotation can swap which corner is top left, so two opposite corners are mapped and sorted.
    // In orientation 2 on 390 by 844, (10, 20, 100, 50) maps to corners (380, 824) and (280, 774),
    // giving (280, 774, 100, 50).
    double x0, y0, x1, y1;
    toPortrait(x + r.x, y + r.y, &x0, &y0);
    toPortrait(x + r.x + r.width, y + r.y + r.height, &x1, &y1);
    return {std::min(x0, x1), std::min(y0, y1), std::fabs(x1 - x0), std::fabs(y1 - y0)};
}

void deliverTouch(int phase, double fx, double fy, int finger) {
    auto& s = state();
    double x, y;
    toLogical(fx, fy, &x, &y);
    // The node hit at the start keeps the finger until it lifts, even when it moves off that node.
    // A miss is stored as null, so the later phases of that touch are swallowed.
    if (phase == UIK_PHASE_BEGAN) s.touchTargets[finger] = uik_hit_test(x, y);
    auto it = s.touchTargets.find(finger);
    if (it == s.touchTargets.end()) return;
    uik_node* target = it->second;
    // The target was copied out first, and the entry goes before the callback runs, so the
    // callback sees this finger as already lifted.
    if (phase == UIK_PHASE_ENDED || phase == UIK_PHASE_CANCELLED) s.touchTargets.erase(it);
    if (!target) return;
    uik_node* window = uik_node_window(target);
    if (window) {
        x -= window->frame.x;
        y -= window->frame.y;
    }
    if (!target->owner) return;
    if (s.callbacks.finger_touch) s.callbacks.finger_touch(target->owner, finger, phase, x, y, now());
    else if (s.callbacks.touch && finger == 0) s.callbacks.touch(target->owner, phase, x, y, now());
}

nlohmann::json elementJson(uik_node* n, int depth);

// A child that isn't an element is looked through: its own descendants are listed in its place and
// at the same depth. Hidden and almost transparent children are skipped with everything below
// them.
void axChildren(uik_node* n, nlohmann::json& out, int depth) {
    for (auto* c : n->children) {
        if (c->hidden || c->alpha <= 0.01) continue;
        if (c->axElement) out.push_back(elementJson(c, depth + 1));
        else axChildren(c, out, depth);
    }
}

nlohmann::json frameJson(uik_rect r) { return {r.x, r.y, r.width, r.height}; }

nlohmann::json elementJson(uik_node* n, int depth) {
    nlohmann::json e = {{"id", n->serial},
                        {"frame", frameJson(uik_node_screen_frame(n))},
                        {"traits", n->traits | (n->enabled ? 0 : UIK_TRAIT_NOT_ENABLED)},
                        {"label", n->axLabel},
                        {"value", n->axValue},
                        {"identifier", n->axIdentifier},
                        {"enabled", n->enabled}};
    // An element is a leaf, as on the platform: a button's title is not an element of its own.
    nlohmann::json children = nlohmann::json::array();
    if (!n->axElement && depth < 64) axChildren(n, children, depth);
    e["children"] = children;
    return e;
}

uik_node* findSerial(uik_node* n, uint64_t serial) {
    if (n->serial == serial) return n;
    for (auto* c : n->children)
        if (auto* f = findSerial(c, serial)) return f;
    return nullptr;
}

// The app itself answers to id 0, which no node can have because serials start at 1.
nlohmann::json appElement() {
    auto& s = state();
    // The system labels an app with its shown name; the identifier only when launched without one.
    const char* name = std::getenv("SIMULATOR_BUNDLE_NAME");
    const char* bundle = name && *name ? name : std::getenv("SIMULATOR_BUNDLE_ID");
    nlohmann::json children = nlohmann::json::array();
    auto windows = s.windows;
    std::stable_sort(windows.begin(), windows.end(), [](auto* a, auto* b) { return a->level > b->level; });
    for (auto* w : windows)
        if (w->visible) axChildren(w, children, 0);
    return {{"id", 0},       {"frame", frameJson({0, 0, s.screen.width, s.screen.height})},
            {"traits", 0},   {"label", bundle ? bundle : ""},
            {"value", ""},   {"identifier", ""},
            {"enabled", true}, {"children", children}};
}

// The request's id is echoed so the asker can match the reply. A null element means that nothing
// was found.
void answerAx(const nlohmann::json& m) {
    auto& s = state();
    uik_render_now();  // answers describe what is on screen, laid out
    nlohmann::json reply = {{"type", "ax"}, {"id", m.value("id", 0)}};
    std::string op = m.value("op", "");
    if (op == "frontmost") {
        reply["element"] = appElement();
    } else if (op == "element") {
        uint64_t id = m.value("element", uint64_t(0));
        uik_node* found = nullptr;
        for (auto* w : s.windows)
            if (!found) found = findSerial(w, id);
        if (id == 0) reply["element"] = appElement();
        else if (found) reply["element"] = elementJson(found, 0);
        else reply["element"] = nullptr;
    } else if (op == "hitTest") {
        double px = m.value("x", 0.0), py = m.value("y", 0.0);
        double x, y;
        toLogical(px / s.screen.width, py / s.screen.height, &x, &y);
        uik_node* n = uik_hit_test(x, y);
        while (n && !n->axElement) n = n->parent;
        reply["element"] = n ? elementJson(n, 0) : nullptr;
    } else {
        reply["error"] = "unknown op";
    }
    uik_send(reply.dump().c_str());
}

void handleLine(const std::string& line) {
    auto m = nlohmann::json::parse(line, nullptr, false);
    if (!m.is_object()) return;
    std::string type = m.value("type", "");
    auto& s = state();
    if (type == "touch") {
        std::string phase = m.value("phase", "");
        int p = phase == "began" ? UIK_PHASE_BEGAN : phase == "moved" ? UIK_PHASE_MOVED
                : phase == "ended" ? UIK_PHASE_ENDED : phase == "cancelled" ? UIK_PHASE_CANCELLED : -1;
        // Indexing a missing key adds a null to the parsed object, which then fails the number
        // test, so an incomplete touch is dropped here.
        if (p < 0 || !m["x"].is_number() || !m["y"].is_number()) return;
        // Further fingers of the person's (a pinch in the Simulator window) carry their number.
        int finger = 0;
        if (auto f = m.find("finger"); f != m.end() && f->is_number_integer()) finger = int(std::clamp<long long>(f->get<long long>(), 0, 9));
        deliverTouch(p, m["x"].get<double>(), m["y"].get<double>(), finger);
    } else if (type == "rotate") {
        int o = m.value("orientation", 0);
        if (o >= 1 && o <= 4) uik_set_orientation(o);
    } else if (type == "ax") {
        answerAx(m);
    } else if (type == "settings") {
        // Reads the file afresh, since the line only says that something changed. A result of -1
        // (no folder, no file or no usable value) keeps the present appearance, and an unchanged
        // value triggers neither a redraw nor a callback.
        const int now = settingsAppearance();
        if (now >= 0 && now != uik_appearance()) {
            s.appearance = now;
            markDirty();
            if (s.callbacks.appearance) s.callbacks.appearance();
        }
    } else if (type == "memoryWarning") {
        if (s.callbacks.memory_warning) s.callbacks.memory_warning();
    } else if (type == "terminate") {
        if (s.callbacks.terminate) s.callbacks.terminate();
        std::exit(0);
    }
}

void performInput(void*) {
    // Only what was posted before this pass; what comes in meanwhile waits for the run loop's next
    // turn, so a request answered here never has the next one run before the loop has turned.
    uint64_t last;
    {
        std::lock_guard<std::mutex> g(mailbox().lock);
        last = mailbox().posted;
    }
    for (;;) {
        Mailbox::Entry entry;
        bool more;
        {
            std::lock_guard<std::mutex> g(mailbox().lock);
            auto& entries = mailbox().entries;
            if (entries.empty() || entries.front().number > last) return;
            // The entry is moved out under the lock but runs after it is released. A block that
            // posts more work would otherwise lock the same non-recursive mutex twice.
            entry = std::move(entries.front());
            entries.pop_front();
            more = !entries.empty();
        }
        // A run loop nested inside this entry takes the rest.
        if (more) signalInput();
        if (entry.block) entry.block(entry.context);
        else handleLine(entry.line);
    }
}

void beforeWaiting(CFRunLoopObserverRef, CFOptionFlags, void*) { uik_render_now(); }

void install() {
    auto& s = state();
    if (s.installed) return;
    s.installed = true;
    CFRunLoopSourceContext ctx{};
    ctx.perform = performInput;
    s.inputSource = CFRunLoopSourceCreate(nullptr, 0, &ctx);
    CFRunLoopAddSource(CFRunLoopGetMain(), s.inputSource, kCFRunLoopCommonModes);
    CFRunLoopObserverContext octx{};
    // Late in the order, after any observer the app adds, like the platform's commit.
    s.frameObserver = CFRunLoopObserverCreate(nullptr, kBeforeWaiting | kExit, 1, 2000000, beforeWaiting, &octx);
    CFRunLoopAddObserver(CFRunLoopGetMain(), s.frameObserver, kCFRunLoopCommonModes);
    bool pending;
    {
        // Setting the flag and checking for entries under one lock leaves no gap: a post made
        // earlier is seen as pending here, and a later one finds the flag set and signals for
        // itself.
        std::lock_guard<std::mutex> g(mailbox().lock);
        mailbox().sourceReady = true;
        pending = !mailbox().entries.empty();
    }
    if (pending) signalInput();
    connectDaemon();
    watchSettings();
}

std::string settingsFolder() {
    const char* dir = std::getenv("SIMULATOR_SHARED_RESOURCES_DIRECTORY");
    return dir ? dir : "";
}

// Returns 1 for dark, 0 for another string and -1 when there is no answer. The tests run from the
// outside in, because indexing a JSON value that isn't an object or null throws.
int settingsAppearance() {
    const std::string dir = settingsFolder();
    if (dir.empty()) return -1;
    std::FILE* f = std::fopen((dir + "/settings.json").c_str(), "r");
    if (!f) return -1;
    auto j = nlohmann::json::parse(f, nullptr, false);
    std::fclose(f);
    if (!j.is_object() || !j["ui"].is_object() || !j["ui"]["appearance"].is_string()) return -1;
    return j["ui"]["appearance"] == "dark" ? 1 : 0;
}

// Watches the folder and not the file, because a rename into place gives the name a new inode that
// a watch on the old file would miss.
void watchSettings() {
    const std::string dir = settingsFolder();
    if (dir.empty()) return;
    int fd = ::inotify_init1(IN_CLOEXEC);
    if (fd < 0) return;
    // The tools replace the file whole (a rename into place) or write it in place.
    if (::inotify_add_watch(fd, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
        ::close(fd);
        return;
    }
    std::thread([fd] {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            bool settings = false;
            // Events vary in length: a fixed header followed by len bytes of padded name, so the
            // step adds both. One read may hold several events, and they lead to at most one
            // posted line.
            for (char* at = buffer; at < buffer + n;) {
                auto* e = reinterpret_cast<inotify_event*>(at);
                if (e->len && std::strcmp(e->name, "settings.json") == 0) settings = true;
                at += sizeof(inotify_event) + e->len;
            }
            if (!settings) continue;
            {
                // Posted as if the daemon had sent it, so the change is handled on the main thread
                // in order with other input.
                std::lock_guard<std::mutex> g(mailbox().lock);
                mailbox().post({0, nullptr, nullptr, R"({"type":"settings"})"});
            }
            signalInput();
        }
        ::close(fd);
    }).detach();
}

}  // namespace uikcore

extern "C" {

// Turns logical points into portrait fractions, which deliverTouch turns back, so injected touches
// take the same path as the daemon's.
void uik_inject_finger(int finger, int phase, double x, double y) {
    auto& s = state();
    double px, py;
    toPortrait(x, y, &px, &py);
    deliverTouch(phase, px / s.screen.width, py / s.screen.height, finger);
}
void uik_inject_touch(int phase, double x, double y) { uik_inject_finger(0, phase, x, y); }

}  // extern "C"
