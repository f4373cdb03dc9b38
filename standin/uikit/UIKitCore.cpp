// The toolkit core: nodes, cairo + pango drawing into the device framebuffer, hit testing, the
// daemon channel and the main run loop (CoreFoundation's, from the Swift toolchain).
#include "UIKitCore.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

// CoreFoundation's run loop, as the toolchain's Foundation exports it.
extern "C" {
typedef const void* CFTypeRef;
typedef const struct __CFString* CFStringRef;
typedef struct __CFRunLoop* CFRunLoopRef;
typedef struct __CFRunLoopSource* CFRunLoopSourceRef;
typedef struct __CFRunLoopObserver* CFRunLoopObserverRef;
typedef long CFIndex;
typedef unsigned long CFOptionFlags;
typedef unsigned char Boolean;
// Declared by hand, so the order and types of the fields have to match CoreFoundation's version 0
// context, which the library reads by offset. The code below sets perform and leaves the other
// fields zero.
typedef struct {
    CFIndex version;
    void* info;
    const void* (*retain)(const void*);
    void (*release)(const void*);
    CFStringRef (*copyDescription)(const void*);
    Boolean (*equal)(const void*, const void*);
    unsigned long (*hash)(const void*);
    void (*schedule)(void*, CFRunLoopRef, CFStringRef);
    void (*cancel)(void*, CFRunLoopRef, CFStringRef);
    void (*perform)(void*);
} CFRunLoopSourceContext;
// Also read by the library at fixed offsets. install() passes it zeroed, so the observer's
// callback gets a null info pointer.
typedef struct {
    CFIndex version;
    void* info;
    const void* (*retain)(const void*);
    void (*release)(const void*);
    CFStringRef (*copyDescription)(const void*);
} CFRunLoopObserverContext;
typedef void (*CFRunLoopObserverCallBack)(CFRunLoopObserverRef, CFOptionFlags, void*);
extern const CFStringRef kCFRunLoopDefaultMode;
extern const CFStringRef kCFRunLoopCommonModes;
CFRunLoopRef CFRunLoopGetMain(void);
void CFRunLoopRun(void);
int32_t CFRunLoopRunInMode(CFStringRef mode, double seconds, Boolean returnAfterSourceHandled);
void CFRunLoopStop(CFRunLoopRef rl);
void CFRunLoopWakeUp(CFRunLoopRef rl);
CFRunLoopSourceRef CFRunLoopSourceCreate(const void* allocator, CFIndex order, CFRunLoopSourceContext* context);
void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef mode);
void CFRunLoopSourceSignal(CFRunLoopSourceRef source);
CFRunLoopObserverRef CFRunLoopObserverCreate(const void* allocator, CFOptionFlags activities, Boolean repeats,
                                             CFIndex order, CFRunLoopObserverCallBack callout,
                                             CFRunLoopObserverContext* context);
void CFRunLoopAddObserver(CFRunLoopRef rl, CFRunLoopObserverRef observer, CFStringRef mode);
}

namespace {

// Bits from CoreFoundation's run loop activities: about to sleep, and leaving the loop. They are
// combined into a mask for the frame observer.
constexpr CFOptionFlags kBeforeWaiting = 1u << 5;
constexpr CFOptionFlags kExit = 1u << 7;

struct Color {
    double r = 0, g = 0, b = 0, a = 0;
};

}  // namespace

// One element of the view tree. Links between nodes are plain pointers that own nothing:
// destroying a node leaves its children alive without a parent. The setters below change these
// fields and mark the screen dirty where the picture depends on them.
struct uik_node {
    int kind = UIK_KIND_VIEW;
    // An opaque pointer handed back to the callbacks. It is neither retained nor released here, so
    // whoever sets it has to keep it valid or clear it.
    void* owner = nullptr;
    uint64_t serial = 0;
    uik_node* parent = nullptr;
    std::vector<uik_node*> children;
    // Given in the parent's bounds coordinates; for a window, in logical screen points.
    uik_rect frame{0, 0, 0, 0};
    // The scroll offset: children are drawn, hit and reported shifted by minus this amount, while
    // the node's own content stays put.
    double boundsX = 0, boundsY = 0;
    Color background, border, textColor{0, 0, 0, 1}, tint{0, 0.478, 1, 1};
    double alpha = 1, cornerRadius = 0, borderWidth = 0;
    bool hidden = false, clips = false, interaction = true, customDraw = false, enabled = true;
    std::string text;
    bool strikethrough = false;
    double fontSize = 17;
    // For text, lines is the highest number of lines, and 0 means as many as fit.
    int weight = 400, alignment = UIK_ALIGN_NATURAL, lines = 1;
    std::string symbol;
    double symbolSize = 17;
    double value = 0;
    // windows
    double level = 0;
    bool visible = false;
    // accessibility
    bool axElement = false;
    std::string axLabel, axValue, axIdentifier;
    uint64_t traits = 0;
    // Written by drawText, so it describes the last drawing and not a text or frame set since
    // then.
    bool truncated = false;
};

