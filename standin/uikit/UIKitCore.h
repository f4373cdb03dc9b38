// The toolkit core under the stand-in UIKit: view nodes, drawing into the device framebuffer,
// hit testing, the input channel and the main run loop. The Swift `UIKit` module keeps each
// object's state in a node; runtime tools inspect and drive the app through this same API.
//
// Threading: everything here runs on the main thread, except uik_perform_common and uik_wake,
// which may be called from any thread, before the run loop starts too.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct uik_node uik_node;

typedef struct {
    double x, y, width, height;
} uik_rect;

typedef struct {
    double r, g, b, a;  // 0...1, not premultiplied
} uik_color;

// What a node draws besides its background.
typedef enum {
    UIK_KIND_VIEW = 0,
    UIK_KIND_LABEL = 1,   // text
    UIK_KIND_IMAGE = 2,   // a symbol glyph or a decoded image
    UIK_KIND_WINDOW = 3,
    UIK_KIND_SWITCH = 4,  // drawn track and thumb
    UIK_KIND_SLIDER = 5,
} uik_kind;

typedef enum { UIK_ALIGN_LEFT = 0, UIK_ALIGN_CENTER = 1, UIK_ALIGN_RIGHT = 2, UIK_ALIGN_NATURAL = 4 } uik_alignment;

typedef enum { UIK_PHASE_BEGAN = 0, UIK_PHASE_MOVED = 1, UIK_PHASE_ENDED = 3, UIK_PHASE_CANCELLED = 4 } uik_phase;

// Accessibility traits, as bit flags.
enum {
    UIK_TRAIT_BUTTON = 1u << 0,
    UIK_TRAIT_LINK = 1u << 1,
    UIK_TRAIT_IMAGE = 1u << 2,
    UIK_TRAIT_SELECTED = 1u << 3,
    UIK_TRAIT_STATIC_TEXT = 1u << 6,
    UIK_TRAIT_NOT_ENABLED = 1u << 8,
    UIK_TRAIT_HEADER = 1u << 16,
    UIK_TRAIT_ADJUSTABLE = 1u << 12,
};

// Calls from the core into the owning Swift objects. Each receives the node's owner (an
// unretained Swift object pointer); the Swift side dispatches through the class's vtable, so
// subclass overrides run.
typedef struct {
    // Before each frame: lay out every window that needs it (constraints, layoutSubviews).
    void (*layout)(void);
    // A touch delivered to the view it began in (x, y in that window's coordinates).
    void (*touch)(void* owner, int phase, double x, double y, double timestamp);
    // The device turned: 1 portrait, 2 upside down, 3 landscape left, 4 landscape right.
    void (*orientation)(int orientation);
    // A custom drawing hook for views overriding draw(_:); ctx is a cairo_t* in the view's points.
    void (*draw)(void* owner, void* cairo, uik_rect rect);
    // The app is going away (SIGTERM or the daemon said so).
    void (*terminate)(void);
    // Does the app turn to this orientation now (its shown controllers support it)? NULL: yes.
    int (*accepts_orientation)(int orientation);
    // The device is low on memory (the daemon said so).
    void (*memory_warning)(void);
    // One finger of several, each with its own number; when set, every touch comes here instead
    // of through `touch`.
    void (*finger_touch)(void* owner, int finger, int phase, double x, double y, double timestamp);
    // The device turned light or dark while the app runs (`uik_appearance` already tells the new one).
    void (*appearance)(void);
} uik_callbacks;

