// Drawing: each node with cairo into the device framebuffer, and what the frame showed (text runs,
// words, boxes) for the runtime's inspection.
#include "UIKitCoreInternal.h"

using namespace uikcore;

namespace uikcore {

// Only adds the path; the caller fills, strokes or clips with it. The radius is cut to half the
// shorter side, so a 51 by 31 box asked for 40 gets 15.5, a full pill. A radius of zero or less
// gives a plain rectangle.
void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    r = std::min({r, w / 2, h / 2});
    if (r <= 0) {
        cairo_rectangle(cr, x, y, w, h);
        return;
    }
    // Without a fresh sub-path, cairo would join any current point to the start of the first arc
    // with a stray line.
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
    static PangoContext* ctx = nullptr;
    return ctx;
}

// The first text of a frame creates the shared context; later ones only refresh it to the
// transform in force at that node. The caller owns the returned layout and must unref it.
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

// The boxes of the words a layout shows (words cut off by an ellipsis are not shown).
void recordWords(PangoLayout* layout, const uik_node* n, double top, size_t run) {
    // Offsets found in this string are passed to the layout as byte indexes, so the layout must
    // hold the same text.
    const std::string& t = n->text;
    size_t i = 0;
    while (i < t.size()) {
        while (i < t.size() && (t[i] == ' ' || t[i] == '\n' || t[i] == '\t')) ++i;
        size_t start = i;
        while (i < t.size() && t[i] != ' ' && t[i] != '\n' && t[i] != '\t') ++i;
        // Trailing blanks bring the scan to the end of the text with no word left to record.
        if (i == start) break;
        // The last character starts at a UTF-8 lead byte.
        size_t last = i - 1;
        while (last > start && (static_cast<unsigned char>(t[last]) & 0xC0) == 0x80) --last;
        PangoRectangle a, b;
        pango_layout_index_to_pos(layout, int(start), &a);
        pango_layout_index_to_pos(layout, int(last), &b);
        if (a.y != b.y) continue;  // broken across lines by eliding or wrapping inside the word
        // Characters behind an ellipsis share the ellipsis glyph's width: far narrower than any
        // shown character.
        size_t chars = 0;
        // Counts characters, not bytes, by skipping UTF-8 continuation bytes.
        for (size_t k = start; k < i; ++k) chars += (static_cast<unsigned char>(t[k]) & 0xC0) != 0x80;
        // At 17 points, a five-character word must span at least 0.2 * 17 * 5 = 17 points to count
        // as shown.
        if (double(b.x + b.width - a.x) / PANGO_SCALE < 0.2 * n->fontSize * double(chars)) continue;
        double x = double(a.x) / PANGO_SCALE, y = double(a.y) / PANGO_SCALE + top;
        double w = double(b.x + b.width - a.x) / PANGO_SCALE, hgt = double(a.height) / PANGO_SCALE;
        // Half a point of slack keeps words that overrun the frame through rounding alone.
        if (w <= 0 || x + w > n->frame.width + 0.5 || y + hgt > n->frame.height + 0.5) continue;
        auto& words = state().words;
        // The box goes from the node's coordinates to portrait screen points, and `run` ties the
        // word to its entry in the recorded runs.
        words.push_back({run, screenRect(n, {x, y, w, hgt}), t.substr(start, i - start)});
    }
}

// Sequence length from the lead byte: 0xE2 >> 4 is 14, so three bytes. A byte that cannot lead
// counts as one, so loops stepping by this always move forward.
size_t utf8Length(unsigned char lead) { return lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 1; }

