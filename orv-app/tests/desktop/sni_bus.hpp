// The tray's peers on the test session bus: a StatusNotifierWatcher of the test's own (jwm's
// tray speaks only XEmbed) and a client that calls the item as a host would.
#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumivo::test {

// org.kde.StatusNotifierWatcher at /StatusNotifierWatcher, served on a thread of its own;
// `host` is what IsStatusNotifierHostRegistered says.
class TestWatcher {
 public:
  // On any failure the constructor returns early with ok_ false and no thread started, and the
  // destructor copes with that state. `this` goes to sd-bus as userdata and into the thread, so
  // the object has to stay at one address.
  explicit TestWatcher(bool host = true) : host_(host) {
    if (sd_bus_open_user(&bus_) < 0) return;
    if (sd_bus_add_object_vtable(bus_, &slot_, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", kVtable,
                                 this) < 0)
      return;
    // Requested after the object is in place, so a client that sees the name owned finds
    // /StatusNotifierWatcher already answering.
    if (sd_bus_request_name(bus_, "org.kde.StatusNotifierWatcher", 0) < 0) return;
    ok_ = true;
    // From here on the connection belongs to this thread, as an sd_bus object is not thread-safe.
    // sd_bus_process gives 0 once nothing is left to do, so a burst of messages is worked off
    // without waiting in between. The wait is in microseconds: 20'000 is 20 ms, which bounds how
    // late a quiet loop notices stop_. A negative result, such as a lost connection, ends the
    // thread.
    thread_ = std::thread([this] {
      while (!stop_) {
        int r = sd_bus_process(bus_, nullptr);
        if (r < 0) return;
        if (r == 0) sd_bus_wait(bus_, 20'000);
      }
    });
  }
  // The thread is joined before the connection goes, because the loop uses bus_ until then.
  // joinable() is false if the constructor gave up early. Closing the connection also gives up the
  // watcher's name, which is how a test makes the watcher disappear.
  ~TestWatcher() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    sd_bus_slot_unref(slot_);
    if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
  }
  bool ok() const { return ok_; }
  // Returns a copy, since the bus thread may append meanwhile. Names stay in order of arrival and
  // are not removed when an item leaves the bus, so a restarted item shows up as a further entry.
  std::vector<std::string> items() {
    std::lock_guard lock(mutex_);
    return items_;
  }

 private:
  // Runs on the bus thread, inside sd_bus_process. `service` points into the message, so the name
  // is copied into items_.
  static int register_item(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<TestWatcher*>(userdata);
    const char* service = nullptr;
    int r = sd_bus_message_read(m, "s", &service);
    if (r < 0) return r;
    {
      std::lock_guard lock(self->mutex_);
      self->items_.emplace_back(service);
    }
    return sd_bus_reply_method_return(m, "");
  }
  static int register_host(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }
  // One getter for the three properties in kVtable, told apart by name; what is not one of the
  // first two falls through to the item list.
  static int property(sd_bus*, const char*, const char*, const char* name, sd_bus_message* reply, void* userdata,
                      sd_bus_error*) {
    auto* self = static_cast<TestWatcher*>(userdata);
    std::string_view p = name;
    if (p == "IsStatusNotifierHostRegistered") return sd_bus_message_append(reply, "b", self->host_ ? 1 : 0);
    if (p == "ProtocolVersion") return sd_bus_message_append(reply, "i", 0);
    std::lock_guard lock(self->mutex_);
    // sd_bus_message_append_strv takes a null-terminated array, so two items give three pointers.
    // They point into items_, so the lock is held until the reply has its copy.
    std::vector<const char*> list;
    for (const auto& s : self->items_) list.push_back(s.c_str());
    list.push_back(nullptr);
    return sd_bus_message_append_strv(reply, const_cast<char**>(list.data()));
  }
  // The offset 0 in the property entries makes sd-bus hand `property` the userdata pointer
  // unchanged, which its cast back to TestWatcher relies on.
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", register_item, 0),
      SD_BUS_METHOD("RegisterStatusNotifierHost", "s", "", register_host, 0),
      SD_BUS_PROPERTY("RegisteredStatusNotifierItems", "as", property, 0, 0),
      SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", property, 0, 0),
      SD_BUS_PROPERTY("ProtocolVersion", "i", property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_SIGNAL("StatusNotifierItemRegistered", "s", 0),
      SD_BUS_SIGNAL("StatusNotifierItemUnregistered", "s", 0),
      SD_BUS_SIGNAL("StatusNotifierHostRegistered", "", 0),
      SD_BUS_VTABLE_END,
  };

