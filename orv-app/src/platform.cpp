/*
 * Builds the texts the shell shows or hands to the desktop: dates, file names, file URIs and the
 * system version. The text work is done here, while the sys functions supply local time, the
 * kernel release, the file manager call and the clipboard. Revealing a file and copying it both
 * start from file_uri, and output paths start from sanitize_file_name.
 */
#include "orv/app/platform.hpp"

#include <fmt/format.h>

#include <array>
#include <system_error>
#include <vector>

#include "files.hpp"
#include "platform_system.hpp"
#include "utf8.hpp"

namespace lumivo::platform {

namespace {

constexpr std::size_t kMaxOsReleaseBytes = 64 * 1024;

bool replaced_by_dash(char32_t c) {
  switch (c) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '/':
    case '\\':
    case '|':
    case '?':
    case '*':
    case ',':
      return true;
    default:
      return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
  }
}

// Unicode white space that is left after the control characters became dashes.
bool white_space(char32_t c) {
  return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

bool taken(const std::filesystem::path& p) {
  std::error_code ec;
  const auto st = std::filesystem::status(p, ec);
  // An error counts as not taken, so the counting loop in unique_output_path ends even when no
  // name can be checked.
  return !ec && std::filesystem::exists(st);
}

// The value of one os-release line after "KEY=": shell-style quoting, without expansion.
std::string unquote(std::string_view v) {
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
  if (v.empty()) return {};
  std::string out;
  // Nothing is escaped inside single quotes; without a closing quote the rest of the line is the
  // value.
  if (v.front() == '\'') {
    const auto end = v.find('\'', 1);
    return std::string(v.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
  }
  const bool quoted = v.front() == '"';
  for (std::size_t i = quoted ? 1 : 0; i < v.size(); ++i) {
    const char c = v[i];
    if (quoted && c == '"') break;
    // A backslash is dropped only before a double quote, backslash, dollar or backtick: \$ gives
    // $, while \n keeps both characters.
    if (c == '\\' && i + 1 < v.size() && std::string_view("\"\\$`").find(v[i + 1]) != std::string_view::npos) {
      out += v[++i];
      continue;
    }
    out += c;
  }
  return out;
}

// The value of KEY=... in an os-release text; a later assignment wins, as in a shell.
std::string value_in(std::string_view text, std::string_view key) {
  std::string value;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    // The size check makes line[key.size()] valid, and the '=' test keeps NAME from matching
    // NAME_X=.
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
      value = unquote(line.substr(key.size() + 1));
    }
  }
  return value;
}

}  // namespace

std::string format_date(std::int64_t unix_seconds) {
  static constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto t = sys::local_time(unix_seconds);
  // The range check guards the index into kMonths; a time that cannot be converted gives an empty
  // string.
  if (!t || t->month < 0 || t->month > 11) return {};
  // Hour 0 becomes 12 AM, 12 stays 12 PM and 13 becomes 1 PM.
  const int hour12 = t->hour % 12 == 0 ? 12 : t->hour % 12;
  return fmt::format("{} {}, {}:{:02} {}", kMonths[static_cast<std::size_t>(t->month)], t->day, hour12, t->minute,
                     t->hour < 12 ? "AM" : "PM");
}

// The title "  A/B:  x. " becomes "A-B- x": leading blanks vanish, '/' and ':' turn into dashes,
// the inner run of blanks shrinks to one space, and the final dot is cut.
std::string sanitize_file_name(std::string_view title) {
  std::string out;
  out.reserve(title.size());
  bool gap = false;  // white space seen since the last kept character
  for (std::size_t i = 0; i < title.size();) {
    const std::size_t start = i;
    const char32_t c = utf8::next(title, i);
    if (c != utf8::kInvalid && white_space(c)) {
      gap = true;
      continue;
    }
    // The space is written only when another character follows, so blanks at either end leave no
    // trace.
    if (gap && !out.empty()) out += ' ';
    gap = false;
    if (c != utf8::kInvalid && replaced_by_dash(c)) {
      out += '-';
    } else {
      out.append(title.substr(start, i - start));  // an ill-formed byte stays as it is
    }
  }
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  // Reached with nothing left when the title was empty or held only white space and dots.
  if (out.empty()) return "recording";
  return out;
}

// Counting starts at 2: with Demo.mp4 and "Demo (2).mp4" present, the result is "Demo (3).mp4".
// Only the title is sanitized, the extension comes without its dot, and no file is created.
std::filesystem::path unique_output_path(const std::filesystem::path& folder, std::string_view title,
                                         std::string_view suffix, std::string_view extension) {
  std::string stem = sanitize_file_name(title);
  if (!suffix.empty()) stem = fmt::format("{} {}", stem, suffix);
  std::filesystem::path p = folder / fmt::format("{}.{}", stem, extension);
  for (std::uint64_t counter = 2; taken(p); ++counter) {
    p = folder / fmt::format("{} ({}).{}", stem, counter, extension);
  }
  return p;
}

std::string file_uri(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) abs = path;
  std::string out = "file://";
  for (const char ch : abs.native()) {
    // Encoding works on bytes, so a UTF-8 "é" becomes %C3%A9 and a space %20. The unsigned type
    // keeps bytes above 0x7F from turning negative.
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out += ch;
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Asks the file manager to show the item itself; if that fails, opens the parent folder instead,
// and the outcome of that second attempt is ignored.
void reveal_in_explorer(const std::filesystem::path& path) {
  if (sys::show_items(file_uri(path))) return;
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::absolute(path, ec).parent_path();
  if (ec || folder.empty()) folder = "/";
  (void)start_detached("xdg-open", {folder.native()});
}

orv::Result<void> copy_file_to_clipboard(const std::filesystem::path& path) {
  const std::string uri = file_uri(path);
  // The same URI is passed in two forms: as a line ended by CR LF, and after a first line "copy".
  auto owned = sys::own_clipboard(uri + "\r\n", "copy\n" + uri);
  if (!owned) return orv::fail(fmt::format("clipboard: {}", owned.error().to_string()));
  return {};
}

// An unreadable file and an absent key both give an empty string.
std::string os_release_value(std::string_view key, const std::filesystem::path& file) {
  auto text = files::read(file, kMaxOsReleaseBytes);
  return text ? value_in(*text, key) : std::string();
}

std::string os_release_value(std::string_view key) {
  auto text = files::read("/etc/os-release", kMaxOsReleaseBytes);
  // The second file is read only if the first cannot be; a key absent from a readable
  // /etc/os-release is not looked up there.
  if (!text) text = files::read("/usr/lib/os-release", kMaxOsReleaseBytes);
  return text ? value_in(*text, key) : std::string();
}

std::string system_version(const std::filesystem::path& os_release_file) {
  return fmt::format("{} (kernel {})", os_release_value("PRETTY_NAME", os_release_file), sys::kernel_release());
}

std::string system_version() {
  return fmt::format("{} (kernel {})", os_release_value("PRETTY_NAME"), sys::kernel_release());
}

}  // namespace lumivo::platform
