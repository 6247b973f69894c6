// The X11 side of the screen module: RandR monitors, EWMH windows, GetImage stills and
// MIT-SHM / Composite frame sources.
#include <orv/base/log.hpp>
#include <orv/capture/clock.hpp>
#include <orv/capture/screen.hpp>

#include <fmt/format.h>

#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include "x11_connect.hpp"

namespace orv::capture {

namespace {

// xcb allocates replies with malloc, so they have to go back through free, not delete.
template <class T>
struct FreeDeleter {
  void operator()(T* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

struct ConnDeleter {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnDeleter>;

// Owns the connection, and screen points into the setup data that belongs to it. Moving a Display
// keeps that pointer good, but it must not be used after conn is closed.
struct Display {
  Connection conn;
  xcb_screen_t* screen = nullptr;
};

// Opens a connection and steps through the roots to the screen the connection names. If the number
// is past the last root the iterator runs out: screen 1 on a server with one root leaves rem at 0
// and fails.
Result<Display> connect() {
  int screen_number = 0;
  Connection conn(x11_connect(&screen_number));
  if (xcb_connection_has_error(conn.get()) != 0) return fail("cannot connect to the X server");
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn.get()));
  for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0) return fail("X screen not found");
  return Display{std::move(conn), it.data};
}

// The 0 asks the server to create a missing atom, so NONE comes back when the request itself
// failed, not when the name was new. Waits for a round trip.
xcb_atom_t atom(xcb_connection_t* c, std::string_view name) {
  Reply<xcb_intern_atom_reply_t> r(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
  return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The reply's name has no terminating zero, so its length has to be passed along.
std::string atom_name(xcb_connection_t* c, xcb_atom_t a) {
  Reply<xcb_get_atom_name_reply_t> r(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, a), nullptr));
  if (!r) return {};
  return std::string(xcb_get_atom_name_name(r.get()), static_cast<std::size_t>(xcb_get_atom_name_name_length(r.get())));
}

// Gives null when the request fails or the window lacks the property, so callers can test the
// pointer. max_words counts 4-byte units: the default of 65,536 reads up to 256 KiB and leaves out
// anything beyond.
Reply<xcb_get_property_reply_t> property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type,
                                         std::uint32_t max_words = 1 << 16) {
  Reply<xcb_get_property_reply_t> r(
      xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, type, 0, max_words), nullptr));
  if (!r || r->type == XCB_ATOM_NONE) return nullptr;
  return r;
}

// Copies the values out, so the result may outlive the reply. T must match the property's format,
// 32 bits for atoms and cardinals; a null reply or another format gives an empty vector. The
// length is in bytes, so 16 bytes of std::uint32_t give 4 values.
template <class T>
std::vector<T> property_values(const xcb_get_property_reply_t* r) {
  if (r == nullptr || r->format != sizeof(T) * 8) return {};
  const auto* p = static_cast<const T*>(xcb_get_property_value(r));
  return std::vector<T>(p, p + xcb_get_property_value_length(r) / static_cast<int>(sizeof(T)));
}

// Copies the bytes by length without checking their encoding; that is left to the caller.
std::string property_text(const xcb_get_property_reply_t* r) {
  if (r == nullptr || r->format != 8) return {};
  return std::string(static_cast<const char*>(xcb_get_property_value(r)),
                     static_cast<std::size_t>(xcb_get_property_value_length(r)));
}