// The lines a layout shows, as a reader of the picture would see them: an elided stretch reads as
// its ellipsis, lines below the node's bottom are not shown.
void recordLines(PangoLayout* layout, const uik_node* n, double top) {
    // Run offsets are byte positions in the layout's own text, so characters are read from there
    // and not from the node.
    const char* text = pango_layout_get_text(layout);
    const size_t size = std::strlen(text);
    PangoLayoutIter* it = pango_layout_get_iter(layout);
    State::ShownLine line;
    PangoLayoutLine* current = nullptr;
    // Stores the finished line and starts an empty one. A line with no shown characters leaves no
    // entry.
    auto flush = [&] {
        if (!line.text.empty()) state().lines.push_back(std::move(line));
        line = {};
    };
    do {
        PangoLayoutLine* l = pango_layout_iter_get_line_readonly(it);
        // The iterator moves run by run across line ends, so a changed line pointer is what marks
        // a new line.
        if (l != current) {
            flush();
            current = l;
        }
        PangoLayoutRun* run = pango_layout_iter_get_run_readonly(it);
        // Pango reports a null run at the end of each line. In this do-while, `continue` still
        // evaluates the condition, so the iterator advances.
        if (!run) continue;
        PangoRectangle logical;
        pango_layout_iter_get_run_extents(it, nullptr, &logical);
        const double y = double(logical.y) / PANGO_SCALE + top, h = double(logical.height) / PANGO_SCALE;
        // In a node 40 points high, a run from 24 to 44 passes 40.5 and is left out.
        if (y + h > n->frame.height + 0.5) continue;
        if (run->item->analysis.flags & PANGO_ANALYSIS_FLAG_IS_ELLIPSIS) {
            // One character and one box are added together, keeping `glyphs` in step with the
            // characters of `text`.
            line.text += "\u2026";
            line.glyphs.push_back(
                screenRect(n, {double(logical.x) / PANGO_SCALE, y, double(logical.width) / PANGO_SCALE, h}));
            continue;
        }
        const size_t end = std::min(size, size_t(run->item->offset + run->item->length));
        for (size_t i = size_t(run->item->offset); i < end;) {
            // Capped at the end of the run, so a sequence cut short cannot read past it.
            const size_t k = std::min(utf8Length(static_cast<unsigned char>(text[i])), end - i);
            PangoRectangle pos;
            pango_layout_index_to_pos(layout, int(i), &pos);
            double x = double(pos.x) / PANGO_SCALE, w = double(pos.width) / PANGO_SCALE;
            // Pango gives right-to-left characters a negative width measured from their right
            // edge: x 50 with width -8 becomes x 42 with width 8.
            if (w < 0) x += w, w = -w;
            if (text[i] != '\n') {
                line.text.append(text + i, k);
                line.glyphs.push_back(screenRect(n, {x, y, w, h}));
            }
            i += k;
        }
    } while (pango_layout_iter_next_run(it));
    // No later line follows the last one to trigger its flush.
    flush();
    pango_layout_iter_free(it);
}

