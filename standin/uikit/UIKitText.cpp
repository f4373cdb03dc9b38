// Text: pango fonts and measuring, and the symbol images the toolkit draws as text.
#include "UIKitCoreInternal.h"

namespace uikcore {

// Font descriptions by size and weight, made once.
const PangoFontDescription* fontFor(double size, int weight) {
    // Keyed by the size and weight asked for. The descriptions stay in the cache for the life of
    // the process, so callers must not free them.
    static std::map<std::pair<double, int>, PangoFontDescription*> cache;
    auto key = std::make_pair(size, weight);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    PangoFontDescription* d = pango_font_description_from_string("Inter, DejaVu Sans");
    // An absolute size is in device units, not points, so the font map's resolution doesn't enter
    // into it: 17 becomes 17 * 1024 = 17408 Pango units.
    pango_font_description_set_absolute_size(d, size * PANGO_SCALE);
    pango_font_description_set_weight(d, static_cast<PangoWeight>(std::clamp(weight, 100, 1000)));
    cache.emplace(key, d);
    return d;
}

// Unhinted metrics: text measures the same at every scale.
const cairo_font_options_t* fontOptions() {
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

PangoContext* measureContext() {
    auto& s = state();
    // One context is made on first need and kept in the shared state, so repeated measuring skips
    // the setup.
    if (!s.measure) {
        s.measure = pango_font_map_create_context(pango_cairo_font_map_get_default());
        setupContext(s.measure);
    }
    return s.measure;
}

void configure(PangoLayout* layout, const std::string& text, double size, int weight, int lines, double width,
               int alignment) {
    pango_layout_set_font_description(layout, fontFor(size, weight));
    pango_layout_set_text(layout, text.c_str(), int(text.size()));
    // Pango takes a negative height as a number of lines and applies it when ellipsizing is on, so
    // these settings belong together. A limit of 3 gives -3, and 0, meaning no limit, gives -1000.
    // Text beyond the limit ends in an ellipsis.
    if (width > 0) {
        pango_layout_set_width(layout, int(width * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
        pango_layout_set_height(layout, lines > 0 ? -lines : -1000);
    } else {
        // Without a width nothing wraps and the line count has no effect: breaks come from the
        // text's own newlines.
        pango_layout_set_width(layout, -1);
    }
    if (lines == 1 && width > 0) pango_layout_set_height(layout, -1);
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
    // Rounded up to whole units so that the text still fits a box of the measured size: 43600 /
    // 1024 is about 42.58 and gives 43. The logical extents are used, not the ink, so the height
    // covers full lines whatever the letters.
    if (w) *w = std::ceil(double(logical.width) / PANGO_SCALE);
    if (h) *h = std::ceil(double(logical.height) / PANGO_SCALE);
    g_object_unref(layout);
}

// A few symbol names drawn as glyphs the bundled fonts have.
const std::map<std::string, std::string>& symbols() {
    // The keys also decide what uik_symbol_known answers. Some names share a glyph, such as
    // checkmark.circle and its filled form, so a glyph can't be mapped back to one name.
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

}  // namespace uikcore
