// The toolkit core's nodes and their C API, hit testing, the screen and orientation, and the main
// run loop's entry points (CoreFoundation's, from the Swift toolchain).
#include "UIKitCoreInternal.h"

namespace uikcore {

State& state() {
    static State s;
    return s;
}

Mailbox& mailbox() {
    static Mailbox m;
    return m;
}

Channel& channel() {
    static Channel c;
    return c;
}

Color color(uik_color c) { return {c.r, c.g, c.b, c.a}; }
uik_color ucolor(const Color& c) { return {c.r, c.g, c.b, c.a}; }

// Fills in the screen size in points, once; later calls return at the flag. Pixels divided by the
// scale give points: a width of 750 at scale 2 becomes 375, and with no variables set 390 * 3 / 3
// gives 390. The scale has to be read first, as both sizes depend on it.
void readScreen() {
    auto& s = state();
    if (s.screenRead) return;
    s.screenRead = true;
    auto num = [](const char* name, double fallback) {
        const char* v = std::getenv(name);
        if (!v || !*v) return fallback;
        char* end = nullptr;
        double d = std::strtod(v, &end);
        // The whole value must parse as a positive number. "3x" stops before its end and "0" fails
        // the comparison, so both give the fallback.
        return end && *end == 0 && d > 0 ? d : fallback;
    };
    // The launch environment gives pixels and a scale.
    s.screen.scale = num("SIMULATOR_MAINSCREEN_SCALE", 3);
    s.screen.width = num("SIMULATOR_MAINSCREEN_WIDTH", 390 * s.screen.scale) / s.screen.scale;
    s.screen.height = num("SIMULATOR_MAINSCREEN_HEIGHT", 844 * s.screen.scale) / s.screen.scale;
}

// The run loop is woken on the change from clean to dirty, so a burst of setters costs one
// wake-up. Before installation the flag is set without a wake.
void markDirty() {
    auto& s = state();
    if (!s.dirty) {
        s.dirty = true;
        if (s.installed) CFRunLoopWakeUp(CFRunLoopGetMain());
    }
}

// Finds the deepest node under a point measured from n's top left corner. A hidden, nearly
// transparent or non-interactive node rules out its whole subtree, and so does a point outside its
// frame, even where a child sticks out. Right and bottom edges are exclusive: with a width of 100,
// x = 100 misses.
uik_node* hitNode(uik_node* n, double x, double y) {
    if (n->hidden || n->alpha <= 0.01 || !n->interaction) return nullptr;
    if (x < 0 || y < 0 || x >= n->frame.width || y >= n->frame.height) return nullptr;
    // Later siblings are tried before earlier ones, and the node itself answers when no child
    // does.
    for (size_t i = n->children.size(); i-- > 0;) {
        uik_node* c = n->children[i];
        // Adding the bounds origin turns the point into content coordinates, then the child's
        // origin is taken off. With a bounds origin of 100, y = 20 and a child at 110, the child
        // sees 20 + 100 - 110 = 10.
        double cx = x + n->boundsX - c->frame.x, cy = y + n->boundsY - c->frame.y;
        if (auto* hit = hitNode(c, cx, cy)) return hit;
    }
    return n;
}

// Breaks the link on both sides without marking the screen; callers do that once their own change
// is complete. The window list isn't touched.
void detach(uik_node* child) {
    if (!child->parent) return;
    auto& v = child->parent->children;
    v.erase(std::remove(v.begin(), v.end(), child), v.end());
    child->parent = nullptr;
}

// Setters mark the screen only when something changes.
bool operator==(const Color& a, const Color& b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

template <class T>
void assign(T& field, const T& value) {
    if (field == value) return;
    field = value;
    markDirty();
}

}  // namespace uikcore

using namespace uikcore;

extern "C" {

void uik_set_callbacks(const uik_callbacks* callbacks) { state().callbacks = *callbacks; }

void uik_screen(double* w, double* h, double* scale) {
    readScreen();
    auto& s = state();
    if (w) *w = s.screen.width;
    if (h) *h = s.screen.height;
    if (scale) *scale = s.screen.scale;
}

int uik_orientation(void) { return state().orientation; }

// Takes 1 to 4 and ignores other values and the current one. accepts_orientation can refuse before
// any state changes. The new value is stored before the orientation callback runs, so the callback
// can read it through uik_orientation.
void uik_set_orientation(int orientation) {
    auto& s = state();
    if (orientation < 1 || orientation > 4 || orientation == s.orientation) return;
    if (s.callbacks.accepts_orientation && !s.callbacks.accepts_orientation(orientation)) return;
    s.orientation = orientation;
    if (s.callbacks.orientation) s.callbacks.orientation(orientation);
    markDirty();
}

// A negative value means not read yet. The environment is looked at once; a missing variable or a
// value other than "dark" gives 0.
int uik_appearance(void) {
    auto& s = state();
    if (s.appearance < 0) {
        const char* v = std::getenv("SIMULATOR_APPEARANCE");
        s.appearance = v && std::strcmp(v, "dark") == 0 ? 1 : 0;
    }
    return s.appearance;
}

void uik_run(void) {
    install();
    CFRunLoopRun();
}

void uik_stop(void) { CFRunLoopStop(CFRunLoopGetMain()); }

int uik_spin(double seconds, int returnAfterSource) {
    install();
    return CFRunLoopRunInMode(kCFRunLoopDefaultMode, seconds, returnAfterSource ? 1 : 0);
}

// The block is posted and sourceReady read under one lock, so another thread using that lock can't
// come between the two. The signal goes out after the lock is released.
void uik_perform_common(void (*block)(void*), void* context) {
    bool ready;
    {
        std::lock_guard<std::mutex> g(mailbox().lock);
        mailbox().post({0, block, context, {}});
        ready = mailbox().sourceReady;
    }
    if (ready) signalInput();
}

void uik_wake(void) {
    if (state().installed) CFRunLoopWakeUp(CFRunLoopGetMain());
}

void uik_set_needs_display(void) { markDirty(); }

int uik_connected(void) { return channel().connected ? 1 : 0; }

// Serials rise by one with each node. A node created as a window also enters the window list,
// whose creation order settles ties in uik_window_at.
uik_node* uik_node_create(int kind, void* owner) {
    auto* n = new uik_node;
    n->kind = kind;
    n->owner = owner;
    n->serial = state().nextSerial++;
    if (kind == UIK_KIND_WINDOW) state().windows.push_back(n);
    return n;
}

// Clears the pointers to the node in its parent, its children, the window list and the touch
// targets before freeing it. Children are orphaned, not destroyed. A finger on the node keeps its
// entry with a null target.
void uik_node_destroy(uik_node* node) {
    if (!node) return;
    auto& s = state();
    detach(node);
    for (auto* c : node->children) c->parent = nullptr;
    s.windows.erase(std::remove(s.windows.begin(), s.windows.end(), node), s.windows.end());
    for (auto& [finger, target] : s.touchTargets)
        if (target == node) target = nullptr;
    delete node;
    markDirty();
}

void* uik_node_owner(const uik_node* node) { return node ? node->owner : nullptr; }
void uik_node_set_owner(uik_node* node, void* owner) { node->owner = owner; }
int uik_node_kind(const uik_node* node) { return node ? node->kind : -1; }
void uik_node_set_kind(uik_node* node, int kind) { assign(node->kind, kind); }

// The cycle check runs before anything is detached, so a refused call leaves the tree unchanged.
// The index counts positions after the child has left its old place: moving A in [A, B, C] to 1
// gives [B, A, C]. A negative or too large index appends.
void uik_node_add(uik_node* parent, uik_node* child, long index) {
    if (!parent || !child || parent == child) return;
    for (auto* p = parent; p; p = p->parent)
        if (p == child) return;  // no cycles
    detach(child);
    auto& v = parent->children;
    if (index < 0 || size_t(index) >= v.size()) v.push_back(child);
    else v.insert(v.begin() + index, child);
    child->parent = parent;
    markDirty();
}

void uik_node_remove(uik_node* child) {
    if (!child || !child->parent) return;
    detach(child);
    markDirty();
}

uik_node* uik_node_parent(const uik_node* node) { return node ? node->parent : nullptr; }
size_t uik_node_child_count(const uik_node* node) { return node ? node->children.size() : 0; }
uik_node* uik_node_child(const uik_node* node, size_t index) {
    return node && index < node->children.size() ? node->children[index] : nullptr;
}
// Climbs to the root, which is returned if it is a window; a node in a detached tree gives null.
uik_node* uik_node_window(const uik_node* node) {
    const uik_node* n = node;
    while (n && n->parent) n = n->parent;
    return n && n->kind == UIK_KIND_WINDOW ? const_cast<uik_node*>(n) : nullptr;
}

void uik_node_set_frame(uik_node* n, uik_rect f) {
    if (n->frame.x == f.x && n->frame.y == f.y && n->frame.width == f.width && n->frame.height == f.height) return;
    n->frame = f;
    markDirty();
}
uik_rect uik_node_frame(const uik_node* n) { return n->frame; }
void uik_node_set_bounds_origin(uik_node* n, double x, double y) {
    assign(n->boundsX, x);
    assign(n->boundsY, y);
}
void uik_node_bounds_origin(const uik_node* n, double* x, double* y) {
    if (x) *x = n->boundsX;
    if (y) *y = n->boundsY;
}
void uik_node_set_background(uik_node* n, uik_color c) { assign(n->background, color(c)); }
uik_color uik_node_background(const uik_node* n) { return ucolor(n->background); }
void uik_node_set_alpha(uik_node* n, double a) { assign(n->alpha, std::clamp(a, 0.0, 1.0)); }
double uik_node_alpha(const uik_node* n) { return n->alpha; }
void uik_node_set_hidden(uik_node* n, int h) { assign(n->hidden, h != 0); }
int uik_node_hidden(const uik_node* n) { return n->hidden; }
void uik_node_set_clips(uik_node* n, int c) { assign(n->clips, c != 0); }
void uik_node_set_corner_radius(uik_node* n, double r) { assign(n->cornerRadius, std::max(0.0, r)); }
void uik_node_set_border(uik_node* n, double w, uik_color c) {
    assign(n->borderWidth, std::max(0.0, w));
    assign(n->border, color(c));
}
// Interaction changes what hitNode finds, so the field is set without marking the screen.
void uik_node_set_interaction(uik_node* n, int e) { n->interaction = e != 0; }
int uik_node_interaction(const uik_node* n) { return n->interaction; }
void uik_node_set_custom_draw(uik_node* n, int on) { assign(n->customDraw, on != 0); }
void uik_node_set_tint(uik_node* n, uik_color c) { assign(n->tint, color(c)); }

void uik_node_set_text(uik_node* n, const char* utf8) {
    std::string t = utf8 ? utf8 : "";
    if (t == n->text) return;
    n->text = std::move(t);
    markDirty();
}
// The pointer belongs to the node's string and holds until the text changes or the node is
// destroyed.
const char* uik_node_text(const uik_node* n) { return n->text.c_str(); }
void uik_node_set_font(uik_node* n, double size, int weight) {
    assign(n->fontSize, size > 0 ? size : 17.0);
    assign(n->weight, weight);
}
void uik_node_set_text_color(uik_node* n, uik_color c) { assign(n->textColor, color(c)); }
void uik_node_set_strikethrough(uik_node* n, int on) { assign(n->strikethrough, on != 0); }
void uik_node_set_alignment(uik_node* n, int a) { assign(n->alignment, a); }
void uik_node_set_lines(uik_node* n, int l) { assign(n->lines, std::max(0, l)); }

// Pango reports a line's height even for an empty layout, so empty text is answered here with 0 by
// 0.
void uik_node_text_size(const uik_node* n, double maxWidth, double* w, double* h) {
    if (n->text.empty()) {
        if (w) *w = 0;
        if (h) *h = 0;
        return;
    }
    measure(n->text, n->fontSize, n->weight, n->lines, maxWidth, w, h);
}

void uik_text_size(const char* utf8, double size, int weight, int lines, double maxWidth, double* w, double* h) {
    measure(utf8 ? utf8 : "", size, weight, lines, maxWidth, w, h);
}

int uik_node_text_truncated(const uik_node* n) { return n->truncated; }

void uik_node_set_symbol(uik_node* n, const char* name, double size) {
    assign(n->symbol, std::string(name ? name : ""));
    assign(n->symbolSize, size > 0 ? size : 17.0);
}
int uik_symbol_known(const char* name) { return name && symbols().count(name) ? 1 : 0; }
void uik_node_set_value(uik_node* n, double v) { assign(n->value, v); }

void uik_window_set_level(uik_node* w, double level) { assign(w->level, level); }
void uik_window_set_visible(uik_node* w, int visible) { assign(w->visible, visible != 0); }
size_t uik_window_count(void) { return state().windows.size(); }
// Sorts a copy by rising level, so the stored list keeps its creation order. The sort is stable:
// windows with levels 0, 1000, 0 come out as first, third, second.
uik_node* uik_window_at(size_t index) {
    auto windows = state().windows;
    std::stable_sort(windows.begin(), windows.end(), [](auto* a, auto* b) { return a->level < b->level; });
    return index < windows.size() ? windows[index] : nullptr;
}

// Asks visible windows from the highest level down. One that finds nothing, for example because
// the point is outside its frame, lets the search go on to the next.
uik_node* uik_hit_test(double x, double y) {
    auto windows = state().windows;
    std::stable_sort(windows.begin(), windows.end(), [](auto* a, auto* b) { return a->level > b->level; });
    for (auto* w : windows) {
        if (!w->visible) continue;
        if (auto* hit = hitNode(w, x - w->frame.x, y - w->frame.y)) return hit;
    }
    return nullptr;
}

uik_rect uik_node_screen_frame(const uik_node* node) {
    return screenRect(node, {0, 0, node->frame.width, node->frame.height});
}

void uik_node_set_accessibility(uik_node* n, int isElement, const char* label, const char* value,
                                const char* identifier, uint64_t traits) {
    n->axElement = isElement != 0;
    n->axLabel = label ? label : "";
    n->axValue = value ? value : "";
    n->axIdentifier = identifier ? identifier : "";
    n->traits = traits;
}

void uik_node_set_enabled(uik_node* n, int enabled) { assign(n->enabled, enabled != 0); }

void uik_node_accessibility(const uik_node* n, int* isElement, uint64_t* traits, const char** label,
                            const char** value, const char** identifier) {
    if (isElement) *isElement = n->axElement ? 1 : 0;
    if (traits) *traits = n->traits;
    if (label) *label = n->axLabel.c_str();
    if (value) *value = n->axValue.c_str();
    if (identifier) *identifier = n->axIdentifier.c_str();
}
int uik_node_enabled(const uik_node* n) { return n->enabled ? 1 : 0; }
double uik_node_value(const uik_node* n) { return n->value; }
double uik_window_level(const uik_node* w) { return w->level; }
int uik_window_visible(const uik_node* w) { return w->visible ? 1 : 0; }

// Sends one line ended by a newline. The lock spans the whole loop, so lines from several threads
// can't mix; the loop is needed because send may take just part of the data.
void uik_send(const char* line) {
    auto& c = channel();
    if (!c.connected || !line) return;
    std::string text = std::string(line) + "\n";
    std::lock_guard<std::mutex> g(c.writeLock);
    size_t off = 0;
    while (off < text.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return in place of a SIGPIPE that would
        // end the process. An interrupted call is retried; other failures mark the channel
        // disconnected, so later calls return early.
        ssize_t n = ::send(c.fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            c.connected = false;
            return;
        }
        off += size_t(n);
    }
}

}  // extern "C"
