/* Text into the scene's pixels through Pango on a Cairo image of the same
 * memory, without antialiasing. */
#include <math.h>

#include <pango/pangocairo.h>

#include "rtk_scene.h"

/* Draws a string straight into a caller's pixel buffer, laid out by Pango and painted by Cairo in
   one font and one colour. */
#define RTK_FONT "Sans 8"

void rtk_text_draw(uint32_t* pixels, int width, int height, double px, double py,
                   uint32_t color, const char* text) {
  /* The surface borrows the pixels and copies nothing; RGB24 matches 0x00RRGGBB in native-endian
     words. */
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      (unsigned char*)pixels, CAIRO_FORMAT_RGB24, width, height, width * 4);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_NONE);
  pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
  /* The layout already exists, so it must be told that its context's options changed. */
  pango_layout_context_changed(layout);
  PangoFontDescription* font = pango_font_description_from_string(RTK_FONT);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, text, -1);
  double baseline = pango_layout_get_baseline(layout) / (double)PANGO_SCALE;
  cairo_set_source_rgb(cr, ((color >> 16) & 0xff) / 255.0, ((color >> 8) & 0xff) / 255.0,
                       (color & 0xff) / 255.0);
  /* Pango draws from the layout's top left, so the start moves up by the first line's baseline. */
  cairo_move_to(cr, floor(px + 0.5), floor(py + 0.5) - baseline);
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(font);
  cairo_font_options_destroy(options);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
}
