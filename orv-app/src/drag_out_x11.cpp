// The drag source's X side: a connection of the drag's own, a helper window that owns
// XdndSelection and sends the XDND messages, and the drag image in an override-redirect
// window that follows the pointer.
#include <xcb/xcb.h>

#include <orv/base/log.hpp>

#include <stb_image.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "orv/app/drag_out.hpp"

namespace lumivo::drag_out {
namespace {

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <class T>
Reply<T> reply(T* r) {
  return Reply<T>(r, &std::free);
}

enum Atom {
  kAware,
  kSelection,
  kEnter,
  kPosition,
  kStatus,
  kLeave,
  kDrop,
  kFinished,
  kActionCopy,
  kUriList,
  kWindowType,
  kTypeDnd,
  kAtomCount
};
constexpr std::array<const char*, kAtomCount> kAtomNames{
    "XdndAware", "XdndSelection", "XdndEnter",      "XdndPosition",  "XdndStatus",          "XdndLeave",
    "XdndDrop",  "XdndFinished",  "XdndActionCopy", "text/uri-list", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DND"};

constexpr std::uint32_t kVersion = 5;
constexpr int kImageWidth = 128;
constexpr int kMaxDepth = 6;  // levels below a top-level searched for XdndAware

// The thumbnail scaled to kImageWidth, as 0x00RRGGBB pixels.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
};

std::optional<Picture> load_picture(const std::filesystem::path& file) {
  int w = 0, h = 0, comp = 0;
  const std::string name = file.string();
  if (stbi_info(name.c_str(), &w, &h, &comp) == 0 || w <= 0 || h <= 0 || w > 16384 || h > 16384) return std::nullopt;
  stbi_uc* rgba = stbi_load(name.c_str(), &w, &h, &comp, 4);
  if (rgba == nullptr) return std::nullopt;
  Picture p;
  p.width = kImageWidth;
  p.height = std::max(1, static_cast<int>(static_cast<long long>(h) * kImageWidth / w));
  p.pixels.resize(static_cast<std::size_t>(p.width) * p.height);
  // Each output pixel averages the source pixels it covers.
  for (int y = 0; y < p.height; ++y) {
    const int y0 = y * h / p.height, y1 = std::max(y0 + 1, (y + 1) * h / p.height);
    for (int x = 0; x < p.width; ++x) {
      const int x0 = x * w / p.width, x1 = std::max(x0 + 1, (x + 1) * w / p.width);
      std::uint64_t sum[3] = {0, 0, 0};
      std::uint64_t n = 0;
      for (int sy = y0; sy < y1; ++sy)
        for (int sx = x0; sx < x1; ++sx) {
          const stbi_uc* px = rgba + (static_cast<std::size_t>(sy) * w + sx) * 4;
          // Over black, as the window shows it.
          for (int c = 0; c < 3; ++c) sum[c] += px[c] * px[3] / 255;
          ++n;
        }
      p.pixels[static_cast<std::size_t>(y) * p.width + x] =
          static_cast<std::uint32_t>((sum[0] / n) << 16 | (sum[1] / n) << 8 | (sum[2] / n));
    }
  }
  stbi_image_free(rgba);
  return p;
}

class X11Wire final : public Wire {
 public:
  X11Wire(xcb_connection_t* c, std::optional<std::uint32_t> own) : c_(c), own_(own) {
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    root_ = screen_->root;
    std::array<xcb_intern_atom_cookie_t, kAtomCount> cookies{};
    for (int i = 0; i < kAtomCount; ++i)
      cookies[i] = xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(kAtomNames[i])), kAtomNames[i]);
    for (int i = 0; i < kAtomCount; ++i) {
      auto r = reply(xcb_intern_atom_reply(c_, cookies[i], nullptr));
      atoms_[i] = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
    helper_ = xcb_generate_id(c_);
    const std::uint32_t mask = XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK;
    const std::uint32_t values[] = {1, XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, helper_, root_, -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, mask, values);
    xcb_set_selection_owner(c_, helper_, atoms_[kSelection], XCB_CURRENT_TIME);
    xcb_flush(c_);
  }

  ~X11Wire() override {
    if (image_) xcb_destroy_window(c_, image_);
    if (image_pixmap_) xcb_free_pixmap(c_, image_pixmap_);
    xcb_destroy_window(c_, helper_);
    xcb_flush(c_);
    xcb_disconnect(c_);
  }

  bool ok() const { return xcb_connection_has_error(c_) == 0 && atoms_[kSelection] != XCB_ATOM_NONE; }

