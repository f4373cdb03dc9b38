// The baseline: the same boxes and text runs the toolkit drew, drawn with cairo and pango alone.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "UIKitCore.h"

// Paints the caller's pixel buffer white, fills the boxes in array order, then lays the text runs
// over them. The scale is set after the background, so frames, radii and font sizes are in
// unscaled units, while width, height and stride describe the buffer itself.
extern "C" void pevra_bare_draw(const uik_box* boxes, size_t boxCount, const uik_text_run* runs, size_t runCount,
                                void* pixels, int width, int height, int stride, double scale) {
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(static_cast<unsigned char*>(pixels), CAIRO_FORMAT_RGB24, width, height, stride);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_scale(cr, scale, scale);
    for (size_t i = 0; i < boxCount; ++i) {
        const auto& b = boxes[i];
        // Past half the shorter side the corner arcs would overlap: radius 30 on a 100 by 20 box
        // becomes 10.
        double r = std::min({b.corner_radius, b.frame.width / 2, b.frame.height / 2});
        cairo_new_sub_path(cr);
        if (r > 0) {
            double x = b.frame.x, y = b.frame.y, w = b.frame.width, h = b.frame.height;
            // cairo_arc draws a straight line from the current point to its start, so the sides
            // need no calls of their own, and closing the path adds the top edge.
            cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
            cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
            cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
            cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
            cairo_close_path(cr);
        } else {
            cairo_rectangle(cr, b.frame.x, b.frame.y, b.frame.width, b.frame.height);
        }
        cairo_set_source_rgba(cr, b.color.r, b.color.g, b.color.b, b.color.a);
        cairo_fill(cr);
    }
    for (size_t i = 0; i < runCount; ++i) {
        const auto& t = runs[i];
        PangoLayout* layout = pango_cairo_create_layout(cr);
        PangoFontDescription* d = pango_font_description_from_string("Inter, DejaVu Sans");
        pango_font_description_set_absolute_size(d, t.font_size * PANGO_SCALE);
        pango_font_description_set_weight(d, static_cast<PangoWeight>(t.weight));
        pango_layout_set_font_description(layout, d);
        pango_font_description_free(d);
        pango_layout_set_text(layout, t.text, -1);
        pango_layout_set_width(layout, int(t.frame.width * PANGO_SCALE));
        // With no height set, Pango keeps each paragraph to one line, so text wider than the frame
        // ends in an ellipsis.
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        cairo_set_source_rgba(cr, t.color.r, t.color.g, t.color.b, t.color.a);
        // The layout's top left corner goes here, not its baseline.
        cairo_move_to(cr, t.frame.x, t.frame.y);
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}
