/*
 * Opens an X11 window through xcb sized to the live widget and paints it with cairo and pango: the
 * widget itself, then a strip of rounded buttons beneath it. It then sleeps in poll until one of
 * three things is readable: the X connection, an inotify watch on the snapshot's folder, or a
 * signalfd for SIGINT and SIGTERM. The draw lambda re-plans the timeline, rebuilds the strip,
 * repaints and returns the time the next entry is due. The handleEvents lambda drains queued X
 * events, opens a button's URL on a left click and clears the shared running flag on a close
 * request. Both capture timeline, strip and running by reference, so clicks are matched against
 * the strip from the latest draw.
 */
#include "LiveWindow.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cairo-xcb.h>
#include <cairo.h>
#include <pango/pangocairo.h>
#include <xcb/xcb.h>

#include "Foundation/Calendar.h"
#include "Foundation/FileDescriptor.h"
#include "TarvonaWidget/ControlStrip.h"
#include "TarvonaWidget/Provider.h"
#include "TarvonaWidget/Watch.h"

namespace tarvona::widget {

namespace {

// Deleter for the connection's unique_ptr, so every return path, early or late, disconnects from
// the server.
struct ConnectionClose {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

// Interns an atom by name and blocks for the reply; yields XCB_ATOM_NONE, which tests as false,
// when no reply comes. The reply is freed with std::free as xcb requires.
xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(xcb_intern_atom_reply(c, cookie, nullptr), &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Walks every allowed depth and its visuals for the one matching the screen's root visual, which
// cairo needs to draw into a window created with that visual; nullptr if none matches.
xcb_visualtype_t* visualOf(xcb_screen_t* screen)
{
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d))
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->visual_id == screen->root_visual) return v.data;
    return nullptr;
}

// Draws one strip button: a rounded rectangle with radius 8, filled blue when on and otherwise
// grey shaded by appearance, then its label centred and ellipsized to the width minus 8, which
// leaves 4 on each side.
void button(cairo_t* cr, const StripButton& b, Appearance appearance)
{
    const bool dark = appearance == Appearance::dark;
    const double r = 8;
    cairo_new_sub_path(cr);
    // The four corner arcs run clockwise from the top right, and cairo joins each to the next with
    // a straight edge; for a button 100 wide the top edge runs from x + 8 to x + 92.
    cairo_arc(cr, b.x + b.width - r, b.y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, b.x + b.width - r, b.y + b.height - r, r, 0, M_PI / 2);
    cairo_arc(cr, b.x + r, b.y + b.height - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, b.x + r, b.y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    if (b.on) cairo_set_source_rgb(cr, 0.04, 0.52, 1.0);
    else if (dark) cairo_set_source_rgb(cr, 0.23, 0.23, 0.25);
    else cairo_set_source_rgb(cr, 0.86, 0.86, 0.88);
    cairo_fill(cr);

    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Sans 9");
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_text(layout, b.label.c_str(), -1);
    // Pango widths are in pango units, so the width in cairo units is multiplied by PANGO_SCALE.
    pango_layout_set_width(layout, static_cast<int>((b.width - 8) * PANGO_SCALE));
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    if (b.on || dark) cairo_set_source_rgb(cr, 1, 1, 1);
    else cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    // Centres the text vertically using its laid-out pixel height: a button 28 high with text 14
    // high starts the text 7 below its top.
    cairo_move_to(cr, b.x + 4, b.y + (b.height - h) / 2);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

} // namespace

int showLiveWindow(const LiveWindowOptions& o, UrlOpener& opener, IconLoader icons)
{
    int screenNumber = 0;
    std::unique_ptr<xcb_connection_t, ConnectionClose> conn(
        xcb_connect(o.display.empty() ? nullptr : o.display.c_str(), &screenNumber));
    // xcb_connect can hand back a connection in an error state rather than null, so both cases are
    // tested.
    if (!conn || xcb_connection_has_error(conn.get())) {
        const char* display = o.display.empty() ? std::getenv("DISPLAY") : o.display.c_str();
        std::fprintf(stderr, "tarvona-widget: no display can be reached (%s); the live widget needs X11 or XWayland\n",
                     display && *display ? ("cannot open " + std::string(display)).c_str() : "DISPLAY is not set");
        return 2;
    }
    xcb_connection_t* c = conn.get();
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Steps the roots iterator to the chosen screen, stopping early if the setup lists fewer
    // screens.
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    xcb_screen_t* screen = it.data;
    xcb_visualtype_t* visual = screen ? visualOf(screen) : nullptr;
    if (!visual) {
        std::fprintf(stderr, "tarvona-widget: the display offers no usable visual\n");
        return 2;
    }

    const Size tile = familySize(o.family);
    const Size points = liveWindowSize(tile);
    // Window pixels are the point size times scale, rounded up: 170 points at scale 1.5 give 255
    // pixels, 170.2 points give 256.
    const auto width = static_cast<uint16_t>(std::ceil(points.width * o.scale));
    const auto height = static_cast<uint16_t>(std::ceil(points.height * o.scale));
    const bool dark = o.appearance == Appearance::dark;
    // 0xRRGGBB used as the window's back pixel; draw paints the same value again, split into
    // channels.
    const uint32_t background = dark ? 0x1c1c1e : 0xf2f2f7;

    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK;
    const uint32_t values[] = {background, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_KEY_PRESS |
                                               XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, width, height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, mask, values);
    const std::string title = "Tarvona";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(title.size()), title.data());
    // WM_CLASS holds the instance name then the class name, each NUL-terminated; sizeof counts the
    // final terminator, so both strings are sent whole.
    const char wmClass[] = "tarvona-widget\0Tarvona";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wmClass, wmClass);
    // No title bar or frame: the Motif hints every window manager reads (flags: decorations; none).
    const uint32_t motif[5] = {2, 0, 0, 0, 0};
    // Only set when the server returns the atom; otherwise atom() gives NONE and the window keeps
    // its default decorations.
    if (const xcb_atom_t hints = atom(c, "_MOTIF_WM_HINTS"))
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, hints, hints, 32, 5, motif);
    const xcb_atom_t protocols = atom(c, "WM_PROTOCOLS"), deleteWindow = atom(c, "WM_DELETE_WINDOW");
    // Listing WM_DELETE_WINDOW asks the window manager to send a client message on close, which
    // handleEvents turns into leaving the loop.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, protocols, XCB_ATOM_ATOM, 32, 1, &deleteWindow);
    xcb_map_window(c, window);
    xcb_flush(c);

    // The surface is sized in pixels; draw scales each context so the widget is laid out in
    // points.
    cairo_surface_t* surface = cairo_xcb_surface_create(c, window, visual, width, height);
    const Renderer renderer;
    const Provider provider(o.snapshotFile);
    const Calendar calendar = Calendar::current();
    RenderOptions render;
    render.appearance = o.appearance;
    render.scale = o.scale;

    // The first timeline is read before any draw; draw replaces it whenever planWatch asks for a
    // reload.
    Timeline timeline = provider.getTimeline({}, Date::now());
    std::vector<StripButton> strip;
    auto draw = [&] {
        const Date now = Date::now();
        const WatchStep step = planWatch(timeline, now);
        // After a reload the timeline is planned again, so entryIndex refers to the new entries,
        // not the old ones.
        if (step.reload) timeline = provider.getTimeline({}, now);
        const Entry& entry = timeline.entries[planWatch(timeline, now).entryIndex];
        // Rebuilt on every draw from the limit value in the snapshot, so the buttons drawn and the
        // ones handleEvents tests are the same.
        strip = controlStrip(tile, LimitProvider::currentValue(o.snapshotFile));
        cairo_t* cr = cairo_create(surface);
        cairo_scale(cr, o.scale, o.scale);
        // Splits the packed colour into channels: 0x1c1c1e gives red 0x1c / 255, about 0.11.
        cairo_set_source_rgb(cr, ((background >> 16) & 0xff) / 255.0, ((background >> 8) & 0xff) / 255.0, (background & 0xff) / 255.0);
        cairo_paint(cr);
        const ViewEnvironment env{o.family, now, calendar, icons, o.startRecorder};
        const View view = TarvonaWidgetView{entry, env}.body();
        cairo_save(cr);
        // The widget is offset by kStripGap inside save and restore, so the buttons afterwards are
        // drawn in untranslated window points.
        cairo_translate(cr, kStripGap, kStripGap);
        renderer.draw(cr, renderer.layout(view, tile), tile, render);
        cairo_restore(cr);
        for (const auto& b : strip) button(cr, b, o.appearance);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        xcb_flush(c);
        // The returned time becomes the poll deadline in the main loop.
        return planWatch(timeline, now).wakeAt;
    };

    // The snapshot is replaced by rename: watch its folder for it.
    UniqueFd notify(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    // IN_MOVED_TO catches a file renamed into place, and the other three catch writes in place,
    // new files and removal. Any event in the folder wakes the loop, not only those for the
    // snapshot.
    if (notify)
        (void)::inotify_add_watch(notify.get(), o.snapshotFile.parent_path().c_str(),
                                  IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // Blocking SIGINT and SIGTERM keeps them pending, so they are read through the signalfd
    // instead of ending the process, and the loop still reaches cleanup.
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    UniqueFd signals(::signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK));

    // Handles what xcb has queued; true when the window must be drawn again.
    bool running = true;
    auto handleEvents = [&] {
        bool redraw = false;
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            // The top bit of response_type marks events sent by another client, as the window
            // manager's close message is; masking it lets those match too.
            switch (e->response_type & 0x7f) {
            case XCB_EXPOSE: redraw = true; break;
            case XCB_BUTTON_PRESS: {
                const auto* b = reinterpret_cast<xcb_button_press_event_t*>(e);
                // Only button 1 counts; other buttons and wheel presses are ignored.
                if (b->detail != 1) break;
                // Event coordinates are pixels; dividing by scale gives the points the strip was
                // laid out in.
                if (auto hit = buttonAt(strip, b->event_x / o.scale, b->event_y / o.scale)) {
                    const std::string url = urlFor(*hit);
                    // A failed open is only reported, and the window keeps running.
                    if (auto opened = opener.open(url); !opened)
                        std::fprintf(stderr, "tarvona-widget: %s (%s)\n", std::string(UrlOpener::description(opened.error())).c_str(),
                                     url.c_str());
                }
                break;
            }
            case XCB_KEY_PRESS: {
                const auto* k = reinterpret_cast<xcb_key_press_event_t*>(e);
                if (k->detail == 9 || k->detail == 24) running = false; // Escape, q on a PC keyboard
                break;
            }
            case XCB_CLIENT_MESSAGE: {
                const auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
                if (m->type == protocols && m->data.data32[0] == deleteWindow) running = false;
                break;
            }
            default: break;
            }
            // Every event xcb_poll_for_event returns is heap-allocated, ignored ones included, so
            // each is freed here.
            std::free(e);
        }
        return redraw;
    };

    // Drawn once before the loop so the strip exists for clicks and the first deadline is known.
    Date wakeAt = draw();
    while (running) {
        // Drawing reads replies from the server and may queue events on the way: those are
        // handled before waiting, or they would wait for the next wake-up.
        bool redraw = handleEvents();
        if (!running || xcb_connection_has_error(c)) break; // closed, or the display went away
        if (redraw) {
            wakeAt = draw();
            // Loops back to handleEvents, since this draw may have queued further events.
            continue;
        }
        // The order is fixed (X, inotify, signals), and the index tests below rely on it.
        std::array<pollfd, 3> fds{{{xcb_get_file_descriptor(c), POLLIN, 0}, {notify.get(), POLLIN, 0}, {signals.get(), POLLIN, 0}}};
        // Clamped to between zero and a day; a past deadline gives 0 and poll returns at once.
        // Rounding up to milliseconds keeps it from waking just before the due time: 0.0004 s
        // becomes 1 ms.
        const double wait = std::clamp(wakeAt - Date::now(), 0.0, 86400.0);
        const int n = ::poll(fds.data(), fds.size(), static_cast<int>(std::ceil(wait * 1000)));
        // An interrupted poll just goes round the loop again; any other poll failure ends the
        // window.
        if (n < 0 && errno != EINTR) break;
        // A pending SIGINT or SIGTERM ends the loop without reading the signal.
        if (fds[2].revents & POLLIN) break;
        // poll returns 0 only when it timed out with nothing ready, which means the deadline from
        // draw has passed.
        redraw = n == 0; // the next entry is due
        if (fds[1].revents & POLLIN) {
            alignas(inotify_event) char buf[4096];
            // Drains every queued inotify event; the descriptor is nonblocking, so read fails once
            // it is empty, and it no longer polls as readable.
            while (::read(notify.get(), buf, sizeof buf) > 0) {}
            // Re-read on any folder event, because the events are not filtered by file name.
            timeline = provider.getTimeline({}, Date::now()); // read afresh
            redraw = true;
        }
        // X input is handled here, before drawing, so a close request seen now skips the draw.
        redraw = handleEvents() || redraw;
        if (running && redraw) wakeAt = draw();
    }
    // The surface is destroyed before conn goes out of scope and disconnects; the early returns
    // come before any surface exists.
    cairo_surface_destroy(surface);
    return 0;
}

} // namespace tarvona::widget