// Latin-1 codes equal Unicode code points, so a byte from 0x80 up becomes two UTF-8 bytes. 0xE9
// gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
std::string latin1_to_utf8(std::string_view s) {
  std::string out;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Reads the name from procfs, where Linux cuts it to 15 bytes. Gives an empty string for pid 0,
// for a process that has ended, or for a name that is not UTF-8.
std::string process_name(std::uint32_t pid) {
  if (pid == 0) return {};
  std::ifstream in(fmt::format("/proc/{}/comm", pid));
  std::string name;
  if (!in || !std::getline(in, name)) return {};
  return screen::valid_utf8(name) ? name : std::string();
}

// The refresh rate of a monitor's first output's CRTC mode; 0 when unknown.
std::uint32_t refresh_of(xcb_connection_t* c, const xcb_randr_get_screen_resources_current_reply_t* res,
                         xcb_randr_output_t output) {
  if (res == nullptr) return 0;
  Reply<xcb_randr_get_output_info_reply_t> info(
      xcb_randr_get_output_info_reply(c, xcb_randr_get_output_info(c, output, res->config_timestamp), nullptr));
  if (!info || info->crtc == XCB_NONE) return 0;
  Reply<xcb_randr_get_crtc_info_reply_t> crtc(
      xcb_randr_get_crtc_info_reply(c, xcb_randr_get_crtc_info(c, info->crtc, res->config_timestamp), nullptr));
  if (!crtc) return 0;
  const xcb_randr_mode_info_t* modes =
      xcb_randr_get_screen_resources_current_modes(const_cast<xcb_randr_get_screen_resources_current_reply_t*>(res));
  const int n = xcb_randr_get_screen_resources_current_modes_length(
      const_cast<xcb_randr_get_screen_resources_current_reply_t*>(res));
  for (int i = 0; i < n; ++i) {
    // The CRTC holds the mode's id, and the timings are in the resources' mode table.
    if (modes[i].id != crtc->mode) continue;
    const double total = static_cast<double>(modes[i].htotal) * modes[i].vtotal;
    // The refresh rate is the pixel clock over the pixels of a whole frame, blanking included,
    // rounded to the nearest number. 148,500,000 / (2200 x 1125) gives 60. A mode with zero totals
    // gives 0, which display_info() turns into 60.
    return total > 0 ? static_cast<std::uint32_t>(modes[i].dot_clock / total + 0.5) : 0;
  }
  return 0;
}

// The length 128 is in 4-byte units, so up to 512 bytes are read, enough for the 128-byte base
// block. An output without the property gives an empty name, and the display is then named by its
// index.
std::string edid_name(xcb_connection_t* c, xcb_randr_output_t output, xcb_atom_t edid_atom) {
  if (edid_atom == XCB_ATOM_NONE) return {};
  Reply<xcb_randr_get_output_property_reply_t> r(xcb_randr_get_output_property_reply(
      c, xcb_randr_get_output_property(c, output, edid_atom, XCB_ATOM_ANY, 0, 128, 0, 0), nullptr));
  if (!r || r->format != 8) return {};
  const auto* data = xcb_randr_get_output_property_data(r.get());
  return screen::edid_monitor_name(
      std::span(data, static_cast<std::size_t>(xcb_randr_get_output_property_data_length(r.get()))));
}

// A MIT-SHM segment attached to the X server.
class ShmSegment {
 public:
  // The connection is borrowed and must outlive the segment, because release() sends a detach over
  // it.
  explicit ShmSegment(xcb_connection_t* c) : conn_(c) {}
  ~ShmSegment() { release(); }
  ShmSegment(const ShmSegment&) = delete;
  ShmSegment& operator=(const ShmSegment&) = delete;

  // Makes room for `bytes`; keeps a larger segment.
  Result<void> reserve(std::size_t bytes) {
    // The first call always gets past this when bytes is above 0, as size_ starts at 0. A smaller
    // image later reuses the segment without a round trip.
    if (bytes <= size_) return {};
    // The old segment goes first, so after a failure below the object is empty and holds no
    // mapping.
    release();
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return fail(fmt::format("MIT-SHM segment: {}", std::strerror(errno)));
    void* addr = shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
      // A System V segment outlives its process, so an id that could not be mapped has to be
      // removed by hand.
      shmctl(id, IPC_RMID, nullptr);
      return fail(fmt::format("MIT-SHM map: {}", std::strerror(errno)));
    }
    seg_ = xcb_generate_id(conn_);
    // The check waits for the server's answer. It has therefore attached or refused by the time
    // the segment is marked for removal, which must not happen before the server has attached.
    xcb_generic_error_t* err =
        xcb_request_check(conn_, xcb_shm_attach_checked(conn_, seg_, static_cast<std::uint32_t>(id), 0));
    shmctl(id, IPC_RMID, nullptr);  // freed once both sides detach
    if (err != nullptr) {
      std::free(err);
      shmdt(addr);
      seg_ = 0;
      return fail("MIT-SHM attach failed");
    }
    addr_ = static_cast<std::uint8_t*>(addr);
    size_ = bytes;
    return {};
  }

  xcb_shm_seg_t id() const { return seg_; }
  // Null until reserve() has succeeded, and no longer valid once it replaces the segment with a
  // larger one.
  const std::uint8_t* data() const { return addr_; }

 private:
  // Does nothing without a mapping, so the destructor can call it in any state. The flush sends
  // the detach out now rather than leaving it in xcb's buffer.
  void release() {
    if (addr_ == nullptr) return;
    xcb_shm_detach(conn_, seg_);
    xcb_flush(conn_);
    shmdt(addr_);
    addr_ = nullptr;
    size_ = 0;
  }

  xcb_connection_t* conn_;
  xcb_shm_seg_t seg_ = 0;
  std::uint8_t* addr_ = nullptr;
  std::size_t size_ = 0;
};

