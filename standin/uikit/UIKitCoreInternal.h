#pragma once
// Inside the toolkit core: the one global state its parts share (nodes, screen, framebuffer, run
// loop sources, touches, what the last frame showed), the main thread's mailbox and the daemon
// channel. Each part lives in its own file: UIKitNodes.cpp (nodes and the run loop's entry points),
// UIKitText.cpp, UIKitDrawing.cpp, UIKitChannel.cpp (the daemon channel, touches, accessibility
// answers) and UIKitObjects.cpp (Swift objects and members).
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

namespace uikcore {

constexpr CFOptionFlags kBeforeWaiting = 1u << 5;
constexpr CFOptionFlags kExit = 1u << 7;

struct Color {
    double r = 0, g = 0, b = 0, a = 0;
};

}  // namespace uikcore

struct uik_node {
    int kind = UIK_KIND_VIEW;
    void* owner = nullptr;
    uint64_t serial = 0;
    uik_node* parent = nullptr;
    std::vector<uik_node*> children;
    uik_rect frame{0, 0, 0, 0};
    double boundsX = 0, boundsY = 0;
    uikcore::Color background, border, textColor{0, 0, 0, 1}, tint{0, 0.478, 1, 1};
    double alpha = 1, cornerRadius = 0, borderWidth = 0;
    bool hidden = false, clips = false, interaction = true, customDraw = false, enabled = true;
    std::string text;
    bool strikethrough = false;
    double fontSize = 17;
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
    bool truncated = false;
};

namespace uikcore {
struct Screen {
    double width = 390, height = 844, scale = 3;
};

struct State {
    uik_callbacks callbacks{};
    Screen screen;
    bool screenRead = false;
    int orientation = 1;
    int appearance = -1;  // light 0, dark 1; unknown until first asked
    std::vector<uik_node*> windows;
    uint64_t nextSerial = 1;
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
    std::vector<uik_box> boxes;
    struct Word {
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

// Work handed to the main thread from anywhere, and input from the daemon reader, in arrival order:
// a block (a tool's request) may spin a nested run loop, so input behind it must neither be held
// back in a batch taken before it ran nor overtake what came before it.
struct Mailbox {
    struct Entry {
        uint64_t number = 0;
        void (*block)(void*) = nullptr;
        void* context = nullptr;
        std::string line;
    };
    std::mutex lock;
    std::deque<Entry> entries;
    uint64_t posted = 0;
    bool sourceReady = false;
    void post(Entry e) {
        e.number = ++posted;
        entries.push_back(std::move(e));
    }
};

struct Channel {
    std::mutex writeLock;
    int fd = -1;
    std::atomic<bool> connected{false};
};

State& state();
Mailbox& mailbox();
Channel& channel();

Color color(uik_color c);
uik_color ucolor(const Color& c);
/// Reads the screen's size and scale from the launch environment, once.
void readScreen();
/// Asks for a frame: wakes the run loop when the screen was clean.
void markDirty();
/// The deepest interactive node under a point in `n`'s coordinates.
uik_node* hitNode(uik_node* n, double x, double y);
void detach(uik_node* child);
/// A rect in a node's own coordinates, in portrait screen points.
uik_rect screenRect(const uik_node* node, uik_rect r);

// text
const PangoFontDescription* fontFor(double size, int weight);
const cairo_font_options_t* fontOptions();
void setupContext(PangoContext* ctx);
void configure(PangoLayout* layout, const std::string& text, double size, int weight, int lines, double width,
               int alignment);
void measure(const std::string& text, double size, int weight, int lines, double maxWidth, double* w, double* h);
const std::map<std::string, std::string>& symbols();

// drawing
size_t utf8Length(unsigned char lead);
void drawScreen(cairo_surface_t* surface, int width, int height);
void openFramebuffer();

// the daemon channel
void signalInput();
void connectDaemon();
/// Tells the main run loop each time the device's settings file is replaced, as the platform
/// tells running apps of a settings change.
void watchSettings();
/// The device's appearance as its settings file has it: light 0, dark 1, -1 when it says nothing.
int settingsAppearance();
/// Installs the run loop sources and the frame observer on the main run loop, once.
void install();
void toPortrait(double x, double y, double* px, double* py);
void deliverTouch(int phase, double fx, double fy, int finger = 0);

}  // namespace uikcore