// --- the app ----------------------------------------------------------------------------------
void uik_set_callbacks(const uik_callbacks* callbacks);
// Screen facts from the launch environment, in points and scale (defaults 390x844 @3).
void uik_screen(double* width_points, double* height_points, double* scale);
int uik_orientation(void);
void uik_set_orientation(int orientation);  // as if the device turned
// Light (0) or dark (1), as the device is set: at launch, then as its settings change.
int uik_appearance(void);
// Runs the main run loop until uik_stop; the frame observer and the input source are added first.
void uik_run(void);
void uik_stop(void);
// One nested spin of the main run loop in the default mode, at most `seconds` long.
// Returns the CFRunLoopRunInMode result (1 finished, 2 stopped, 3 timed out, 4 handled source).
int uik_spin(double seconds, int return_after_source);
// Runs block(context) on the main run loop in its common modes, from any thread.
void uik_perform_common(void (*block)(void*), void* context);
void uik_wake(void);
// Marks the screen for a redraw at the end of this run loop turn.
void uik_set_needs_display(void);
// Draws now if anything changed (what the run loop does before it waits). Returns 1 if drawn.
int uik_render_now(void);
// Frames drawn into the framebuffer so far.
uint64_t uik_frames_drawn(void);
// Draws the screen into a caller's buffer: 32-bit pixels, B G R X in memory, stride in bytes.
int uik_render_into(void* pixels, int width, int height, int stride);
// What the last drawn frame showed (the framebuffer's or a caller's buffer's): each text run
// with its frame in portrait screen points, and each filled box. Valid until the next draw.
typedef struct {
    uik_rect frame;
    const char* text;  // UTF-8 as set, before eliding
    double font_size;
    int weight;
    int alignment;
    int lines;
    int elided;  // shown cut: ellipsized or clipped
    uik_color color;
    void* owner;
} uik_text_run;
typedef struct {
    uik_rect frame;
    uik_color color;
    double corner_radius;
} uik_box;
size_t uik_text_runs(const uik_text_run** runs);
// The shown words of the runs: which run, the word's box in portrait screen points, its text.
typedef struct {
    size_t run;
    uik_rect frame;
    const char* text;
} uik_text_word;
size_t uik_text_words(uik_text_word* words, size_t max);
size_t uik_boxes(const uik_box** boxes);
// The lines of text the last drawn frame shows, as a text recogniser reads them, in JSON (heap
// memory, released with free): [{"text": the line as shown, elided stretches as "…",
// "words": [{"text", "box"}], "glyphs": [one box per character]}], each box [x, y, width, height]
// in fractions of the screen with the origin at its bottom left. NULL without a screen size.
char* UIKitCore_shownTextRuns(void);
// Connected to the device daemon?
int uik_connected(void);

// --- nodes ------------------------------------------------------------------------------------
uik_node* uik_node_create(int kind, void* owner);
// Ends a node: it leaves its parent and its children are orphaned.
void uik_node_destroy(uik_node* node);
void* uik_node_owner(const uik_node* node);
void uik_node_set_owner(uik_node* node, void* owner);
int uik_node_kind(const uik_node* node);
void uik_node_set_kind(uik_node* node, int kind);

void uik_node_add(uik_node* parent, uik_node* child, long index);  // index < 0: on top
void uik_node_remove(uik_node* child);
uik_node* uik_node_parent(const uik_node* node);
size_t uik_node_child_count(const uik_node* node);
uik_node* uik_node_child(const uik_node* node, size_t index);
uik_node* uik_node_window(const uik_node* node);

void uik_node_set_frame(uik_node* node, uik_rect frame);
uik_rect uik_node_frame(const uik_node* node);
void uik_node_set_bounds_origin(uik_node* node, double x, double y);
void uik_node_bounds_origin(const uik_node* node, double* x, double* y);
void uik_node_set_background(uik_node* node, uik_color color);
uik_color uik_node_background(const uik_node* node);
void uik_node_set_alpha(uik_node* node, double alpha);
double uik_node_alpha(const uik_node* node);
void uik_node_set_hidden(uik_node* node, int hidden);
int uik_node_hidden(const uik_node* node);
void uik_node_set_clips(uik_node* node, int clips);
void uik_node_set_corner_radius(uik_node* node, double radius);
void uik_node_set_border(uik_node* node, double width, uik_color color);
void uik_node_set_interaction(uik_node* node, int enabled);
int uik_node_interaction(const uik_node* node);
void uik_node_set_custom_draw(uik_node* node, int on);
void uik_node_set_tint(uik_node* node, uik_color color);

// Text (labels, button titles): font size in points, weight 100...900.
void uik_node_set_text(uik_node* node, const char* utf8);
const char* uik_node_text(const uik_node* node);
void uik_node_set_font(uik_node* node, double size, int weight);
void uik_node_set_text_color(uik_node* node, uik_color color);
// A line through the text, as an attributed string's strikethrough style draws it.
void uik_node_set_strikethrough(uik_node* node, int on);
void uik_node_set_alignment(uik_node* node, int alignment);
void uik_node_set_lines(uik_node* node, int lines);  // 0: as many as fit
// Size of the node's text laid out at most max_width wide (<= 0: unlimited).
void uik_node_text_size(const uik_node* node, double max_width, double* width, double* height);
// Any text measured the same way.
void uik_text_size(const char* utf8, double size, int weight, int lines, double max_width, double* width, double* height);
// Is the shown text cut (elided or clipped)?
int uik_node_text_truncated(const uik_node* node);

// Symbols by name, drawn at point size in the tint colour.
void uik_node_set_symbol(uik_node* node, const char* name, double point_size);
int uik_symbol_known(const char* name);
// Switches and sliders: value 0...1, on/off.
void uik_node_set_value(uik_node* node, double value);

