/*
 * Reads the X server's managed windows through xcb, bounded by one deadline shared by every wait.
 * readX11ClientList connects, interns five atoms, then reads the root window's client list. It
 * then sends three requests per window (pid, window type, geometry) all at once and collects the
 * replies in sending order. Replies holds the deadline and latches expired_ once a wait runs out
 * or the connection fails, after which the whole read gives absent. Replies are malloc'd by xcb
 * and released with std::free through Reply.
 */
#include "Platform/linux/LinuxSystemStateX11.h"

#include <cstdlib>
#include <memory>
#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h> // xcb_poll_for_reply: waiting for a reply without blocking

namespace tarvona::linuxsystem {

namespace {

// More clients than this is not a desktop session.
constexpr uint32_t maxClients = 4096;

// Closes the connection in every return path, including after a failed connect.
struct Disconnect {
    void operator()(xcb_connection_t* c) const { ::xcb_disconnect(c); }
};
struct Free {
    void operator()(void* p) const { std::free(p); }
};
template <class T> using Reply = std::unique_ptr<T, Free>;

// Every wait draws on the same deadline, so later waits get only the time earlier ones left over.
class Replies {
public:
    Replies(xcb_connection_t* c, std::chrono::milliseconds timeout)
        : c_(c), deadline_(std::chrono::steady_clock::now() + timeout)
    {
    }
    // The reply to a request, or null on an error, a broken connection or the deadline.
    template <class T> Reply<T> wait(unsigned int sequence)
    {
        for (;;) {
            void* reply = nullptr;
            xcb_generic_error_t* error = nullptr;
            // Nonzero once the request has an answer. On an X error the reply is null and the
            // error is freed, so the caller gets null while expired_ stays false.
            if (::xcb_poll_for_reply(c_, sequence, &reply, &error)) {
                std::free(error);
                return Reply<T>(static_cast<T*>(reply));
            }
            // Truncated to whole milliseconds. The poll below adds one, so with 3.7 ms left it
            // waits 4 ms instead of waking early and spinning.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
            // expired_ is never reset, so every later expired() check on this Replies is true.
            if (::xcb_connection_has_error(c_) || left.count() <= 0) {
                expired_ = true;
                return nullptr;
            }
            pollfd p{::xcb_get_file_descriptor(c_), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count()) + 1) == 1)
                // Reading for events also files the replies that arrived; no events are selected,
                // so whatever comes back is of no interest.
                while (xcb_generic_event_t* event = ::xcb_poll_for_event(c_)) std::free(event);
        }
    }
    [[nodiscard]] bool expired() const { return expired_; }

private:
    xcb_connection_t* c_;
    std::chrono::steady_clock::time_point deadline_;
    bool expired_ = false;
};

} // namespace

