/*
 * Puts an icon with a menu on the desktop panel over the session D-Bus, using the
 * StatusNotifierItem and dbusmenu interfaces through sd-bus. One thread sits in run, which owns
 * the bus connection and answers the panel's calls from a list of menu entries. Other threads
 * change that list or the tooltip under a mutex, set a flag and wake the loop, which then signals
 * the panel to read again. Clicks travel the other way, from a bus call to the callback given to
 * run, on run's thread. A separate short connection can ask beforehand whether a watcher is there
 * to take the icon.
 */
#include "platform/x11/sni_tray.h"

#include <poll.h>
#include <time.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "platform/x11/wake_pipe.h"

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kIconName = "solvaray-host";

// Flushes before closing, so signals and replies still queued go out when the owner lets the
// connection go.
struct BusFree {
  void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};
using BusPtr = std::unique_ptr<sd_bus, BusFree>;

// Returns a started connection, or null on failure. An empty address means the user's own bus.
BusPtr connect(const std::string& address) {
  sd_bus* b = nullptr;
  if (address.empty()) {
    if (sd_bus_open_user(&b) < 0) return nullptr;
    return BusPtr(b);
  }
  if (sd_bus_new(&b) < 0) return nullptr;
  // Ownership is taken before the steps that can fail, so the early return below frees the bus.
  // The bus client setting makes sd-bus say hello to the daemon, without which the connection
  // would have no name on the bus.
  BusPtr bus(b);
  if (sd_bus_set_address(b, address.c_str()) < 0 || sd_bus_set_bus_client(b, 1) < 0 || sd_bus_start(b) < 0)
    return nullptr;
  return bus;
}

// One entry of the menu. Its dbusmenu id is its index plus one; 0 is the root.
struct Entry {
  // Index of the parent in the entry list, -1 for the top level. Adding one gives the parent's
  // dbusmenu id, so -1 becomes 0, the root.
  int parent = -1;
  bool separator = false;
  std::string title, tooltip;
  bool enabled = true, visible = true;
};

// The entries, tooltip and revision are guarded by mu_; the bus connection lives only inside run
// and is touched by no other thread. The setters therefore never send anything themselves, they
// leave a flag for the loop. The Log is held by reference and must outlive the tray.
class SniTray final : public Tray {
 public:
  SniTray(std::string address, Log& log, std::function<bool()> interrupted)
      : address_(std::move(address)), log_(log), interrupted_(std::move(interrupted)) {}

  void run(std::function<void()> ready, std::function<void(Item)> clicked) override;
  // The flag is set before the wake, so the loop finds it once woken. It is never cleared: a run
  // started after quit leaves its loop at once.
  void quit() override {
    quit_.store(true);
    wake_.wake();
  }

  void setTooltip(std::string_view text) override {
    change([&] { tooltip_ = text; }, kTooltipChanged);
  }
  Item addItem(std::string_view title, std::string_view tooltip) override { return add(-1, title, tooltip, false); }
  Item addSubItem(Item parent, std::string_view title, std::string_view tooltip) override {
    return add(parent, title, tooltip, false);
  }
  void addSeparator() override { add(-1, "", "", true); }
  void setTitle(Item item, std::string_view title) override {
    change([&] { with(item, [&](Entry& e) { e.title = title; }); }, kMenuChanged);
  }
  void setItemTooltip(Item item, std::string_view tooltip) override {
    change([&] { with(item, [&](Entry& e) { e.tooltip = tooltip; }); }, kMenuChanged);
  }
  void setEnabled(Item item, bool enabled) override {
    change([&] { with(item, [&](Entry& e) { e.enabled = enabled; }); }, kMenuChanged);
  }
  void setVisible(Item item, bool visible) override {
    change([&] { with(item, [&](Entry& e) { e.visible = visible; }); }, kMenuChanged);
  }

 private:
  static constexpr unsigned kMenuChanged = 1, kTooltipChanged = 2;
  static constexpr int kInterruptPollMs = 200;