// The pixel layout of the screen's root window.
PixelLayout root_layout(xcb_connection_t* c, const xcb_screen_t* screen) {
  PixelLayout l;
  l.depth = screen->root_depth;
  const xcb_setup_t* setup = xcb_get_setup(c);
  l.lsb_first = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f)) {
    if (f.data->depth == screen->root_depth) l.bits_per_pixel = f.data->bits_per_pixel;
  }
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem > 0; xcb_depth_next(&d)) {
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
      if (v.data->visual_id != screen->root_visual) continue;
      l.true_color = v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR;
      l.bits_per_rgb = v.data->bits_per_rgb_value;
      l.red_mask = v.data->red_mask;
      l.green_mask = v.data->green_mask;
      l.blue_mask = v.data->blue_mask;
    }
  }
  return l;
}

// A reply shows that the server has the extension. Whether it can attach our memory is found out
// later, in ShmSegment::reserve().
Result<void> require_shm(xcb_connection_t* c) {
  Reply<xcb_shm_query_version_reply_t> r(xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
  if (!r) return fail("the X server has no MIT-SHM");
  return {};
}

// Grabs into `shm`: fails only when the connection is gone; nullopt when the server
// refused this grab (a window that went away, for example).
Result<std::optional<ScreenFrame>> shm_grab(xcb_connection_t* c, ShmSegment& shm, xcb_drawable_t drawable,
                                            std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h) {
  // Taken before the request, so the stamp is not later than the moment the server read the
  // pixels.
  const std::int64_t t = clock::now();
  xcb_generic_error_t* err = nullptr;
  Reply<xcb_shm_get_image_reply_t> r(xcb_shm_get_image_reply(
      c, xcb_shm_get_image(c, drawable, x, y, w, h, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, shm.id(), 0), &err));
  // Tested before the error, because a lost connection also leaves no reply and would otherwise
  // pass for a refused grab and be retried.
  if (xcb_connection_has_error(c) != 0) return fail("X connection lost");
  if (err != nullptr || !r) {
    // err may be null here, which free accepts.
    std::free(err);
    return std::optional<ScreenFrame>();
  }
  ScreenFrame f;
  f.time = t;
  f.image = FrameView{PixelFormat::Bgra, w, h, std::uint32_t{w} * 4, shm.data()};
  return std::optional(f);
}

// A display: its rectangle of the root window.
class DisplaySource final : public FrameSource {
 public:
  DisplaySource(Display d, const DisplayInfo& info) : d_(std::move(d)), shm_(d_.conn.get()), info_(info) {}

  // Refuses a layout that grab() would mislabel, then reserves memory for one image: 1920x1080
  // needs 8,294,400 bytes.
  Result<void> init() {
    ORV_CHECK(screen::check_pixel_layout(root_layout(d_.conn.get(), d_.screen)));
    ORV_CHECK(require_shm(d_.conn.get()));
    // X11 requests carry positions as signed and sizes as unsigned 16-bit numbers. Sizes up to
    // 32767 pass through the casts in grab() unchanged.
    if (info_.width == 0 || info_.height == 0 || info_.width > 32767 || info_.height > 32767) {
      return fail(fmt::format("invalid display size {}x{}", info_.width, info_.height));
    }
    return shm_.reserve(std::size_t{info_.width} * info_.height * 4);
  }

  // Root window coordinates cover the whole X screen, so the display's own position selects its
  // part.
  Result<std::optional<ScreenFrame>> grab() override {
    return shm_grab(d_.conn.get(), shm_, d_.screen->root, static_cast<std::int16_t>(info_.x),
                    static_cast<std::int16_t>(info_.y), static_cast<std::uint16_t>(info_.width),
                    static_cast<std::uint16_t>(info_.height));
  }

 private:
  // Declared before shm_, and the order matters twice: the segment is built from this connection,
  // and members are destroyed in reverse, so it detaches while the connection is still open.
  Display d_;
  ShmSegment shm_;
  DisplayInfo info_;
};

// A window: its Composite pixmap, named again after each resize.
class WindowSource final : public FrameSource {
 public:
  WindowSource(Display d, xcb_window_t window) : d_(std::move(d)), shm_(d_.conn.get()), window_(window) {}

  // Runs before the members are destroyed, so the connection is still open for these requests. The
  // flush sends them.
  ~WindowSource() override {
    xcb_connection_t* c = d_.conn.get();
    if (pixmap_ != XCB_NONE) xcb_free_pixmap(c, pixmap_);
    if (redirected_) xcb_composite_unredirect_window(c, window_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    xcb_flush(c);
  }

  Result<void> init() {
    xcb_connection_t* c = d_.conn.get();
    ORV_CHECK(require_shm(c));
    Reply<xcb_composite_query_version_reply_t> v(
        xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
    if (!v) return fail("the X server has no Composite extension");
    // Asks for the configure, map and destroy events that grab() reads. They are selected before
    // the pixmap is named, so a resize in between is waiting in the queue at the first grab.
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // This first request on the window also shows whether it exists.
    xcb_generic_error_t* err =
        xcb_request_check(c, xcb_change_window_attributes_checked(c, window_, XCB_CW_EVENT_MASK, &mask));
    if (err != nullptr) {
      std::free(err);
      return fail(fmt::format("window 0x{:x} not found", window_));
    }
    // Redirection makes the server keep the window's contents in a pixmap of their own, so they
    // can be read while other windows cover it. Without it there is no pixmap to name.
    xcb_composite_redirect_window(c, window_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    redirected_ = true;
    return name_pixmap();
  }

  // Empties the event queue first, because a pixmap named before a resize no longer shows the
  // window. A changed or absent pixmap costs this frame; a destroyed window gives no frame and no
  // error, so the capture runs on until it is stopped.
  Result<std::optional<ScreenFrame>> grab() override {
    xcb_connection_t* c = d_.conn.get();
    bool resized = false;
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
      // The top bit marks events sent by another client. Masking it off makes those count like the
      // server's own.
      const auto type = ev->response_type & 0x7F;
      if (type == XCB_CONFIGURE_NOTIFY) {
        const auto* cn = reinterpret_cast<xcb_configure_notify_event_t*>(ev);
        // A configure event also comes for a plain move, which keeps the pixmap, so the size is
        // compared.
        if (cn->window == window_ && (cn->width != width_ || cn->height != height_)) resized = true;
      } else if (type == XCB_DESTROY_NOTIFY) {
        gone_ = true;
      } else if (type == XCB_MAP_NOTIFY) {
        resized = true;  // a newly mapped window has a new pixmap
      }
      // xcb allocates the event, and the caller has to free it.
      std::free(ev);
    }
    if (xcb_connection_has_error(c) != 0) return fail("X connection lost");
    if (gone_) return std::optional<ScreenFrame>();
    // After a failed attempt pixmap_ is still NONE, which brings later grabs back here.
    if (resized || pixmap_ == XCB_NONE) {
      ORV_CHECK(name_pixmap());
      return std::optional<ScreenFrame>();  // the frame that showed the change is dropped
    }
    return shm_grab(c, shm_, pixmap_, 0, 0, width_, height_);
  }

 private:
  // Replaces the pixmap and the size that belongs to it. Success with pixmap_ still NONE means
  // that naming did not work this time; an error, from the depth or the memory, ends the capture.
  Result<void> name_pixmap() {
    xcb_connection_t* c = d_.conn.get();
    if (pixmap_ != XCB_NONE) xcb_free_pixmap(c, pixmap_);
    // Cleared at once, so that an early return cannot leave a freed id for the destructor or the
    // next grab.
    pixmap_ = XCB_NONE;
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_generic_error_t* err = xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, window_, pixmap));
    if (err != nullptr) {
      std::free(err);  // unmapped just now; tried again at the next frame
      return {};
    }
    // Asks for the size of the pixmap itself, so that it matches what shm_grab() will read even if
    // the window has been resized since.
    Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, pixmap), nullptr));
    if (!g) {
      xcb_free_pixmap(c, pixmap);
      return {};
    }
    // Both depths are handled as 4 bytes per pixel, which the reserve below counts on.
    if (g->depth != 24 && g->depth != 32) {
      xcb_free_pixmap(c, pixmap);
      return fail(fmt::format("unsupported window depth {}", g->depth));
    }
    // Stored before the memory is reserved, so the destructor frees the pixmap if that fails.
    pixmap_ = pixmap;
    width_ = g->width;
    height_ = g->height;
    // After shrinking from 800x600 to 640x480 the 1,920,000 bytes held still cover the 1,228,800
    // needed, and the segment is kept.
    return shm_.reserve(std::size_t{width_} * height_ * 4);
  }

  Display d_;
  ShmSegment shm_;
  xcb_window_t window_;
  xcb_pixmap_t pixmap_ = XCB_NONE;
  std::uint16_t width_ = 0;
  std::uint16_t height_ = 0;
  bool redirected_ = false;
  bool gone_ = false;
};