namespace {

// In points and in portrait sense; rotating the device doesn't swap width and height. Code that
// needs the logical size swaps them for orientations 3 and 4.
struct Screen {
    double width = 390, height = 844, scale = 3;
};

// The toolkit's shared state. It has no lock of its own: other threads hand work over through the
// mailbox, which does have one.
struct State {
    uik_callbacks callbacks{};
    Screen screen;
    bool screenRead = false;
    int orientation = 1;
    // In order of creation. Drawing, hit testing and accessibility sort copies by level and leave
    // this list as it is.
    std::vector<uik_node*> windows;
    uint64_t nextSerial = 1;
    // Starts true so that the first render draws even if nothing has been set since launch.
    bool dirty = true;
    uint64_t frames = 0;
    // framebuffer
    uint8_t* fb = nullptr;
    size_t fbSize = 0;
    int fbWidth = 0, fbHeight = 0, fbStride = 0;
    cairo_surface_t* surface = nullptr;  // memory copy when there is no framebuffer
    // run loop
    CFRunLoopSourceRef inputSource = nullptr;
    CFRunLoopSourceRef performSource = nullptr;
    CFRunLoopObserverRef frameObserver = nullptr;
    bool installed = false;
    // touches
    std::map<int, uik_node*> touchTargets;  // by finger
    // what the last frame showed
    std::vector<uik_text_run> runs;
    // Refilled by drawScreen together with runs, words and lines, so the four describe the same
    // drawing.
    std::vector<uik_box> boxes;
    struct Word {
        // Index into runs of the text this word belongs to, valid for the same drawing.
        size_t run;
        uik_rect frame;
        std::string text;
    };
    std::vector<Word> words;
    // each drawn line of text as shown (after eliding), with a box per character, in screen points
    struct ShownLine {
        std::string text;
        std::vector<uik_rect> glyphs;  // one per Unicode scalar of text
    };
    std::vector<ShownLine> lines;
    // measuring
    PangoContext* measure = nullptr;
};

// Built on first use, so callers don't depend on the order in which static objects are
// initialized.
State& state() {
    static State s;
    return s;
}

// Work handed to the main thread from anywhere, and input from the daemon reader, in arrival order:
// a block (a tool's request) may spin a nested run loop, so input behind it must neither be held
// back in a batch taken before it ran nor overtake what came before it.
struct Mailbox {
    // Holds either a block with its context or a line from the daemon. performInput looks at block
    // first and treats the entry as a line when it is null.
    struct Entry {
        uint64_t number = 0;
        void (*block)(void*) = nullptr;
        void* context = nullptr;
        std::string line;
    };
    std::mutex lock;
    std::deque<Entry> entries;
    // Counts posts and is also the number of the newest entry. performInput notes it at the start
    // of a pass to know where to stop.
    uint64_t posted = 0;
    // Set by install() under the lock. Until then, posters leave their entry in the queue without
    // signalling.
    bool sourceReady = false;
    // The caller must hold the lock. The number passed in is overwritten here, which is why
    // callers write 0; numbers rise by one in queue order.
    void post(Entry e) {
        e.number = ++posted;
        entries.push_back(std::move(e));
    }
};

Mailbox& mailbox() {
    static Mailbox m;
    return m;
}

struct Channel {
    // Held for a whole message, so that lines sent from different threads don't mix on the socket.
    std::mutex writeLock;
    int fd = -1;
    // Atomic because the reader thread clears it when the connection ends while other threads test
    // it.
    std::atomic<bool> connected{false};
};

Channel& channel() {
    static Channel c;
    return c;
}

Color color(uik_color c) { return {c.r, c.g, c.b, c.a}; }
uik_color ucolor(const Color& c) { return {c.r, c.g, c.b, c.a}; }

void readScreen() {
    auto& s = state();
    if (s.screenRead) return;
    s.screenRead = true;
    // Falls back when the variable is unset, empty, not positive or has anything after the number:
    // "3" gives 3, but "3x" gives the fallback.
    auto num = [](const char* name, double fallback) {
        const char* v = std::getenv(name);
        if (!v || !*v) return fallback;
        char* end = nullptr;
        double d = std::strtod(v, &end);
        return end && *end == 0 && d > 0 ? d : fallback;
    };
    // The launch environment gives pixels and a scale.
    s.screen.scale = num("SIMULATOR_MAINSCREEN_SCALE", 3);
    // The scale must be read first, since pixels are divided by it: 1170 pixels at scale 3 are 390
    // points. The fallback is multiplied by the scale so that it comes out as 390 points at any
    // scale.
    s.screen.width = num("SIMULATOR_MAINSCREEN_WIDTH", 390 * s.screen.scale) / s.screen.scale;
    s.screen.height = num("SIMULATOR_MAINSCREEN_HEIGHT", 844 * s.screen.scale) / s.screen.scale;
}

// Wakes the loop only on the change from clean to dirty. Further changes before the next drawing
// need no wake-up, since the observer draws them together before the loop sleeps.
void markDirty() {
    auto& s = state();
    if (!s.dirty) {
        s.dirty = true;
        if (s.installed) CFRunLoopWakeUp(CFRunLoopGetMain());
    }
}

// --- text ---------------------------------------------------------------------------------------

// Font descriptions by size and weight, made once.
const PangoFontDescription* fontFor(double size, int weight) {
    // Entries stay for the life of the process, so callers may keep the pointer and must not free
    // it.
    static std::map<std::pair<double, int>, PangoFontDescription*> cache;
    auto key = std::make_pair(size, weight);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    PangoFontDescription* d = pango_font_description_from_string("Inter, DejaVu Sans");
    // An absolute size is in device units and isn't scaled by a font resolution. Pango counts in
    // 1/1024 units, so 17 becomes 17408.
    pango_font_description_set_absolute_size(d, size * PANGO_SCALE);
    pango_font_description_set_weight(d, static_cast<PangoWeight>(std::clamp(weight, 100, 1000)));
    cache.emplace(key, d);
    return d;
}

// Unhinted metrics: text measures the same at every scale.
const cairo_font_options_t* fontOptions() {
    // Made once by the lambda and shared by measuring and drawing. If the two used different
    // options, text could be wider when drawn than when measured.
    static cairo_font_options_t* o = [] {
        cairo_font_options_t* f = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(f, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(f, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_antialias(f, CAIRO_ANTIALIAS_GRAY);
        return f;
    }();
    return o;
}

void setupContext(PangoContext* ctx) { pango_cairo_context_set_font_options(ctx, fontOptions()); }

// Made on the first request and kept. It comes from the font map directly, so text can be measured
// before there is a surface to draw on.
PangoContext* measureContext() {
    auto& s = state();
    if (!s.measure) {
        s.measure = pango_font_map_create_context(pango_cairo_font_map_get_default());
        setupContext(s.measure);
    }
    return s.measure;
}

// Sets up a layout the same way for measuring and for drawing. A width of zero or less means
// unbounded: the text then neither wraps nor gets an ellipsis, and the line limit has no effect.
void configure(PangoLayout* layout, const std::string& text, double size, int weight, int lines, double width,
               int alignment) {
    pango_layout_set_font_description(layout, fontFor(size, weight));
    pango_layout_set_text(layout, text.c_str(), int(text.size()));
    if (width > 0) {
        pango_layout_set_width(layout, int(width * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
        // A negative height is Pango's way to give a number of lines per paragraph, so 2 lines
        // become -2. With no limit asked for, -1000 leaves room for any ordinary text.
        pango_layout_set_height(layout, lines > 0 ? -lines : -1000);
    } else {
        pango_layout_set_width(layout, -1);
    }
    if (lines == 1 && width > 0) pango_layout_set_height(layout, -1);
    // Natural alignment falls in with left here.
    PangoAlignment a = alignment == UIK_ALIGN_CENTER ? PANGO_ALIGN_CENTER
                       : alignment == UIK_ALIGN_RIGHT ? PANGO_ALIGN_RIGHT
                                                      : PANGO_ALIGN_LEFT;
    pango_layout_set_alignment(layout, a);
}

void measure(const std::string& text, double size, int weight, int lines, double maxWidth, double* w, double* h) {
    PangoLayout* layout = pango_layout_new(measureContext());
    configure(layout, text, size, weight, lines, maxWidth, UIK_ALIGN_LEFT);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    // Rounded up so that a frame made from the result can hold the text: 52.3 becomes 53, where 52
    // would force a wrap or an ellipsis. Either output may be null.
    if (w) *w = std::ceil(double(logical.width) / PANGO_SCALE);
    if (h) *h = std::ceil(double(logical.height) / PANGO_SCALE);
    g_object_unref(layout);
}

// A few symbol names drawn as glyphs the bundled fonts have.
const std::map<std::string, std::string>& symbols() {
    // Several names share a glyph, for example both pencils. drawSymbol shows a hollow square for
    // a name that isn't here, and uik_symbol_known lets a caller find that out first.
    static const std::map<std::string, std::string> table = {
        {"sparkles", "\u2726"},        {"star", "\u2606"},          {"star.fill", "\u2605"},
        {"heart", "\u2661"},           {"heart.fill", "\u2665"},    {"plus", "+"},
        {"minus", "\u2212"},           {"xmark", "\u2715"},         {"checkmark", "\u2713"},
        {"chevron.right", "\u203A"},   {"chevron.left", "\u2039"},  {"gear", "\u2699"},
        {"house", "\u2302"},           {"list.bullet", "\u2630"},   {"pencil", "\u270E"},
        {"square.and.pencil", "\u270E"}, {"info.circle", "\u24D8"}, {"circle", "\u25CB"},
        {"circle.fill", "\u25CF"},     {"square", "\u25A1"},        {"square.fill", "\u25A0"},
        {"arrow.up", "\u2191"},        {"arrow.down", "\u2193"},    {"arrow.left", "\u2190"},
        {"arrow.right", "\u2192"},     {"slider.horizontal.3", "\u2261"}, {"ellipsis", "\u2026"},
        {"paperplane", "\u27A4"},      {"sun.max", "\u2600"},       {"moon", "\u263E"},
        {"cloud", "\u2601"},           {"trash", "\u2716"},         {"magnifyingglass", "\u2315"},
        {"person", "\u263A"},          {"square.grid.2x2", "\u229E"}, {"rectangle.split.2x1", "\u25EB"},
        {"bell", "\u266A"},            {"bolt", "\u21AF"},          {"flag", "\u2691"},
        {"checkmark.circle.fill", "\u2714"}, {"checkmark.circle", "\u2714"},
        {"xmark.circle.fill", "\u2297"}, {"xmark.circle", "\u2297"},
    };
    return table;
}

// --- drawing ------------------------------------------------------------------------------------

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    // The radius is held to half the shorter side, so the corner arcs can't overlap: 100 by 40
    // with radius 30 is drawn with 20. The function only builds the path, and the caller fills,
    // clips or strokes it.
    r = std::min({r, w / 2, h / 2});
    if (r <= 0) {
        cairo_rectangle(cr, x, y, w, h);
        return;
    }
    // Without a fresh sub-path, cairo would join the current point to the first arc with a
    // straight line.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void setColor(cairo_t* cr, const Color& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

// One pango context per drawn frame, its font options set once; each layout follows the
// current transform.
PangoContext*& frameContext() {
    // Returned by reference so that newLayout can fill it and drawScreen can release and clear it
    // at the end of the drawing.
    static PangoContext* ctx = nullptr;
    return ctx;
}

// The caller releases the layout. The context is made for the first text of a drawing, and after
// that only brought in line with the current transform.
PangoLayout* newLayout(cairo_t* cr) {
    PangoContext*& ctx = frameContext();
    if (!ctx) {
        ctx = pango_cairo_create_context(cr);
        setupContext(ctx);
    } else {
        pango_cairo_update_context(cr, ctx);
    }
    return pango_layout_new(ctx);
}

// Declared early because the recording functions need it before its definition further down.
uik_rect screenRect(const uik_node* node, uik_rect r);

// The boxes of the words a layout shows (words cut off by an ellipsis are not shown).
void recordWords(PangoLayout* layout, const uik_node* n, double top, size_t run) {
    // Offsets are bytes in the node's text, which is also what the layout was given, so they can
    // be passed to Pango unchanged. top is the distance by which drawText moves the text down to
    // centre it.
    const std::string& t = n->text;
    size_t i = 0;
    while (i < t.size()) {
        while (i < t.size() && (t[i] == ' ' || t[i] == '\n' || t[i] == '\t')) ++i;
        size_t start = i;
        while (i < t.size() && t[i] != ' ' && t[i] != '\n' && t[i] != '\t') ++i;
        if (i == start) break;
        // The last character starts at a UTF-8 lead byte.
        size_t last = i - 1;
        while (last > start && (static_cast<unsigned char>(t[last]) & 0xC0) == 0x80) --last;
        PangoRectangle a, b;
        // The box runs from the left of the first character to the right of the last. Pango takes
        // byte offsets: in "né" the last character starts at byte 1 although the word has three
        // bytes.
        pango_layout_index_to_pos(layout, int(start), &a);
        pango_layout_index_to_pos(layout, int(last), &b);
        if (a.y != b.y) continue;  // broken across lines by eliding or wrapping inside the word
        // Characters behind an ellipsis share the ellipsis glyph's width: far narrower than any
        // shown character.
        size_t chars = 0;
        // Counts the bytes that aren't UTF-8 continuation bytes, so "né" counts as 2 characters.
        // At size 17, a word of 5 characters must then be at least 0.2 * 17 * 5 = 17 points wide
        // to count as shown.
        for (size_t k = start; k < i; ++k) chars += (static_cast<unsigned char>(t[k]) & 0xC0) != 0x80;
        if (double(b.x + b.width - a.x) / PANGO_SCALE < 0.2 * n->fontSize * double(chars)) continue;
        double x = double(a.x) / PANGO_SCALE, y = double(a.y) / PANGO_SCALE + top;
        double w = double(b.x + b.width - a.x) / PANGO_SCALE, hgt = double(a.height) / PANGO_SCALE;
        // Words that stick out of the node by more than half a point are left out; the margin
        // absorbs rounding.
        if (w <= 0 || x + w > n->frame.width + 0.5 || y + hgt > n->frame.height + 0.5) continue;
        auto& words = state().words;
        words.push_back({run, screenRect(n, {x, y, w, hgt}), t.substr(start, i - start)});
    }
}

// Character length from its first byte: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3 and 0xF0 gives 4.
// Another byte, such as a stray continuation byte, counts as 1, so loops that step by the result
// keep moving forward.
size_t utf8Length(unsigned char lead) { return lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 1; }

// The lines a layout shows, as a reader of the picture would see them: an elided stretch reads as
// its ellipsis, lines below the node's bottom are not shown.
void recordLines(PangoLayout* layout, const uik_node* n, double top) {
    // Run offsets refer to the layout's own copy of the text, so the characters are taken from
    // there.
    const char* text = pango_layout_get_text(layout);
    const size_t size = std::strlen(text);
    PangoLayoutIter* it = pango_layout_get_iter(layout);
    State::ShownLine line;
    PangoLayoutLine* current = nullptr;
    // Stores the line gathered so far and starts an empty one. A line without a shown character is
    // not recorded.
    auto flush = [&] {
        if (!line.text.empty()) state().lines.push_back(std::move(line));
        line = {};
    };
    do {
        PangoLayoutLine* l = pango_layout_iter_get_line_readonly(it);
        if (l != current) {
            flush();
            current = l;
        }
        PangoLayoutRun* run = pango_layout_iter_get_run_readonly(it);
        // A null run marks the end of a line. In a do-while loop, continue goes to the condition,
        // so the iterator still advances.
        if (!run) continue;
        PangoRectangle logical;
        pango_layout_iter_get_run_extents(it, nullptr, &logical);
        const double y = double(logical.y) / PANGO_SCALE + top, h = double(logical.height) / PANGO_SCALE;
        if (y + h > n->frame.height + 0.5) continue;
        // The ellipsis run stands for a hidden stretch of text. It is recorded as one character
        // with one box, and the hidden text itself is passed over.
        if (run->item->analysis.flags & PANGO_ANALYSIS_FLAG_IS_ELLIPSIS) {
            line.text += "\u2026";
            line.glyphs.push_back(
                screenRect(n, {double(logical.x) / PANGO_SCALE, y, double(logical.width) / PANGO_SCALE, h}));
            continue;
        }
        const size_t end = std::min(size, size_t(run->item->offset + run->item->length));
        for (size_t i = size_t(run->item->offset); i < end;) {
            // Cut to what is left of the run, so a damaged sequence at the end can't read past it.
            const size_t k = std::min(utf8Length(static_cast<unsigned char>(text[i])), end - i);
            PangoRectangle pos;
            pango_layout_index_to_pos(layout, int(i), &pos);
            double x = double(pos.x) / PANGO_SCALE, w = double(pos.width) / PANGO_SCALE;
            // Pango gives right-to-left characters a negative width, with x at their right edge: x
            // 50 and width -8 become x 42 and width 8.
            if (w < 0) x += w, w = -w;
            // A newline is skipped in both lists. Text and glyphs must grow together, one box per
            // character, because UIKitCore_shownTextRuns pairs them by position.
            if (text[i] != '\n') {
                line.text.append(text + i, k);
                line.glyphs.push_back(screenRect(n, {x, y, w, h}));
            }
            i += k;
        }
    } while (pango_layout_iter_next_run(it));
    flush();
    pango_layout_iter_free(it);
}

void drawText(cairo_t* cr, uik_node* n) {
    PangoLayout* layout = newLayout(cr);
    configure(layout, n->text, n->fontSize, n->weight, n->lines, n->frame.width, n->alignment);
    // Replaces the height from configure. With no line limit, the frame's height in Pango units is
    // the limit, so text too long for the frame ends in an ellipsis.
    if (n->lines != 1) pango_layout_set_height(layout, n->lines > 0 ? -n->lines : int(n->frame.height * PANGO_SCALE));
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    double h = double(logical.height) / PANGO_SCALE;
    // Either Pango shortened the text, or it is still more than half a point taller than the
    // frame.
    n->truncated = pango_layout_is_ellipsized(layout) || h > n->frame.height + 0.5;
    // Pushed before the words are recorded, since they refer to it by index. The text pointer
    // leads into the node's own string and ends when that text is changed or the node is
    // destroyed.
    state().runs.push_back({uik_node_screen_frame(n), n->text.c_str(), n->fontSize, n->weight, n->alignment, n->lines,
                            n->truncated ? 1 : 0, ucolor(n->textColor), n->owner});
    // Text is centred vertically: 20 points of text in a frame of 40 start at 10. Taller text
    // starts at 0 so that its first line stays visible. The same offset is used for recording and
    // drawing.
    recordWords(layout, n, std::max(0.0, (n->frame.height - h) / 2), state().runs.size() - 1);
    recordLines(layout, n, std::max(0.0, (n->frame.height - h) / 2));
    if (n->strikethrough) {
        PangoAttrList* attributes = pango_attr_list_new();
        pango_attr_list_insert(attributes, pango_attr_strikethrough_new(TRUE));
        // The layout keeps its own reference to the list, so ours can be dropped right after.
        pango_layout_set_attributes(layout, attributes);
        pango_attr_list_unref(attributes);
    }
    setColor(cr, n->textColor);
    cairo_move_to(cr, 0, std::max(0.0, (n->frame.height - h) / 2));
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

void drawSymbol(cairo_t* cr, uik_node* n) {
    auto it = symbols().find(n->symbol);
    // An unknown name shows as a hollow square instead of leaving a gap.
    std::string glyph = it == symbols().end() ? "\u25A1" : it->second;
    PangoLayout* layout = newLayout(cr);
    configure(layout, glyph, n->symbolSize, 400, 1, -1, UIK_ALIGN_LEFT);
    PangoRectangle ink, logical;
    pango_layout_get_extents(layout, &ink, &logical);
    double w = double(logical.width) / PANGO_SCALE, h = double(logical.height) / PANGO_SCALE;
    setColor(cr, n->tint);
    // The layout has no width set, so Pango can't centre it; the glyph is centred here by its
    // logical size.
    cairo_move_to(cr, (n->frame.width - w) / 2, (n->frame.height - h) / 2);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

void drawSwitch(cairo_t* cr, uik_node* n) {
    double w = n->frame.width, h = n->frame.height;
    roundedRect(cr, 0, 0, w, h, h / 2);
    setColor(cr, n->value > 0.5 ? Color{0.204, 0.780, 0.349, 1} : Color{0.471, 0.471, 0.502, 0.16});
    cairo_fill(cr);
    // The knob leaves 2 points around it. For a 51 by 31 switch it is 27 wide and starts at 2 when
    // off and at 51 - 27 - 2 = 22 when on.
    double d = h - 4;
    double x = n->value > 0.5 ? w - d - 2 : 2;
    cairo_arc(cr, x + d / 2, h / 2, d / 2, 0, 2 * M_PI);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_fill(cr);
}

void drawSlider(cairo_t* cr, uik_node* n) {
    double w = n->frame.width, h = n->frame.height, thumb = 28;
    double track = std::max(0.0, w - thumb);
    // The thumb's centre travels between half a thumb from either end, so the thumb stays inside
    // the frame. At width 228 the track is 200 long, and a value of 0.25 puts the centre at 14 +
    // 50 = 64.
    double x = thumb / 2 + track * std::clamp(n->value, 0.0, 1.0);
    roundedRect(cr, thumb / 2, h / 2 - 2, track, 4, 2);
    cairo_set_source_rgba(cr, 0.471, 0.471, 0.502, 0.2);
    cairo_fill(cr);
    roundedRect(cr, thumb / 2, h / 2 - 2, x - thumb / 2, 4, 2);
    setColor(cr, n->tint);
    cairo_fill(cr);
    cairo_arc(cr, x, h / 2, thumb / 2, 0, 2 * M_PI);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    // Keeps the circle as the current path so that the thin outline below can stroke it.
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.15);
    cairo_set_line_width(cr, 0.5);
    cairo_stroke(cr);
}

// Paints a node and then its subtree: background, content by kind, custom drawing, children and
// finally the border, which therefore lies over the children. Coordinates inside are the node's
// own, and the outer save and restore keep its transform from reaching its siblings.
void drawNode(cairo_t* cr, uik_node* n) {
    if (n->hidden || n->alpha <= 0.01) return;
    cairo_save(cr);
    cairo_translate(cr, n->frame.x, n->frame.y);
    // A translucent node is drawn into a group and faded as one picture. Fading the parts one by
    // one would let the background show through the children.
    bool group = n->alpha < 0.999;
    if (group) cairo_push_group(cr);
    double w = n->frame.width, h = n->frame.height;
    if (n->background.a > 0) {
        state().boxes.push_back({uik_node_screen_frame(n), ucolor(n->background), n->cornerRadius});
        roundedRect(cr, 0, 0, w, h, n->cornerRadius);
        setColor(cr, n->background);
        cairo_fill(cr);
    }
    switch (n->kind) {
    case UIK_KIND_LABEL:
        if (!n->text.empty()) drawText(cr, n);
        break;
    case UIK_KIND_IMAGE:
        if (!n->symbol.empty()) drawSymbol(cr, n);
        break;
    case UIK_KIND_SWITCH: drawSwitch(cr, n); break;
    case UIK_KIND_SLIDER: drawSlider(cr, n); break;
    default: break;
    }
    if (n->customDraw && state().callbacks.draw) {
        // The saved state keeps a transform, clip or colour set by the callback from affecting the
        // children and the border.
        cairo_save(cr);
        state().callbacks.draw(n->owner, cr, uik_rect{0, 0, w, h});
        cairo_restore(cr);
    }
    if (!n->children.empty()) {
        cairo_save(cr);
        // The clip applies to the children and not to the node's own content, and it follows the
        // rounded corners.
        if (n->clips) {
            roundedRect(cr, 0, 0, w, h, n->cornerRadius);
            cairo_clip(cr);
        }
        // Scrolling moves the children and not the background or content already painted.
        cairo_translate(cr, -n->boundsX, -n->boundsY);
        for (auto* c : n->children) drawNode(cr, c);
        cairo_restore(cr);
    }
    if (n->borderWidth > 0 && n->border.a > 0) {
        // Cairo strokes half the line on either side of the path, so the path is inset by half the
        // width. A border of 2 on 100 by 40 follows a rect at (1, 1) of 98 by 38 and stays inside
        // the node.
        roundedRect(cr, n->borderWidth / 2, n->borderWidth / 2, w - n->borderWidth, h - n->borderWidth,
                    std::max(0.0, n->cornerRadius - n->borderWidth / 2));
        cairo_set_line_width(cr, n->borderWidth);
        setColor(cr, n->border);
        cairo_stroke(cr);
    }
    if (group) {
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, n->alpha);
    }
    cairo_restore(cr);
}

// The screen transform for the current orientation: logical points to portrait buffer pixels.
void orient(cairo_t* cr, int widthPx, int heightPx, double scale) {
    // Has to agree with toPortrait, or touches and recorded boxes would not match the picture. In
    // orientation 3, the point (x, y) lands at (width - y, x) in both.
    switch (state().orientation) {
    case 2: cairo_translate(cr, widthPx, heightPx); cairo_rotate(cr, M_PI); break;
    case 3: cairo_translate(cr, widthPx, 0); cairo_rotate(cr, M_PI / 2); break;
    case 4: cairo_translate(cr, 0, heightPx); cairo_rotate(cr, -M_PI / 2); break;
    default: break;
    }
    // Called last, which means it is applied first: points become pixels before they are turned
    // and moved.
    cairo_scale(cr, scale, scale);
}

Color wallpaper() { return uik_appearance() ? Color{0, 0, 0, 1} : Color{1, 1, 1, 1}; }

// Writes the subtree to stderr, indented two spaces per level. drawScreen calls it while
// UIKIT_DUMP_TREE is set in the environment.
void dump(const uik_node* n, int depth) {
    std::fprintf(stderr, "%*s%d #%llu (%g,%g %gx%g) hidden=%d vis=%d bg=%.2f,%.2f,%.2f,%.2f text='%s' symbol='%s' %g\n", depth * 2, "",
                 n->kind, (unsigned long long)n->serial, n->frame.x, n->frame.y, n->frame.width, n->frame.height,
                 n->hidden, n->visible, n->background.r, n->background.g, n->background.b, n->background.a,
                 n->text.c_str(), n->symbol.c_str(), n->symbolSize);
    for (auto* c : n->children) dump(c, depth + 1);
}

// Does the lowest visible window, or a view down its first children, paint the whole screen
// opaquely at the origin?
bool coversScreen(const std::vector<uik_node*>& windows) {
    auto& s = state();
    // Window coordinates are logical, so width and height change places in the two landscape
    // orientations.
    double W = s.orientation >= 3 ? s.screen.height : s.screen.width;
    double H = s.orientation >= 3 ? s.screen.width : s.screen.height;
    for (auto* w : windows) {
        if (!w->visible) continue;
        double x = 0, y = 0;
        // Follows first children only, the ones painted lowest. The list must be sorted lowest
        // level first. A false answer merely costs painting the wallpaper, so the doubtful cases
        // end in false.
        for (const uik_node* n = w; n; n = n->children.empty() ? nullptr : n->children.front()) {
            // A translucent node would let old pixels through, whatever its descendants paint.
            if (n->hidden || n->alpha < 1) return false;
            x += n->frame.x;
            y += n->frame.y;
            if (n->background.a >= 1 && n->cornerRadius == 0 && x <= 0 && y <= 0 && x + n->frame.width >= W &&
                y + n->frame.height >= H)
                return true;
            x -= n->boundsX;
            y -= n->boundsY;
        }
        // Only the lowest visible window is examined, hence the return inside the loop.
        return false;
    }
    return false;
}

// Draws the visible windows, lowest level first, into the given surface and refills the records of
// what was shown. The surface may differ in size from the screen.
void drawScreen(cairo_surface_t* surface, int width, int height) {
    if (std::getenv("UIKIT_DUMP_TREE"))
        for (auto* w : state().windows) dump(w, 0);
    auto& s = state();
    // Ends the life of pointers handed out earlier by uik_text_runs, uik_boxes and uik_text_words.
    s.runs.clear();
    s.boxes.clear();
    s.words.clear();
    s.lines.clear();
    cairo_t* cr = cairo_create(surface);
    auto windows = s.windows;
    std::stable_sort(windows.begin(), windows.end(), [](auto* a, auto* b) { return a->level < b->level; });
    // The wallpaper only shows where no opaque view covers the whole screen.
    if (!coversScreen(windows)) {
        setColor(cr, wallpaper());
        // Replaces the old pixels instead of blending with what the last frame left in the buffer.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    }
    // Comes to surface pixels per point: 1170 pixels for 390 points give 3, and a bitmap 585 wide
    // gives 1.5.
    double scale = s.screen.scale * width / (s.screen.width * s.screen.scale);
    orient(cr, width, height, scale);
    for (auto* w : windows)
        if (w->visible) drawNode(cr, w);
    // The text context was made for this cairo context, so it is released here, and the next
    // drawing makes its own.
    if (frameContext()) {
        g_object_unref(frameContext());
        frameContext() = nullptr;
    }
    cairo_destroy(cr);
    // Makes sure that pending drawing has reached the pixel memory before the caller reads or
    // announces it.
    cairo_surface_flush(surface);
}

void openFramebuffer() {
    auto& s = state();
    // Runs to the end once: after that either the mapped framebuffer or the memory surface exists.
    if (s.fb || s.surface) return;
    readScreen();
    const char* path = std::getenv("SIMULATOR_FRAMEBUFFER");
    if (path && *path) {
        int fd = ::open(path, O_RDWR | O_CLOEXEC);
        struct stat st {};
        // The pixels follow a header of 32 bytes, so a shorter file can't be a framebuffer.
        if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size >= 32) {
            void* map = ::mmap(nullptr, size_t(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (map != MAP_FAILED) {
                auto* base = static_cast<uint8_t*>(map);
                uint32_t h[5];
                std::memcpy(h, base + 4, sizeof h);
                // Checks the header before anything is drawn: four bytes per pixel must fit in the
                // stride, and header plus rows must fit in the file. 1170 by 2532 with a stride of
                // 4680 needs 32 + 11849760 bytes.
                bool ok = std::memcmp(base, "PVFB", 4) == 0 && h[4] == 1 && h[3] >= h[1] * 4 &&
                          32 + size_t(h[3]) * h[2] <= size_t(st.st_size);
                if (ok) {
                    s.fb = base;
                    s.fbSize = size_t(st.st_size);
                    s.fbWidth = int(h[1]);
                    s.fbHeight = int(h[2]);
                    s.fbStride = int(h[3]);
                } else {
                    std::fprintf(stderr, "UIKit: the framebuffer at %s is not one this toolkit draws into\n", path);
                    ::munmap(map, size_t(st.st_size));
                }
            }
        }
        // The mapping stays valid after its descriptor is closed.
        if (fd >= 0) ::close(fd);
    }
    // Also reached when the file couldn't be opened or mapped or its header was refused.
    if (!s.fb) {
        // No daemon: the screen lives in memory only.
        int w = int(std::lround(s.screen.width * s.screen.scale)), h = int(std::lround(s.screen.height * s.screen.scale));
        s.surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    }
}

// --- the daemon channel ---------------------------------------------------------------------------

void signalInput() {
    auto& s = state();
    // The source exists once install() has run. The signal records that there is work, and the
    // wake-up makes a sleeping loop look.
    if (s.inputSource) {
        CFRunLoopSourceSignal(s.inputSource);
        CFRunLoopWakeUp(CFRunLoopGetMain());
    }
}

// Blocks in read() on its own thread, so it leaves the toolkit's nodes alone and just queues
// complete lines. An unfinished line stays in the buffer until the rest arrives.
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
            std::lock_guard<std::mutex> g(mailbox().lock);
            mailbox().post({0, nullptr, nullptr, std::move(line)});
        }
        // Bounds the memory a line without an end can take, at 1 MiB.
        if (buffer.size() > (1u << 20)) buffer.clear();
        // One signal per read is enough, since performInput works through the lines queued so far.
        signalInput();
    }
    // A vanished daemon leaves the app running, drawing for nobody.
    channel().connected = false;
}

void connectDaemon() {
    const char* path = std::getenv("SIMULATOR_DEVICE_SOCKET");
    if (!path || !*path) return;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string where = path;
    int folder = -1;
    // The socket address field holds a terminated string, so a path as long as the field no longer
    // fits.
    if (where.size() >= sizeof addr.sun_path) {
        // Too long for a socket address: go through the folder's descriptor.
        std::string dir = where.substr(0, where.rfind('/'));
        folder = ::open(dir.c_str(), O_PATH | O_CLOEXEC);
        where = "/proc/self/fd/" + std::to_string(folder) + where.substr(where.rfind('/'));
    }
    // The address was zeroed and the copy stops one byte short, so the path stays terminated.
    std::strncpy(addr.sun_path, where.c_str(), sizeof addr.sun_path - 1);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (folder >= 0) ::close(folder);
    if (rc != 0) {
        std::fprintf(stderr, "UIKit: no simulator daemon at %s\n", path);
        ::close(fd);
        return;
    }
    // Set before the flag, as a sender that sees the flag goes on to use the descriptor.
    channel().fd = fd;
    channel().connected = true;
    const char* bundle = std::getenv("SIMULATOR_BUNDLE_ID");
    nlohmann::json hello = {{"type", "hello"}, {"role", "app"}, {"pid", int(::getpid())}, {"bundle", bundle ? bundle : ""}};
    // The greeting goes out before the reader can bring in a request to answer.
    uik_send(hello.dump().c_str());
    std::thread(reader, fd).detach();
}

// From fractions of the portrait screen to logical points. In orientation 4 on 390 by 844, (0.5,
// 0.25) is portrait (195, 211) and becomes (844 - 211, 195) = (633, 195).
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

// Undoes toLogical, with points in and points out: in orientation 4, (633, 195) returns to (195,
// 211).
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
    // The monotonic clock isn't moved when the wall clock is set, so the time between two touches
    // stays right. The value has no meaning as a date.
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// A rect in a node's own coordinates, in portrait screen points.
uik_rect screenRect(const uik_node* node, uik_rect r) {
    double x = 0, y = 0;
    for (const uik_node* n = node; n; n = n->parent) {
        x += n->frame.x;
        y += n->frame.y;
        // A node sits in its parent's scrolled content, so the parent's bounds origin is taken
        // off. A root has no parent and contributes just its frame.
        if (n->parent) {
            x -= n->parent->boundsX;
            y -= n->parent->boundsY;
        }
    }
    double x0, y0, x1, y1;
    // Both corners are turned, and the smaller values become the origin, because a rotation can
    // exchange left with right or top with bottom.
    toPortrait(x + r.x, y + r.y, &x0, &y0);
    toPortrait(x + r.x + r.width, y + r.y + r.height, &x1, &y1);
    return {std::min(x0, x1), std::min(y0, y1), std::fabs(x1 - x0), std::fabs(y1 - y0)};
}

// Sends one phase of one finger to the node where that finger came down. Later phases aren't hit
// tested again, so a drag that leaves a button still reports to it.
void deliverTouch(int phase, double fx, double fy, int finger = 0) {
    auto& s = state();
    double x, y;
    toLogical(fx, fy, &x, &y);
    if (phase == UIK_PHASE_BEGAN) s.touchTargets[finger] = uik_hit_test(x, y);
    auto it = s.touchTargets.find(finger);
    // A move or an end without a recorded beginning is ignored.
    if (it == s.touchTargets.end()) return;
    uik_node* target = it->second;
    if (phase == UIK_PHASE_ENDED || phase == UIK_PHASE_CANCELLED) s.touchTargets.erase(it);
    if (!target) return;
    uik_node* window = uik_node_window(target);
    // Callbacks get coordinates in the window's space. When the target has been taken out of its
    // window there is nothing to subtract, and they stay in screen points.
    if (window) {
        x -= window->frame.x;
        y -= window->frame.y;
    }
    if (!target->owner) return;
    // The callback that knows fingers takes precedence. The plain one hears about finger 0 only,
    // so a second finger can't look like a jump of the first.
    if (s.callbacks.finger_touch) s.callbacks.finger_touch(target->owner, finger, phase, x, y, now());
    else if (s.callbacks.touch && finger == 0) s.callbacks.touch(target->owner, phase, x, y, now());
}

// elementJson and axChildren call each other.
nlohmann::json elementJson(uik_node* n, int depth);

// Lists the nearest elements below a node: plain containers are looked through, and each element
// found becomes one entry. Skips what drawNode would skip, so invisible views aren't reported.
void axChildren(uik_node* n, nlohmann::json& out, int depth) {
    for (auto* c : n->children) {
        if (c->hidden || c->alpha <= 0.01) continue;
        if (c->axElement) out.push_back(elementJson(c, depth + 1));
        else axChildren(c, out, depth);
    }
}

nlohmann::json frameJson(uik_rect r) { return {r.x, r.y, r.width, r.height}; }

nlohmann::json elementJson(uik_node* n, int depth) {
    // The id is the node's serial, which an "element" request can send back later. Disabled nodes
    // get the matching trait added here without it being stored in the node.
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

// Depth first from the given node, including hidden ones. Serials aren't reused, so an id from a
// destroyed node finds nothing.
uik_node* findSerial(uik_node* n, uint64_t serial) {
    if (n->serial == serial) return n;
    for (auto* c : n->children)
        if (auto* f = findSerial(c, serial)) return f;
    return nullptr;
}

// Describes the app as a container with id 0, which is free because node serials start at 1. Its
// frame is the portrait screen, the same space that screenRect reports in.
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
        // Stops searching once a window has produced a match.
        for (auto* w : s.windows)
            if (!found) found = findSerial(w, id);
        if (id == 0) reply["element"] = appElement();
        else if (found) reply["element"] = elementJson(found, 0);
        else reply["element"] = nullptr;
    } else if (op == "hitTest") {
        double px = m.value("x", 0.0), py = m.value("y", 0.0);
        double x, y;
        // The request gives portrait points, while toLogical expects fractions, hence the
        // divisions. The node hit may be a plain view inside a control, so the search then climbs
        // to the nearest element.
        toLogical(px / s.screen.width, py / s.screen.height, &x, &y);
        uik_node* n = uik_hit_test(x, y);
        while (n && !n->axElement) n = n->parent;
        reply["element"] = n ? elementJson(n, 0) : nullptr;
    } else {
        reply["error"] = "unknown op";
    }
    uik_send(reply.dump().c_str());
}

// Acts on one line from the daemon, on the main thread. Parsing is told not to throw: bad JSON
// comes back as a value that isn't an object and is dropped, and an unknown type is ignored.
void handleLine(const std::string& line) {
    auto m = nlohmann::json::parse(line, nullptr, false);
    if (!m.is_object()) return;
    std::string type = m.value("type", "");
    auto& s = state();
    if (type == "touch") {
        std::string phase = m.value("phase", "");
        int p = phase == "began" ? UIK_PHASE_BEGAN : phase == "moved" ? UIK_PHASE_MOVED
                : phase == "ended" ? UIK_PHASE_ENDED : phase == "cancelled" ? UIK_PHASE_CANCELLED : -1;
        if (p < 0 || !m["x"].is_number() || !m["y"].is_number()) return;
        // Further fingers of the person's (a pinch in the Simulator window) carry their number.
        int finger = 0;
        // Clamped while still a wide integer, so a huge number can't wrap when narrowed: 12
        // becomes finger 9 and -1 becomes 0. A finger that isn't an integer leaves 0.
        if (auto f = m.find("finger"); f != m.end() && f->is_number_integer()) finger = int(std::clamp<long long>(f->get<long long>(), 0, 9));
        deliverTouch(p, m["x"].get<double>(), m["y"].get<double>(), finger);
    } else if (type == "rotate") {
        int o = m.value("orientation", 0);
        // A missing orientation reads as 0 and is ignored. uik_set_orientation can still refuse a
        // valid one when the app doesn't accept it.
        if (o >= 1 && o <= 4) uik_set_orientation(o);
    } else if (type == "ax") {
        answerAx(m);
    } else if (type == "memoryWarning") {
        if (s.callbacks.memory_warning) s.callbacks.memory_warning();
    } else if (type == "terminate") {
        // The app gets its say first, because exit() ends the process and nothing after it runs.
        if (s.callbacks.terminate) s.callbacks.terminate();
        std::exit(0);
    }
}

void performInput(void*) {
    // Only what was posted before this pass; what comes in meanwhile waits for the run loop's next
    // turn, so a request answered here never has the next one run before the loop has turned.
    uint64_t last;
    {
        // If 7 entries have been posted when the pass begins, one posted during it gets number 8
        // and stays queued; its poster signals the source for another turn.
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
            // Taken out under the lock and run without it, so a block may post more work or spin
            // the loop without blocking itself.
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

// Draws at the end of a loop turn, so that many changes in one turn cost one frame. When nothing
// changed, uik_render_now just runs layout and returns.
void beforeWaiting(CFRunLoopObserverRef, CFOptionFlags, void*) { uik_render_now(); }

// Connects the toolkit to the main run loop, once; uik_run and uik_spin both call it. The source
// must be in place before the daemon is connected, since its lines are delivered through the
// source.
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
        // Pairs with uik_perform_common: work queued before this point is signalled here, and work
        // queued later sees the flag and signals for itself, so no entry is left waiting.
        std::lock_guard<std::mutex> g(mailbox().lock);
        mailbox().sourceReady = true;
        pending = !mailbox().entries.empty();
    }
    if (pending) signalInput();
    connectDaemon();
}

// Finds the topmost node under a point given in this node's own coordinates. A node that is
// hidden, almost transparent or closed to interaction hides its whole subtree, and a child can't
// be hit outside its parent's frame even when the parent doesn't clip.
uik_node* hitNode(uik_node* n, double x, double y) {
    if (n->hidden || n->alpha <= 0.01 || !n->interaction) return nullptr;
    // The right and bottom edges don't belong to the node, so two nodes side by side don't both
    // claim the shared edge.
    if (x < 0 || y < 0 || x >= n->frame.width || y >= n->frame.height) return nullptr;
    // Later children are drawn on top, so they are asked first.
    for (size_t i = n->children.size(); i-- > 0;) {
        uik_node* c = n->children[i];
        // Into the child's space: with a parent scrolled by 30, a point at y 10 and a child at y
        // 35, the child sees 10 + 30 - 35 = 5.
        double cx = x + n->boundsX - c->frame.x, cy = y + n->boundsY - c->frame.y;
        if (auto* hit = hitNode(c, cx, cy)) return hit;
    }
    return n;
}

// Cuts the link on both sides and leaves it to the caller to mark the screen dirty.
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
    // Setting the same value again costs no frame. This matters because the layout callback runs
    // before every draw check, and repeated sets there would otherwise keep the screen dirty.
    if (field == value) return;
    field = value;
    markDirty();
}

}  // namespace

extern "C" {

// The table is copied, so the caller's struct needn't outlive the call, but the pointer must not
// be null. It replaces the earlier table whole.
void uik_set_callbacks(const uik_callbacks* callbacks) { state().callbacks = *callbacks; }

void uik_screen(double* w, double* h, double* scale) {
    // Reads the environment if that hasn't happened yet, so the size is right even before the
    // first drawing.
    readScreen();
    auto& s = state();
    if (w) *w = s.screen.width;
    if (h) *h = s.screen.height;
    if (scale) *scale = s.screen.scale;
}

int uik_orientation(void) { return state().orientation; }

void uik_set_orientation(int orientation) {
    auto& s = state();
    if (orientation < 1 || orientation > 4 || orientation == s.orientation) return;
    // The app can refuse; the orientation then stays as it was and nothing is redrawn.
    if (s.callbacks.accepts_orientation && !s.callbacks.accepts_orientation(orientation)) return;
    // Stored before the callback, so code that asks for the orientation from inside it gets the
    // new one.
    s.orientation = orientation;
    if (s.callbacks.orientation) s.callbacks.orientation(orientation);
    markDirty();
}

int uik_appearance(void) {
    const char* v = std::getenv("SIMULATOR_APPEARANCE");
    return v && std::strcmp(v, "dark") == 0 ? 1 : 0;
}

void uik_run(void) {
    install();
    CFRunLoopRun();
}

void uik_stop(void) { CFRunLoopStop(CFRunLoopGetMain()); }

// Runs the loop for a limited time and may be called from inside work the loop is doing, which is
// how loops get nested. Returns CoreFoundation's reason for ending.
int uik_spin(double seconds, int returnAfterSource) {
    install();
    return CFRunLoopRunInMode(kCFRunLoopDefaultMode, seconds, returnAfterSource ? 1 : 0);
}

// May be called from any thread; the block runs later on the main run loop, in order with the
// daemon's input. Work posted before install() waits in the queue. The context has to stay valid
// until the block has run.
void uik_perform_common(void (*block)(void*), void* context) {
    bool ready;
    {
        std::lock_guard<std::mutex> g(mailbox().lock);
        mailbox().post({0, block, context, {}});
        // Read under the lock that covers the post, so install() can't slip in between unnoticed.
        ready = mailbox().sourceReady;
    }
    if (ready) signalInput();
}

void uik_wake(void) {
    if (state().installed) CFRunLoopWakeUp(CFRunLoopGetMain());
}

void uik_set_needs_display(void) { markDirty(); }

// Lays out and then draws if something changed. Returns 1 when a frame was drawn and 0 when the
// screen was already up to date.
int uik_render_now(void) {
    auto& s = state();
    // Comes before the dirty test because layout may move nodes and so make a drawing necessary.
    if (s.callbacks.layout) s.callbacks.layout();
    if (!s.dirty) return 0;
    // Cleared before drawing, so that a change made by a draw callback marks the screen again and
    // gets its own frame.
    s.dirty = false;
    openFramebuffer();
    if (s.fb) {
        cairo_surface_t* surface = cairo_image_surface_create_for_data(s.fb + 32, CAIRO_FORMAT_ARGB32, s.fbWidth,
                                                                       s.fbHeight, s.fbStride);
        drawScreen(surface, s.fbWidth, s.fbHeight);
        cairo_surface_destroy(surface);
        uint64_t frame;
        // The frame counter is a 64-bit number at byte 24 of the header. It is raised after the
        // pixels are written, and the damage message follows, so a frame is complete when it is
        // announced.
        std::memcpy(&frame, s.fb + 24, sizeof frame);
        ++frame;
        std::memcpy(s.fb + 24, &frame, sizeof frame);
        if (channel().connected) uik_send("{\"type\":\"damage\"}");
    } else if (s.surface) {
        drawScreen(s.surface, cairo_image_surface_get_width(s.surface), cairo_image_surface_get_height(s.surface));
    }
    ++s.frames;
    return 1;
}

uint64_t uik_frames_drawn(void) { return state().frames; }

size_t uik_text_runs(const uik_text_run** runs) {
    // Points into the list of the last drawing, so it has to be read before the next one.
    if (runs) *runs = state().runs.data();
    return state().runs.size();
}
// Fills at most max entries but returns the full count, so a caller can ask with 0 first and then
// bring enough room. The text pointers last until the next drawing.
size_t uik_text_words(uik_text_word* out, size_t max) {
    auto& words = state().words;
    for (size_t i = 0; i < words.size() && i < max; ++i)
        out[i] = {words[i].run, words[i].frame, words[i].text.c_str()};
    return words.size();
}
size_t uik_boxes(const uik_box** boxes) {
    if (boxes) *boxes = state().boxes.data();
    return state().boxes.size();
}

// Draws into the caller's bitmap, even when nothing changed, and leaves the dirty flag and the
// frame counts alone. It does replace the recorded runs, words, lines and boxes.
int uik_render_into(void* pixels, int width, int height, int stride) {
    if (!pixels || width <= 0 || height <= 0 || stride < width * 4) return 0;
    if (state().callbacks.layout) state().callbacks.layout();
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(static_cast<unsigned char*>(pixels), CAIRO_FORMAT_RGB24, width, height, stride);
    drawScreen(surface, width, height);
    cairo_surface_destroy(surface);
    return 1;
}

// Describes the text of the last drawing as JSON: for each line its text, its words and a box per
// character. The caller must free() the returned string. Null comes back only when the screen has
// no size or memory runs out.
char* UIKitCore_shownTextRuns(void) {
    auto& s = state();
    const double W = s.screen.width, H = s.screen.height;
    if (!(W > 0) || !(H > 0)) return nullptr;
    auto box = [&](const uik_rect& r) {
        // Boxes are fractions of the portrait screen with the origin at the bottom left. On a
        // height of 844, a rect at y 84.4 that is 42.2 tall starts at 1 - 126.6 / 844 = 0.85.
        return nlohmann::json::array({r.x / W, 1 - (r.y + r.height) / H, r.width / W, r.height / H});
    };
    static const std::string ellipsis = "\u2026";
    nlohmann::json out = nlohmann::json::array();
    for (const auto& line : s.lines) {
        nlohmann::json glyphs = nlohmann::json::array(), words = nlohmann::json::array();
        for (const auto& g : line.glyphs) glyphs.push_back(box(g));
        // Words are the runs between blanks, without the ellipsis that ends a cut one.
        std::string word;
        uik_rect frame{};
        size_t glyph = 0;
        auto finish = [&] {
            if (!word.empty()) words.push_back({{"text", word}, {"box", box(frame)}});
            word.clear();
        };
        // i counts bytes and glyph counts characters. The increment in the loop header also runs
        // on continue, so blanks use up their box as well.
        for (size_t i = 0; i < line.text.size(); ++glyph) {
            const size_t k = std::min(utf8Length(static_cast<unsigned char>(line.text[i])), line.text.size() - i);
            const std::string ch = line.text.substr(i, k);
            i += k;
            if (ch == " " || ch == "\t" || ch == "\u00A0" || ch == ellipsis) {
                finish();
                continue;
            }
            const uik_rect g = glyph < line.glyphs.size() ? line.glyphs[glyph] : uik_rect{};
            if (word.empty()) {
                frame = g;
            } else {
                // Grows the word's box to the smallest rect that holds the old box and the new
                // character.
                const double x0 = std::min(frame.x, g.x), y0 = std::min(frame.y, g.y);
                const double x1 = std::max(frame.x + frame.width, g.x + g.width);
                const double y1 = std::max(frame.y + frame.height, g.y + g.height);
                frame = {x0, y0, x1 - x0, y1 - y0};
            }
            word += ch;
        }
        finish();
        out.push_back({{"text", line.text}, {"words", words}, {"glyphs", glyphs}});
    }
    // Invalid UTF-8 in a label would make the default dump throw; with this handler it is written
    // as the replacement character.
    return ::strdup(out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

int uik_connected(void) { return channel().connected ? 1 : 0; }

uik_node* uik_node_create(int kind, void* owner) {
    auto* n = new uik_node;
    n->kind = kind;
    n->owner = owner;
    // Serials only count up, so an id given to an accessibility client doesn't come to mean
    // another node.
    n->serial = state().nextSerial++;
    // The window list is filled by the kind given at creation; uik_node_set_kind doesn't touch it.
    if (kind == UIK_KIND_WINDOW) state().windows.push_back(n);
    return n;
}

void uik_node_destroy(uik_node* node) {
    if (!node) return;
    auto& s = state();
    detach(node);
    // The children belong to their own creators, so they are cut loose and not deleted.
    for (auto* c : node->children) c->parent = nullptr;
    s.windows.erase(std::remove(s.windows.begin(), s.windows.end(), node), s.windows.end());
    // The finger's entry stays, with a null target, so the rest of that touch is swallowed instead
    // of reaching freed memory.
    for (auto& [finger, target] : s.touchTargets)
        if (target == node) target = nullptr;
    delete node;
    markDirty();
}

void* uik_node_owner(const uik_node* node) { return node ? node->owner : nullptr; }
void uik_node_set_owner(uik_node* node, void* owner) { node->owner = owner; }
int uik_node_kind(const uik_node* node) { return node ? node->kind : -1; }
void uik_node_set_kind(uik_node* node, int kind) { assign(node->kind, kind); }

// Moves the child if it already has a parent. A negative index, or one at or past the end,
// appends.
void uik_node_add(uik_node* parent, uik_node* child, long index) {
    if (!parent || !child || parent == child) return;
    // If the child were an ancestor of the parent, the walks up and down the tree would not end.
    for (auto* p = parent; p; p = p->parent)
        if (p == child) return;  // no cycles
    // Detached before the index is used, so the index counts positions without the child: moving A
    // to 1 in [A, B, C] gives [B, A, C].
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
// Climbs to the root and accepts it only if it is a window, so a detached subtree gives null.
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
// Set directly and not through assign, because it affects hit testing and not the picture.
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
// Valid until the text is changed or the node is destroyed.
const char* uik_node_text(const uik_node* n) { return n->text.c_str(); }
void uik_node_set_font(uik_node* n, double size, int weight) {
    assign(n->fontSize, size > 0 ? size : 17.0);
    assign(n->weight, weight);
}
void uik_node_set_text_color(uik_node* n, uik_color c) { assign(n->textColor, color(c)); }
void uik_node_set_strikethrough(uik_node* n, int on) { assign(n->strikethrough, on != 0); }
void uik_node_set_alignment(uik_node* n, int a) { assign(n->alignment, a); }
// Negative counts become 0, which means no limit.
void uik_node_set_lines(uik_node* n, int l) { assign(n->lines, std::max(0, l)); }

void uik_node_text_size(const uik_node* n, double maxWidth, double* w, double* h) {
    // Empty text takes no room. Without this, Pango would report the height of one empty line.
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
// Index 0 is the lowest window, in the order in which drawScreen paints them. An index past the
// end gives null.
uik_node* uik_window_at(size_t index) {
    auto windows = state().windows;
    std::stable_sort(windows.begin(), windows.end(), [](auto* a, auto* b) { return a->level < b->level; });
    return index < windows.size() ? windows[index] : nullptr;
}

// Takes logical screen points and asks visible windows from the highest level down. A window that
// isn't hit lets the search go on to those beneath it.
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
    // Nothing here is drawn, so the screen isn't marked dirty. Null strings are stored as empty
    // ones.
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
    // The strings belong to the node and last until its accessibility is set again or it is
    // destroyed.
    if (label) *label = n->axLabel.c_str();
    if (value) *value = n->axValue.c_str();
    if (identifier) *identifier = n->axIdentifier.c_str();
}
int uik_node_enabled(const uik_node* n) { return n->enabled ? 1 : 0; }
double uik_node_value(const uik_node* n) { return n->value; }
double uik_window_level(const uik_node* w) { return w->level; }
int uik_window_visible(const uik_node* w) { return w->visible ? 1 : 0; }

// Sends one message, ended by a newline, so the text itself must not contain one. Without a
// connection the message is dropped.
void uik_send(const char* line) {
    auto& c = channel();
    if (!c.connected || !line) return;
    std::string text = std::string(line) + "\n";
    std::lock_guard<std::mutex> g(c.writeLock);
    size_t off = 0;
    while (off < text.size()) {
        // The socket may take just part of the text, so the loop carries on from where it stopped.
        // MSG_NOSIGNAL turns a vanished daemon into an error return instead of a signal that would
        // end the app.
        ssize_t n = ::send(c.fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            c.connected = false;
            return;
        }
        off += size_t(n);
    }
}

// UITableViewCell.init(style:reuseIdentifier:), allocating entry point.
#define UIK_CELL_INIT_SYMBOL "$s5UIKit15UITableViewCellC5style15reuseIdentifierA2C0D5StyleO_SSSgtcfC"

// UIView.init(frame:), allocating entry point.
#define UIK_VIEW_INIT_SYMBOL "$s5UIKit6UIViewC5frameAC10Foundation6CGRectV_tcfC"

// Defined in SwiftCall.c, built with the toolchain's clang for Swift's calling convention.
void* uik_swiftcall_metatype(const void* fn, const void* metadata);
const char* uik_swift_type_name(const void* type, int qualified, unsigned long* length);
const void* uik_swiftcall_accessor(const void* fn);
void* swift_retain(void*);
void swift_release(void*);
void* swift_weakInit(void* ref, void* value);
void* swift_weakLoadStrong(void* ref);
void swift_weakDestroy(void* ref);

void uik_retain(void* object) {
    if (object) swift_retain(object);
}
void uik_release(void* object) {
    if (object) swift_release(object);
}

struct uik_weak {
    // Memory for the Swift runtime's weak reference. It is set up and taken down by the runtime's
    // own calls and must not be copied byte by byte.
    alignas(void*) unsigned char storage[16];
};

uik_weak* uik_weak_create(void* object) {
    auto* w = new uik_weak;
    swift_weakInit(w->storage, object);
    return w;
}
// Gives a strong reference that the caller has to release, or null once the object is gone.
void* uik_weak_load(uik_weak* w) { return w ? swift_weakLoadStrong(w->storage) : nullptr; }
void uik_weak_free(uik_weak* w) {
    if (!w) return;
    // The runtime has to let go of the reference before its storage is freed.
    swift_weakDestroy(w->storage);
    delete w;
}

// A Swift object begins with the pointer to its class metadata.
const void* uik_class_of(const void* object) { return object ? *static_cast<const void* const*>(object) : nullptr; }
const void* uik_superclass(const void* metadata) {
    // The second word of class metadata is the superclass, and null at a root class, which ends
    // the walks up the hierarchy.
    return metadata ? static_cast<const void* const*>(metadata)[1] : nullptr;
}
int uik_is_subclass(const void* metadata, const void* ancestor) {
    // A class counts as a subclass of itself. Null metadata gives 0.
    for (const void* m = metadata; m; m = uik_superclass(m))
        if (m == ancestor) return 1;
    return 0;
}

// Returns the full length even when the buffer is too small: a name of 12 bytes in a buffer of 8
// leaves 7 bytes and a terminator and returns 12. A null buffer just asks for the length.
size_t uik_class_name(const void* metadata, int qualified, char* buffer, size_t size) {
    if (!metadata) return 0;
    unsigned long length = 0;
    const char* name = uik_swift_type_name(metadata, qualified, &length);
    if (buffer && size) {
        size_t n = std::min<size_t>(length, size - 1);
        std::memcpy(buffer, name, n);
        buffer[n] = 0;
    }
    return length;
}

const void* uik_class_named(const char* qualified) {
    if (!qualified || !*qualified) return nullptr;
    // Module.Class[.Nested...]: each part a class, mangled as the compiler names its accessor.
    std::string mangled = "$s", text = qualified;
    size_t start = 0, parts = 0;
    // With <=, a trailing dot leads to one more, empty part, which is refused. After a normal last
    // part, start is already past the end.
    while (start <= text.size()) {
        size_t dot = text.find('.', start);
        if (dot == std::string::npos) dot = text.size();
        std::string part = text.substr(start, dot - start);
        if (part.empty()) return nullptr;
        for (char c : part)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return nullptr;
        // Builds length and name per part, with a C after each class but not after the module.
        // UIKit.UIView becomes $s5UIKit6UIViewC, and Ma then names the metadata accessor.
        mangled += std::to_string(part.size()) + part;
        if (parts > 0) mangled += "C";
        ++parts;
        start = dot + 1;
    }
    if (parts < 2) return nullptr;
    mangled += "Ma";
    // Finds classes whose accessor is visible to the dynamic linker; for others the result is
    // null.
    const void* accessor = dlsym(RTLD_DEFAULT, mangled.c_str());
    return accessor ? uik_swiftcall_accessor(accessor) : nullptr;
}

const void* uik_uikit_class(const char* name) {
    if (!name) return nullptr;
    return uik_class_named((std::string("UIKit.") + name).c_str());
}

static std::mutex& liveLock() {
    static std::mutex m;
    return m;
}
static std::vector<void*>& live() {
    static std::vector<void*> v;
    return v;
}
void uik_object_born(void* object) {
    std::lock_guard<std::mutex> g(liveLock());
    // Records the address without retaining the object, so being listed doesn't keep it alive.
    live().push_back(object);
}
void uik_object_died(void* object) {
    std::lock_guard<std::mutex> g(liveLock());
    auto& v = live();
    // Searches from the newest entry and removes one match. base() of the following reverse
    // position is the forward iterator to the same element, which erase() needs. An address that
    // isn't listed is ignored.
    auto it = std::find(v.rbegin(), v.rend(), object);
    if (it != v.rend()) v.erase(std::next(it).base());
}
size_t uik_live_object_count(void) {
    std::lock_guard<std::mutex> g(liveLock());
    return live().size();
}
void uik_each_live_object(void (*fn)(void*, const void*, void*), void* context) {
    // The callback runs on a copy with the lock released, so it may create or end objects without
    // blocking on that lock.
    std::vector<void*> copy;
    {
        std::lock_guard<std::mutex> g(liveLock());
        copy = live();
    }
    for (void* o : copy) fn(o, uik_class_of(o), context);
}

struct Member {
    uik_member_fn fn = nullptr;
    void* context = nullptr;
};
// Looked up by the caller's C string without making a std::string: tools call members by the thousand.
using MemberTable = std::map<std::string, Member, std::less<>>;
// One table per class, keyed by its metadata address. It holds what was registered for that class
// itself; findMember adds the inherited members.
static std::map<const void*, MemberTable>& memberTables() {
    static std::map<const void*, MemberTable> t;
    return t;
}
// Looks in the class first and then up its superclasses, so a member registered on a subclass
// hides the inherited one.
static const Member* findMember(const void* metadata, const char* selector) {
    if (!selector) return nullptr;
    auto& tables = memberTables();
    for (const void* m = metadata; m; m = uik_superclass(m)) {
        auto t = tables.find(m);
        if (t == tables.end()) continue;
        auto it = t->second.find(std::string_view(selector));
        if (it != t->second.end()) return &it->second;
    }
    return nullptr;
}
void uik_add_member(const void* metadata, const char* selector, uik_member_fn fn, void* context) {
    if (!metadata || !selector || !fn) return;
    // Replaces an earlier member of the same name on this class and leaves its superclasses alone.
    memberTables()[metadata][selector] = Member{fn, context};
}
int uik_exchange_members(const void* metadata, const char* a, const char* b) {
    const Member* ma = findMember(metadata, a);
    const Member* mb = findMember(metadata, b);
    if (!ma || !mb) return 0;
    // Copied first, because the pointers may lead to the very entries overwritten below. The swap
    // is stored on this class, so an inherited member stays unchanged for the superclass and its
    // other subclasses.
    Member x = *ma, y = *mb;
    auto& own = memberTables()[metadata];
    own[a] = y;
    own[b] = x;
    return 1;
}
int uik_class_responds_to(const void* metadata, const char* selector) { return findMember(metadata, selector) ? 1 : 0; }
int uik_responds_to(const void* object, const char* selector) {
    return object ? uik_class_responds_to(uik_class_of(object), selector) : 0;
}
// Calls a member by name. Returns 0 when the object is null or no class in its chain has the
// member; otherwise it returns what the member returns. The result is reset first, so it doesn't
// carry an old value after a failure.
int uik_perform(void* object, const char* selector, const uik_value* args, size_t count, uik_value* result) {
    uik_value ignored{};
    if (!result) result = &ignored;
    *result = uik_value{};
    const Member* m = object ? findMember(uik_class_of(object), selector) : nullptr;
    if (!m) return 0;
    Member copy = *m;  // the member may change the tables
    return copy.fn(object, args, count, result, copy.context);
}
// Lists what was registered on this class alone, sorted by name, and returns the full count even
// if names has less room.
size_t uik_member_names(const void* metadata, const char** names, size_t max) {
    auto t = memberTables().find(metadata);
    if (t == memberTables().end()) return 0;
    size_t i = 0;
    for (auto& [name, m] : t->second) {
        if (names && i < max) names[i] = name.c_str();
        ++i;
    }
    return i;
}
const char* uik_keep_string(const char* utf8) {
    // One string per thread: the returned pointer is good until the next call on the same thread.
    thread_local std::string kept;
    kept = utf8 ? utf8 : "";
    return kept.c_str();
}

void uik_inject_finger(int finger, int phase, double x, double y) {
    auto& s = state();
    double px, py;
    // deliverTouch expects portrait fractions, as the daemon sends them. In orientation 3 on 390
    // by 844, (422, 195) becomes portrait (195, 422) and is passed on as (0.5, 0.5).
    toPortrait(x, y, &px, &py);
    deliverTouch(phase, px / s.screen.width, py / s.screen.height, finger);
}
void uik_inject_touch(int phase, double x, double y) { uik_inject_finger(0, phase, x, y); }

int _AXSDarkenSystemColorsEnabled(void);
int _AXSReduceMotionEnabled(void);
int _AXSEnhanceTextLegibilityEnabled(void);
int _AXSButtonShapesEnabled(void);
int _AXSEnhanceBackgroundContrastEnabled(void);
int _AXSDifferentiateWithoutColorEnabled(void);
int UIAccessibilityDarkerSystemColorsEnabled(void) { return _AXSDarkenSystemColorsEnabled(); }
int uik_accessibility_setting(const char* name) {
    static const std::map<std::string, int (*)(void)> settings = {
        {"reduceMotion", _AXSReduceMotionEnabled},
        {"boldText", _AXSEnhanceTextLegibilityEnabled},
        {"buttonShapes", _AXSButtonShapesEnabled},
        {"reduceTransparency", _AXSEnhanceBackgroundContrastEnabled},
        {"differentiateWithoutColor", _AXSDifferentiateWithoutColorEnabled},
        {"increaseContrast", _AXSDarkenSystemColorsEnabled},
    };
    // A null or unknown name reads as switched off.
    auto it = name ? settings.find(name) : settings.end();
    return it == settings.end() ? 0 : it->second();
}

static std::atomic<float>& dragCoefficient() {
    static std::atomic<float> c{1.0f};
    return c;
}
float UIAnimationDragCoefficient(void) { return dragCoefficient(); }
// Zero, negative and NaN values fall back to 1.
void _SetUIAnimationDragCoefficient(float c) { dragCoefficient() = c > 0 ? c : 1.0f; }

static int& animationsOff() {
    // A depth and not a flag, so when uik_without_animation is nested, the end of the inner call
    // doesn't switch animations back on for the outer one.
    static int depth = 0;
    return depth;
}
void uik_without_animation(void (*fn)(void*), void* context) {
    ++animationsOff();
    fn(context);
    --animationsOff();
}
int uik_animations_enabled(void) { return animationsOff() == 0; }

// The vtable slot holding a base class's allocating initializer: found by the initializer's
// address in the base class's own metadata; subclasses keep it at the same place.
struct Slot {
    const void* const* base = nullptr;
    // Stays -1 when a symbol or the slot wasn't found, and the instantiate functions then return
    // null.
    long index = -1;
};

static Slot findSlot(const char* baseSymbol, const char* allocatorSymbol) {
    Slot s;
    s.base = static_cast<const void* const*>(dlsym(RTLD_DEFAULT, baseSymbol));
    const void* allocator = dlsym(RTLD_DEFAULT, allocatorSymbol);
    if (!s.base || !allocator) return s;
    uint32_t classSize, addressPoint;
    // Reads the class size and the address point from the metadata. The size also counts bytes
    // before the address point, so these are subtracted: 200 bytes with an address point of 16
    // leave 184, or 23 words to search.
    std::memcpy(&classSize, reinterpret_cast<const char*>(s.base) + 32, 4);
    std::memcpy(&addressPoint, reinterpret_cast<const char*>(s.base) + 36, 4);
    long words = long(classSize - addressPoint) / long(sizeof(void*));
    // Starts after the fixed header words of class metadata and stops at the first match.
    for (long i = 7; i < words && s.index < 0; ++i)
        if (s.base[i] == allocator) s.index = i;
    return s;
}

void* uik_instantiate(const void* metadata) {
    // Looked up on the first call and kept. The slot number found in the base class is used in the
    // subclass's metadata, where an override has put its own initializer.
    static const Slot slot = findSlot("$s5UIKit11UIResponderCN", "$s5UIKit11UIResponderCACycfC");
    if (!metadata || slot.index < 0 || !uik_is_subclass(metadata, slot.base)) return nullptr;
    // The class is passed along as self because an allocating initializer creates an instance of
    // the class it is given. The new object comes back owned by the caller.
    return uik_swiftcall_metatype(static_cast<const void* const*>(metadata)[slot.index], metadata);
}

void* uik_swiftcall_metatype_int_nil_string(const void* fn, const void* metadata, long a);
void* uik_swiftcall_metatype_rect(const void* fn, const void* metadata, double x, double y, double w, double h);

void* uik_instantiate_view(const void* metadata) {
    static const Slot slot = findSlot("$s5UIKit6UIViewCN", UIK_VIEW_INIT_SYMBOL);
    if (!metadata || slot.index < 0 || !uik_is_subclass(metadata, slot.base)) return nullptr;
    // Starts the view with an empty frame at the origin.
    return uik_swiftcall_metatype_rect(static_cast<const void* const*>(metadata)[slot.index], metadata, 0, 0, 0, 0);
}

// Judged by the registered members: the object counts when it answers to all three selectors.
int uik_is_key_input(const void* object) {
    return uik_responds_to(object, "insertText:") && uik_responds_to(object, "deleteBackward") &&
           uik_responds_to(object, "hasText");
}
int uik_is_text_input(const void* object) { return uik_is_key_input(object) && uik_responds_to(object, "text"); }
int uik_is_identifiable(const void* object) { return uik_responds_to(object, "accessibilityIdentifier"); }

void* uik_instantiate_cell(const void* metadata, long style) {
    static const Slot slot = findSlot("$s5UIKit15UITableViewCellCN", UIK_CELL_INIT_SYMBOL);
    if (!metadata || slot.index < 0 || !uik_is_subclass(metadata, slot.base)) return nullptr;
    // The style is passed on as a plain integer, and the reuse identifier is nil.
    return uik_swiftcall_metatype_int_nil_string(static_cast<const void* const*>(metadata)[slot.index], metadata, style);
}

}  // extern "C"
