// The cairo calls of the tray's icon, loaded when the tray first draws: every other command of
// this program would otherwise map cairo and its fourteen libraries (pixman, fontconfig,
// freetype, png, X11 ...) before doing anything.
#include <cairo.h>

#include "Foundation/OnDemandLibrary.h"

namespace {
// Opens libcairo.so.2 on the first call and gives that same handle to every later call; each entry
// below names this call as its library.
void* cairo()
{
    // A function-local static is set up once, on the first call, and C++ makes that happen only
    // once even when threads call together; so the library is opened at most once per process, and
    // not before cairo() is first called.
    static void* const handle = tarvona::ondemand::open("libcairo.so.2");
    return handle;
}
} // namespace

// Each entry gives, in order, the library handle, the return type, the function's name, its
// parameters as cairo.h declares them, and the arguments to pass on. The argument list must name
// those same parameters in the same order. A further cairo call the tray needs is added as one
// more entry of the same shape, with its declaration copied from cairo.h.
TARVONA_ON_DEMAND(cairo(), void, cairo_arc, (cairo_t * cr, double xc, double yc, double radius, double angle1, double angle2),
                  (cr, xc, yc, radius, angle1, angle2))
TARVONA_ON_DEMAND(cairo(), void, cairo_close_path, (cairo_t * cr), (cr))
TARVONA_ON_DEMAND(cairo(), cairo_t*, cairo_create, (cairo_surface_t * target), (target))
TARVONA_ON_DEMAND(cairo(), void, cairo_destroy, (cairo_t * cr), (cr))
TARVONA_ON_DEMAND(cairo(), void, cairo_fill, (cairo_t * cr), (cr))
TARVONA_ON_DEMAND(cairo(), void, cairo_fill_preserve, (cairo_t * cr), (cr))
TARVONA_ON_DEMAND(cairo(), cairo_surface_t*, cairo_image_surface_create, (cairo_format_t format, int width, int height),
                  (format, width, height))
TARVONA_ON_DEMAND(cairo(), unsigned char*, cairo_image_surface_get_data, (cairo_surface_t * surface), (surface))
TARVONA_ON_DEMAND(cairo(), int, cairo_image_surface_get_stride, (cairo_surface_t * surface), (surface))
TARVONA_ON_DEMAND(cairo(), void, cairo_line_to, (cairo_t * cr, double x, double y), (cr, x, y))
TARVONA_ON_DEMAND(cairo(), void, cairo_move_to, (cairo_t * cr, double x, double y), (cr, x, y))
TARVONA_ON_DEMAND(cairo(), void, cairo_new_path, (cairo_t * cr), (cr))
TARVONA_ON_DEMAND(cairo(), void, cairo_new_sub_path, (cairo_t * cr), (cr))
TARVONA_ON_DEMAND(cairo(), void, cairo_rectangle, (cairo_t * cr, double x, double y, double width, double height),
                  (cr, x, y, width, height))
TARVONA_ON_DEMAND(cairo(), void, cairo_set_line_cap, (cairo_t * cr, cairo_line_cap_t cap), (cr, cap))
TARVONA_ON_DEMAND(cairo(), void, cairo_set_line_join, (cairo_t * cr, cairo_line_join_t join), (cr, join))
TARVONA_ON_DEMAND(cairo(), void, cairo_set_line_width, (cairo_t * cr, double width), (cr, width))
TARVONA_ON_DEMAND(cairo(), void, cairo_set_source_rgba, (cairo_t * cr, double red, double green, double blue, double alpha),
                  (cr, red, green, blue, alpha))
TARVONA_ON_DEMAND(cairo(), void, cairo_stroke, (cairo_t * cr), (cr))
TARVONA_ON_DEMAND(cairo(), void, cairo_stroke_preserve, (cairo_t * cr), (cr))
TARVONA_ON_DEMAND(cairo(), void, cairo_surface_destroy, (cairo_surface_t * surface), (surface))
TARVONA_ON_DEMAND(cairo(), void, cairo_surface_flush, (cairo_surface_t * surface), (surface))
TARVONA_ON_DEMAND(cairo(), void, cairo_surface_mark_dirty, (cairo_surface_t * surface), (surface))
TARVONA_ON_DEMAND(cairo(), cairo_status_t, cairo_surface_write_to_png, (cairo_surface_t * surface, const char* filename),
                  (surface, filename))
