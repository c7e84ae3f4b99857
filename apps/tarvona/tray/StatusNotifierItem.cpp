#include "tray/StatusNotifierItem.h"

#include <cerrno>
#include <cstring>
#include <set>

#include <systemd/sd-bus.h>

#include "Platform/linux/SdBus.h"

namespace tarvona::desktop {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

int appendPixmaps(sd_bus_message* m, const std::vector<IconPixmap>& pixmaps)
{
    int r = ::sd_bus_message_open_container(m, 'a', "(iiay)");
    for (const auto& p : pixmaps) {
        if (r >= 0) r = ::sd_bus_message_open_container(m, 'r', "iiay");
        if (r >= 0) r = ::sd_bus_message_append(m, "ii", p.width, p.height);
        if (r >= 0) r = ::sd_bus_message_append_array(m, 'y', p.argb.data(), p.argb.size());
        if (r >= 0) r = ::sd_bus_message_close_container(m);
    }
    if (r >= 0) r = ::sd_bus_message_close_container(m);
    return r;
}

const MenuItem* find(const MenuItem& root, int32_t id)
{
    if (root.id == id) return &root;
    for (const auto& c : root.children)
        if (const MenuItem* f = find(c, id)) return f;
    return nullptr;
}

// One dbusmenu property of an item, when it has one (defaults are left out, as hosts expect).
int appendProperty(sd_bus_message* m, const MenuItem& item, const std::string& name, bool& has)
{
    has = true;
    auto entry = [&](const char* type, auto... values) {
        int r = ::sd_bus_message_open_container(m, 'e', "sv");
        if (r >= 0) r = ::sd_bus_message_append(m, "s", name.c_str());
        if (r >= 0) r = ::sd_bus_message_append(m, "v", type, values...);
        if (r >= 0) r = ::sd_bus_message_close_container(m);
        return r;
    };
    if (name == "type" && item.separator) return entry("s", "separator");
    if (name == "label" && !item.separator) return entry("s", item.label.c_str());
    if (name == "enabled" && !item.enabled) return entry("b", 0);
    if (name == "toggle-type" && item.toggle != MenuItem::Toggle::none)
        return entry("s", item.toggle == MenuItem::Toggle::radio ? "radio" : "checkmark");
    if (name == "toggle-state" && item.toggle != MenuItem::Toggle::none) return entry("i", item.checked ? 1 : 0);
    if (name == "children-display" && !item.children.empty()) return entry("s", "submenu");
    has = false;
    return 0;
}

const std::vector<std::string>& allProperties()
{
    static const std::vector<std::string> all = {"type", "label", "enabled", "toggle-type", "toggle-state", "children-display"};
    return all;
}

int appendProperties(sd_bus_message* m, const MenuItem& item, const std::vector<std::string>& names)
{
    int r = ::sd_bus_message_open_container(m, 'a', "{sv}");
    for (const auto& n : names.empty() ? allProperties() : names) {
        bool has = false;
        if (r >= 0) r = appendProperty(m, item, n, has);
    }
    if (r >= 0) r = ::sd_bus_message_close_container(m);
    return r;
}

int appendLayout(sd_bus_message* m, const MenuItem& item, int depth, const std::vector<std::string>& names)
{
    int r = ::sd_bus_message_open_container(m, 'r', "ia{sv}av");
    if (r >= 0) r = ::sd_bus_message_append(m, "i", item.id);
    if (r >= 0) r = appendProperties(m, item, names);
    if (r >= 0) r = ::sd_bus_message_open_container(m, 'a', "v");
    if (depth != 0)
        for (const auto& c : item.children) {
            if (r >= 0) r = ::sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
            if (r >= 0) r = appendLayout(m, c, depth < 0 ? -1 : depth - 1, names);
            if (r >= 0) r = ::sd_bus_message_close_container(m);
        }
    if (r >= 0) r = ::sd_bus_message_close_container(m);
    if (r >= 0) r = ::sd_bus_message_close_container(m);
    return r;
}

std::vector<std::string> readStrings(sd_bus_message* m, int& r)
{
    std::vector<std::string> out;
    char** strv = nullptr;
    r = ::sd_bus_message_read_strv(m, &strv);
    for (char** p = strv; p && *p; ++p) {
        out.emplace_back(*p);
        std::free(*p);
    }
    std::free(strv);
    return out;
}

} // namespace