  void make_image(const Picture& p) {
    if (screen_->root_depth != 24) return;  // the pixels are written as 24-bit TrueColor
    image_pixmap_ = xcb_generate_id(c_);
    xcb_create_pixmap(c_, screen_->root_depth, image_pixmap_, root_, static_cast<std::uint16_t>(p.width),
                      static_cast<std::uint16_t>(p.height));
    xcb_gcontext_t gc = xcb_generate_id(c_);
    xcb_create_gc(c_, gc, image_pixmap_, 0, nullptr);
    xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, image_pixmap_, gc, static_cast<std::uint16_t>(p.width),
                  static_cast<std::uint16_t>(p.height), 0, 0, 0, screen_->root_depth,
                  static_cast<std::uint32_t>(p.pixels.size() * 4),
                  reinterpret_cast<const std::uint8_t*>(p.pixels.data()));
    xcb_free_gc(c_, gc);
    image_ = xcb_generate_id(c_);
    const std::uint32_t mask = XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT;
    const std::uint32_t values[] = {image_pixmap_, 1};
    xcb_create_window(c_, screen_->root_depth, image_, root_, -1000, -1000, static_cast<std::uint16_t>(p.width),
                      static_cast<std::uint16_t>(p.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      mask, values);
    const xcb_atom_t type = atoms_[kTypeDnd];
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, image_, atoms_[kWindowType], XCB_ATOM_ATOM, 32, 1, &type);
    image_w_ = p.width;
    image_h_ = p.height;
    xcb_flush(c_);
  }

  std::optional<Point> pointer() override {
    auto r = reply(xcb_query_pointer_reply(c_, xcb_query_pointer(c_, root_), nullptr));
    if (!r) return std::nullopt;
    return Point{r->root_x, r->root_y};
  }