// Looked up once per listing and passed along, which saves a round trip per name for each window.
struct WindowAtoms {
  xcb_atom_t net_wm_name, utf8_string, net_wm_pid, net_wm_window_type, net_wm_state, net_wm_state_hidden,
      net_frame_extents, type_normal, type_dialog, client_list_stacking;
};

WindowAtoms window_atoms(xcb_connection_t* c) {
  // The values are matched to the members by position and share one type, so the compiler would
  // not notice two in the wrong order.
  return WindowAtoms{atom(c, "_NET_WM_NAME"),
                     atom(c, "UTF8_STRING"),
                     atom(c, "_NET_WM_PID"),
                     atom(c, "_NET_WM_WINDOW_TYPE"),
                     atom(c, "_NET_WM_STATE"),
                     atom(c, "_NET_WM_STATE_HIDDEN"),
                     atom(c, "_NET_FRAME_EXTENTS"),
                     atom(c, "_NET_WM_WINDOW_TYPE_NORMAL"),
                     atom(c, "_NET_WM_WINDOW_TYPE_DIALOG"),
                     atom(c, "_NET_CLIENT_LIST_STACKING")};
}

// Collects facts without judging them; window_info() decides. An early return leaves the remaining
// facts unset, which works because viewable and geometry_ok are the first things tested there.
WindowFacts window_facts(xcb_connection_t* c, const WindowAtoms& a, xcb_window_t w) {
  WindowFacts f;
  f.window = w;
  Reply<xcb_get_window_attributes_reply_t> attr(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
  f.viewable = attr && attr->map_state == XCB_MAP_STATE_VIEWABLE;
  if (!f.viewable) return f;
  Reply<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
  f.geometry_ok = geo != nullptr;
  if (!geo) return f;

  // Override-redirect windows, such as menus and tooltips, bypass the window manager.
  f.tool = attr->override_redirect != 0;
  auto types = property_values<xcb_atom_t>(property(c, w, a.net_wm_window_type, XCB_ATOM_ATOM).get());
  // The list is in order of preference, so its first entry counts. A window that states no type is
  // treated as an ordinary one.
  if (!types.empty() && types[0] != a.type_normal && types[0] != a.type_dialog) f.tool = true;

  if (auto name = property(c, w, a.net_wm_name, a.utf8_string)) {
    std::string text = property_text(name.get());
    // Text that is not UTF-8 leaves title unset, and window_info() then drops the window.
    if (screen::valid_utf8(text)) f.title = std::move(text);
  } else {
    // The older property is read as Latin-1, under which any byte converts, so no check is needed.
    // Without the property the title is empty.
    f.title = latin1_to_utf8(property_text(property(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_ANY).get()));
  }

  // The reply is freed before the loop body runs; that does no harm because property_values()
  // returned a copy.
  for (xcb_atom_t s : property_values<xcb_atom_t>(property(c, w, a.net_wm_state, XCB_ATOM_ATOM).get())) {
    if (s == a.net_wm_state_hidden) f.hidden = true;
  }
  auto pid = property_values<std::uint32_t>(property(c, w, a.net_wm_pid, XCB_ATOM_CARDINAL).get());
  f.pid = pid.empty() ? 0 : pid[0];
  auto extents = property_values<std::uint32_t>(property(c, w, a.net_frame_extents, XCB_ATOM_CARDINAL).get());
  f.frame_width = geo->width;
  f.frame_height = geo->height;
  // The extents are left, right, top and bottom. An 800x600 window with 1, 1, 30, 1 has a frame of
  // 802x631. The sums are made in 64 bits because the values come from a property and could wrap
  // in 32.
  if (extents.size() == 4) {
    f.frame_width += std::int64_t{extents[0]} + extents[1];
    f.frame_height += std::int64_t{extents[2]} + extents[3];
  }
  f.process = process_name(f.pid);
  return f;
}

}  // namespace

