/*
 * Turns a small subset of Fluent text into messages and looks them up by id. parse walks the text
 * line by line and files each entry as a message, made of text and variable pieces, or as junk; a
 * Bundle then indexes the messages by id. The tr functions read a process-wide pair of bundles,
 * while translate works on the two it is given. Both paths go through lookup, which tries the
 * primary, then the fallback, and at last returns the id itself. install takes effect only before
 * the first use of the shared pair.
 */
#include "orv/app/i18n.hpp"

#include <array>
#include <mutex>
#include <optional>
#include <utility>

#include "orv/app/assets.hpp"

namespace lumivo::i18n {
namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_id_char(char c) { return is_letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-'; }
// Only spaces count as blank; a line holding a tab is content.
bool is_blank_line(std::string_view line) { return line.find_first_not_of(' ') == std::string_view::npos; }

// Whether a line opens an entry; junk runs until such a line.
bool starts_entry(std::string_view line) {
  // A line with a leading '-' ends the junk before it, but parse accepts only a letter as the
  // start of a message, so that line becomes junk of its own.
  return !line.empty() && (is_letter(line[0]) || line[0] == '-' || line[0] == '#');
}

// `#`, `##` or `###`, then a blank or the end of the line.
bool is_comment(std::string_view line) {
  std::size_t hashes = 0;
  while (hashes < line.size() && line[hashes] == '#') ++hashes;
  // "####" and "#note" both fail here, so parse files them as junk instead of skipping them.
  return hashes <= 3 && (hashes == line.size() || line[hashes] == ' ');
}

// The lines of the text, without their line ends (LF, or CR LF).
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}

  // A final line end adds no empty last line: "a\n" is one line, since take leaves pos_ at the end
  // of the text.
  bool done() const { return pos_ >= text_.size(); }
  std::size_t number() const { return number_; }  // 1-based number of the current line