  std::optional<Target> target_at(Point p) override {
    auto tree = reply(xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr));
    if (!tree) return std::nullopt;
    const xcb_window_t* kids = xcb_query_tree_children(tree.get());
    const int n = xcb_query_tree_children_length(tree.get());
    for (int i = n - 1; i >= 0; --i) {  // topmost first
      const xcb_window_t w = kids[i];
      if (w == image_ || w == helper_) continue;
      auto origin = contains(w, p.x, p.y);
      if (!origin) continue;
      bool own = false;
      auto t = aware_below(w, p.x - origin->x, p.y - origin->y, 0, own);
      if (own) return std::nullopt;
      return t;  // the topmost window under the point decides
    }
    return std::nullopt;
  }

  void enter(const Target& t) override {
    send(t.window, atoms_[kEnter], {helper_, std::min(t.version, kVersion) << 24, atoms_[kUriList], 0, 0});
  }
  void position(const Target& t, Point p) override {
    const std::uint32_t xy = static_cast<std::uint32_t>(p.x & 0xFFFF) << 16 | static_cast<std::uint32_t>(p.y & 0xFFFF);
    send(t.window, atoms_[kPosition], {helper_, 0, xy, XCB_CURRENT_TIME, atoms_[kActionCopy]});
  }
  void leave(const Target& t) override { send(t.window, atoms_[kLeave], {helper_, 0, 0, 0, 0}); }
  void drop(const Target& t) override { send(t.window, atoms_[kDrop], {helper_, 0, XCB_CURRENT_TIME, 0, 0}); }

  void answer(const msg::Request& r, std::optional<std::string_view> data) override {
    xcb_atom_t property = r.property != XCB_ATOM_NONE ? r.property : r.type_atom;  // obsolete clients name none
    if (data) {
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, r.requestor, property, r.type_atom, 8,
                          static_cast<std::uint32_t>(data->size()), data->data());
    } else {
      property = XCB_ATOM_NONE;
    }
    xcb_selection_notify_event_t ev{};
    ev.response_type = XCB_SELECTION_NOTIFY;
    ev.time = r.time;
    ev.requestor = r.requestor;
    ev.selection = atoms_[kSelection];
    ev.target = r.type_atom;
    ev.property = property;
    xcb_send_event(c_, 0, r.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    xcb_flush(c_);
  }

  std::optional<Event> poll() override {
    while (true) {
      if (xcb_connection_has_error(c_) != 0) return msg::Lost{};
      auto ev = reply(xcb_poll_for_event(c_));
      if (!ev) return xcb_connection_has_error(c_) != 0 ? std::optional<Event>(msg::Lost{}) : std::nullopt;
      const std::uint8_t kind = ev->response_type & 0x7F;
      if (kind == XCB_CLIENT_MESSAGE) {
        const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(ev.get());
        if (m->format != 32) continue;
        if (m->type == atoms_[kStatus]) return msg::Status{m->data.data32[0], (m->data.data32[1] & 1) != 0};
        if (m->type == atoms_[kFinished]) return msg::Finished{m->data.data32[0], (m->data.data32[1] & 1) != 0};
        continue;
      }
      if (kind == XCB_SELECTION_REQUEST) {
        const auto* s = reinterpret_cast<const xcb_selection_request_event_t*>(ev.get());
        if (s->selection != atoms_[kSelection]) continue;
        msg::Request r{s->requestor, s->property, s->target, atom_name(s->target), s->time};
        return r;
      }
    }
  }

  void move_image(Point p) override {
    if (!image_) return;
    const std::int32_t values[] = {p.x - image_w_ / 2, p.y - image_h_ / 2};
    xcb_configure_window(c_, image_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y,
                         reinterpret_cast<const std::uint32_t*>(values));
    if (!image_mapped_) {
      xcb_map_window(c_, image_);
      image_mapped_ = true;
    }
    xcb_flush(c_);
  }

 private:
  struct Origin {
    int x = 0, y = 0;
  };

  // The window's origin in its parent when it is viewable and holds the point (in its
  // parent's coordinates).
  std::optional<Origin> contains(xcb_window_t w, int x, int y) {
    auto ac = xcb_get_window_attributes(c_, w);
    auto gc = xcb_get_geometry(c_, w);
    auto a = reply(xcb_get_window_attributes_reply(c_, ac, nullptr));
    auto g = reply(xcb_get_geometry_reply(c_, gc, nullptr));
    if (!a || !g || a->map_state != XCB_MAP_STATE_VIEWABLE || a->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
      return std::nullopt;
    const int bw = g->border_width;
    if (x < g->x || y < g->y || x >= g->x + g->width + 2 * bw || y >= g->y + g->height + 2 * bw) return std::nullopt;
    return Origin{g->x + bw, g->y + bw};
  }

  std::optional<std::uint32_t> aware_version(xcb_window_t w) {
    auto r =
        reply(xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, atoms_[kAware], XCB_ATOM_ATOM, 0, 1), nullptr));
    if (!r || r->type != XCB_ATOM_ATOM || r->format != 32 || xcb_get_property_value_length(r.get()) < 4)
      return std::nullopt;
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
  }

  // The XdndAware window at (x, y) of w (w's own coordinates), w itself first; `own` is set
  // when the way passes the program's own window.
  std::optional<Target> aware_below(xcb_window_t w, int x, int y, int depth, bool& own) {
    if (own_ && w == *own_) {
      own = true;
      return std::nullopt;
    }
    if (auto v = aware_version(w)) {
      if (*v < 3) return std::nullopt;
      return Target{w, *v};
    }
    if (depth >= kMaxDepth) return std::nullopt;
    auto tree = reply(xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr));
    if (!tree) return std::nullopt;
    const xcb_window_t* kids = xcb_query_tree_children(tree.get());
    const int n = xcb_query_tree_children_length(tree.get());
    for (int i = n - 1; i >= 0; --i) {
      auto origin = contains(kids[i], x, y);
      if (!origin) continue;
      return aware_below(kids[i], x - origin->x, y - origin->y, depth + 1, own);
    }
    return std::nullopt;
  }

  std::string atom_name(xcb_atom_t a) {
    auto r = reply(xcb_get_atom_name_reply(c_, xcb_get_atom_name(c_, a), nullptr));
    if (!r) return {};
    return std::string(xcb_get_atom_name_name(r.get()),
                       static_cast<std::size_t>(xcb_get_atom_name_name_length(r.get())));
  }

  void send(xcb_window_t to, xcb_atom_t type, std::array<std::uint32_t, 5> data) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = to;
    ev.type = type;
    for (int i = 0; i < 5; ++i) ev.data.data32[i] = data[static_cast<std::size_t>(i)];
    xcb_send_event(c_, 0, to, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    xcb_flush(c_);
  }

  xcb_connection_t* c_;
  std::optional<std::uint32_t> own_;
  xcb_screen_t* screen_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_window_t helper_ = 0;
  xcb_window_t image_ = 0;
  xcb_pixmap_t image_pixmap_ = 0;
  int image_w_ = 0, image_h_ = 0;
  bool image_mapped_ = false;
  std::array<xcb_atom_t, kAtomCount> atoms_{};
};

}  // namespace

orv::Result<std::unique_ptr<Wire>> open_x11(const std::filesystem::path& image,
                                            std::optional<std::uint32_t> own_window) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (c == nullptr || xcb_connection_has_error(c) != 0) {
    if (c != nullptr) xcb_disconnect(c);
    return orv::fail("no X display");
  }
  auto wire = std::make_unique<X11Wire>(c, own_window);
  if (!wire->ok()) return orv::fail("the X connection failed");
  if (auto picture = load_picture(image)) wire->make_image(*picture);
  return std::unique_ptr<Wire>(std::move(wire));
}

}  // namespace lumivo::drag_out
