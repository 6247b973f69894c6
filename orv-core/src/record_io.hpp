// The field tables of the stored records (project.json and events.json) and the one set of
// rules that reads them, from either of two sources:
//   TextSource: straight from the text (events.json, and project.json first). Members in
//     text order, a repeated key refused, every error with its position.
//   TreeSource: from a json::Tree that keeps each number as written (project.json where
//     the straight read fails). Members in ascending byte order of their keys, the later
//     of a repeated key, errors without a position.
// Both take their numbers through json::convert, so a field reads alike from either file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <orv/core/events.hpp>
#include <orv/core/json.hpp>
#include <orv/core/records.hpp>

namespace orv::core::record_io {

// ---- field tables ----

// One field: its key, the member, and whether an absent key keeps the member's value
// in a default-constructed record (the when-absent default) instead of being refused.
template <class R, class T>
struct Field {
  // A view, not a copy: the tables below pass string literals, which live as long as the program.
  std::string_view key;
  T R::*member;
  bool has_default;
};
// R and T are deduced from the member pointer, so an entry always carries the true type of its
// member, and that type later selects the read overload.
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
  // Used in error texts, as in "expected struct Vec2".
  static constexpr std::string_view name = "Vec2";
  // The order of the entries is part of the stored format. An array is read by position, so [3, 4]
  // gives x = 3 and y = 4, and of several missing keys the first in this order is the one
  // reported.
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
  // The key "auto" belongs to the member auto_, since auto is a C++ keyword and cannot name a
  // member.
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
  // Every field is def, so both {} and [] are accepted and leave a default-constructed record as
  // it is.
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
  // With a single field, the length error for [] ends in "with 1 element", which is why the record
  // reader handles the plural.
  static constexpr auto fields = std::tuple{req("segments", &Timeline::segments)};
};
template <>
struct Record<SourceInfo> {
  using R = SourceInfo;
  static constexpr std::string_view name = "SourceInfo";
  // A def field still takes up its place in the array form: the sixth value is mic_file, though an
  // object may leave that key out. An array of five values is refused, because mic_offset comes
  // later and is required.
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
  // From mic_muted on every field is def, so an array may stop after system_volume, its 13th
  // value. fill_frame is def as well, but required fields follow it, so an array cannot leave it
  // out. A new field placed anywhere but at the end shifts the meaning of the later array values,
  // and one added as req refuses stored objects that lack its key.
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
  // No field is def here, so all six keys must be present, whatever the nested records allow to be
  // absent.
  static constexpr auto fields =
      std::tuple{req("version", &R::version),           req("id", &R::id),         req("name", &R::name),
                 req("created_unix", &R::created_unix), req("source", &R::source), req("edit", &R::edit)};
};

template <>
struct Record<MouseMove> {
  using R = MouseMove;
  static constexpr std::string_view name = "MouseMove";
  static constexpr auto fields = std::tuple{req("t", &R::t), req("x", &R::x), req("y", &R::y)};
};
template <>
struct Record<Click> {
  using R = Click;
  static constexpr std::string_view name = "Click";
  static constexpr auto fields =
      std::tuple{req("t", &R::t), req("x", &R::x), req("y", &R::y), req("button", &R::button)};
};
template <>
struct Record<KeyCombo> {
  using R = KeyCombo;
  static constexpr std::string_view name = "KeyCombo";
  static constexpr auto fields = std::tuple{req("t", &R::t),         req("ctrl", &R::ctrl), req("alt", &R::alt),
                                            req("shift", &R::shift), req("win", &R::win),   req("key", &R::key)};
};
template <>
struct Record<ShapeChange> {
  using R = ShapeChange;
  static constexpr std::string_view name = "ShapeChange";
  static constexpr auto fields = std::tuple{req("t", &R::t), req("kind", &R::kind)};
};
template <>
struct Record<InputLog> {
  using R = InputLog;
  static constexpr std::string_view name = "InputLog";
  // An array of four values is accepted because scrolls and shapes are def. An array of two fails
  // at keys with "invalid length 2, expected struct InputLog with 6 elements".
  static constexpr auto fields =
      std::tuple{req("moves", &R::moves),   req("clicks", &R::clicks),   req("keys", &R::keys),
                 req("typing", &R::typing), def("scrolls", &R::scrolls), def("shapes", &R::shapes)};
};

// Holds only for types that have a specialization above: the primary Record is declared without a
// body, so naming its fields fails for other types. It selects the record overload of read.
template <class T>
concept IsRecord = requires {
  Record<T>::fields;
};