struct StatusNotifierItem::Slots {
    UniqueBusSlot item, menu, watcherOwner, registration;
};

// The bus callbacks, with access to the item.
struct ItemVtable {
    static StatusNotifierItem& self(void* userdata) { return *static_cast<StatusNotifierItem*>(userdata); }

    static int string(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* userdata,
                      sd_bus_error*)
    {
        const auto& c = self(userdata).content_;
        const std::string_view p = property;
        const char* value = "";
        if (p == "Category") value = "Hardware";
        else if (p == "Id") value = "tarvona";
        else if (p == "Title") value = c.title.c_str();
        else if (p == "Status") value = c.status.c_str();
        else if (p == "IconName") value = c.iconName.c_str();
        else if (p == "IconThemePath") value = c.iconThemePath.c_str();
        return ::sd_bus_message_append(reply, "s", value);
    }
    static int pixmaps(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* userdata,
                       sd_bus_error*)
    {
        static const std::vector<IconPixmap> none;
        return appendPixmaps(reply, std::string_view(property) == "IconPixmap" ? self(userdata).content_.pixmaps : none);
    }
    static int toolTip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*)
    {
        const auto& c = self(userdata).content_;
        int r = ::sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
        if (r >= 0) r = ::sd_bus_message_append(reply, "s", c.iconName.c_str());
        if (r >= 0) r = appendPixmaps(reply, {});
        if (r >= 0) r = ::sd_bus_message_append(reply, "ss", c.toolTipTitle.c_str(), c.toolTipText.c_str());
        if (r >= 0) r = ::sd_bus_message_close_container(reply);
        return r;
    }
    static int windowId(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
    {
        return ::sd_bus_message_append(reply, "i", 0);
    }
    static int itemIsMenu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
    {
        return ::sd_bus_message_append(reply, "b", 0); // a primary click activates, the menu is the secondary one
    }
    static int menuPath(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
    {
        return ::sd_bus_message_append(reply, "o", kMenuPath);
    }
    static int activate(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        auto& item = self(userdata);
        if (item.handlers_.activate) item.handlers_.activate();
        return ::sd_bus_reply_method_return(m, "");
    }
    static int ignore(sd_bus_message* m, void*, sd_bus_error*) { return ::sd_bus_reply_method_return(m, ""); }

    // com.canonical.dbusmenu
    static int version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
    {
        return ::sd_bus_message_append(reply, "u", 3u);
    }
    static int menuString(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*, sd_bus_error*)
    {
        return ::sd_bus_message_append(reply, "s", std::string_view(property) == "TextDirection" ? "ltr" : "normal");
    }
    static int themePath(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
    {
        return ::sd_bus_message_append(reply, "as", 0);
    }
    static int getLayout(sd_bus_message* m, void* userdata, sd_bus_error* error)
    {
        auto& item = self(userdata);
        int32_t parent = 0, depth = -1;
        int r = ::sd_bus_message_read(m, "ii", &parent, &depth);
        if (r < 0) return r;
        const auto names = readStrings(m, r);
        if (r < 0) return r;
        const MenuItem* root = find(item.content_.menu, parent);
        if (!root) return ::sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no menu item %d", parent);
        sd_bus_message* reply = nullptr;
        r = ::sd_bus_message_new_method_return(m, &reply);
        const UniqueBusMessage owner(reply);
        if (r >= 0) r = ::sd_bus_message_append(reply, "u", item.revision_);
        if (r >= 0) r = appendLayout(reply, *root, depth, names);
        if (r >= 0) r = ::sd_bus_send(nullptr, reply, nullptr);
        return r;
    }
    static int getGroupProperties(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        auto& item = self(userdata);
        const void* idsData = nullptr;
        size_t idsSize = 0;
        int r = ::sd_bus_message_read_array(m, 'i', &idsData, &idsSize);
        if (r < 0) return r;
        std::vector<int32_t> ids(static_cast<const int32_t*>(idsData), static_cast<const int32_t*>(idsData) + idsSize / sizeof(int32_t));
        const auto names = readStrings(m, r);
        if (r < 0) return r;
        sd_bus_message* reply = nullptr;
        r = ::sd_bus_message_new_method_return(m, &reply);
        const UniqueBusMessage owner(reply);
        if (r >= 0) r = ::sd_bus_message_open_container(reply, 'a', "(ia{sv})");
        for (int32_t id : ids) {
            const MenuItem* it = find(item.content_.menu, id);
            if (!it) continue;
            if (r >= 0) r = ::sd_bus_message_open_container(reply, 'r', "ia{sv}");
            if (r >= 0) r = ::sd_bus_message_append(reply, "i", id);
            if (r >= 0) r = appendProperties(reply, *it, names);
            if (r >= 0) r = ::sd_bus_message_close_container(reply);
        }
        if (r >= 0) r = ::sd_bus_message_close_container(reply);
        if (r >= 0) r = ::sd_bus_send(nullptr, reply, nullptr);
        return r;
    }
    static int getProperty(sd_bus_message* m, void* userdata, sd_bus_error* error)
    {
        auto& item = self(userdata);
        int32_t id = 0;
        const char* name = nullptr;
        int r = ::sd_bus_message_read(m, "is", &id, &name);
        if (r < 0) return r;
        const MenuItem* it = find(item.content_.menu, id);
        if (!it) return ::sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no menu item %d", id);
        // The value alone, in a variant: build the {sv} entry's way and keep only the variant.
        sd_bus_message* reply = nullptr;
        r = ::sd_bus_message_new_method_return(m, &reply);
        const UniqueBusMessage owner(reply);
        const std::string n = name;
        if (n == "label") r = r >= 0 ? ::sd_bus_message_append(reply, "v", "s", it->label.c_str()) : r;
        else if (n == "enabled") r = r >= 0 ? ::sd_bus_message_append(reply, "v", "b", it->enabled ? 1 : 0) : r;
        else if (n == "toggle-state") r = r >= 0 ? ::sd_bus_message_append(reply, "v", "i", it->checked ? 1 : 0) : r;
        else if (n == "type") r = r >= 0 ? ::sd_bus_message_append(reply, "v", "s", it->separator ? "separator" : "standard") : r;
        else return ::sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no property %s", name);
        if (r >= 0) r = ::sd_bus_send(nullptr, reply, nullptr);
        return r;
    }
    static void event(StatusNotifierItem& item, int32_t id, std::string_view eventId)
    {
        if (eventId == "clicked" && item.handlers_.clicked) item.handlers_.clicked(id);
    }
    static int onEvent(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        int32_t id = 0;
        const char* eventId = nullptr;
        int r = ::sd_bus_message_read(m, "is", &id, &eventId);
        if (r >= 0) r = ::sd_bus_message_skip(m, "vu");
        if (r < 0) return r;
        const std::string e = eventId;
        r = ::sd_bus_reply_method_return(m, "");
        event(self(userdata), id, e);
        return r;
    }
    static int onEventGroup(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        auto& item = self(userdata);
        std::vector<std::pair<int32_t, std::string>> events;
        std::vector<int32_t> unknown;
        int r = ::sd_bus_message_enter_container(m, 'a', "(isvu)");
        while (r >= 0 && (r = ::sd_bus_message_enter_container(m, 'r', "isvu")) > 0) {
            int32_t id = 0;
            const char* eventId = nullptr;
            r = ::sd_bus_message_read(m, "is", &id, &eventId);
            if (r >= 0) r = ::sd_bus_message_skip(m, "vu");
            if (r >= 0) r = ::sd_bus_message_exit_container(m);
            if (r < 0) break;
            if (find(item.content_.menu, id)) events.emplace_back(id, eventId);
            else unknown.push_back(id);
        }
        if (r < 0) return r;
        sd_bus_message* reply = nullptr;
        r = ::sd_bus_message_new_method_return(m, &reply);
        const UniqueBusMessage owner(reply);
        if (r >= 0) r = ::sd_bus_message_append_array(reply, 'i', unknown.data(), unknown.size() * sizeof(int32_t));
        if (r >= 0) r = ::sd_bus_send(nullptr, reply, nullptr);
        for (const auto& [id, e] : events) event(item, id, e);
        return r;
    }
    static int watcherOwner(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        self(userdata).onWatcherOwner(m);
        return 0;
    }
    static int registered(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        self(userdata).onRegistered(m);
        return 0;
    }
    static int aboutToShow(sd_bus_message* m, void*, sd_bus_error*) { return ::sd_bus_reply_method_return(m, "b", 0); }
    static int aboutToShowGroup(sd_bus_message* m, void*, sd_bus_error*)
    {
        return ::sd_bus_reply_method_return(m, "aiai", 0, 0);
    }
};

namespace {

const sd_bus_vtable kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", ItemVtable::string, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", ItemVtable::string, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", ItemVtable::string, 0, 0),
    SD_BUS_PROPERTY("Status", "s", ItemVtable::string, 0, 0),
    SD_BUS_PROPERTY("WindowId", "i", ItemVtable::windowId, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", ItemVtable::string, 0, 0),
    SD_BUS_PROPERTY("IconThemePath", "s", ItemVtable::string, 0, 0),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", ItemVtable::pixmaps, 0, 0),
    SD_BUS_PROPERTY("OverlayIconName", "s", ItemVtable::string, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", ItemVtable::pixmaps, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconName", "s", ItemVtable::string, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", ItemVtable::pixmaps, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionMovieName", "s", ItemVtable::string, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", ItemVtable::toolTip, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", ItemVtable::itemIsMenu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", ItemVtable::menuPath, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Activate", "ii", "", ItemVtable::activate, 0),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", ItemVtable::ignore, 0),
    SD_BUS_METHOD("ContextMenu", "ii", "", ItemVtable::ignore, 0),
    SD_BUS_METHOD("Scroll", "is", "", ItemVtable::ignore, 0),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable kMenuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", ItemVtable::version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", ItemVtable::menuString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", ItemVtable::menuString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", ItemVtable::themePath, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", ItemVtable::getLayout, 0),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", ItemVtable::getGroupProperties, 0),
    SD_BUS_METHOD("GetProperty", "is", "v", ItemVtable::getProperty, 0),
    SD_BUS_METHOD("Event", "isvu", "", ItemVtable::onEvent, 0),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", ItemVtable::onEventGroup, 0),
    SD_BUS_METHOD("AboutToShow", "i", "b", ItemVtable::aboutToShow, 0),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", ItemVtable::aboutToShowGroup, 0),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END,
};

} // namespace

StatusNotifierItem::StatusNotifierItem(sd_bus* bus, std::string busName, Handlers handlers, ItemContent content)
    : bus_(bus), busName_(std::move(busName)), handlers_(std::move(handlers)), content_(std::move(content)),
      slots_(std::make_unique<Slots>())
{
}

StatusNotifierItem::~StatusNotifierItem()
{
    slots_.reset();
    (void)::sd_bus_release_name(bus_, busName_.c_str());
}

std::expected<std::unique_ptr<StatusNotifierItem>, std::string> StatusNotifierItem::publish(sd_bus* bus, std::string busName,
                                                                                            Handlers handlers,
                                                                                            ItemContent content)
{
    std::unique_ptr<StatusNotifierItem> item(new StatusNotifierItem(bus, std::move(busName), std::move(handlers), std::move(content)));
    sd_bus_slot* slot = nullptr;
    int r = ::sd_bus_add_object_vtable(bus, &slot, kItemPath, kItemInterface, kItemVtable, item.get());
    if (r < 0) return std::unexpected(std::string("cannot serve the tray item: ") + std::strerror(-r));
    item->slots_->item.reset(slot);
    slot = nullptr;
    r = ::sd_bus_add_object_vtable(bus, &slot, kMenuPath, kMenuInterface, kMenuVtable, item.get());
    if (r < 0) return std::unexpected(std::string("cannot serve the tray menu: ") + std::strerror(-r));
    item->slots_->menu.reset(slot);

    // The name makes the tray one per user: taking it fails while another tray holds it.
    r = ::sd_bus_request_name(bus, item->busName_.c_str(), 0);
    if (r == -EEXIST || r == -EALREADY)
        return std::unexpected("another tarvona tray is already running on this session (" + item->busName_ + ")");
    if (r < 0) return std::unexpected("cannot take the bus name " + item->busName_ + ": " + std::strerror(-r));

    // Panels come and go: follow whoever owns the watcher's name.
    slot = nullptr;
    const std::string rule = std::string("type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                                         "member='NameOwnerChanged',arg0='") + kWatcher + "'";
    r = ::sd_bus_add_match(bus, &slot, rule.c_str(), &ItemVtable::watcherOwner, item.get());
    if (r < 0) return std::unexpected(std::string("cannot follow the tray watcher: ") + std::strerror(-r));
    item->slots_->watcherOwner.reset(slot);

    BusError error;
    sd_bus_message* raw = nullptr;
    int has = 0;
    r = ::sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                             error.get(), &raw, "s", kWatcher);
    const UniqueBusMessage reply(raw);
    if (r >= 0) r = ::sd_bus_message_read(raw, "b", &has);
    if (r >= 0 && has) item->registerWithWatcher();
    else if (item->handlers_.noWatcher) {
        item->toldNoWatcher_ = true;
        item->handlers_.noWatcher();
    }
    return item;
}

void StatusNotifierItem::registerWithWatcher()
{
    sd_bus_slot* slot = nullptr;
    if (::sd_bus_call_method_async(bus_, &slot, kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem",
                                   &ItemVtable::registered, this, "s", busName_.c_str()) >= 0)
        slots_->registration.reset(slot);
}

void StatusNotifierItem::onRegistered(sd_bus_message* m)
{
    if (::sd_bus_message_is_method_error(m, nullptr)) return; // the watcher went; its successor is followed
    const char* sender = ::sd_bus_message_get_sender(m);
    if (handlers_.registered) handlers_.registered(sender ? sender : "");
}

void StatusNotifierItem::onWatcherOwner(sd_bus_message* m)
{
    const char *name = nullptr, *before = nullptr, *after = nullptr;
    if (::sd_bus_message_read(m, "sss", &name, &before, &after) < 0 || !after) return;
    if (*after) registerWithWatcher();
    else if (!toldNoWatcher_ && handlers_.noWatcher) {
        toldNoWatcher_ = true;
        handlers_.noWatcher();
    }
}

void StatusNotifierItem::show(ItemContent content)
{
    const ItemContent old = std::exchange(content_, std::move(content));
    auto emit = [&](const char* member) { (void)::sd_bus_emit_signal(bus_, kItemPath, kItemInterface, member, ""); };
    if (old.title != content_.title) emit("NewTitle");
    if (old.iconName != content_.iconName || old.pixmaps != content_.pixmaps || old.iconThemePath != content_.iconThemePath)
        emit("NewIcon");
    if (old.toolTipTitle != content_.toolTipTitle || old.toolTipText != content_.toolTipText) emit("NewToolTip");
    if (old.status != content_.status)
        (void)::sd_bus_emit_signal(bus_, kItemPath, kItemInterface, "NewStatus", "s", content_.status.c_str());
    if (old.menu != content_.menu) {
        ++revision_;
        (void)::sd_bus_emit_signal(bus_, kMenuPath, kMenuInterface, "LayoutUpdated", "ui", revision_, 0);
    }
}

} // namespace tarvona::desktop
