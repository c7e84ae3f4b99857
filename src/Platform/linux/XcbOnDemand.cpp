// The xcb calls of the X11 window list, loaded when the list is first read: the daemon and most
// commands never ask for it, and libxcb brings libXau, libXdmcp, libbsd and libmd with it.
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include "Foundation/OnDemandLibrary.h"

namespace {
// Opens libxcb on the first call from any wrapper below. The static local makes that open run
// once, and every later call reuses whatever handle it returned.
void* xcb()
{
    static void* const handle = tarvona::ondemand::open("libxcb.so.1");
    return handle;
}
} // namespace

// Each line defines the named xcb function with its xcb.h signature, resolved through the handle
// from xcb(). The macro takes the handle, return type, name, parameter list and the argument list
// to forward, so a new xcb call needs its own line here with the exact signature.
TARVONA_ON_DEMAND(xcb(), xcb_connection_t*, xcb_connect, (const char* display, int* screen), (display, screen))
TARVONA_ON_DEMAND(xcb(), int, xcb_connection_has_error, (xcb_connection_t * c), (c))
TARVONA_ON_DEMAND(xcb(), void, xcb_disconnect, (xcb_connection_t * c), (c))
TARVONA_ON_DEMAND(xcb(), int, xcb_flush, (xcb_connection_t * c), (c))
TARVONA_ON_DEMAND(xcb(), int, xcb_get_file_descriptor, (xcb_connection_t * c), (c))
TARVONA_ON_DEMAND(xcb(), const struct xcb_setup_t*, xcb_get_setup, (xcb_connection_t * c), (c))
TARVONA_ON_DEMAND(xcb(), xcb_generic_event_t*, xcb_poll_for_event, (xcb_connection_t * c), (c))
TARVONA_ON_DEMAND(xcb(), int, xcb_poll_for_reply,
                  (xcb_connection_t * c, unsigned int request, void** reply, xcb_generic_error_t** error),
                  (c, request, reply, error))
TARVONA_ON_DEMAND(xcb(), xcb_get_geometry_cookie_t, xcb_get_geometry, (xcb_connection_t * c, xcb_drawable_t drawable),
                  (c, drawable))
TARVONA_ON_DEMAND(xcb(), xcb_get_property_cookie_t, xcb_get_property,
                  (xcb_connection_t * c, uint8_t _delete, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                   uint32_t long_offset, uint32_t long_length),
                  (c, _delete, window, property, type, long_offset, long_length))
TARVONA_ON_DEMAND(xcb(), void*, xcb_get_property_value, (const xcb_get_property_reply_t* R), (R))
TARVONA_ON_DEMAND(xcb(), int, xcb_get_property_value_length, (const xcb_get_property_reply_t* R), (R))
TARVONA_ON_DEMAND(xcb(), xcb_intern_atom_cookie_t, xcb_intern_atom,
                  (xcb_connection_t * c, uint8_t only_if_exists, uint16_t name_len, const char* name),
                  (c, only_if_exists, name_len, name))
TARVONA_ON_DEMAND(xcb(), void, xcb_screen_next, (xcb_screen_iterator_t * i), (i))
TARVONA_ON_DEMAND(xcb(), xcb_screen_iterator_t, xcb_setup_roots_iterator, (const xcb_setup_t* R), (R))