// Enum<E>::names: the variant names in numbering order.
template <class E>
struct Enum;
template <>
struct Enum<ZoomMode> {
  // The position of a name is its value: read casts the index to the enum, so "Fixed" becomes the
  // value 1. The list must therefore follow an enum that counts up from 0, and swapping two names
  // makes stored text load as the wrong variant.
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

template <>
struct Enum<MouseButton> {
  static constexpr std::array<std::string_view, 3> names{"Left", "Right", "Middle"};
};
template <>
struct Enum<CursorKind> {
  // The size is written out, so a list with one name too few would still compile and end in an
  // empty name, which an empty string would then match.
  static constexpr std::array<std::string_view, 12> names{"Arrow",      "Text",       "Pointer",  "Crosshair",
                                                          "Move",       "ResizeEw",   "ResizeNs", "ResizeNwse",
                                                          "ResizeNesw", "NotAllowed", "Wait",     "Hidden"};
};

// Selects the enum overload of read in the same way as IsRecord does for records.
template <class T>
concept IsEnum = requires {
  Enum<T>::names;
};

template <class Tuple, class Fn>
constexpr void for_each_field(const Tuple& fields, Fn&& fn) {
  // The comma fold calls fn on the fields from left to right and cannot stop early. A caller that
  // is finished keeps a flag and lets the remaining calls do nothing.
  std::apply([&](const auto&... f) { (fn(f), ...); }, fields);
}

// "struct {name}", what a record's reader expects.
template <class R>
const std::string& struct_name() {
  // Built on first use, once for each R. Static storage keeps the returned reference valid for as
  // long as a source may want the text.
  static const std::string name = fmt::format("struct {}", Record<R>::name);
  return name;
}

// ---- sources ----

class TextSource {
 public:
  // check_skipped: skipped values are refused where parsing the whole text would refuse them.
  explicit TextSource(std::string_view text, bool check_skipped = false) : r_(text, check_skipped) {}
  // Makes the record reader compile in its check for repeated keys, which TreeSource leaves out.
  static constexpr bool kTextOrder = true;

  bool ok() const { return r_.ok(); }
  const std::string& error() const { return r_.error(); }
  bool fail(std::string_view msg) { return r_.fail(msg); }
  bool fail_in_object(std::string_view msg) { return r_.fail_in_object(msg); }
  bool fail_in_array(std::string_view msg) { return r_.fail_in_array(msg); }

  bool number(json::Reader::Number& n, std::string_view what) { return r_.read_number(n, what); }
  bool boolean(bool& out) { return r_.read_bool(out); }
  bool string(std::string_view& out) { return r_.read_string(out); }
  bool variant(std::span<const std::string_view> names, std::size_t& out) { return r_.read_variant(names, out); }
  // Decides by the first character alone. The optional reader then calls skip, which has to
  // consume the value itself.
  bool at_null() { return r_.peek() == 'n'; }
  bool at_array() { return r_.peek() == '['; }
  bool skip() { return r_.skip_value(); }

  bool begin_array(std::string_view what) { return r_.begin_array(what); }
  bool next_element() { return r_.next_element(); }
  bool end_array() { return r_.end_array(); }
  bool begin_object(std::string_view what) { return r_.begin_object(what); }
  bool next_key(std::string_view& key) { return r_.next_key(key); }
  bool colon() { return r_.colon(); }
  bool end_object() { return r_.end_object(); }
  bool finish() { return r_.finish(); }

 private:
  json::Reader r_;
};

// Offers the same calls as TextSource over a parsed tree, so the read templates work with either.
// at_ is the node to read next, and open_ holds one frame for each array or object being walked.
// next_element and next_key move at_, and the value calls only look at it. After an error the
// value calls and the next_ calls return false, so a reader can stop at once without closing its
// frames.
class TreeSource {
 public:
  TreeSource(const json::Tree& tree, std::uint32_t root) : t_(tree), at_(root) {}
  static constexpr bool kTextOrder = false;

  // The error text doubles as the state, so a failure has to come with a message that is not
  // empty.
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  bool fail(std::string_view msg) {
    // The first error is kept. Later failures while the readers unwind do not replace it.
    if (ok()) error_ = msg;
    return false;
  }
  // Without positions the three kinds of failure are the same. The separate names exist so that
  // the shared templates compile for both sources.
  bool fail_in_object(std::string_view msg) { return fail(msg); }
  bool fail_in_array(std::string_view msg) { return fail(msg); }