  // Every change goes through here: edit under the lock, then set the flag, then wake. Waking
  // before the flag is set could let the loop drain the wake, see nothing changed and sleep on.
  // Flags are or-ed together, so ten quick title changes may end in a single signal.
  template <class F>
  void change(F f, unsigned what) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      f();
      // The revision moves with the menu, so a layout read never pairs new items with an old number.
      if (what & kMenuChanged) revision_++;
    }
    changed_.fetch_or(what);
    wake_.wake();
  }
  // Needs mu_ held, which change sees to. An item out of range is ignored, though the revision
  // still moves and the menu is announced again.
  template <class F>
  void with(Item item, F f) {
    if (item >= 0 && static_cast<size_t>(item) < entries_.size()) f(entries_[static_cast<size_t>(item)]);
  }
  // The new entry's index is its Item, read under the same lock as the push so that two threads
  // adding at once cannot get the same one. The parent is stored unchecked and must be an Item
  // returned earlier, or -1. Enabled and visible keep their default, true.
  Item add(int parent, std::string_view title, std::string_view tooltip, bool separator) {
    Item id;
    change(
        [&] {
          entries_.push_back({parent, separator, std::string(title), std::string(tooltip)});
          id = static_cast<Item>(entries_.size() - 1);
        },
        kMenuChanged);
    return id;
  }

  // The bus calls these on the tray's thread.
  static int getLayout(sd_bus_message* m, void* self, sd_bus_error* e);
  static int getGroupProperties(sd_bus_message* m, void* self, sd_bus_error* e);
  static int getProperty(sd_bus_message* m, void* self, sd_bus_error* e);
  static int event(sd_bus_message* m, void* self, sd_bus_error* e);
  static int eventGroup(sd_bus_message* m, void* self, sd_bus_error* e);
  static int aboutToShow(sd_bus_message* m, void* self, sd_bus_error* e);
  static int aboutToShowGroup(sd_bus_message* m, void* self, sd_bus_error* e);
  static int ignoreCall(sd_bus_message* m, void* self, sd_bus_error* e);
  // Every property of the icon and of its menu.
  static int property(sd_bus* bus, const char* path, const char* interface, const char* name,
                      sd_bus_message* reply, void* self, sd_bus_error* e);
  // Static because sd-bus keeps pointing at these tables for as long as the objects are
  // registered.
  static const sd_bus_vtable kItemVtable[];
  static const sd_bus_vtable kMenuVtable[];

  // Menu writing, with mu_ held.
  int writeItem(sd_bus_message* m, int id, int depth);
  int writeProperties(sd_bus_message* m, int id);
  std::vector<int> childrenOf(int id) const;
  bool shown(int id) const;
  void clickedOn(int id);

  // Makes the method's reply, lets `write` fill it with mu_ held, and sends it.
  template <class F>
  int replyLocked(sd_bus_message* m, F write);

  const std::string address_;
  Log& log_;
  const std::function<bool()> interrupted_;
  WakePipe wake_;
  std::atomic<bool> quit_{false};
  std::atomic<unsigned> changed_{0};
  // Set at the start of run and called from the same thread, so it needs no lock.
  std::function<void(Item)> clicked_;
  // The menu and tooltip, shared with the threads that change them.
  std::mutex mu_;
  // Entries are only ever appended, never removed or moved to another index. That keeps an Item,
  // and the dbusmenu id made from it, valid for the tray's whole life; an entry is taken away by
  // hiding it.
  std::vector<Entry> entries_;
  std::string tooltip_;
  uint32_t revision_ = 1;
};