// Lays the text out once, then records and paints from that same layout, so what is reported
// matches the picture. Both use the same vertical offset; changing it in one place only would
// shift the recorded boxes away from the glyphs.
void drawText(cairo_t* cr, uik_node* n) {
    PangoLayout* layout = newLayout(cr);
    configure(layout, n->text, n->fontSize, n->weight, n->lines, n->frame.width, n->alignment);
    // Pango reads a negative height as a line limit per paragraph and a positive one as a limit in
    // Pango units. So 3 lines becomes -3, and 0 lines means as many as fit the frame's height.
    if (n->lines != 1) pango_layout_set_height(layout, n->lines > 0 ? -n->lines : int(n->frame.height * PANGO_SCALE));
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    double h = double(logical.height) / PANGO_SCALE;
    n->truncated = pango_layout_is_ellipsized(layout) || h > n->frame.height + 0.5;
    // Must be pushed before the words are recorded, because they take the index of the last run as
    // theirs.
    state().runs.push_back({uik_node_screen_frame(n), n->text.c_str(), n->fontSize, n->weight, n->alignment, n->lines,
                            n->truncated ? 1 : 0, ucolor(n->textColor), n->owner});
    // Text shorter than the frame is centred: 20 points in a frame of 44 starts at 12. Taller text
    // starts at the top and overflows downwards.
    recordWords(layout, n, std::max(0.0, (n->frame.height - h) / 2), state().runs.size() - 1);
    recordLines(layout, n, std::max(0.0, (n->frame.height - h) / 2));
    if (n->strikethrough) {
        PangoAttrList* attributes = pango_attr_list_new();
        pango_attr_list_insert(attributes, pango_attr_strikethrough_new(TRUE));
        pango_layout_set_attributes(layout, attributes);
        // The layout holds its own reference to the list, so this one is dropped.
        pango_attr_list_unref(attributes);
    }
    setColor(cr, n->textColor);
    cairo_move_to(cr, 0, std::max(0.0, (n->frame.height - h) / 2));
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

// Centres the glyph for the symbol's name in the node, painted in the tint colour. A name missing
// from the table draws a hollow square instead of nothing.
void drawSymbol(cairo_t* cr, uik_node* n) {
    auto it = symbols().find(n->symbol);
    std::string glyph = it == symbols().end() ? "\u25A1" : it->second;
    PangoLayout* layout = newLayout(cr);
    configure(layout, glyph, n->symbolSize, 400, 1, -1, UIK_ALIGN_LEFT);
    PangoRectangle ink, logical;
    pango_layout_get_extents(layout, &ink, &logical);
    double w = double(logical.width) / PANGO_SCALE, h = double(logical.height) / PANGO_SCALE;
    setColor(cr, n->tint);
    cairo_move_to(cr, (n->frame.width - w) / 2, (n->frame.height - h) / 2);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

void drawSwitch(cairo_t* cr, uik_node* n) {
    double w = n->frame.width, h = n->frame.height;
    roundedRect(cr, 0, 0, w, h, h / 2);
    setColor(cr, n->value > 0.5 ? Color{0.204, 0.780, 0.349, 1} : Color{0.471, 0.471, 0.502, 0.16});
    cairo_fill(cr);
    // The knob keeps 2 points clear on each side. In a 51 by 31 switch it is 27 across, with its
    // left edge at 22 when on and 2 when off.
    double d = h - 4;
    double x = n->value > 0.5 ? w - d - 2 : 2;
    cairo_arc(cr, x + d / 2, h / 2, d / 2, 0, 2 * M_PI);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_fill(cr);
}

void drawSlider(cairo_t* cr, uik_node* n) {
    double w = n->frame.width, h = n->frame.height, thumb = 28;
    double track = std::max(0.0, w - thumb);
    // The thumb's centre stays half a thumb inside each end. At width 200 the track is 172 long,
    // and a value of 0.5 puts the centre at 14 + 86 = 100. Values outside 0 to 1 stop at the ends.
    double x = thumb / 2 + track * std::clamp(n->value, 0.0, 1.0);
    roundedRect(cr, thumb / 2, h / 2 - 2, track, 4, 2);
    cairo_set_source_rgba(cr, 0.471, 0.471, 0.502, 0.2);
    cairo_fill(cr);
    roundedRect(cr, thumb / 2, h / 2 - 2, x - thumb / 2, 4, 2);
    setColor(cr, n->tint);
    cairo_fill(cr);
    cairo_arc(cr, x, h / 2, thumb / 2, 0, 2 * M_PI);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    // Keeps the circle as the current path so the thin outline below can stroke it.
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.15);
    cairo_set_line_width(cr, 0.5);
    cairo_stroke(cr);
}

// Paints a node back to front: background, own content, custom drawing, children, border. A hidden
// or nearly transparent node returns at once, so its whole subtree is neither painted nor
// recorded.
void drawNode(cairo_t* cr, uik_node* n) {
    if (n->hidden || n->alpha <= 0.01) return;
    cairo_save(cr);
    cairo_translate(cr, n->frame.x, n->frame.y);
    bool group = n->alpha < 0.999;
    // A translucent node is drawn with its subtree into a separate group and blended once at the
    // end. Applying alpha to each piece would let overlapping children show through one another.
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
        // The callback draws in the node's own coordinates; the save and restore keep its changes
        // to the cairo state from reaching the children and border.
        cairo_save(cr);
        state().callbacks.draw(n->owner, cr, uik_rect{0, 0, w, h});
        cairo_restore(cr);
    }
    if (!n->children.empty()) {
        cairo_save(cr);
        // The clip lives inside the children's save and restore, so it does not cut the node's own
        // content or the border drawn afterwards.
        if (n->clips) {
            roundedRect(cr, 0, 0, w, h, n->cornerRadius);
            cairo_clip(cr);
        }
        // Moves children against the bounds origin, which scrolls them: with `boundsY` at 100, a
        // child at y 120 appears at 20.
        cairo_translate(cr, -n->boundsX, -n->boundsY);
        for (auto* c : n->children) drawNode(cr, c);
        cairo_restore(cr);
    }
    if (n->borderWidth > 0 && n->border.a > 0) {
        // A stroke straddles its path, so the path is inset by half the width to stay inside the
        // frame. A border of 2 on a radius of 10 follows a path inset by 1 with radius 9.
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
    // Translations are in buffer pixels, so they must come before the scale. With a buffer 1170
    // wide at scale 3, orientation 3 sends the point (10, 20) to pixel (1170 - 60, 30).
    switch (state().orientation) {
    case 2: cairo_translate(cr, widthPx, heightPx); cairo_rotate(cr, M_PI); break;
    case 3: cairo_translate(cr, widthPx, 0); cairo_rotate(cr, M_PI / 2); break;
    case 4: cairo_translate(cr, 0, heightPx); cairo_rotate(cr, -M_PI / 2); break;
    default: break;
    }
    cairo_scale(cr, scale, scale);
}

Color wallpaper() { return uik_appearance() ? Color{0, 0, 0, 1} : Color{1, 1, 1, 1}; }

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
    // Expects windows sorted from lowest to highest level, since the first visible one decides the
    // answer. A false answer only costs a wallpaper fill, while a wrong true would leave old
    // pixels showing, so doubtful cases return false.
    auto& s = state();
    // Orientations 3 and 4 lie sideways, so the portrait width and height change places.
    double W = s.orientation >= 3 ? s.screen.height : s.screen.width;
    double H = s.orientation >= 3 ? s.screen.width : s.screen.height;
    for (auto* w : windows) {
        if (!w->visible) continue;
        double x = 0, y = 0;
        for (const uik_node* n = w; n; n = n->children.empty() ? nullptr : n->children.front()) {
            if (n->hidden || n->alpha < 1) return false;
            // x and y hold the node's origin on the screen. The bounds origin comes off only after
            // the node's own test, because it moves the children and not the node.
            x += n->frame.x;
            y += n->frame.y;
            const bool spans = x <= 0 && y <= 0 && x + n->frame.width >= W && y + n->frame.height >= H;
            if (n->background.a >= 1 && n->cornerRadius == 0 && spans) return true;
            // A view below that clips to less than the screen leaves the rest unpainted.
            if (n->clips && !(spans && n->cornerRadius == 0)) return false;
            x -= n->boundsX;
            y -= n->boundsY;
        }
        return false;
    }
    return false;
}