  bool number(json::Reader::Number& n, std::string_view what) {
    if (!ok()) return false;
    if (node().kind != Kind::Number) return invalid_type(what);
    n = node().number;
    return true;
  }
  bool boolean(bool& out) {
    if (!ok()) return false;
    if (node().kind != Kind::True && node().kind != Kind::False) return invalid_type("a boolean");
    out = node().kind == Kind::True;
    return true;
  }
  bool string(std::string_view& out) {
    if (!ok()) return false;
    if (node().kind != Kind::String) return invalid_type("a string");
    // Hands out a view; the std::string overload of read makes the copy.
    out = node().text;
    return true;
  }
  // Takes a variant as a plain string or as an object with one member whose value is null. For
  // ZoomMode, "Fixed" and {"Fixed": null} both give index 1, while {"Fixed": 3} fails with
  // "expected unit" and an object with no member or with two is refused by its size.
  bool variant(std::span<const std::string_view> names, std::size_t& out) {
    if (!ok()) return false;
    auto match = [&](std::string_view name) {
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) {
          out = i;
          return true;
        }
      }
      return fail(json::unknown_variant(name, names));
    };
    const json::Tree::Node& n = node();
    if (n.kind == Kind::String) return match(n.text);
    if (n.kind != Kind::Object) return invalid_type("string or map");
    if (n.size != 1) return fail("invalid value: map, expected map with a single key");
    const json::Tree::Member& m = t_.member(n.members);
    // The name is checked before the value, so an unknown name is the error reported even when the
    // value is wrong too.
    if (!match(m.key)) return false;
    if (t_.node(m.value).kind != Kind::Null) {
      return fail(fmt::format("invalid type: {}, expected unit", t_.describe(m.value)));
    }
    return true;
  }
  // False after an error, which sends the optional reader on to the value read, where the failure
  // is returned.
  bool at_null() { return ok() && node().kind == Kind::Null; }
  bool at_array() { return ok() && node().kind == Kind::Array; }
  // Nothing has to be consumed in a tree: the next next_element or next_key sets at_ from its
  // frame, wherever it stands now.
  bool skip() { return ok(); }

  bool begin_array(std::string_view what) {
    if (!ok()) return false;
    if (node().kind != Kind::Array) return invalid_type(what);
    // The first element is the node right after the array's own node, and the end of each element
    // gives the index of the one after it. For [[7, 8], 9] with the outer array at node 5, the
    // inner array is node 6, its numbers are 7 and 8, and the second element is node 9.
    open_.push_back({at_ + 1, node().size});
    return true;
  }
  bool next_element() {
    // Needs an open frame, so this may only be called after a begin_array that returned true; a
    // failed begin pushes none.
    Frame& f = open_.back();
    if (!ok() || f.left == 0) return false;
    at_ = f.next;
    // The following element is noted before this one is read, because reading a nested value moves
    // at_ by an amount that is not known here.
    f.next = node().end;
    --f.left;
    return true;
  }
  bool end_array() {
    // Removes the frame of this array, so that the parent's frame is on top again for its next
    // call. at_ is not moved back.
    open_.pop_back();
    return ok();
  }
  bool begin_object(std::string_view what) {
    if (!ok()) return false;
    if (node().kind != Kind::Object) return invalid_type(what);
    // For an object the frame counts through the member table, not the nodes. The member gives the
    // index of its value's node.
    open_.push_back({node().members, node().size});
    return true;
  }
  bool next_key(std::string_view& key) {
    Frame& f = open_.back();
    if (!ok() || f.left == 0) return false;
    const json::Tree::Member& m = t_.member(f.next++);
    key = m.key;
    // Points at the value together with handing out the key, which is why colon has nothing to do.
    at_ = m.value;
    --f.left;
    return true;
  }
  bool colon() { return ok(); }
  bool end_object() {
    open_.pop_back();
    return ok();
  }

 private:
  using Kind = json::Tree::Kind;
  struct Frame {
    std::uint32_t next;  // Array: the next element's node; Object: the next member
    std::uint32_t left;
  };
  const json::Tree::Node& node() const { return t_.node(at_); }
  bool invalid_type(std::string_view what) {
    // Describes the node at at_, so it has to be called before at_ moves on from the refused
    // value.
    return fail(fmt::format("invalid type: {}, expected {}", t_.describe(at_), what));
  }

  // Held by reference: the tree must outlive this source.
  const json::Tree& t_;
  std::uint32_t at_;  // the value to read next
  std::vector<Frame> open_;
  std::string error_;
};