  std::string_view peek() const {
    const auto end = text_.find('\n', pos_);
    auto line = text_.substr(pos_, end == std::string_view::npos ? std::string_view::npos : end - pos_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

  // The current line with its line end, then moves to the next line.
  std::string_view take() {
    const auto end = text_.find('\n', pos_);
    const auto next = end == std::string_view::npos ? text_.size() : end + 1;
    const auto raw = text_.substr(pos_, next - pos_);
    pos_ = next;
    ++number_;
    return raw;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t number_ = 1;
};

// Joins neighbouring text into one piece, so two Text pieces never stand side by side.
void append_text(std::vector<Piece>& value, std::string_view text) {
  if (text.empty()) return;
  if (!value.empty() && value.back().kind == Piece::Kind::Text) {
    value.back().text.append(text);
  } else {
    value.push_back({Piece::Kind::Text, std::string(text)});
  }
}

// The pieces of a single-line value: text and `{ $name }`. None for anything else.
std::optional<std::vector<Piece>> parse_value(std::string_view v) {
  std::vector<Piece> value;
  std::size_t i = 0;
  while (i < v.size()) {
    const auto brace = v.find_first_of("{}", i);
    append_text(value, v.substr(i, brace == std::string_view::npos ? std::string_view::npos : brace - i));
    if (brace == std::string_view::npos) break;
    if (v[brace] == '}') return std::nullopt;  // a stray closing brace
    i = brace + 1;
    while (i < v.size() && v[i] == ' ') ++i;
    if (i >= v.size() || v[i] != '$') return std::nullopt;  // literals, references, functions
    // Steps over the '$' and marks where the name starts; a letter must follow directly, so "{ $
    // name }" is refused.
    const auto name = ++i;
    if (i >= v.size() || !is_letter(v[i])) return std::nullopt;
    while (i < v.size() && is_id_char(v[i])) ++i;
    const auto name_end = i;
    while (i < v.size() && v[i] == ' ') ++i;
    if (i >= v.size() || v[i] != '}') return std::nullopt;  // selectors, calls, unclosed
    value.push_back({Piece::Kind::Variable, std::string(v.substr(name, name_end - name))});
    ++i;
  }
  // An empty value is refused, so a parsed message has at least one piece.
  if (value.empty()) return std::nullopt;
  return value;
}

// `id = value` on one line.
std::optional<Message> parse_message(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && is_id_char(line[i])) ++i;
  Message m;
  m.id = std::string(line.substr(0, i));
  while (i < line.size() && line[i] == ' ') ++i;
  // Only spaces may stand between the id and '='. The id may be empty as far as this function
  // knows; parse calls it only for lines that start with a letter.
  if (i >= line.size() || line[i] != '=') return std::nullopt;
  auto v = line.substr(i + 1);
  // With nothing but spaces after '=', find_first_not_of gives npos and min cuts it to the size,
  // leaving v empty. The next line then computes npos + 1, which wraps to 0, and removes nothing.
  v.remove_prefix(std::min(v.find_first_not_of(' '), v.size()));
  v.remove_suffix(v.size() - (v.find_last_not_of(' ') + 1));
  auto value = parse_value(v);
  if (!value) return std::nullopt;
  m.value = std::move(*value);
  return m;
}

// Formats a value; `find` gives an argument's value or null.
template <class Find>
std::string format(const std::vector<Piece>& value, Find&& find) {
  std::string out;
  for (const auto& p : value) {
    if (p.kind == Piece::Kind::Text) {
      out += p.text;
    } else if (const std::string_view* arg = find(p.text)) {
      out += *arg;
    } else {
      // A variable without an argument stays visible as "{$name}" in the result.
      out += "{$";
      out += p.text;
      out += '}';
    }
  }
  return out;
}

template <class Find>
std::string lookup(const Bundle& primary, const Bundle& fallback, std::string_view id, Find&& find) {
  const auto* value = primary.find(id);
  if (!value) value = fallback.find(id);
  if (!value) return std::string(id);
  // Plain text, the case without variables, is copied straight out and never calls find.
  if (value->size() == 1 && value->front().kind == Piece::Kind::Text) return value->front().text;
  return format(*value, find);
}

struct Pair {
  Bundle primary;
  Bundle fallback;
};

// The process-wide slot: filled once, by install or by the first lookup, never cleared.
std::once_flag g_once;
const Pair* g_pair = nullptr;

const Pair& pair() {
  std::call_once(g_once, [] { g_pair = new Pair{build_bundle(), build_bundle()}; });
  return *g_pair;
}

// Warning texts by recording-warning code.
constexpr std::array<std::string_view, 4> kWarnings = {
    i18n::id("warn-no-mic"),
    i18n::id("warn-mic-lost"),
    i18n::id("warn-no-system"),
    i18n::id("warn-camera"),
};

}  // namespace

Resource parse(std::string_view ftl) {
  Resource res;
  Lines lines(ftl);
  while (!lines.done()) {
    const auto line = lines.peek();
    if (is_blank_line(line) || (line[0] == '#' && is_comment(line))) {
      lines.take();
      continue;
    }
    // Number and raw text are taken before the outcome is known, because junk needs both from its
    // first line on. The view in line stays valid, as it points into ftl.
    const auto first = lines.number();
    std::string raw(lines.take());
    std::optional<Message> message;
    if (is_letter(line[0])) {
      message = parse_message(line);
      // An indented line after it, blank lines between allowed, continues the entry: a
      // multi-line value, an attribute, a variant.
      for (;;) {
        Lines probe = lines;
        while (!probe.done() && is_blank_line(probe.peek())) probe.take();
        if (probe.done() || probe.peek()[0] != ' ') break;
        while (lines.number() <= probe.number()) raw += lines.take();
        // The loop goes on after this, so the rest of the continued entry lands in the same junk.
        message.reset();
      }
    }
    if (message) {
      message->line = first;
      res.messages.push_back(std::move(*message));
      continue;
    }
    while (!lines.done() && !starts_entry(lines.peek())) raw += lines.take();
    res.junk.push_back({first, std::move(raw)});
  }
  return res;
}

// The first message with an id wins; later ones are counted as refused and dropped. The resource's
// junk is not kept.
std::size_t Bundle::add_resource(Resource resource) {
  std::size_t refused = 0;
  for (auto& m : resource.messages)
    if (!messages_.try_emplace(std::move(m.id), std::move(m.value)).second) ++refused;
  return refused;
}

// The pointer leads into the bundle's own map, so it must not outlive the bundle.
const std::vector<Piece>* Bundle::find(std::string_view id) const {
  const auto it = messages_.find(id);
  return it == messages_.end() ? nullptr : &it->second;
}

Bundle build_bundle() {
  Bundle bundle("en-US");
  bundle.add_resource(parse(assets::messages_ftl()));
  return bundle;
}

// False means the pair was already set, by an earlier install or by a lookup; the bundles passed
// in are then discarded.
bool install(Bundle primary, Bundle fallback) {
  bool installed = false;
  std::call_once(g_once, [&] {
    g_pair = new Pair{std::move(primary), std::move(fallback)};
    installed = true;
  });
  return installed;
}

const Bundle& primary() { return pair().primary; }
const Bundle& fallback() { return pair().fallback; }

std::string translate(const Bundle& primary, const Bundle& fallback, std::string_view id, std::span<const Arg> args) {
  return lookup(primary, fallback, id, [&](std::string_view name) -> const std::string_view* {
    // Searched from the back, so the last of several arguments with one name wins: n=1, n=2
    // formats as 2.
    for (auto it = args.rbegin(); it != args.rend(); ++it)
      if (it->name == name) return &it->value;
    return nullptr;
  });
}

std::string tr(std::string_view id) { return translate(primary(), fallback(), id); }

std::string tr(std::string_view id, const Args& args) {
  // Gives the returned pointer something to point at after the lambda ends. Each call overwrites
  // it, which works because format appends the value before it asks for the next.
  std::string_view found;
  return lookup(primary(), fallback(), id, [&](std::string_view name) -> const std::string_view* {
    const auto it = args.find(name);
    if (it == args.end()) return nullptr;
    found = it->second;
    return &found;
  });
}

std::string tr_args(std::string_view id, std::span<const Arg> args) {
  return translate(primary(), fallback(), id, args);
}

// The code is an index into kWarnings, so the order of that table matters: 1 gives the text of
// warn-mic-lost, and 4 or more gives an empty string.
std::string tr0(std::uint8_t code) { return code < kWarnings.size() ? tr(kWarnings[code]) : std::string(); }

}  // namespace lumivo::i18n