// --- hit testing and windows ------------------------------------------------------------------
void uik_window_set_level(uik_node* window, double level);
void uik_window_set_visible(uik_node* window, int visible);
size_t uik_window_count(void);
uik_node* uik_window_at(size_t index);  // by level, lowest first
// The deepest interactive node at a point in screen points (portrait-up coordinates of the
// current orientation), or NULL.
uik_node* uik_hit_test(double x, double y);
// A node's frame in screen points.
uik_rect uik_node_screen_frame(const uik_node* node);

// --- accessibility ----------------------------------------------------------------------------
void uik_node_set_accessibility(uik_node* node, int is_element, const char* label, const char* value,
                                const char* identifier, uint64_t traits);
void uik_node_set_enabled(uik_node* node, int enabled);
// What a node shows to tools reading the tree; the texts stay valid until the node changes. Empty
// texts stand for unset ones.
void uik_node_accessibility(const uik_node* node, int* is_element, uint64_t* traits, const char** label,
                            const char** value, const char** identifier);
int uik_node_enabled(const uik_node* node);
double uik_node_value(const uik_node* node);
double uik_window_level(const uik_node* window);
int uik_window_visible(const uik_node* window);

// --- the daemon channel -----------------------------------------------------------------------
// Sends a raw JSON line to the daemon (a no-op without one).
void uik_send(const char* json_line);

// --- the layout solver --------------------------------------------------------------------------
// Linear constraints sum(coeffs[i] * vars[i]) + constant (relation: -1 <=, 0 ==, 1 >=) 0, with a
// priority 1...1000 (1000 required). A required constraint that cannot hold answers -1; start
// over with a new solver after that.
typedef struct uik_solver uik_solver;
uik_solver* uik_solver_create(void);
void uik_solver_destroy(uik_solver* solver);
int uik_solver_add_variable(uik_solver* solver);
int uik_solver_add_constraint(uik_solver* solver, const int* vars, const double* coeffs, size_t count,
                              double constant, int relation, double priority);
double uik_solver_value(const uik_solver* solver, int var);
// Not pinned by the constraints (a basic check of ambiguity).
int uik_solver_ambiguous(const uik_solver* solver, int var);

// --- Swift classes and objects ----------------------------------------------------------------
// Objects are Swift object pointers (unretained); classes are Swift class metadata pointers.
// A new instance of a UIResponder subclass, made through its `init()` (the vtable slot of
// UIResponder.init()), returned +1 (release it with uik_release). NULL for a class that is no
// UIResponder; a subclass without its own `init()` traps inside the Swift runtime, as on the
// platform.
void* uik_instantiate(const void* metadata);
// A new instance of a UITableViewCell subclass through its init(style:reuseIdentifier:), with
// no reuse identifier; +1. NULL for a class that is no UITableViewCell.
void* uik_instantiate_cell(const void* metadata, long style);
// A new instance of a UIView subclass through its init(frame:) with a zero frame; +1. NULL for a
// class that is no UIView.
void* uik_instantiate_view(const void* metadata);
// Kind tests by what an object answers: key input ("insertText:", "deleteBackward", "hasText"),
// text input (key input that also has "text"), identification ("accessibilityIdentifier").
int uik_is_key_input(const void* object);
int uik_is_text_input(const void* object);
int uik_is_identifiable(const void* object);
void uik_retain(void* object);
void uik_release(void* object);
// A weak handle: answers the object while it lives, NULL after. Free with uik_weak_free.
typedef struct uik_weak uik_weak;
uik_weak* uik_weak_create(void* object);
void* uik_weak_load(uik_weak* weak);  // +1 when not NULL
void uik_weak_free(uik_weak* weak);
const void* uik_class_of(const void* object);
const void* uik_superclass(const void* metadata);  // NULL at a root class
int uik_is_subclass(const void* metadata, const void* ancestor);
// The class's name, "ViewController" or qualified "App.ViewController" (nested and generic
// names as the runtime writes them). Copies at most size-1 bytes; returns the full length.
size_t uik_class_name(const void* metadata, int qualified, char* buffer, size_t size);
// A class by its qualified name ("App.ViewController", "App.Outer.Inner"); NULL when there is
// none (private and generic classes have no such name).
const void* uik_class_named(const char* qualified);
// The toolkit's own classes by name, for kind tests ("UIView", "UIViewController", ...).
const void* uik_uikit_class(const char* name);
// Every live UIResponder (views, controllers, the application, scenes' delegates...).
size_t uik_live_object_count(void);
void uik_each_live_object(void (*fn)(void* object, const void* metadata, void* context), void* context);
// Registration, done by UIResponder's init and deinit.
void uik_object_born(void* object);
void uik_object_died(void* object);