// ---- the rules ----

template <class Src>
bool read(Src& in, double& out);
template <class Src>
bool read(Src& in, float& out);
template <class Src>
bool read(Src& in, std::uint64_t& out);
template <class Src>
bool read(Src& in, std::uint32_t& out);
template <class Src>
bool read(Src& in, std::int64_t& out);
template <class Src>
bool read(Src& in, bool& out);
template <class Src>
bool read(Src& in, std::string& out);
template <class Src>
bool read(Src& in, std::pair<std::uint32_t, std::uint32_t>& out);
template <class Src, IsEnum E>
bool read(Src& in, E& out);
template <class Src, class T>
bool read(Src& in, std::optional<T>& out);
template <class Src, class T>
bool read(Src& in, std::vector<T>& out);
template <class Src, IsRecord R>
bool read(Src& in, R& out);

// Works in two steps: the source checks that the value is a number at all, and json::convert then
// decides whether it fits T, returning a message if it does not. what appears only in the error of
// the first step.
template <class Src, class T>
bool read_number(Src& in, std::string_view what, T& out) {
  json::Reader::Number n;
  if (!in.number(n, what)) return false;
  if (auto m = json::convert(n, out)) return in.fail(*m);
  return true;
}

template <class Src>
bool read(Src& in, double& out) {
  return read_number(in, "f64", out);
}
template <class Src>
bool read(Src& in, float& out) {
  return read_number(in, "f32", out);
}
template <class Src>
bool read(Src& in, std::uint64_t& out) {
  return read_number(in, "u64", out);
}
template <class Src>
bool read(Src& in, std::uint32_t& out) {
  return read_number(in, "u32", out);
}
template <class Src>
bool read(Src& in, std::int64_t& out) {
  return read_number(in, "i64", out);
}
template <class Src>
bool read(Src& in, bool& out) {
  return in.boolean(out);
}
template <class Src>
bool read(Src& in, std::string& out) {
  std::string_view s;
  if (!in.string(s)) return false;
  // Copied at once, since the view belongs to the source and the next read may go elsewhere.
  out.assign(s);
  return true;
}

// Elements past the ones read: skipped and counted for "invalid length {}, expected
// fewer elements in array" (the array's whole length).
template <class Src>
bool refuse_longer(Src& in, std::size_t read) {
  std::size_t total = read;
  do {
    if (!in.skip()) return false;
    ++total;
  } while (in.next_element());
  if (!in.ok()) return false;
  return in.fail_in_array(fmt::format("invalid length {}, expected fewer elements in array", total));
}

template <class Src>
bool read(Src& in, std::pair<std::uint32_t, std::uint32_t>& out) {
  constexpr std::string_view what = "a tuple of size 2";
  if (!in.begin_array(what)) return false;
  // next_element returns false both at the end of the array and after an error. Testing ok first
  // keeps an earlier error from being reported as a wrong length.
  if (!in.next_element()) return in.ok() && in.fail_in_array("invalid length 0, expected a tuple of size 2");
  if (!read(in, out.first)) return false;
  if (!in.next_element()) return in.ok() && in.fail_in_array("invalid length 1, expected a tuple of size 2");
  if (!read(in, out.second)) return false;
  if (in.next_element()) return refuse_longer(in, 2);
  return in.ok() && in.end_array();
}

template <class Src, IsEnum E>
bool read(Src& in, E& out) {
  std::size_t i = 0;
  if (!in.variant(Enum<E>::names, i)) return false;
  // The index comes from the matched name, so it is below the number of names and needs no range
  // check of its own.
  out = static_cast<E>(i);
  return true;
}

// A null empties out, which differs from an absent key: that one keeps the record's default. Any
// other value is read into a fresh T first, so out is unchanged when the read fails.
template <class Src, class T>
bool read(Src& in, std::optional<T>& out) {
  if (in.at_null()) {
    out.reset();
    return in.skip();
  }
  T value{};
  if (!read(in, value)) return false;
  out = std::move(value);
  return true;
}

// Elements are added to what out already holds; nothing clears it first.
template <class Src, class T>
bool read(Src& in, std::vector<T>& out) {
  if (!in.begin_array("a sequence")) return false;
  while (in.next_element()) {
    // A new element for each round, so a def field absent from one element gets its default and
    // not the value of the element before.
    T e{};
    if (!read(in, e)) return false;
    out.push_back(std::move(e));
  }
  return in.ok() && in.end_array();
}

