// The tray thread orv-tray over sd-bus: the StatusNotifierItem at /StatusNotifierItem and its
// com.canonical.dbusmenu menu at /MenuBar, exported from static vtables (sd-bus answers calls
// whose arguments do not match the declared signature with InvalidArgs). The thread polls the
// bus's fd beside its stop handle, an eventfd.
#include <orv/base/log.hpp>
#include <orv/base/thread.hpp>

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

#include "main_window_x11.hpp"
#include "orv/app/app.hpp"
#include "orv/app/shell.hpp"
#include "orv/app/tray.hpp"

namespace lumivo::tray {

// Moved into the thread as a whole. started carries one answer, sent after the registration
// attempt, for which spawn_tray waits.
struct TrayStart {
  orv::Sender<TrayCommand> commands;
  std::array<std::string, 3> labels;
  orv::Sender<bool> started;
};

namespace {

spdlog::logger& logger() { return orv::log::get("lumivo::app"); }

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";

// The stop handle of a running tray: an eventfd its thread polls.
struct StopHandle {
  int fd = -1;
  // The handle is shared by the thread, the slot and whoever calls close_tray, so the fd closes
  // only after the last of them is done. Were it closed by the thread alone, a late signal could
  // write to a number the process has reused.
  ~StopHandle() {
    if (fd >= 0) ::close(fd);
  }
  void signal() const {
    // Nothing reads the eventfd, so it stays readable once written; a signal sent before the
    // thread reaches its poll still stops it.
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
  }
};

// Holds at most one handle, that of the latest tray. It is atomic because the tray thread stores
// and clears it while another thread may take it out in close_tray.
std::atomic<std::shared_ptr<StopHandle>> g_slot;  // the running tray's stop handle
// Counted up for each thread, since a restart can ask for its bus name while the previous thread
// still owns its own.
std::atomic<unsigned> g_trays{0};                 // the n of the bus names

// What the tray thread's callbacks reach.
struct State {
  orv::Sender<TrayCommand> commands;
  std::vector<MenuItem> items;
  std::optional<mainwin::Connection> x;  // opened at the first Open or Quit
};
// Set while tray_thread runs and null on other threads. This is how tray_action, which gets no
// userdata, finds the state, and why a call from elsewhere does nothing.
thread_local State* t_state = nullptr;

// --- org.kde.StatusNotifierItem

int append_pixmaps(sd_bus_message* m, bool with_icon) {
  // The array is opened and closed even without icons: an empty array is a valid value, while a
  // missing one would not match the declared signature.
  int r = sd_bus_message_open_container(m, 'a', "(iiay)");
  if (r < 0) return r;
  if (with_icon) {
    for (const Pixmap& p : icon_pixmaps()) {
      if ((r = sd_bus_message_open_container(m, 'r', "iiay")) < 0) return r;
      if ((r = sd_bus_message_append(m, "ii", p.width, p.height)) < 0) return r;
      if ((r = sd_bus_message_append_array(m, 'y', p.argb.data(), p.argb.size())) < 0) return r;
      if ((r = sd_bus_message_close_container(m)) < 0) return r;
    }
  }
  return sd_bus_message_close_container(m);
}

int item_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                  sd_bus_error*) {
  // One getter serves the whole interface. Each branch has to append exactly the type that
  // kItemVtable declares for the name; anything unmatched falls to the empty string at the end, so
  // a new property of another type needs its own branch.
  std::string_view p = property;
  if (p == "Category") return sd_bus_message_append(reply, "s", "ApplicationStatus");
  if (p == "Id" || p == "Title") return sd_bus_message_append(reply, "s", "Lumivo");
  if (p == "Status") return sd_bus_message_append(reply, "s", "Active");
  if (p == "WindowId") return sd_bus_message_append(reply, "i", 0);
  if (p == "IconPixmap") return append_pixmaps(reply, true);
  if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return append_pixmaps(reply, false);
  if (p == "ItemIsMenu") return sd_bus_message_append(reply, "b", 0);
  if (p == "Menu") return sd_bus_message_append(reply, "o", kMenuPath);
  if (p == "ToolTip") {
    int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
    if (r < 0) return r;
    if ((r = sd_bus_message_append(reply, "s", "")) < 0) return r;
    if ((r = append_pixmaps(reply, false)) < 0) return r;
    if ((r = sd_bus_message_append(reply, "ss", "Lumivo", "")) < 0) return r;
    return sd_bus_message_close_container(reply);
  }
  return sd_bus_message_append(reply, "s", "");  // IconName, OverlayIconName, AttentionIconName, AttentionMovieName
}

int item_activate(sd_bus_message* m, void*, sd_bus_error*) {
  tray_action(kOpen);
  return sd_bus_reply_method_return(m, "");
}

int item_ignore(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

// sd-bus keeps a pointer to the table and not a copy, so it must outlive the slots; being static
// it does. The const flag declares that the values do not change while the object exists.
const sd_bus_vtable kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("WindowId", "i", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconName", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconName", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionMovieName", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ItemIsMenu", "b", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("ContextMenu", "ii", "", item_ignore, 0),
    SD_BUS_METHOD("Activate", "ii", "", item_activate, 0),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", item_ignore, 0),
    SD_BUS_METHOD("Scroll", "is", "", item_ignore, 0),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

// --- com.canonical.dbusmenu

constexpr std::int32_t kRoot = 0;

bool wanted(const std::vector<std::string>& names, std::string_view name) {
  // An empty list from the caller asks for all properties.
  if (names.empty()) return true;
  for (const auto& n : names)
    if (n == name) return true;
  return false;
}

// Writes one {sv} pair: the entry, the name, then the value wrapped in a variant, closed in
// reverse order. value points to the characters for type s and to an int for b, as sd-bus takes
// booleans as int.
int append_entry(sd_bus_message* m, const char* name, const char* type, const void* value) {
  int r = sd_bus_message_open_container(m, 'e', "sv");
  if (r < 0) return r;
  if ((r = sd_bus_message_append(m, "s", name)) < 0) return r;
  if ((r = sd_bus_message_open_container(m, 'v', type)) < 0) return r;
  if (type[0] == 's')
    r = sd_bus_message_append(m, "s", static_cast<const char*>(value));
  else
    r = sd_bus_message_append(m, "b", *static_cast<const int*>(value));
  if (r < 0) return r;
  if ((r = sd_bus_message_close_container(m)) < 0) return r;
  return sd_bus_message_close_container(m);
}

// The a{sv} of an entry (root: kRoot).
int append_properties(sd_bus_message* m, const MenuItem* item, const std::vector<std::string>& names) {
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (r < 0) return r;
  static const int yes = 1;
  // A null item stands for the root, whose one property tells the host that it has children. A
  // separator carries only its type, with no label or enabled state.
  if (item == nullptr) {
    if (wanted(names, "children-display") && (r = append_entry(m, "children-display", "s", "submenu")) < 0) return r;
  } else if (item->separator) {
    if (wanted(names, "type") && (r = append_entry(m, "type", "s", "separator")) < 0) return r;
  } else {
    if (wanted(names, "label") && (r = append_entry(m, "label", "s", item->label.c_str())) < 0) return r;
    if (wanted(names, "enabled") && (r = append_entry(m, "enabled", "b", &yes)) < 0) return r;
    if (wanted(names, "visible") && (r = append_entry(m, "visible", "b", &yes)) < 0) return r;
  }
  return sd_bus_message_close_container(m);
}

// One (ia{sv}av) of the layout; the root holds the entries while depth allows.
int append_layout(sd_bus_message* m, const State& st, const MenuItem* item, std::int32_t depth,
                  const std::vector<std::string>& names) {
  int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
  if (r < 0) return r;
  if ((r = sd_bus_message_append(m, "i", item ? item->id : kRoot)) < 0) return r;
  if ((r = append_properties(m, item, names)) < 0) return r;
  if ((r = sd_bus_message_open_container(m, 'a', "v")) < 0) return r;
  // Only the root has children, so the recursion ends after one level. Depth 0 gives the root
  // alone, 1 gives it with its entries, and -1 passes the test as well and so means no limit. The
  // empty child array is still written for each entry, as the signature demands.
  if (item == nullptr && depth != 0) {
    for (const MenuItem& child : st.items) {
      if ((r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)")) < 0) return r;
      if ((r = append_layout(m, st, &child, depth - 1, names)) < 0) return r;
      if ((r = sd_bus_message_close_container(m)) < 0) return r;
    }
  }
  if ((r = sd_bus_message_close_container(m)) < 0) return r;
  return sd_bus_message_close_container(m);
}

// The root has no MenuItem, so id 0 gives null here too; callers have to tell it apart from an
// unknown id.
const MenuItem* find_item(const State& st, std::int32_t id) {
  for (const MenuItem& i : st.items)
    if (i.id == id) return &i;
  return nullptr;
}

// sd-bus allocates the array and the strings in it for the caller. Each string is copied and freed
// in turn, then the array; the loop also accepts a null list.
int read_strings(sd_bus_message* m, std::vector<std::string>& out) {
  char** list = nullptr;
  int r = sd_bus_message_read_strv(m, &list);
  if (r < 0) return r;
  for (char** s = list; s != nullptr && *s != nullptr; ++s) {
    out.emplace_back(*s);
    std::free(*s);
  }
  std::free(list);
  return 0;
}

// sd_bus_error_set returns a negative errno, which a handler passes on so that sd-bus sends the
// error instead of a reply.
int unknown_id(sd_bus_error* error) {
  return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "no menu entry with that id");
}

int menu_get_layout(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  const State& st = *static_cast<State*>(userdata);
  std::int32_t parent = 0, depth = 0;
  int r = sd_bus_message_read(m, "ii", &parent, &depth);
  if (r < 0) return r;
  std::vector<std::string> names;
  if ((r = read_strings(m, names)) < 0) return r;
  const MenuItem* item = nullptr;
  if (parent != kRoot && (item = find_item(st, parent)) == nullptr) return unknown_id(error);
  sd_bus_message* reply = nullptr;
  if ((r = sd_bus_message_new_method_return(m, &reply)) < 0) return r;
  // The revision is fixed at 1, as the entries do not change during the life of a tray; new labels
  // come with a new tray through restart.
  if ((r = sd_bus_message_append(reply, "u", 1u)) >= 0) r = append_layout(reply, st, item, depth, names);
  // With no bus given, sd_bus_send uses the one the message belongs to. The unref after it runs on
  // success and failure alike, since the bus holds its own reference while sending.
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int menu_group_properties(sd_bus_message* m, void* userdata, sd_bus_error*) {
  const State& st = *static_cast<State*>(userdata);
  const std::int32_t* ids = nullptr;
  std::size_t size = 0;
  int r = sd_bus_message_read_array(m, 'i', reinterpret_cast<const void**>(&ids), &size);
  if (r < 0) return r;
  // ids points into the message and size counts bytes: 12 bytes are three ids. The copy also lets
  // the default list be filled in below.
  std::vector<std::int32_t> wanted_ids(ids, ids + size / sizeof(std::int32_t));
  std::vector<std::string> names;
  if ((r = read_strings(m, names)) < 0) return r;
  if (wanted_ids.empty()) {
    wanted_ids.push_back(kRoot);
    for (const MenuItem& i : st.items) wanted_ids.push_back(i.id);
  }
  sd_bus_message* reply = nullptr;
  if ((r = sd_bus_message_new_method_return(m, &reply)) < 0) return r;
  r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
  for (std::int32_t id : wanted_ids) {
    if (r < 0) break;
    const MenuItem* item = find_item(st, id);
    if (item == nullptr && id != kRoot) continue;  // unknown ids are left out
    if ((r = sd_bus_message_open_container(reply, 'r', "ia{sv}")) < 0) break;
    if ((r = sd_bus_message_append(reply, "i", id)) < 0) break;
    if ((r = append_properties(reply, item, names)) < 0) break;
    r = sd_bus_message_close_container(reply);
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int menu_get_property(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  const State& st = *static_cast<State*>(userdata);
  std::int32_t id = 0;
  const char* name = nullptr;
  int r = sd_bus_message_read(m, "is", &id, &name);
  if (r < 0) return r;
  const MenuItem* item = find_item(st, id);
  std::string_view n = name;
  if (item != nullptr && !item->separator && n == "label")
    return sd_bus_reply_method_return(m, "v", "s", item->label.c_str());
  if (item != nullptr && item->separator && n == "type") return sd_bus_reply_method_return(m, "v", "s", "separator");
  if (item == nullptr && id != kRoot) return unknown_id(error);
  return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "no such property");
}

int menu_event_call(sd_bus_message* m, void*, sd_bus_error*) {
  std::int32_t id = 0;
  const char* type = nullptr;
  int r = sd_bus_message_read(m, "is", &id, &type);
  if (r < 0) return r;
  // menu_event drops everything but a click on entries 1 to 3, for instance hover events, yet the
  // call is answered all the same.
  if (auto command = menu_event(id, type)) tray_action(*command);
  return sd_bus_reply_method_return(m, "");
}

int menu_event_group(sd_bus_message* m, void* userdata, sd_bus_error*) {
  const State& st = *static_cast<State*>(userdata);
  std::vector<std::int32_t> errors;
  // Commands are collected and run after the whole message is read, so one that breaks off halfway
  // triggers nothing. For clicked on 1, clicked on 9 and hovered on 2, commands holds one entry
  // and errors holds 9.
  std::vector<TrayCommand> commands;
  int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
  if (r < 0) return r;
  for (;;) {
    r = sd_bus_message_enter_container(m, 'r', "isvu");
    if (r < 0) return r;
    if (r == 0) break;
    std::int32_t id = 0;
    const char* type = nullptr;
    if ((r = sd_bus_message_read(m, "is", &id, &type)) < 0) return r;
    if (find_item(st, id) == nullptr)
      errors.push_back(id);
    else if (auto command = menu_event(id, type))
      commands.push_back(*command);
    // A container can only be left once it is read to its end.
    if ((r = sd_bus_message_skip(m, "vu")) < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  for (TrayCommand c : commands) tray_action(c);
  sd_bus_message* reply = nullptr;
  if ((r = sd_bus_message_new_method_return(m, &reply)) < 0) return r;
  r = sd_bus_message_append_array(reply, 'i', errors.data(), errors.size() * sizeof(std::int32_t));
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

// False: the layout is fixed, so the host need not fetch it again.
int menu_about_to_show(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "b", 0); }

int menu_about_to_show_group(sd_bus_message* m, void*, sd_bus_error*) {
  // Each 0 is an element count: no entry needs an update and no id is reported as unknown.
  return sd_bus_reply_method_return(m, "aiai", 0, 0);
}

int menu_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                  sd_bus_error*) {
  std::string_view p = property;
  if (p == "Version") return sd_bus_message_append(reply, "u", 3u);
  if (p == "TextDirection") return sd_bus_message_append(reply, "s", "ltr");
  if (p == "Status") return sd_bus_message_append(reply, "s", "normal");
  return sd_bus_message_append_strv(reply, nullptr);  // IconThemePath
}

const sd_bus_vtable kMenuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", menu_get_layout, 0),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", menu_group_properties, 0),
    SD_BUS_METHOD("GetProperty", "is", "v", menu_get_property, 0),
    SD_BUS_METHOD("Event", "isvu", "", menu_event_call, 0),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", menu_event_group, 0),
    SD_BUS_METHOD("AboutToShow", "i", "b", menu_about_to_show, 0),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", menu_about_to_show_group, 0),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END,
};

// --- the thread

// Registers the item with the watcher; true when that succeeded and a host is there.
bool register_item(sd_bus* bus, const std::string& name) {
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = sd_bus_message_new_method_call(bus, &call, kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem");
  if (r >= 0) r = sd_bus_message_append(call, "s", name.c_str());
  // The limit is in microseconds and bounds this step for the caller of spawn_tray, which is
  // blocked until this thread reports. Calls that come in meanwhile are queued until serve.
  if (r >= 0) r = sd_bus_call(bus, call, 2'000'000, &error, &reply);  // 2 s
  sd_bus_message_unref(call);
  sd_bus_message_unref(reply);
  if (r < 0) {
    logger().info("no tray: {}", error.message ? error.message : "no StatusNotifierWatcher");
    sd_bus_error_free(&error);
    return false;
  }
  int host = 0;
  // The watcher can accept the item with nothing there to draw it, so a host is asked for as well.
  r = sd_bus_get_property_trivial(bus, kWatcher, kWatcherPath, kWatcher, "IsStatusNotifierHostRegistered", &error, 'b',
                                  &host);
  if (r < 0 || !host) {
    logger().info("no tray: {}", r < 0 && error.message ? error.message : "no StatusNotifierHost");
    sd_bus_error_free(&error);
    return false;
  }
  return true;
}

// Serves the bus until the stop handle is signalled or the connection breaks.
void serve(sd_bus* bus, int stop_fd) {
  for (;;) {
    // Handles at most one message per call, and a positive result means there may be more, so the
    // loop polls only when the bus is idle.
    int r = sd_bus_process(bus, nullptr);
    if (r < 0) {
      logger().warn("tray bus connection lost: {}", std::strerror(-r));
      return;
    }
    if (r > 0) continue;
    // Asked anew each round, as what the bus waits for changes: it wants POLLOUT only while output
    // is queued.
    int fd = sd_bus_get_fd(bus);
    int events = sd_bus_get_events(bus);
    std::uint64_t until = 0;
    int timeout_ms = -1;
    if (sd_bus_get_timeout(bus, &until) >= 0 && until != UINT64_MAX) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      std::uint64_t now_us = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
      // sd-bus gives an absolute time in microseconds on CLOCK_MONOTONIC, while poll wants
      // milliseconds from now. Rounding up turns 1500 us left into (1500 + 999) / 1000 = 2 ms;
      // rounding down would wake too early and spin. The cap of 60000 keeps the value within int,
      // and a wake-up before the deadline just goes round the loop again.
      timeout_ms =
          until <= now_us ? 0 : static_cast<int>(std::min<std::uint64_t>((until - now_us + 999) / 1000, 60'000));
    }
    pollfd fds[2] = {{fd, static_cast<short>(events < 0 ? POLLIN : events), 0}, {stop_fd, POLLIN, 0}};
    if (::poll(fds, 2, timeout_ms) < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;
  }
}

}  // namespace

// st and the bus belong to this thread alone. The order matters: the objects are exported before
// the name is requested and the item registered, so a host that hears of the item finds its
// properties and menu in place.
void tray_thread(TrayStart start) {
  State st{std::move(start.commands), menu_items(start.labels), std::nullopt};
  t_state = &st;
  sd_bus* bus = nullptr;
  sd_bus_slot* item_slot = nullptr;
  sd_bus_slot* menu_slot = nullptr;
  std::string name = fmt::format("org.kde.StatusNotifierItem-{}-{}", ::getpid(), ++g_trays);
  auto stop = std::make_shared<StopHandle>();
  stop->fd = ::eventfd(0, EFD_CLOEXEC);
  bool ok = stop->fd >= 0;
  int r = 0;
  if (ok && (r = sd_bus_open_user(&bus)) < 0) {
    logger().info("no tray: no session bus ({})", std::strerror(-r));
    ok = false;
  }
  if (ok)
    ok = sd_bus_add_object_vtable(bus, &item_slot, kItemPath, "org.kde.StatusNotifierItem", kItemVtable, &st) >= 0 &&
         sd_bus_add_object_vtable(bus, &menu_slot, kMenuPath, "com.canonical.dbusmenu", kMenuVtable, &st) >= 0 &&
         sd_bus_request_name(bus, name.c_str(), 0) >= 0;
  if (ok) ok = register_item(bus, name);
  // Stored before started is sent, so that close_tray finds the handle as soon as spawn_tray has
  // returned.
  if (ok) g_slot.store(stop);
  // Sent on failure too, since spawn_tray blocks on it.
  start.started.send(ok);
  if (ok) {
    logger().info("tray icon {} registered", name);
    serve(bus, stop->fd);
    sd_bus_release_name(bus, name.c_str());  // the host removes the icon
    // Only this thread's own handle leaves the slot; a restart's new one stays.
    std::shared_ptr<StopHandle> mine = stop;
    // A failed exchange writes the slot's value into mine, which is why stop itself is not passed.
    g_slot.compare_exchange_strong(mine, nullptr);
  }
  // The slots go before st does, as they hold its address. After a failed start they may be null,
  // which unref accepts.
  sd_bus_slot_unref(item_slot);
  sd_bus_slot_unref(menu_slot);
  if (bus != nullptr) sd_bus_flush_close_unref(bus);
  t_state = nullptr;
}

// Blocks until the thread says whether the icon is registered, and returns a receiver only if it
// is. The thread is detached: it ends through its stop handle and nobody joins it.
std::optional<orv::Receiver<TrayCommand>> spawn_tray(std::array<std::string, 3> labels) {
  auto [tx, rx] = orv::channel<TrayCommand>();
  auto [started_tx, started_rx] = orv::bounded_channel<bool>(1);
  try {
    orv::base::spawn("orv-tray", tray_thread, TrayStart{std::move(tx), std::move(labels), std::move(started_tx)})
        .detach();
  } catch (const std::system_error& e) {
    logger().warn("no tray: the thread did not start: {}", e.what());
    return std::nullopt;
  }
  std::optional<bool> ok = started_rx.recv();
  if (!ok || !*ok) return std::nullopt;
  return std::move(rx);
}

void tray_action(TrayCommand command) {
  State* st = t_state;
  if (st == nullptr) return;
  if (command == kOpen || command == kQuit) {
    if (auto window = app::main_window()) {
      if (!st->x) st->x.emplace();
      if (*st->x) mainwin::show_and_activate(*st->x, *window);
    }
  }
  st->commands.send(command);  // a dropped receiver is ignored
  // Comes after the send, so that the frame it asks for can already find the command.
  shell::request_repaint();
}

bool close_tray() {
  // The exchange hands the handle to one caller only; a second call gets null and returns false.
  // The thread is signalled but not waited for, so its icon may outlast this call.
  std::shared_ptr<StopHandle> stop = g_slot.exchange(nullptr);
  if (!stop) return false;
  stop->signal();
  return true;
}

}  // namespace lumivo::tray