namespace screen {

// Asks RandR for the active monitors and takes name and refresh rate from the first output of
// each. A failed connection is an error, while a monitor without an area is left out.
Result<std::vector<DisplayInfo>> list_displays() {
  auto d = connect();
  if (!d) return fail(std::move(d).error().add_context("enumerate displays"));
  xcb_connection_t* c = d->conn.get();
  Reply<xcb_randr_get_monitors_reply_t> mons(
      xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, d->screen->root, 1), nullptr));
  std::vector<DisplayInfo> out;
  if (!mons) {
    // No RandR 1.5: the whole X screen is one display.
    MonitorFacts m{"screen", 1, "", d->screen->width_in_pixels, d->screen->height_in_pixels, 0, 0, 0, false};
    // The display is passed as not primary with no known refresh rate; display_info() makes that
    // 60, and order_displays() marks the single entry as primary.
    if (auto info = display_info(m)) out.push_back(*info);
    return order_displays(std::move(out));
  }
  // May be null; refresh_of() then gives 0 and the display is still listed.
  Reply<xcb_randr_get_screen_resources_current_reply_t> res(xcb_randr_get_screen_resources_current_reply(
      c, xcb_randr_get_screen_resources_current(c, d->screen->root), nullptr));
  const xcb_atom_t edid_atom = atom(c, "EDID");
  std::uint64_t index = 0;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(mons.get()); it.rem > 0; xcb_randr_monitor_info_next(&it)) {
    const xcb_randr_monitor_info_t* mi = it.data;
    MonitorFacts m;
    // Counts from 1 and goes up for skipped monitors too, so the numbers may have gaps.
    m.index = ++index;
    m.id = atom_name(c, mi->name);
    m.width = mi->width;
    m.height = mi->height;
    m.x = mi->x;
    m.y = mi->y;
    m.primary = mi->primary != 0;
    if (xcb_randr_monitor_info_outputs_length(mi) > 0) {
      const xcb_randr_output_t output = xcb_randr_monitor_info_outputs(mi)[0];
      m.friendly_name = edid_name(c, output, edid_atom);
      m.refresh_hz = refresh_of(c, res.get(), output);
    }
    if (auto info = display_info(m)) out.push_back(*info);
  }
  return order_displays(std::move(out));
}

