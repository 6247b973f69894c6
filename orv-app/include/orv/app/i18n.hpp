// Messages: every visible text by its message id, from the embedded English resource
// (assets/locales/en-US.ftl, read through lumivo::assets).
//
// The resource is written in a subset of Fluent: `#`, `##` and `###` comments, blank lines
// and single-line messages `id = value` whose value is text and `{ $variable }` placeables.
// Anything else (terms, attributes, selectors, literals, continuation lines, a stray brace)
// turns its entry into junk, which is skipped up to the next line that starts an entry.
//
// A process holds one pair of bundles, primary and fallback, set once: `install` at start-up,
// or the first lookup builds it from the resource. Lookups are lock-free reads afterwards and
// callable from any thread. No lookup fails: an id that neither bundle holds gives itself.
// Formatting inserts argument values as they are (never parsed again) and adds no Unicode
// isolation marks; an argument the caller did not give shows as "{$name}".
//
// In code, an id appears only as a string literal in `i18n::tr("...")`,
// `i18n::tr_args("...", ...)` or `i18n::id("...")`, so a scan of the sources finds each one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lumivo::i18n {

// One piece of a message's value: literal text, or a variable filled in when formatting.
struct Piece {
  enum class Kind : std::uint8_t { Text, Variable };
  Kind kind = Kind::Text;
  std::string text;  // the text, or the variable's name without '$'

  friend bool operator==(const Piece&, const Piece&) = default;
};

struct Message {
  std::string id;
  std::vector<Piece> value;  // at least one piece; adjacent text is one piece
  std::size_t line = 0;      // 1-based
};

// An entry the parser could not read.
struct Junk {
  std::size_t line = 0;  // 1-based line of its first character
  std::string text;      // the entry's lines as they stand
};

struct Resource {
  std::vector<Message> messages;  // in file order, duplicates included
  std::vector<Junk> junk;
};

// Parses FTL text. Never fails: what cannot be read becomes junk and parsing goes on.
Resource parse(std::string_view ftl);

// Messages of one language by id.
class Bundle {
 public:
  explicit Bundle(std::string locale) : locale_(std::move(locale)) {}

  const std::string& locale() const { return locale_; }

  // Adds the resource's messages; an id already present keeps its first definition. Returns
  // how many messages were refused for that.
  std::size_t add_resource(Resource resource);

  // The value of the message `id`; null when the bundle lacks it.
  const std::vector<Piece>* find(std::string_view id) const;

  std::size_t size() const { return messages_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::string locale_;
  std::unordered_map<std::string, std::vector<Piece>, Hash, std::equal_to<>> messages_;
};

// A bundle for "en-US" filled from the embedded resource (parse errors dropped silently).
Bundle build_bundle();

// Sets the process-wide pair. Returns false, dropping the pair, when the slot was already set
// (by an earlier install or by the first lookup).
bool install(Bundle primary, Bundle fallback);

// The process-wide pair, built from the resource first when the slot is still empty.
const Bundle& primary();
const Bundle& fallback();

// A named argument: its value is inserted as text.
struct Arg {
  std::string_view name;
  std::string_view value;
};
using Args = std::map<std::string, std::string, std::less<>>;

// The text of `id` in the pair: the primary's message, else the fallback's, else the id
// itself. A plain message is copied as it stands whatever the arguments; otherwise the value
// is formatted, the last argument of a name winning.
std::string translate(const Bundle& primary, const Bundle& fallback, std::string_view id,
                      std::span<const Arg> args = {});

// The visible text of `id` in the process-wide pair, without arguments or with a map of them.
std::string tr(std::string_view id);
std::string tr(std::string_view id, const Args& args);

// The same with (name, value) pairs; a name given twice keeps the last value.
std::string tr_args(std::string_view id, std::span<const Arg> args);
inline std::string tr_args(std::string_view id, std::initializer_list<Arg> args) {
  return tr_args(id, std::span<const Arg>(args.begin(), args.size()));
}

// The warning text of a recording warning code 0-3 (no microphone, microphone lost, no system
// audio, camera); "" for any other code.
std::string tr0(std::uint8_t code);

// A message id for tables, checked at compile time to be an id (a letter, then letters,
// digits, '_' and '-').
consteval std::string_view id(std::string_view s) {
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (s.empty() || !letter(s[0])) throw "message id must start with a letter";
  for (const char c : s)
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '_' && c != '-') throw "message id holds a bad character";
  return s;
}

}  // namespace lumivo::i18n