  bool host_;
  sd_bus* bus_ = nullptr;
  sd_bus_slot* slot_ = nullptr;
  bool ok_ = false;
  // Set by the destroying thread while the bus thread reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards items_, which the bus thread fills and the test reads.
  std::mutex mutex_;
  std::vector<std::string> items_;
};

// One menu entry as GetLayout gives it: id and label, or "-" for a separator.
struct LayoutEntry {
  std::int32_t id = 0;
  std::string label;
  friend bool operator==(const LayoutEntry&, const LayoutEntry&) = default;
};

// Calls on the item as a host makes them, from a connection of the test's own.
class HostClient {
 public:
  // A private connection, so the calls travel over the bus as they would from another process.
  // They block the calling thread until the reply or an error comes.
  HostClient() { sd_bus_open_user(&bus_); }
  ~HostClient() {
    if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
  }
  // Asks the bus daemon, not the item, so it also works for a name that is gone. A failed call
  // counts as no owner. sd-bus reads a "b" into an int, hence the type of `has`.
  bool has_owner(const std::string& name) {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int has = 0;
    int r = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", &e, &reply, "s", name.c_str());
    if (r >= 0) sd_bus_message_read(reply, "b", &has);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&e);
    return has != 0;
  }
  // A failed call gives nullopt, which compares unequal to an expected string. On success sd-bus
  // allocates `value`, and it is freed here after the copy.
  std::optional<std::string> item_string(const std::string& name, const char* property) {
    char* value = nullptr;
    sd_bus_error e = SD_BUS_ERROR_NULL;
    int r = sd_bus_get_property_string(bus_, name.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                       property, &e, &value);
    sd_bus_error_free(&e);
    if (r < 0) return std::nullopt;
    std::string out = value;
    std::free(value);
    return out;
  }
  std::optional<std::string> item_path(const std::string& name, const char* property) {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_get_property(bus_, name.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", property, &e,
                                &reply, "o");
    sd_bus_error_free(&e);
    // Points into the reply, so it is copied into `out` before the unref.
    const char* path = nullptr;
    std::optional<std::string> out;
    if (r >= 0 && sd_bus_message_read(reply, "o", &path) >= 0) out = path;
    sd_bus_message_unref(reply);
    return out;
  }
  // The `(sa(iiay)ss)` tool tip's title.
  std::optional<std::string> tooltip_title(const std::string& name) {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_get_property(bus_, name.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip", &e,
                                &reply, "(sa(iiay)ss)");
    sd_bus_error_free(&e);
    std::optional<std::string> out;
    const char* title = nullptr;
    // sd_bus_get_property leaves the reply inside the variant.
    if (r >= 0 && sd_bus_message_enter_container(reply, 'r', "sa(iiay)ss") >= 0 &&
        sd_bus_message_skip(reply, "sa(iiay)") >= 0 && sd_bus_message_read(reply, "s", &title) >= 0)
      out = title;
    sd_bus_message_unref(reply);
    return out;
  }
  std::optional<bool> item_is_menu(const std::string& name) {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    // sd-bus writes a 'b' as a full int, which would overrun a bool.
    int v = 0;
    int r = sd_bus_get_property_trivial(bus_, name.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                        "ItemIsMenu", &e, 'b', &v);
    sd_bus_error_free(&e);
    if (r < 0) return std::nullopt;
    return v != 0;
  }
  // Width, height and byte count of each IconPixmap image.
  std::vector<std::array<std::int64_t, 3>> icon_sizes(const std::string& name) {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    std::vector<std::array<std::int64_t, 3>> out;
    int r = sd_bus_get_property(bus_, name.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconPixmap",
                                &e, &reply, "a(iiay)");
    sd_bus_error_free(&e);
    if (r >= 0 && sd_bus_message_enter_container(reply, 'a', "(iiay)") >= 0) {
      // Entering gives 0 at the end of the array, which ends the loop. Both ints and the byte
      // array must be read before the struct can be left. The pixels are not looked at: a 32 x 32
      // image of 4096 bytes gives {32, 32, 4096}.
      while (sd_bus_message_enter_container(reply, 'r', "iiay") > 0) {
        std::int32_t w = 0, h = 0;
        const void* data = nullptr;
        std::size_t size = 0;
        sd_bus_message_read(reply, "ii", &w, &h);
        sd_bus_message_read_array(reply, 'y', &data, &size);
        sd_bus_message_exit_container(reply);
        out.push_back({w, h, static_cast<std::int64_t>(size)});
      }
    }
    sd_bus_message_unref(reply);
    return out;
  }
  // A method of the item with no arguments but two ints (Activate, ContextMenu); its error name or "".
  std::string activate(const std::string& name) {
    return call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", "ii", 10, 10);
  }
  std::string event(const std::string& name, std::int32_t id, const char* type) {
    // For a variant sd-bus takes the signature of its contents and then the value, so the four
    // types of "isvu" use five arguments.
    return call(name, "/MenuBar", "com.canonical.dbusmenu", "Event", "isvu", id, type, "s", "", 0u);
  }
  // Event with a signature other than the declared one.
  std::string bad_event(const std::string& name, std::int32_t id) {
    return call(name, "/MenuBar", "com.canonical.dbusmenu", "Event", "is", id, "clicked");
  }
  // Asks for the root (id 0) at full depth (-1) with an empty list of property names, then walks
  // the reply `u(ia{sv}av)`. The root's direct children become entries; anything below them is
  // skipped. The result is nullopt if the call fails, the reply has another shape or the root's id
  // is not 0.
  std::optional<std::vector<LayoutEntry>> layout(const std::string& name) {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus_, name.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout", &e, &reply,
                               "iias", 0, -1, 0);
    sd_bus_error_free(&e);
    if (r < 0) return std::nullopt;
    std::vector<LayoutEntry> out;
    std::uint32_t revision = 0;
    std::int32_t root = -1;
    bool ok = sd_bus_message_read(reply, "u", &revision) >= 0 &&
              sd_bus_message_enter_container(reply, 'r', "ia{sv}av") >= 0 &&
              sd_bus_message_read(reply, "i", &root) >= 0 && sd_bus_message_skip(reply, "a{sv}") >= 0 &&
              sd_bus_message_enter_container(reply, 'a', "v") >= 0;
    while (ok && sd_bus_message_enter_container(reply, 'v', "(ia{sv}av)") > 0) {
      LayoutEntry entry;
      ok = sd_bus_message_enter_container(reply, 'r', "ia{sv}av") >= 0 &&
           sd_bus_message_read(reply, "i", &entry.id) >= 0 && sd_bus_message_enter_container(reply, 'a', "{sv}") >= 0;
      while (ok && sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
        const char* key = nullptr;
        sd_bus_message_read(reply, "s", &key);
        std::string k = key;
        const char* contents = nullptr;
        char type = 0;
        // Peeking gives the signature inside the variant without consuming it, so a property that
        // is not a wanted string is skipped whole. The value must be consumed either way, or the
        // dict entry could not be left. An entry 4 with type "separator" ends up as {4, "-"}.
        sd_bus_message_peek_type(reply, &type, &contents);
        if ((k == "label" || k == "type") && contents != nullptr && std::string_view(contents) == "s") {
          const char* v = nullptr;
          sd_bus_message_read(reply, "v", "s", &v);
          if (k == "label") entry.label = v;
          if (k == "type" && std::string_view(v) == "separator") entry.label = "-";
        } else {
          sd_bus_message_skip(reply, "v");
        }
        sd_bus_message_exit_container(reply);
      }
      // Leaves in the reverse order of entering: the properties, then past the children, then the
      // struct and the variant. Without this the cursor would not stand at the next child.
      ok = ok && sd_bus_message_exit_container(reply) >= 0 && sd_bus_message_skip(reply, "av") >= 0 &&
           sd_bus_message_exit_container(reply) >= 0 && sd_bus_message_exit_container(reply) >= 0;
      out.push_back(entry);
    }
    sd_bus_message_unref(reply);
    if (!ok || root != 0) return std::nullopt;
    return out;
  }

 private:
  // The arguments go unchanged to a C variadic function that relies on the signature for their
  // number and sizes, so they must match it exactly, such as a 32-bit unsigned for "u".
  template <class... A>
  std::string call(const std::string& name, const char* path, const char* iface, const char* method,
                   const char* signature, A... args) {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus_, name.c_str(), path, iface, method, &e, &reply, signature, args...);
    // Copied before sd_bus_error_free releases the name; "error" covers a failure that set none.
    std::string out = r < 0 ? (e.name ? e.name : "error") : "";
    sd_bus_message_unref(reply);
    sd_bus_error_free(&e);
    return out;
  }
  sd_bus* bus_ = nullptr;
};

}  // namespace lumivo::test