// Writes one {sv} pair of a property map: a dict entry holding the key and a variant. The type
// must be a single basic type, as its first character also types the value. For a string, value is
// the text itself; for a boolean it points to an int.
int append(sd_bus_message* m, const char* key, const char* type, const void* value) {
  int r = sd_bus_message_open_container(m, 'e', "sv");
  if (r >= 0) r = sd_bus_message_append_basic(m, 's', key);
  if (r >= 0) r = sd_bus_message_open_container(m, 'v', type);
  if (r >= 0) r = sd_bus_message_append_basic(m, type[0], value);
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

// Needs mu_ held and an id between 0 and the number of entries. It climbs by ids: if entry 2 has
// parent 0, the walk from id 3 checks entry 2, goes to id 1, checks entry 0 and stops at id 0.
bool SniTray::shown(int id) const {
  // The root always; an entry while it and every parent above it are visible.
  for (int i = id; i > 0; i = entries_[static_cast<size_t>(i - 1)].parent + 1)
    if (!entries_[static_cast<size_t>(i - 1)].visible) return false;
  return true;
}

// Gives the visible direct children as ids, in the order they were added. Needs mu_ held. Hidden
// ones are left out here, so both the layout and the submenu test follow visibility.
std::vector<int> SniTray::childrenOf(int id) const {
  std::vector<int> out;
  for (size_t i = 0; i < entries_.size(); i++)
    if (entries_[i].parent + 1 == id && entries_[i].visible) out.push_back(static_cast<int>(i) + 1);
  return out;
}

// Writes the a{sv} map for one id, which the caller must have checked against the list. The map is
// opened and closed even where little goes in, since the reply's signature demands it.
int SniTray::writeProperties(sd_bus_message* m, int id) {
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (r < 0) return r;
  if (id == 0) {
    r = append(m, "children-display", "s", "submenu");
  } else {
    const Entry& e = entries_[static_cast<size_t>(id - 1)];
    if (e.separator) {
      r = append(m, "type", "s", "separator");
    } else {
      // An underscore is the mnemonic mark in dbusmenu; a title's own is doubled.
      std::string label;
      for (char c : e.title) label += c == '_' ? std::string("__") : std::string(1, c);
      // sd-bus reads a boolean through a pointer to int, so the one-byte bool has to be widened
      // first.
      int enabled = e.enabled;
      r = append(m, "label", "s", label.c_str());
      if (r >= 0) r = append(m, "enabled", "b", &enabled);
      if (r >= 0 && !e.tooltip.empty()) r = append(m, "accessible-desc", "s", e.tooltip.c_str());
      // Only visible children count. An entry whose children are all hidden is offered as a plain
      // one, and clickedOn, which uses the same test, accepts clicks on it.
      if (r >= 0 && !childrenOf(id).empty()) r = append(m, "children-display", "s", "submenu");
    }
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

// Writes an item as (id, properties, children), each child wrapped in a variant because a D-Bus
// signature cannot refer to itself. Depth 0 writes no children and 1 only the direct ones. A
// negative depth has no limit: -1 goes on to -2 and never meets 0.
int SniTray::writeItem(sd_bus_message* m, int id, int depth) {
  int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
  if (r >= 0) r = sd_bus_message_append_basic(m, 'i', &id);
  if (r >= 0) r = writeProperties(m, id);
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "v");
  if (r >= 0 && depth != 0)
    for (int child : childrenOf(id)) {
      r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
      if (r >= 0) r = writeItem(m, child, depth - 1);
      if (r >= 0) r = sd_bus_message_close_container(m);
      if (r < 0) break;
    }
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

template <class F>
int SniTray::replyLocked(sd_bus_message* m, F write) {
  // The reference stays ours even after sending, so it is dropped on both paths. If write fails,
  // the half-filled reply is never sent and the negative result makes sd-bus answer with an error.
  // Sending happens after the lock is released, so threads changing the menu don't wait for the
  // bus.
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(m, &reply);
  if (r < 0) return r;
  {
    std::lock_guard<std::mutex> lk(mu_);
    r = write(reply);
  }
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int SniTray::getLayout(sd_bus_message* m, void* self, sd_bus_error*) {
  auto* t = static_cast<SniTray*>(self);
  int32_t parent = 0, depth = -1;
  int r = sd_bus_message_read(m, "ii", &parent, &depth);
  if (r < 0) return r;
  return t->replyLocked(m, [&](sd_bus_message* reply) {
    // Ids run from 0 to the number of entries inclusive. With three entries 3 is the last one, and
    // 4 falls back to the root, which answers with the whole menu.
    if (parent < 0 || static_cast<size_t>(parent) > t->entries_.size()) parent = 0;
    int w = sd_bus_message_append_basic(reply, 'u', &t->revision_);
    if (w >= 0) w = t->writeItem(reply, parent, depth);
    return w;
  });
}

// The ids are read before the lock is taken; reading gives 0 at the end of the array, which ends
// the loop without an error. Unknown ids are skipped, so the answer can be shorter than the
// request.
int SniTray::getGroupProperties(sd_bus_message* m, void* self, sd_bus_error*) {
  auto* t = static_cast<SniTray*>(self);
  std::vector<int32_t> ids;
  int r = sd_bus_message_enter_container(m, 'a', "i");
  int32_t id;
  while (r >= 0 && (r = sd_bus_message_read_basic(m, 'i', &id)) > 0) ids.push_back(id);
  if (r < 0) return r;
  return t->replyLocked(m, [&](sd_bus_message* reply) {
    int w = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
    for (int32_t i : ids) {
      if (w < 0) break;
      if (i < 0 || static_cast<size_t>(i) > t->entries_.size()) continue;
      w = sd_bus_message_open_container(reply, 'r', "ia{sv}");
      if (w >= 0) w = sd_bus_message_append_basic(reply, 'i', &i);
      if (w >= 0) w = t->writeProperties(reply, i);
      if (w >= 0) w = sd_bus_message_close_container(reply);
    }
    if (w >= 0) w = sd_bus_message_close_container(reply);
    return w;
  });
}

int SniTray::getProperty(sd_bus_message* m, void* self, sd_bus_error* e) {
  auto* t = static_cast<SniTray*>(self);
  int32_t id = 0;
  const char* name = nullptr;
  int r = sd_bus_message_read(m, "is", &id, &name);
  if (r < 0) return r;
  // The title is copied out under the lock and sent after it. Only the label can be asked for this
  // way; the root has none, so ids start at 1 here.
  std::string value;
  {
    std::lock_guard<std::mutex> lk(t->mu_);
    if (id < 1 || static_cast<size_t>(id) > t->entries_.size() || std::strcmp(name, "label") != 0)
      return sd_bus_error_set(e, SD_BUS_ERROR_INVALID_ARGS, "no such property");
    value = t->entries_[static_cast<size_t>(id - 1)].title;
  }
  return sd_bus_reply_method_return(m, "v", "s", value.c_str());
}

void SniTray::clickedOn(int id) {
  bool ok;
  {
    std::lock_guard<std::mutex> lk(mu_);
    // Only what the menu shows can be clicked: a hidden or greyed item, or one that
    // opens a submenu, does nothing.
    ok = id >= 1 && static_cast<size_t>(id) <= entries_.size() && !entries_[static_cast<size_t>(id - 1)].separator &&
         entries_[static_cast<size_t>(id - 1)].enabled && shown(id) && childrenOf(id).empty();
  }
  // Called with mu_ released, because the callback may well change the menu, and change would lock
  // the same non-recursive mutex again. It runs inside the bus dispatch, so a slow callback holds
  // up every other answer. Id 3 is passed on as Item 2.
  if (ok && clicked_) clicked_(id - 1);
}

int SniTray::event(sd_bus_message* m, void* self, sd_bus_error*) {
  int32_t id = 0;
  const char* kind = nullptr;
  int r = sd_bus_message_read(m, "is", &id, &kind);
  if (r < 0) return r;
  // Other kinds of event are answered like a click but have no effect.
  if (std::strcmp(kind, "clicked") == 0) static_cast<SniTray*>(self)->clickedOn(id);
  return sd_bus_reply_method_return(m, "");
}

// The whole message is read before any click is acted on, so one that turns out malformed halfway
// clicks nothing.
int SniTray::eventGroup(sd_bus_message* m, void* self, sd_bus_error*) {
  std::vector<int32_t> clicked;
  int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
  while (r >= 0) {
    r = sd_bus_message_enter_container(m, 'r', "isvu");
    // Entering a struct gives 0 once the array has no more, which is the normal way out and not an
    // error.
    if (r <= 0) break;
    int32_t id = 0;
    const char* kind = nullptr;
    r = sd_bus_message_read(m, "is", &id, &kind);
    if (r >= 0 && std::strcmp(kind, "clicked") == 0) clicked.push_back(id);
    // The event's data and timestamp are not used, but a container can only be left once it has
    // been read to its end.
    if (r >= 0) r = sd_bus_message_skip(m, "vu");
    if (r >= 0) r = sd_bus_message_exit_container(m);
  }
  if (r < 0) return r;
  for (int32_t id : clicked) static_cast<SniTray*>(self)->clickedOn(id);
  return sd_bus_reply_method_return(m, "ai", 0);
}

// Answers false: nothing needs refreshing before a submenu opens, as changes are announced by
// LayoutUpdated when they happen.
int SniTray::aboutToShow(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "b", 0); }

int SniTray::aboutToShowGroup(sd_bus_message* m, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(m, "aiai", 0, 0);
}

int SniTray::ignoreCall(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

// The text properties of the icon and its menu that never change, by interface.
struct TextProperty {
  const char* interface;
  const char* name;
  char type;  // 's' or 'o'
  const char* value;
};
constexpr TextProperty kTextProperties[] = {
    {kItemInterface, "Category", 's', "ApplicationStatus"},
    {kItemInterface, "Id", 's', "solvaray-host"},
    {kItemInterface, "Title", 's', "Solvaray Host"},
    {kItemInterface, "Status", 's', "Active"},
    {kItemInterface, "IconName", 's', kIconName},
    {kItemInterface, "IconThemePath", 's', ""},
    {kItemInterface, "Menu", 'o', kMenuPath},
    {kMenuInterface, "TextDirection", 's', "ltr"},
    {kMenuInterface, "Status", 's', "normal"},
};

// Fixed texts come from the table, the rest is built here. The interface has to match as well as
// the name: Status has a different value on each interface, and IconThemePath is a string on the
// icon but an array on the menu.
int SniTray::property(sd_bus*, const char*, const char* interface, const char* p, sd_bus_message* reply, void* self,
                      sd_bus_error*) {
  std::string_view name(p);
  for (const TextProperty& t : kTextProperties)
    if (name == t.name && std::strcmp(interface, t.interface) == 0)
      return sd_bus_message_append_basic(reply, t.type, t.value);
  if (std::strcmp(interface, kMenuInterface) == 0) {
    if (name == "Version") return sd_bus_message_append(reply, "u", 3u);
    if (name == "IconThemePath") return sd_bus_message_append(reply, "as", 0);
    return 0;
  }
  if (name == "WindowId") return sd_bus_message_append(reply, "i", 0);
  if (name == "ItemIsMenu") return sd_bus_message_append(reply, "b", 1);
  if (name == "ToolTip") {
    auto* t = static_cast<SniTray*>(self);
    std::string tip;
    {
      std::lock_guard<std::mutex> lk(t->mu_);
      tip = t->tooltip_;
    }
    // The zero is the length of the pixmap array, so none is sent and the icon goes by name. The
    // tooltip text fills the title field and the description stays empty.
    return sd_bus_message_append(reply, "(sa(iiay)ss)", kIconName, 0, tip.c_str(), "");
  }
  return 0;
}

// The signatures here must agree with what property appends. The const flag tells clients they may
// keep a value; ToolTip goes without it because setTooltip can change it at any time. Offset 0
// hands the getter the tray pointer itself.
const sd_bus_vtable SniTray::kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", property, 0, 0),
    SD_BUS_PROPERTY("WindowId", "i", property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", property, 0, 0),
    SD_BUS_PROPERTY("IconThemePath", "s", property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ItemIsMenu", "b", property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", property, 0, 0),
    // The menu is the whole item: a click on the icon opens it, nothing else acts.
    SD_BUS_METHOD("ContextMenu", "ii", "", ignoreCall, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Activate", "ii", "", ignoreCall, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", ignoreCall, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", ignoreCall, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END};

// Each method's signature must match what its handler reads and replies. Handlers may leave
// trailing arguments unread, as getLayout does with the list of wanted property names.
const sd_bus_vtable SniTray::kMenuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", getLayout, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", getGroupProperties, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetProperty", "is", "v", getProperty, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", event, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", eventGroup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", aboutToShow, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", aboutToShowGroup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_VTABLE_END};

// Blocks until quit, an interrupt or a bus failure. When the icon cannot be registered it logs and
// returns without calling ready.
void SniTray::run(std::function<void()> ready, std::function<void(Item)> clicked) {
  clicked_ = std::move(clicked);
  BusPtr bus = connect(address_);
  if (!bus) {
    log_.logf("tray: no session bus");
    return;
  }
  sd_bus* b = bus.get();
  const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  sd_bus_slot* itemSlot = nullptr;
  sd_bus_slot* menuSlot = nullptr;
  // Both objects are in place before the name is requested, and the name is owned before the
  // watcher hears of it, so a panel that looks at once finds them. Process 4242 would ask for
  // org.kde.StatusNotifierItem-4242-1.
  int r = sd_bus_add_object_vtable(b, &itemSlot, kItemPath, kItemInterface, kItemVtable, this);
  if (r >= 0) r = sd_bus_add_object_vtable(b, &menuSlot, kMenuPath, kMenuInterface, kMenuVtable, this);
  if (r >= 0) r = sd_bus_request_name(b, name.c_str(), 0);
  if (r >= 0) {
    sd_bus_error err = SD_BUS_ERROR_NULL;
    r = sd_bus_call_method(b, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem", &err, nullptr,
                           "s", name.c_str());
    if (r < 0) log_.logf("tray: the StatusNotifierWatcher refused the icon: %s", err.message ? err.message : "");
    sd_bus_error_free(&err);
  }
  if (r < 0) {
    log_.logf("tray: the icon could not be put on the session bus (%d)", r);
  } else {
    ready();
    while (!quit_.load() && !(interrupted_ && interrupted_())) {
      // Each call handles at most one step of work, so it is repeated until nothing is left.
      // Messages sd-bus has already read into its queue would not make the socket readable again.
      while ((r = sd_bus_process(b, nullptr)) > 0) {
      }
      if (r < 0) {
        log_.logf("tray: the session bus went away (%d)", r);
        break;
      }
      // Draining comes before the flags are taken. A change arriving after the exchange then
      // leaves its wake in the pipe and ends the poll at once; drained afterwards, it could be
      // lost until something else happened.
      wake_.drain();
      const unsigned changed = changed_.exchange(0);
      if (changed & kMenuChanged) {
        uint32_t revision;
        {
          std::lock_guard<std::mutex> lk(mu_);
          revision = revision_;
        }
        // Parent 0 declares the whole tree changed, so the panel fetches it anew whichever entry
        // was touched.
        sd_bus_emit_signal(b, kMenuPath, kMenuInterface, "LayoutUpdated", "ui", revision, 0);
      }
      if (changed & kTooltipChanged) sd_bus_emit_signal(b, kItemPath, kItemInterface, "NewToolTip", "");
      // The drain above may have swallowed quit's wake, so the flag is checked again before
      // sleeping.
      if (quit_.load()) break;
      pollfd fds[2] = {{sd_bus_get_fd(b), static_cast<short>(sd_bus_get_events(b)), 0}, {wake_.readEnd(), POLLIN, 0}};
      // The bus's own deadline (a call waiting for its answer) is absolute, on the monotonic clock.
      int timeout = -1;
      uint64_t until = UINT64_MAX;
      if (sd_bus_get_timeout(b, &until) >= 0 && until != UINT64_MAX) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const uint64_t nowUs = static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
        // Microseconds are rounded up to whole milliseconds: 1500 left gives 2. Rounding down
        // would turn the last fraction into 0 and spin until the deadline. The cap of a minute
        // keeps the value within an int; waking early only costs another turn.
        timeout = until <= nowUs ? 0 : static_cast<int>(std::min<uint64_t>((until - nowUs + 999) / 1000, 60000));
      }
      // A Ctrl+C lands on whichever thread it likes, so it is looked for, not waited for.
      if (interrupted_ && (timeout < 0 || timeout > kInterruptPollMs)) timeout = kInterruptPollMs;
      // Signals emitted above may still sit in the send queue, and must be out before the thread
      // sleeps.
      if (sd_bus_flush(b) < 0) break;
      poll(fds, 2, timeout);
    }
  }
  // The slots go before the bus, which is closed when run returns. Either may still be null if
  // registration stopped early, which unref accepts.
  sd_bus_slot_unref(menuSlot);
  sd_bus_slot_unref(itemSlot);
}

}  // namespace

// Asks the bus daemon whether the watcher's name has an owner, on a connection of its own that
// closes on return. No bus or a failed call counts as absent.
bool statusNotifierWatcherPresent(const std::string& busAddress) {
  BusPtr bus = connect(busAddress);
  if (!bus) return false;
  sd_bus_message* reply = nullptr;
  // An int and not a bool, because sd-bus writes a whole int when it reads a boolean.
  int has = 0;
  int r = sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "NameHasOwner", nullptr, &reply, "s", kWatcherName);
  if (r >= 0) r = sd_bus_message_read(reply, "b", &has);
  sd_bus_message_unref(reply);
  return r >= 0 && has;
}

std::unique_ptr<Tray> makeSniTray(std::string busAddress, Log& log, std::function<bool()> interrupted) {
  return std::make_unique<SniTray>(std::move(busAddress), log, std::move(interrupted));
}
