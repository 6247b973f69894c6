#include <orv/core/project.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>

#include <orv/core/autozoom.hpp>
#include <orv/core/timeline.hpp>

#include "project_fs.hpp"

namespace orv::core {

EditState new_edit_state(double duration) {
  EditState e;
  double end = (std::isnan(duration) || duration < 0.0) ? 0.0 : duration;
  e.timeline.segments.push_back(ClipSegment{0.0, end, 1.0});
  e.next_zoom_id = 1;
  e.aspect = AspectPreset::Wide;
  e.fill_frame = false;
  e.background = BackgroundSettings{"aurora", 0.08f, 0.012f, 0.6f};
  e.cursor = CursorSettings{true, 1.6f, 0.6f, true, false, true};
  e.camera = CameraSettings{0.4f, 0.5f};
  e.autozoom = AutoZoomParams{0.55f, 2.0f};
  e.auto_speed = AutoSpeed{true, 4.0, false, 8.0};
  e.motion_blur = 0.6f;
  e.mic_volume = 1.0f;
  e.system_volume = 0.6f;
  e.mic_muted = false;
  e.system_muted = false;
  e.mic_mode = MicMode::Standard;
  e.click_sound = false;
  e.click_volume = 1.0f;
  e.webcam = WebcamView{};
  e.autozoom_version = 4;
  e.crop = Rect{0.0f, 0.0f, 1.0f, 1.0f};
  return e;
}

namespace {

constexpr double kIdleGap = 2.0;     // a pause must be longer than this to count as idle
constexpr double kIdleMargin = 0.4;  // trimmed from both ends of an idle pause

}  // namespace

void Project::apply_auto_speed(const InputLog& events) {
  const double d = timeline::limit_duration(source.duration);
  Timeline& t = edit.timeline;
  t.reset(d);
  const AutoSpeed& a = edit.auto_speed;
  if (a.typing && !events.typing.empty()) t.set_speed(autozoom::typing_bursts(events.typing), a.typing_speed);
  if (a.idle) t.set_speed(events::idle_ranges(events, d, kIdleGap, kIdleMargin), a.idle_speed);
}

namespace project {
namespace {

struct Preset {
  std::string_view name;
  std::array<Srgb8, 3> stops;
  std::size_t count;
};

constexpr Srgb8 rgb(std::uint32_t v) {
  return Srgb8{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

constexpr std::array<Preset, 12> kPresets{{
    {"aurora", {rgb(0x6e5bff), rgb(0x3d7bff), rgb(0x1fb5a6)}, 3},
    {"sunset", {rgb(0xff8a5b), rgb(0xe0457b)}, 2},
    {"lagoon", {rgb(0x1fb5a6), rgb(0x2f6fe4)}, 2},
    {"ember", {rgb(0xf2b53a), rgb(0xe5533d)}, 2},
    {"orchid", {rgb(0xb07cff), rgb(0xe34c9a)}, 2},
    {"forest", {rgb(0x2e8b57), rgb(0x1fb5a6)}, 2},
    {"indigo", {rgb(0x3d7bff), rgb(0x6e5bff)}, 2},
    {"peach", {rgb(0xf472b6), rgb(0xfb923c)}, 2},
    {"graphite", {rgb(0x2e2e33), rgb(0x55555c)}, 2},
    {"candy", {rgb(0xfde68a), rgb(0xf472b6)}, 2},
    {"night", {rgb(0x16161a), rgb(0x3b2a70)}, 2},
    {"paper", {rgb(0xe5e5ea), rgb(0xaeaeb2)}, 2},
}};

}  // namespace

std::span<const Srgb8> background_gradient(std::string_view name) {
  for (const auto& p : kPresets)
    if (p.name == name) return std::span<const Srgb8>(p.stops.data(), p.count);
  return std::span<const Srgb8>(kPresets[0].stops.data(), kPresets[0].count);
}

namespace {

using json::Value;
using Message = std::optional<std::string>;  // a refusal text, or nothing on success

// ---- descriptions of records and enumerations ----

// One field: its key, the member, and whether an absent key keeps the member's value
// in a default-constructed record (the when-absent default) instead of being refused.
template <class R, class T>
struct Field {
  std::string_view key;
  T R::*member;
  bool has_default;
};
template <class R, class T>
constexpr Field<R, T> req(std::string_view key, T R::*m) {
  return {key, m, false};
}
template <class R, class T>
constexpr Field<R, T> def(std::string_view key, T R::*m) {
  return {key, m, true};
}

// Record<R>: name and fields in declaration order. A default-constructed R holds the
// when-absent values of the fields marked def.
template <class R>
struct Record;

template <>
struct Record<Vec2> {
  static constexpr std::string_view name = "Vec2";
  static constexpr auto fields = std::tuple{req("x", &Vec2::x), req("y", &Vec2::y)};
};
template <>
struct Record<Rect> {
  static constexpr std::string_view name = "Rect";
  static constexpr auto fields =
      std::tuple{req("x", &Rect::x), req("y", &Rect::y), req("w", &Rect::w), req("h", &Rect::h)};
};
template <>
struct Record<ZoomSegment> {
  using R = ZoomSegment;
  static constexpr std::string_view name = "ZoomSegment";
  static constexpr auto fields =
      std::tuple{req("id", &R::id),     req("start", &R::start), req("end", &R::end),   req("scale", &R::scale),
                 req("mode", &R::mode), req("focus", &R::focus), req("auto", &R::auto_)};
};
template <>
struct Record<LayoutSegment> {
  using R = LayoutSegment;
  static constexpr std::string_view name = "LayoutSegment";
  static constexpr auto fields =
      std::tuple{req("id", &R::id), req("start", &R::start), req("end", &R::end), req("kind", &R::kind)};
};
template <>
struct Record<Mask> {
  using R = Mask;
  static constexpr std::string_view name = "Mask";
  static constexpr auto fields =
      std::tuple{req("id", &R::id),     req("start", &R::start), req("end", &R::end),
                 req("rect", &R::rect), req("kind", &R::kind),   req("strength", &R::strength)};
};
template <>
struct Record<BackgroundSettings> {
  using R = BackgroundSettings;
  static constexpr std::string_view name = "BackgroundSettings";
  static constexpr auto fields = std::tuple{req("preset", &R::preset), req("padding", &R::padding),
                                            req("radius", &R::radius), req("shadow", &R::shadow)};
};
template <>
struct Record<CursorSettings> {
  using R = CursorSettings;
  static constexpr std::string_view name = "CursorSettings";
  static constexpr auto fields = std::tuple{req("visible", &R::visible),
                                            req("size", &R::size),
                                            req("smoothing", &R::smoothing),
                                            req("remove_shake", &R::remove_shake),
                                            req("hide_when_idle", &R::hide_when_idle),
                                            req("click_effect", &R::click_effect)};
};
template <>
struct Record<CameraSettings> {
  using R = CameraSettings;
  static constexpr std::string_view name = "CameraSettings";
  static constexpr auto fields = std::tuple{req("speed", &R::speed), req("dead_zone", &R::dead_zone)};
};
template <>
struct Record<AutoZoomParams> {
  using R = AutoZoomParams;
  static constexpr std::string_view name = "AutoZoomParams";
  static constexpr auto fields = std::tuple{req("sensitivity", &R::sensitivity), req("scale", &R::scale)};
};
template <>
struct Record<AutoSpeed> {
  using R = AutoSpeed;
  static constexpr std::string_view name = "AutoSpeed";
  static constexpr auto fields = std::tuple{req("typing", &R::typing), req("typing_speed", &R::typing_speed),
                                            req("idle", &R::idle), req("idle_speed", &R::idle_speed)};
};
template <>
struct Record<Music> {
  using R = Music;
  static constexpr std::string_view name = "Music";
  static constexpr auto fields =
      std::tuple{req("file", &R::file), req("name", &R::name), req("volume", &R::volume), req("duck", &R::duck)};
};
template <>
struct Record<WebcamView> {
  using R = WebcamView;
  static constexpr std::string_view name = "WebcamView";
  static constexpr auto fields = std::tuple{def("visible", &R::visible),
                                            def("pos", &R::pos),
                                            def("size", &R::size),
                                            def("aspect", &R::aspect),
                                            def("radius", &R::radius),
                                            def("mirror", &R::mirror),
                                            def("crop_zoom", &R::crop_zoom),
                                            def("crop_center", &R::crop_center),
                                            def("shadow", &R::shadow),
                                            def("shrink_on_zoom", &R::shrink_on_zoom),
                                            def("zoomed_size", &R::zoomed_size),
                                            def("delay", &R::delay)};
};
template <>
struct Record<ClipSegment> {
  using R = ClipSegment;
  static constexpr std::string_view name = "ClipSegment";
  static constexpr auto fields =
      std::tuple{req("src_start", &R::src_start), req("src_end", &R::src_end), req("speed", &R::speed)};
};
template <>
struct Record<Timeline> {
  static constexpr std::string_view name = "Timeline";
  static constexpr auto fields = std::tuple{req("segments", &Timeline::segments)};
};
template <>
struct Record<SourceInfo> {
  using R = SourceInfo;
  static constexpr std::string_view name = "SourceInfo";
  static constexpr auto fields = std::tuple{req("video_file", &R::video_file),
                                            req("width", &R::width),
                                            req("height", &R::height),
                                            req("fps", &R::fps),
                                            req("duration", &R::duration),
                                            def("mic_file", &R::mic_file),
                                            req("mic_offset", &R::mic_offset),
                                            def("system_file", &R::system_file),
                                            req("system_offset", &R::system_offset),
                                            def("camera_file", &R::camera_file),
                                            def("camera_offset", &R::camera_offset),
                                            def("camera_size", &R::camera_size),
                                            req("source_name", &R::source_name)};
};
template <>
struct Record<EditState> {
  using R = EditState;
  static constexpr std::string_view name = "EditState";
  static constexpr auto fields = std::tuple{req("timeline", &R::timeline),
                                            req("zooms", &R::zooms),
                                            req("next_zoom_id", &R::next_zoom_id),
                                            req("aspect", &R::aspect),
                                            def("fill_frame", &R::fill_frame),
                                            req("background", &R::background),
                                            req("cursor", &R::cursor),
                                            req("camera", &R::camera),
                                            req("autozoom", &R::autozoom),
                                            req("auto_speed", &R::auto_speed),
                                            req("motion_blur", &R::motion_blur),
                                            req("mic_volume", &R::mic_volume),
                                            req("system_volume", &R::system_volume),
                                            def("mic_muted", &R::mic_muted),
                                            def("system_muted", &R::system_muted),
                                            def("mic_mode", &R::mic_mode),
                                            def("music", &R::music),
                                            def("click_sound", &R::click_sound),
                                            def("click_volume", &R::click_volume),
                                            def("webcam", &R::webcam),
                                            def("layouts", &R::layouts),
                                            def("autozoom_version", &R::autozoom_version),
                                            def("crop", &R::crop),
                                            def("masks", &R::masks)};
};
template <>
struct Record<Project> {
  using R = Project;
  static constexpr std::string_view name = "Project";
  static constexpr auto fields =
      std::tuple{req("version", &R::version),           req("id", &R::id),         req("name", &R::name),
                 req("created_unix", &R::created_unix), req("source", &R::source), req("edit", &R::edit)};
};

template <class T>
concept IsRecord = requires {
  Record<T>::fields;
};

// Enum<E>::names: the variant names in numbering order.
template <class E>
struct Enum;
template <>
struct Enum<ZoomMode> {
  static constexpr std::array<std::string_view, 2> names{"FollowCursor", "Fixed"};
};
template <>
struct Enum<LayoutKind> {
  static constexpr std::array<std::string_view, 4> names{"Overlay", "Camera", "Split", "Screen"};
};
template <>
struct Enum<MaskKind> {
  static constexpr std::array<std::string_view, 2> names{"Mosaic", "Blur"};
};
template <>
struct Enum<WebcamShape> {
  static constexpr std::array<std::string_view, 4> names{"Square", "Classic", "Wide", "Tall"};
};
template <>
struct Enum<AspectPreset> {
  static constexpr std::array<std::string_view, 5> names{"Wide", "Vertical", "Square", "Portrait", "Source"};
};
template <>
struct Enum<MicMode> {
  static constexpr std::array<std::string_view, 4> names{"Off", "Standard", "NoiseReduction", "Loud"};
};

template <class T>
concept IsEnum = requires {
  Enum<T>::names;
};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class Tuple, class Fn>
constexpr void for_each_field(const Tuple& fields, Fn&& fn) {
  std::apply([&](const auto&... f) { (fn(f), ...); }, fields);
}

// ---- reading ----

std::string invalid_type(const Value& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", json::describe(v), expected);
}
std::string invalid_value(const Value& v, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", json::describe(v), expected);
}

// A JSON number as a double; nothing for any other value.
std::optional<double> number_of(const Value& v) {
  if (auto* u = std::get_if<std::uint64_t>(&v.data)) return static_cast<double>(*u);
  if (auto* i = std::get_if<std::int64_t>(&v.data)) return static_cast<double>(*i);
  if (auto* d = std::get_if<double>(&v.data)) return *d;
  return std::nullopt;
}

Message read_field(const Value& v, double& out) {
  auto d = number_of(v);
  if (!d) return invalid_type(v, "f64");
  if (!std::isfinite(*d)) return invalid_value(v, "f64");
  out = *d;
  return std::nullopt;
}

Message read_field(const Value& v, float& out) {
  float f;
  if (auto* u = std::get_if<std::uint64_t>(&v.data)) {
    f = static_cast<float>(*u);  // rounded once, from the integer itself
  } else if (auto* i = std::get_if<std::int64_t>(&v.data)) {
    f = static_cast<float>(*i);
  } else if (auto* d = std::get_if<double>(&v.data)) {
    f = static_cast<float>(*d);
  } else {
    return invalid_type(v, "f32");
  }
  // A finite number beyond the f32 range would become an infinity that no save could
  // write back; a value that rounds to the largest float is still taken.
  if (!std::isfinite(f)) return invalid_value(v, "f32");
  out = f;
  return std::nullopt;
}

Message read_field(const Value& v, std::uint64_t& out) {
  if (auto* u = std::get_if<std::uint64_t>(&v.data)) {
    out = *u;
    return std::nullopt;
  }
  if (std::holds_alternative<std::int64_t>(v.data)) return invalid_value(v, "u64");
  return invalid_type(v, "u64");
}

Message read_field(const Value& v, std::uint32_t& out) {
  if (auto* u = std::get_if<std::uint64_t>(&v.data)) {
    if (*u > std::numeric_limits<std::uint32_t>::max()) return invalid_value(v, "u32");
    out = static_cast<std::uint32_t>(*u);
    return std::nullopt;
  }
  if (std::holds_alternative<std::int64_t>(v.data)) return invalid_value(v, "u32");
  return invalid_type(v, "u32");
}

Message read_field(const Value& v, std::int64_t& out) {
  if (auto* u = std::get_if<std::uint64_t>(&v.data)) {
    if (*u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return invalid_value(v, "i64");
    out = static_cast<std::int64_t>(*u);
    return std::nullopt;
  }
  if (auto* i = std::get_if<std::int64_t>(&v.data)) {
    out = *i;
    return std::nullopt;
  }
  return invalid_type(v, "i64");
}

Message read_field(const Value& v, bool& out) {
  if (auto* b = std::get_if<bool>(&v.data)) {
    out = *b;
    return std::nullopt;
  }
  return invalid_type(v, "a boolean");
}

Message read_field(const Value& v, std::string& out) {
  if (auto* s = std::get_if<std::string>(&v.data)) {
    out = *s;
    return std::nullopt;
  }
  return invalid_type(v, "a string");
}

Message read_field(const Value& v, std::pair<std::uint32_t, std::uint32_t>& out) {
  auto* a = std::get_if<json::Array>(&v.data);
  if (!a) return invalid_type(v, "a tuple of size 2");
  if (a->size() < 1) return fmt::format("invalid length {}, expected a tuple of size 2", a->size());
  if (auto m = read_field((*a)[0], out.first)) return m;
  if (a->size() < 2) return fmt::format("invalid length {}, expected a tuple of size 2", a->size());
  if (auto m = read_field((*a)[1], out.second)) return m;
  if (a->size() > 2) return fmt::format("invalid length {}, expected fewer elements in array", a->size());
  return std::nullopt;
}

template <class E>
std::string variant_list() {
  const auto& names = Enum<E>::names;
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

template <class E>
Message match_variant(std::string_view name, E& out) {
  const auto& names = Enum<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      out = static_cast<E>(i);
      return std::nullopt;
    }
  }
  return fmt::format("unknown variant `{}`, expected {}", name, variant_list<E>());
}

template <IsEnum E>
Message read_field(const Value& v, E& out) {
  if (auto* s = std::get_if<std::string>(&v.data)) return match_variant(*s, out);
  if (auto* o = std::get_if<json::Object>(&v.data)) {
    if (o->size() != 1) return std::string("invalid value: map, expected map with a single key");
    const auto& m = o->front();
    if (auto msg = match_variant(m.key, out)) return msg;
    if (!m.value.is_null()) return invalid_type(m.value, "unit");
    return std::nullopt;
  }
  return invalid_type(v, "string or map");
}

template <IsRecord R>
Message read_field(const Value& v, R& out);

template <class T>
Message read_field(const Value& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  T t{};
  if (auto m = read_field(v, t)) return m;
  out = std::move(t);
  return std::nullopt;
}

template <IsRecord R>
Message read_field(const Value& v, std::vector<R>& out) {
  auto* a = std::get_if<json::Array>(&v.data);
  if (!a) return invalid_type(v, "a sequence");
  std::vector<R> list;
  list.reserve(a->size());
  for (const auto& e : *a) {
    R r{};
    if (auto m = read_field(e, r)) return m;
    list.push_back(std::move(r));
  }
  out = std::move(list);
  return std::nullopt;
}

template <IsRecord R>
Message read_field(const Value& v, R& out) {
  constexpr auto& fields = Record<R>::fields;
  constexpr std::size_t n_fields = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
  R r{};
  Message msg;

  if (auto* o = std::get_if<json::Object>(&v.data)) {
    std::array<bool, n_fields> seen{};
    for (const auto& m : *o) {
      std::size_t i = 0;
      for_each_field(fields, [&](const auto& f) {
        if (!msg && !seen[i] && m.key == f.key) {
          seen[i] = true;
          msg = read_field(m.value, r.*(f.member));
        }
        ++i;
      });
      if (msg) return msg;
    }
    std::size_t i = 0;
    for_each_field(fields, [&](const auto& f) {
      if (!msg && !seen[i] && !f.has_default) msg = fmt::format("missing field `{}`", f.key);
      ++i;
    });
    if (msg) return msg;
    out = std::move(r);
    return std::nullopt;
  }

  if (auto* a = std::get_if<json::Array>(&v.data)) {
    std::size_t i = 0;
    for_each_field(fields, [&](const auto& f) {
      if (!msg) {
        if (i < a->size()) {
          msg = read_field((*a)[i], r.*(f.member));
        } else if (!f.has_default) {
          msg = fmt::format("invalid length {}, expected struct {} with {} element{}", a->size(), Record<R>::name,
                            n_fields, n_fields == 1 ? "" : "s");
        }
      }
      ++i;
    });
    if (msg) return msg;
    if (a->size() > n_fields) return fmt::format("invalid length {}, expected fewer elements in array", a->size());
    out = std::move(r);
    return std::nullopt;
  }

  return invalid_type(v, fmt::format("struct {}", Record<R>::name));
}

// ---- writing ----

// Writes into a json::Writer and keeps the path of the field being written, to name a
// non-finite float.
struct Out {
  json::Writer& w;
  std::vector<std::string> path;
  std::string bad;  // path of the first non-finite float

  bool refuse() {
    std::string p;
    for (const auto& part : path) {
      if (!p.empty() && part.front() != '[') p += '.';
      p += part;
    }
    bad = std::move(p);
    return false;
  }
};

bool write_field(Out& o, double v) {
  if (!std::isfinite(v)) return o.refuse();
  o.w.f64(v);
  return true;
}
bool write_field(Out& o, float v) {
  if (!std::isfinite(v)) return o.refuse();
  o.w.f32(v);
  return true;
}
bool write_field(Out& o, std::uint64_t v) {
  o.w.u64(v);
  return true;
}
bool write_field(Out& o, std::uint32_t v) {
  o.w.u64(v);
  return true;
}
bool write_field(Out& o, std::int64_t v) {
  o.w.i64(v);
  return true;
}
bool write_field(Out& o, bool v) {
  o.w.boolean(v);
  return true;
}
bool write_field(Out& o, const std::string& v) {
  o.w.string(v);
  return true;
}
bool write_field(Out& o, const std::pair<std::uint32_t, std::uint32_t>& v) {
  o.w.begin_array();
  o.w.u64(v.first);
  o.w.u64(v.second);
  o.w.end_array();
  return true;
}
template <IsEnum E>
bool write_field(Out& o, E v) {
  auto i = static_cast<std::size_t>(v);
  o.w.string(i < Enum<E>::names.size() ? Enum<E>::names[i] : Enum<E>::names[0]);
  return true;
}

template <IsRecord R>
bool write_field(Out& o, const R& r);

template <class T>
bool write_field(Out& o, const std::optional<T>& v) {
  if (!v) {
    o.w.null();
    return true;
  }
  return write_field(o, *v);
}

template <IsRecord R>
bool write_field(Out& o, const std::vector<R>& list) {
  o.w.begin_array();
  for (std::size_t i = 0; i < list.size(); ++i) {
    o.path.push_back(fmt::format("[{}]", i));
    if (!write_field(o, list[i])) return false;
    o.path.pop_back();
  }
  o.w.end_array();
  return true;
}

template <IsRecord R>
bool write_field(Out& o, const R& r) {
  bool ok = true;
  o.w.begin_object();
  for_each_field(Record<R>::fields, [&](const auto& f) {
    if (!ok) return;
    o.w.key(f.key);
    o.path.emplace_back(f.key);
    ok = write_field(o, r.*(f.member));
    if (ok) o.path.pop_back();
  });
  if (ok) o.w.end_object();
  return ok;
}

orv::Error json_error(std::string_view message) {
  return orv::Error(ProjectError::Json, fmt::format("invalid project data: {}", message));
}

}  // namespace

// ---- records in JSON ----

template <class T>
std::expected<T, std::string> read_value(const json::Value& v) {
  T out{};
  if (auto m = read_field(v, out)) return std::unexpected(std::move(*m));
  return out;
}

template <class T>
std::expected<void, std::string> write_value(json::Writer& w, const T& v) {
  Out o{w, {}, {}};
  if (!write_field(o, v)) return std::unexpected(fmt::format("{} is not a finite number", o.bad));
  return {};
}

#define ORV_PROJECT_VALUE(T)                                                  \
  template std::expected<T, std::string> read_value<T>(const json::Value& v); \
  template std::expected<void, std::string> write_value<T>(json::Writer & w, const T& v);

ORV_PROJECT_VALUE(Vec2)
ORV_PROJECT_VALUE(Rect)
ORV_PROJECT_VALUE(ZoomSegment)
ORV_PROJECT_VALUE(LayoutSegment)
ORV_PROJECT_VALUE(Mask)
ORV_PROJECT_VALUE(BackgroundSettings)
ORV_PROJECT_VALUE(CursorSettings)
ORV_PROJECT_VALUE(CameraSettings)
ORV_PROJECT_VALUE(AutoZoomParams)
ORV_PROJECT_VALUE(AutoSpeed)
ORV_PROJECT_VALUE(Music)
ORV_PROJECT_VALUE(WebcamView)
ORV_PROJECT_VALUE(ClipSegment)
ORV_PROJECT_VALUE(Timeline)
ORV_PROJECT_VALUE(SourceInfo)
ORV_PROJECT_VALUE(EditState)
ORV_PROJECT_VALUE(Project)
ORV_PROJECT_VALUE(ZoomMode)
ORV_PROJECT_VALUE(LayoutKind)
ORV_PROJECT_VALUE(MaskKind)
ORV_PROJECT_VALUE(WebcamShape)
ORV_PROJECT_VALUE(AspectPreset)
ORV_PROJECT_VALUE(MicMode)
ORV_PROJECT_VALUE(std::vector<ZoomSegment>)
ORV_PROJECT_VALUE(std::vector<LayoutSegment>)
ORV_PROJECT_VALUE(std::vector<Mask>)
ORV_PROJECT_VALUE(std::vector<ClipSegment>)
ORV_PROJECT_VALUE(std::optional<Music>)

#undef ORV_PROJECT_VALUE

orv::Result<std::string> to_json(const Project& p) {
  json::Writer w(true);
  if (auto r = write_value(w, p); !r) return std::unexpected(json_error(r.error()));
  return w.take();
}

orv::Result<Project> from_json(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(json_error(value.error()));
  // Schema test on the raw value, before any record is read: a newer file is named as
  // such even when the rest no longer matches these records.
  if (const Value* version = value->find("version")) {
    if (auto* u = std::get_if<std::uint64_t>(&version->data)) {
      auto schema = static_cast<std::uint32_t>(*u);
      if (schema > kSchemaVersion) {
        return orv::fail(ProjectError::TooNew, fmt::format("project was saved by a newer version (schema {})", schema));
      }
    }
  }
  auto p = read_value<Project>(*value);
  if (!p) return std::unexpected(json_error(p.error()));
  return std::move(*p);
}

// ---- take folder ----

std::string format_backup_number(BackupNumber n) {
  char digits[40];
  std::size_t len = 0;
  do {
    digits[len++] = static_cast<char>('0' + static_cast<int>(n % 10));
    n /= 10;
  } while (n != 0);
  std::string out(len, '0');
  for (std::size_t i = 0; i < len; ++i) out[i] = digits[len - 1 - i];
  return out;
}

orv::Result<Project> load(const std::filesystem::path& dir) {
  ORV_TRY(text, fs::read_file(dir / "project.json"));
  return from_json(text);
}

orv::Result<std::vector<std::filesystem::path>> list_backups(const std::filesystem::path& dir) {
  ORV_TRY(files, fs::list_json_files(dir / "backups"));
  // One folder: path order is the byte order of the file names.
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.filename().native() < b.filename().native(); });
  return files;
}

orv::Result<void> save(const Project& p, const std::filesystem::path& dir, BackupNumber backup_number) {
  const auto target = dir / "project.json";
  if (fs::has_metadata(target)) {
    const auto backups = dir / "backups";
    ORV_CHECK(fs::create_dirs(backups));
    ORV_CHECK(fs::copy_file(target, backups / fmt::format("project-{}.json", format_backup_number(backup_number))));
    ORV_TRY(files, list_backups(dir));
    for (std::size_t i = 0; i + kBackupsKept < files.size(); ++i) ORV_CHECK(fs::remove_file(files[i]));
  }
  ORV_TRY(text, to_json(p));
  auto tmp = target;
  tmp.replace_extension("tmp");
  ORV_CHECK(fs::write_file(tmp, text));
  return fs::rename_file(tmp, target);
}

std::filesystem::path video_path(const Project& p, const std::filesystem::path& dir) {
  return dir / p.source.video_file;
}

std::optional<std::filesystem::path> camera_path(const Project& p, const std::filesystem::path& dir) {
  if (!p.source.camera_file) return std::nullopt;
  return dir / *p.source.camera_file;
}

orv::Result<InputLog> load_events(const std::filesystem::path& dir) {
  bool not_found = false;
  auto text = fs::read_file(dir / "events.json", &not_found);
  if (!text) {
    if (not_found) return InputLog{};
    return std::unexpected(std::move(text).error());
  }
  auto log = events::from_json(*text);
  if (!log) return std::unexpected(json_error(log.error()));
  return std::move(*log);
}

orv::Result<void> save_events(const std::filesystem::path& dir, const InputLog& log) {
  auto text = events::to_json(log);
  if (!text) return std::unexpected(json_error(text.error().to_string()));
  const auto target = dir / "events.json";
  auto tmp = target;
  tmp.replace_extension("tmp");
  ORV_CHECK(fs::write_file(tmp, *text));
  return fs::rename_file(tmp, target);
}

Project new_from_recording(std::string id, std::string name, std::int64_t created_unix, SourceInfo source,
                           const InputLog& input) {
  Project p;
  p.version = 1;
  p.id = std::move(id);
  p.name = std::move(name);
  p.created_unix = created_unix;
  p.edit = new_edit_state(source.duration);
  p.source = std::move(source);
  p.apply_auto_zooms(input);
  p.apply_auto_speed(input);
  return p;
}

}  // namespace project
}  // namespace orv::core
