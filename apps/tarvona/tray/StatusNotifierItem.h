// StatusNotifierItem: the tray item on the session bus, as panels expect it: the
// org.kde.StatusNotifierItem object at /StatusNotifierItem and its com.canonical.dbusmenu menu
// at /MenuBar, under the bus name that makes the tray one per user.
//
// `publish` takes the name (refused when another tray has it), registers with the
// StatusNotifierWatcher, and follows the watcher's name: when a panel restarts, the item is
// registered again with the new watcher; with no watcher on the bus the item waits (told once
// through `noWatcher`) until one appears, without polling. `show` puts up new content: only
// what changed is signalled (NewIcon, NewToolTip, NewStatus, and LayoutUpdated with a new
// revision for the menu). A host's click on a menu item (the dbusmenu "clicked" event) and the
// primary activation reach the handlers. Serving and signals go through the bus, which the
// caller serves from its loop (BusOnLoop). Loop thread only.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tray/TrayIcon.h"
#include "tray/TrayMenu.h"

typedef struct sd_bus sd_bus;
typedef struct sd_bus_slot sd_bus_slot;
typedef struct sd_bus_message sd_bus_message;

namespace tarvona::desktop {

struct ItemContent {
    std::string title = "Tarvona";
    std::string status = "Active"; // Passive, Active, NeedsAttention
    std::string iconName;
    std::string iconThemePath; // where `iconName` is found, when it is one of ours
    std::vector<IconPixmap> pixmaps;
    std::string toolTipTitle, toolTipText;
    MenuItem menu;
    bool operator==(const ItemContent&) const = default;
};

class StatusNotifierItem {
public:
    struct Handlers {
        std::function<void()> activate;                  // the icon's primary click
        std::function<void(int32_t id)> clicked;         // a menu item chosen
        std::function<void()> noWatcher;                 // no panel takes tray items (yet)
        std::function<void(const std::string&)> registered; // taken by the watcher (its name)
    };

    // Serves the objects on `bus` and takes `busName`; fails when the name is taken (another
    // tray of this user) or the bus refuses.
    [[nodiscard]] static std::expected<std::unique_ptr<StatusNotifierItem>, std::string> publish(sd_bus* bus,
                                                                                                 std::string busName,
                                                                                                 Handlers handlers,
                                                                                                 ItemContent content);
    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    void show(ItemContent content);
    [[nodiscard]] uint32_t revision() const { return revision_; }

    struct Slots;

private:
    StatusNotifierItem(sd_bus* bus, std::string busName, Handlers handlers, ItemContent content);
    void registerWithWatcher();
    void onWatcherOwner(sd_bus_message* m);
    void onRegistered(sd_bus_message* m);

    // The bus callbacks read these.
    friend struct ItemVtable;
    sd_bus* bus_;
    std::string busName_;
    Handlers handlers_;
    ItemContent content_;
    uint32_t revision_ = 1;
    bool toldNoWatcher_ = false;
    std::unique_ptr<Slots> slots_;
};

} // namespace tarvona::desktop