std::optional<std::vector<X11Window>> readX11ClientList(const std::string& display, std::chrono::milliseconds timeout)
{
    if (display.empty()) return std::nullopt;
    int screenNumber = 0;
    // xcb_connect gives back a connection object even on failure, so the error flag below is what
    // tells.
    std::unique_ptr<xcb_connection_t, Disconnect> connection(::xcb_connect(display.c_str(), &screenNumber));
    xcb_connection_t* c = connection.get();
    if (!c || ::xcb_connection_has_error(c)) return std::nullopt;
    xcb_screen_iterator_t screens = ::xcb_setup_roots_iterator(::xcb_get_setup(c));
    // Advances to the screen named in the display string. Example: ":0.1" sets screenNumber to 1
    // and steps once; a number beyond the screens gives absent.
    for (int i = 0; i < screenNumber && screens.rem; ++i) ::xcb_screen_next(&screens);
    if (!screens.rem) return std::nullopt;
    const xcb_window_t root = screens.data->root;

    // only_if_exists is 1, so an atom no client has created comes back as NONE instead of being
    // created.
    auto intern = [&](const char* name) { return ::xcb_intern_atom(c, 1, static_cast<uint16_t>(std::string_view(name).size()), name); };
    const xcb_intern_atom_cookie_t atomCookies[] = {intern("_NET_CLIENT_LIST"), intern("_NET_WM_PID"), intern("_NET_WM_WINDOW_TYPE"),
                                                    intern("_NET_WM_WINDOW_TYPE_NORMAL"), intern("_NET_WM_WINDOW_TYPE_DIALOG")};
    ::xcb_flush(c);
    Replies replies(c, timeout);
    xcb_atom_t atoms[5] = {};
    // One expired wait aborts the read. An atom answered with an error counts as NONE.
    for (size_t i = 0; i < 5; ++i) {
        auto reply = replies.wait<xcb_intern_atom_reply_t>(atomCookies[i].sequence);
        if (replies.expired()) return std::nullopt;
        atoms[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    const auto [clientList, wmPid, windowType, typeNormal, typeDialog] = atoms;
    if (clientList == XCB_ATOM_NONE) return std::nullopt; // no window manager publishes the list

    // The length is in 32-bit units, so at most maxClients window ids are read.
    const auto listCookie = ::xcb_get_property(c, 0, root, clientList, XCB_ATOM_WINDOW, 0, maxClients);
    ::xcb_flush(c);
    auto list = replies.wait<xcb_get_property_reply_t>(listCookie.sequence);
    // Format and type are checked before the value is read as window ids.
    if (!list || list->format != 32 || list->type != XCB_ATOM_WINDOW) return std::nullopt;
    const auto* ids = static_cast<const xcb_window_t*>(::xcb_get_property_value(list.get()));
    // The value length is in bytes, hence the division by the id size.
    const size_t count = static_cast<size_t>(::xcb_get_property_value_length(list.get())) / sizeof(xcb_window_t);

    struct Cookies {
        xcb_get_property_cookie_t pid, type;
        xcb_get_geometry_cookie_t geometry;
    };
    std::vector<Cookies> cookies;
    cookies.reserve(count);
    // All requests are queued before any reply is awaited, so the server answers them in one round
    // rather than one per window.
    for (size_t i = 0; i < count; ++i)
        cookies.push_back({::xcb_get_property(c, 0, ids[i], wmPid, XCB_ATOM_CARDINAL, 0, 1),
                           ::xcb_get_property(c, 0, ids[i], windowType, XCB_ATOM_ATOM, 0, 16),
                           ::xcb_get_geometry(c, ids[i])});
    ::xcb_flush(c);

    std::vector<X11Window> windows;
    for (const auto& cookie : cookies) {
        X11Window w;
        // A missing or short pid property leaves pid 0, which windowList later drops.
        if (auto pid = replies.wait<xcb_get_property_reply_t>(cookie.pid.sequence);
            pid && pid->format == 32 && ::xcb_get_property_value_length(pid.get()) >= 4)
            w.pid = *static_cast<const uint32_t*>(::xcb_get_property_value(pid.get()));
        if (auto type = replies.wait<xcb_get_property_reply_t>(cookie.type.sequence); type && type->format == 32) {
            const auto* types = static_cast<const xcb_atom_t*>(::xcb_get_property_value(type.get()));
            const size_t n = static_cast<size_t>(::xcb_get_property_value_length(type.get())) / sizeof(xcb_atom_t);
            // Order is kept, so the first listed type stays first. Atoms other than NORMAL and
            // DIALOG all become "other".
            for (size_t i = 0; i < n; ++i)
                w.types.push_back(types[i] == typeNormal   ? "_NET_WM_WINDOW_TYPE_NORMAL"
                                  : types[i] == typeDialog ? "_NET_WM_WINDOW_TYPE_DIALOG"
                                                           : "other");
        }
        auto geometry = replies.wait<xcb_get_geometry_reply_t>(cookie.geometry.sequence);
        // Also catches a deadline missed while waiting for the pid or type reply, since expired_
        // stays set.
        if (replies.expired()) return std::nullopt;
        // A window destroyed since the list was read answers with an error and is skipped.
        if (!geometry) continue; // the window went away meanwhile
        w.width = geometry->width;
        w.height = geometry->height;
        windows.push_back(std::move(w));
    }
    return windows;
}

} // namespace tarvona::linuxsystem
