// Errors with a context chain.
//
// An Error is a root message plus the context texts that callers added on the way up.
// It prints outermost first, joined by ": " ("save project: move project.tmp: No such
// file or directory"). It also keeps the kind of its root: the enumeration type and
// variant it was made from (ProjectError::Io, CameraError::NotFound, ...), so a caller
// can ask for it however often the error was wrapped.
//
//   orv::Result<int> parse(...);                       // value or Error
//   return orv::fail(ProjectError::Io, "disk full");   // root with a kind
//   return orv::fail("MIT-SHM attach failed");         // root without a kind
//   auto r = orv::context(load(dir), "open recording");
//   if (err.is(ProjectError::Io)) ...
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

namespace orv {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // A root error of kind `kind` (a scoped or plain enumeration value).
  template <class E>
  requires std::is_enum_v<E> Error(E kind, std::string message)
      : message_(std::move(message)), kind_type_(typeid(E)), kind_code_(static_cast<long long>(kind)) {}

  // Adds an outer context text; returns *this for chaining.
  Error& add_context(std::string text) & {
    contexts_.push_back(std::move(text));
    return *this;
  }
  Error&& add_context(std::string text) && {
    contexts_.push_back(std::move(text));
    return std::move(*this);
  }

  // The root message, without any context.
  const std::string& message() const { return message_; }
  // Context texts from the outermost to the innermost.
  std::vector<std::string> contexts() const { return {contexts_.rbegin(), contexts_.rend()}; }
  // The whole chain, outermost first, joined by ": ".
  std::string to_string() const;

  // True when the root was made from exactly this enumeration value.
  template <class E>
  requires std::is_enum_v<E>
  bool is(E kind) const {
    return kind_type_ == std::type_index(typeid(E)) && kind_code_ == static_cast<long long>(kind);
  }
  // The root's kind when it was made from an enumeration of type E.
  template <class E>
  requires std::is_enum_v<E> std::optional<E> kind()
  const {
    if (kind_type_ != std::type_index(typeid(E))) return std::nullopt;
    return static_cast<E>(kind_code_);
  }
  // True when the root carries a kind of type E, whatever its variant.
  template <class E>
  requires std::is_enum_v<E>
  bool has_kind() const { return kind_type_ == std::type_index(typeid(E)); }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  struct NoKind {};
  std::string message_;
  std::vector<std::string> contexts_;  // innermost first
  std::type_index kind_type_ = typeid(NoKind);
  long long kind_code_ = 0;
};

template <class T>
using Result = std::expected<T, Error>;

// A failed Result of any type: `return orv::fail("...")`.
inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
template <class E>
requires std::is_enum_v<E> std::unexpected<Error> fail(E kind, std::string message) {
  return std::unexpected(Error(kind, std::move(message)));
}
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

// Adds `text` as the outer context of a failed result; a value passes unchanged.
template <class T>
Result<T> context(Result<T> r, std::string_view text) {
  if (!r) r.error().add_context(std::string(text));
  return r;
}

// `ORV_TRY(x, expr)`: evaluates expr (a Result); on failure returns its error, else binds x.
#define ORV_TRY(var, expr)                                                      \
  auto var##_result_ = (expr);                                                  \
  if (!var##_result_) return std::unexpected(std::move(var##_result_).error()); \
  auto var = std::move(*var##_result_)

// `ORV_CHECK(expr)`: evaluates a Result<void>; on failure returns its error.
#define ORV_CHECK(expr)                                                                   \
  do {                                                                                    \
    auto orv_check_result_ = (expr);                                                      \
    if (!orv_check_result_) return std::unexpected(std::move(orv_check_result_).error()); \
  } while (0)

}  // namespace orv