// Prefers the window manager's stacking list and falls back to the root's children when it is
// missing or empty. A failed connection gives an empty list, the same as no windows.
std::vector<WindowInfo> list_windows() {
  auto d = connect();
  if (!d) return {};
  xcb_connection_t* c = d->conn.get();
  const WindowAtoms a = window_atoms(c);
  // Bottom to top in both sources; listed front to back.
  std::vector<xcb_window_t> windows =
      property_values<xcb_window_t>(property(c, d->screen->root, a.client_list_stacking, XCB_ATOM_WINDOW).get());
  if (windows.empty()) {
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, d->screen->root), nullptr));
    if (tree) {
      const auto* kids = xcb_query_tree_children(tree.get());
      windows.assign(kids, kids + xcb_query_tree_children_length(tree.get()));
    }
  }
  const auto own_pid = static_cast<std::uint32_t>(::getpid());
  std::vector<WindowInfo> out;
  // Walked backwards to turn bottom-to-top into front-to-back.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    if (auto info = window_info(window_facts(c, a, *it), own_pid)) out.push_back(std::move(*info));
  }
  return out;
}

// Reads a still through plain GetImage, without shared memory, and returns it as RGBA. A failure
// at some step gives nullopt, not a partly filled image.
std::optional<DisplayStill> grab_display(const DisplayInfo& display) {
  // Refuses 0 as well as values that would be negative as signed numbers. A width of 0 would also
  // divide by zero below.
  if (static_cast<std::int32_t>(display.width) <= 0 || static_cast<std::int32_t>(display.height) <= 0) {
    return std::nullopt;
  }
  if (display.width > 32767 || display.height > 32767) return std::nullopt;
  auto d = connect();
  if (!d) return std::nullopt;
  xcb_connection_t* c = d->conn.get();
  if (!screen::check_pixel_layout(root_layout(c, d->screen))) return std::nullopt;
  DisplayStill still{display.width, display.height,
                     std::vector<std::uint8_t>(std::size_t{display.width} * display.height * 4)};
  // Row bands keep each reply well below the request size limits.
  const std::uint32_t band = std::max<std::uint32_t>(1, (4u << 20) / (display.width * 4));
  for (std::uint32_t y0 = 0; y0 < display.height; y0 += band) {
    const std::uint32_t rows = std::min(band, display.height - y0);
    Reply<xcb_get_image_reply_t> img(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, d->screen->root, static_cast<std::int16_t>(display.x),
                      static_cast<std::int16_t>(display.y + static_cast<std::int32_t>(y0)),
                      static_cast<std::uint16_t>(display.width), static_cast<std::uint16_t>(rows), ~0u),
        nullptr));
    if (!img) return std::nullopt;
    const std::size_t need = std::size_t{display.width} * rows * 4;
    // The loop below reads this many bytes, so a shorter reply must be refused first.
    if (static_cast<std::size_t>(xcb_get_image_data_length(img.get())) < need) return std::nullopt;
    const std::uint8_t* src = xcb_get_image_data(img.get());
    std::uint8_t* dst = still.pixels.data() + std::size_t{y0} * display.width * 4;
    for (std::size_t i = 0; i < need; i += 4) {
      // Swaps red and blue, as the source is in BGRX order according to the layout check above.
      // The filler byte is not copied: alpha is set to opaque.
      dst[i] = src[i + 2];
      dst[i + 1] = src[i + 1];
      dst[i + 2] = src[i];
      dst[i + 3] = 255;
    }
  }
  return still;
}