// --- member tables ----------------------------------------------------------------------------
// Members of the toolkit's classes under their platform selector names ("setText:",
// "hitTest:withEvent:", "_hitTestWithContext:"...), so tools can ask for and call them by name.
// Lookups walk the superclass chain. Unknown classes or selectors answer 0 / false.
typedef enum {
    UIK_VALUE_NONE = 0,
    UIK_VALUE_BOOL,
    UIK_VALUE_INT,
    UIK_VALUE_DOUBLE,
    UIK_VALUE_STRING,  // UTF-8; results stay valid until the next call on the same thread
    UIK_VALUE_OBJECT,  // a Swift object pointer, unretained
    UIK_VALUE_POINT,   // rect.x, rect.y
    UIK_VALUE_RECT,
} uik_value_type;
typedef struct {
    int type;
    int64_t i;  // bool and int
    double d;
    const char* s;
    void* object;
    uik_rect rect;
} uik_value;
// A member: returns 1 when it ran (result set, or NONE), 0 when the arguments do not fit.
typedef int (*uik_member_fn)(void* self, const uik_value* args, size_t count, uik_value* result, void* context);
// Adds or replaces a member of a class (its subclasses see it unless they have their own).
void uik_add_member(const void* metadata, const char* selector, uik_member_fn fn, void* context);
// Swaps two members of the same class; 0 unless both are found on that class or its ancestors.
int uik_exchange_members(const void* metadata, const char* a, const char* b);
int uik_class_responds_to(const void* metadata, const char* selector);
int uik_responds_to(const void* object, const char* selector);
int uik_perform(void* object, const char* selector, const uik_value* args, size_t count, uik_value* result);
// The selector names a class itself has (not its ancestors'), sorted; returns how many there are.
size_t uik_member_names(const void* metadata, const char** names, size_t max);
// A string result of a member, kept for the caller until the next call on this thread.
const char* uik_keep_string(const char* utf8);

// --- synthetic touches ------------------------------------------------------------------------
// A touch as the daemon's input would deliver it, in screen points of the current orientation.
void uik_inject_touch(int phase, double x, double y);
// The same for one finger of several (the one above is finger 0); each finger stays with the view
// it began in.
void uik_inject_finger(int finger, int phase, double x, double y);

// Digitizer events made by the platform's HID functions (IOHIDEventCreateDigitizerEvent,
// IOHIDEventCreateDigitizerFingerEventWithQuality, IOHIDEventAppendEvent,
// IOHIDEventSetIntegerValue, all exported here) are CoreFoundation objects holding these records:
// the event first, then its appended children. Release them with CFRelease.
enum { UIK_HID_HAND = 1, UIK_HID_FINGER = 2 };
typedef struct {
    uint32_t kind;
    uint64_t timestamp;
    uint32_t transducer, index, identity, event_mask, button_mask;
    double x, y, z, tip_pressure, twist, minor_radius, major_radius, quality, density, irregularity;
    unsigned char range, touch;
    uint32_t options;
    long display_integrated;  // integer field 0xB0019
} uik_hid_record;
size_t uik_hid_records(const void* event, uik_hid_record* out, size_t max);
// Delivers each finger of a hand event as a touch of its own (told apart by index): its point is in
// `window`'s coordinates (NULL: screen points). Began on a finger's first touching record, moved
// while touching, ended when not. Returns how many fingers were delivered.
int uik_deliver_hid_event(const void* event, const uik_node* window);

// --- system settings --------------------------------------------------------------------------
// The "Increase Contrast" setting (darker system colours), kept by the accessibility library.
int UIAccessibilityDarkerSystemColorsEnabled(void);
// One of "reduceMotion", "boldText", "buttonShapes", "reduceTransparency",
// "differentiateWithoutColor", "increaseContrast"; 0 for any other name.
int uik_accessibility_setting(const char* name);
// Animation slow-down, as the platform's debug setting: 1 is normal speed.
float UIAnimationDragCoefficient(void);
void _SetUIAnimationDragCoefficient(float coefficient);

// --- animation --------------------------------------------------------------------------------
// Runs fn(context) with animations off (they end at once anyway; completions still run on the
// next turn of the run loop, as the platform's do).
void uik_without_animation(void (*fn)(void*), void* context);
int uik_animations_enabled(void);

#ifdef __cplusplus
}
#endif