template <class R>
constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(Record<R>::fields)>>;

// The index of the first field of R whose key is `key`, or field_count<R> when none is.
// Each key is a constant here, so its comparison compiles down to a length test and a
// few byte compares.
template <class R>
std::size_t field_index(std::string_view key) {
  constexpr auto& fields = Record<R>::fields;
  std::size_t found = field_count<R>;
  auto match = [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((key == std::get<I>(fields).key && (found = I, true)) || ...);
  };
  match(std::make_index_sequence<field_count<R>>{});
  return found;
}

// fn(field i of R), for i < field_count<R>.
template <class R, class Fn>
bool with_field(std::size_t i, Fn&& fn) {
  constexpr auto& fields = Record<R>::fields;
  bool good = false;
  auto call = [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((i == I && (good = fn(std::get<I>(fields)), true)) || ...);
  };
  call(std::make_index_sequence<field_count<R>>{});
  return good;
}

// Reads a record into `out`, which holds the when-absent values: an object (unknown keys
// skipped; a missing required key refused, in field order, after every value was read) or
// an array of its values in field order.
template <class Src, IsRecord R>
bool read(Src& in, R& out) {
  // On failure out may already hold some of the new values, because each member is filled in
  // place.
  constexpr auto& fields = Record<R>::fields;
  // fields is a reference here, and tuple_size_v does not accept one, so the reference is stripped
  // first.
  constexpr std::size_t n_fields = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
  if (in.at_array()) {
    // at_array has already seen an array, so the expected text is left empty.
    if (!in.begin_array("")) return false;
    std::size_t count = 0;
    // ended means the array ran out of values, which is fine as long as only def fields remain;
    // good turns false on any error. Once ended is set, next_element is not asked again for the
    // remaining fields.
    bool ended = false, good = true;
    for_each_field(fields, [&](const auto& f) {
      // A return here leaves only the call for this one field, so each later call has to test good
      // again.
      if (!good) return;
      if (!ended) {
        if (in.next_element()) {
          good = read(in, out.*(f.member));
          ++count;
          return;
        }
        if (!in.ok()) {
          good = false;
          return;
        }
        ended = true;
      }
      if (!f.has_default) {
        // count is the number of values read before the array ran out, so [5] for Vec2 reports
        // "invalid length 1, expected struct Vec2 with 2 elements".
        good = in.fail_in_array(fmt::format("invalid length {}, expected struct {} with {} element{}", count,
                                            Record<R>::name, n_fields, n_fields == 1 ? "" : "s"));
      }
    });
    if (!good) return false;
    // Only an array that filled every field can have values left over: [1, 2, 3] for Vec2 is
    // refused with length 3.
    if (!ended && in.next_element()) return refuse_longer(in, n_fields);
    return in.ok() && in.end_array();
  }

  if (!in.begin_object(struct_name<R>())) return false;
  // Indexed by position in the field table, the same index that field_index returns.
  std::array<bool, n_fields> seen{};
  std::string_view key;
  while (in.next_key(key)) {
    const std::size_t i = field_index<R>(key);
    bool good = true;
    if (i == n_fields) {
      // The value of an unknown key still has to be passed over, or the text source would stand in
      // front of it when the next key is due.
      good = in.colon() && in.skip();
    } else {
      good = with_field<R>(i, [&](const auto& f) {
        if constexpr (Src::kTextOrder) {
          // Refused at the second key, before its value is read: {"x": 1, "x": 2} fails for Vec2
          // with "duplicate field `x`". Only known keys are tracked in this way.
          if (seen[i]) return in.fail_in_object(fmt::format("duplicate field `{}`", f.key));
        }
        seen[i] = true;
        return in.colon() && read(in, out.*(f.member));
      });
    }
    if (!good) return false;
  }
  // next_key also returns false after an error, so this test comes before the search for missing
  // fields, which would otherwise run on a half-read object.
  if (!in.ok()) return false;
  std::size_t i = 0;
  bool good = true;
  for_each_field(fields, [&](const auto& f) {
    // Only the first gap is reported: {"x": 0, "h": 1} for Rect names y and not w.
    if (good && !seen[i] && !f.has_default) good = in.fail_in_object(fmt::format("missing field `{}`", f.key));
    // Counts every field, including those that pass, so that i stays in step with the table.
    ++i;
  });
  return good && in.end_object();
}

}  // namespace orv::core::record_io