// Changes nothing; it warns once per process, with the value from the first call.
void exclude_own_windows(bool exclude) {
  static std::once_flag once;
  std::call_once(once, [exclude] {
    orv::log::get("orv_capture::screen")
        .warn("keeping own windows out of captures is not possible on X11 (asked: {})", exclude);
  });
}

CaptureCaps capture_caps() {
  // ORV_OLD_WINDOWS gives (false, false) too: X11 draws no capture border and grabs are
  // paced by the frame handler.
  return CaptureCaps{false, false};
}

// Translates the window's own corner (0, 0) into root coordinates. Gives nullopt when the window
// no longer exists.
std::optional<std::pair<std::int32_t, std::int32_t>> window_origin(std::uint32_t window) {
  auto d = connect();
  if (!d) return std::nullopt;
  xcb_connection_t* c = d->conn.get();
  Reply<xcb_translate_coordinates_reply_t> r(
      xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, d->screen->root, 0, 0), nullptr));
  if (!r) return std::nullopt;
  return std::pair<std::int32_t, std::int32_t>{r->dst_x, r->dst_y};
}

// Gives each source a connection of its own, which closes with it. Setting up is split from
// construction because a constructor cannot return a Result; when init() fails, the source is
// destroyed here and releases what it had acquired.
Result<std::unique_ptr<FrameSource>> open_source(const CaptureItem& item) {
  auto d = connect();
  if (!d) return fail(std::move(d).error());
  if (item.kind == CaptureItem::Kind::Display) {
    auto source = std::make_unique<DisplaySource>(std::move(*d), item.display);
    ORV_CHECK(source->init());
    return std::unique_ptr<FrameSource>(std::move(source));
  }
  auto source = std::make_unique<WindowSource>(std::move(*d), item.window);
  ORV_CHECK(source->init());
  return std::unique_ptr<FrameSource>(std::move(source));
}

}  // namespace screen

}  // namespace orv::capture