void drawScreen(cairo_surface_t* surface, int width, int height) {
    if (std::getenv("UIKIT_DUMP_TREE"))
        for (auto* w : state().windows) dump(w, 0);
    auto& s = state();
    // The records describe only the latest drawing. Clearing them also ends the use of pointers
    // handed out earlier by `uik_text_runs` and `uik_boxes`.
    s.runs.clear();
    s.boxes.clear();
    s.words.clear();
    s.lines.clear();
    cairo_t* cr = cairo_create(surface);
    // Sorts a copy, leaving the stored order alone; the stable sort keeps windows of equal level
    // in that order.
    auto windows = s.windows;
    std::stable_sort(windows.begin(), windows.end(), [](auto* a, auto* b) { return a->level < b->level; });
    // The wallpaper only shows where no opaque view covers the whole screen.
    if (!coversScreen(windows)) {
        setColor(cr, wallpaper());
        // Replaces last frame's pixels, alpha included, instead of blending over them.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    }
    // Comes down to width over the screen's width: 1170 / 390 is 3 and 585 / 390 is 1.5, so the
    // same tree fits a target of another size.
    double scale = s.screen.scale * width / (s.screen.width * s.screen.scale);
    orient(cr, width, height, scale);
    for (auto* w : windows)
        if (w->visible) drawNode(cr, w);
    // Dropped with the frame, so the next one starts from a context made for its own surface.
    if (frameContext()) {
        g_object_unref(frameContext());
        frameContext() = nullptr;
    }
    cairo_destroy(cr);
    // Finishes pending drawing, so the pixels are in memory before the caller announces or reads
    // them.
    cairo_surface_flush(surface);
}

// Settles once where frames go: the shared file if its header fits, else an image in memory. Later
// calls return at once, so a process that fell back to memory stays there.
void openFramebuffer() {
    auto& s = state();
    if (s.fb || s.surface) return;
    readScreen();
    const char* path = std::getenv("SIMULATOR_FRAMEBUFFER");
    if (path && *path) {
        int fd = ::open(path, O_RDWR | O_CLOEXEC);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size >= 32) {
            void* map = ::mmap(nullptr, size_t(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (map != MAP_FAILED) {
                auto* base = static_cast<uint8_t*>(map);
                uint32_t h[5];
                std::memcpy(h, base + 4, sizeof h);
                // The header's width, height and stride must fit the file before anything is drawn
                // through the mapping. A 1170 by 2532 buffer needs a stride of at least 4680 and,
                // at that stride, 32 + 4680 * 2532 = 11849792 bytes.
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
    if (!s.fb) {
        // No daemon: the screen lives in memory only.
        int w = int(std::lround(s.screen.width * s.screen.scale)), h = int(std::lround(s.screen.height * s.screen.scale));
        s.surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    }
}

}  // namespace uikcore

extern "C" {

// Returns 1 when a frame was drawn and 0 when nothing had changed. Layout runs before the dirty
// check, so changes it makes go into this same frame.
int uik_render_now(void) {
    auto& s = state();
    if (s.callbacks.layout) s.callbacks.layout();
    if (!s.dirty) return 0;
    // Cleared before drawing, so a change marked while the frame is being drawn leads to another
    // frame instead of being lost.
    s.dirty = false;
    openFramebuffer();
    if (s.fb) {
        cairo_surface_t* surface = cairo_image_surface_create_for_data(s.fb + 32, CAIRO_FORMAT_ARGB32, s.fbWidth,
                                                                       s.fbHeight, s.fbStride);
        drawScreen(surface, s.fbWidth, s.fbHeight);
        cairo_surface_destroy(surface);
        uint64_t frame;
        // The 64-bit frame counter fills bytes 24 to 31, right before the pixels. It goes up only
        // after drawing is done, and the damage message follows it, so neither announces a
        // half-drawn frame.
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

// Counts frames from `uik_render_now` only; `uik_render_into` does not add to it.
uint64_t uik_frames_drawn(void) { return state().frames; }

// Points into the live records, so the array is good only until the next drawing.
size_t uik_text_runs(const uik_text_run** runs) {
    if (runs) *runs = state().runs.data();
    return state().runs.size();
}
// Writes at most `max` entries but returns the full count, so a caller can pass 0 first to learn
// the size.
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

// Draws the current tree into the caller's pixels, four bytes each, whether or not anything
// changed. It does not clear the dirty flag, but it does replace the recorded runs, words, boxes
// and lines.
int uik_render_into(void* pixels, int width, int height, int stride) {
    if (!pixels || width <= 0 || height <= 0 || stride < width * 4) return 0;
    if (state().callbacks.layout) state().callbacks.layout();
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(static_cast<unsigned char*>(pixels), CAIRO_FORMAT_RGB24, width, height, stride);
    drawScreen(surface, width, height);
    cairo_surface_destroy(surface);
    return 1;
}

// Turns the recorded lines into a JSON array with the text, words and character boxes of each. The
// caller must release the string with `free`; null means the screen has no usable size.
char* UIKitCore_shownTextRuns(void) {
    auto& s = state();
    const double W = s.screen.width, H = s.screen.height;
    if (!(W > 0) || !(H > 0)) return nullptr;
    auto box = [&](const uik_rect& r) {
        // Boxes are fractions of the screen with y measured from the bottom. On a screen 844 high,
        // a box at y 100 with height 20 gets 1 - 120 / 844, about 0.858.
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
        // `glyph` counts characters while `i` counts bytes. Blanks and ellipses have boxes too,
        // and `continue` still runs the increment, so the two stay matched.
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
                // Grows the word's box to the union: x 10 width 8 joined with x 18 width 7 gives x
                // 10 width 15.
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
    // Invalid UTF-8 in the text is written as a replacement character; the default handler would
    // throw out of this C function.
    return ::strdup(out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

}  // extern "C"
