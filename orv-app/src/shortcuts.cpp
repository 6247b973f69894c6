// Global shortcuts: the candidate table, shortcut.txt, start-up registration with its
// fallbacks, the process's handler and the home screen's change of shortcut.
#include "orv/app/shortcuts.hpp"

#include <orv/base/log.hpp>

#include <SDL2/SDL.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "files.hpp"
#include "main_window_x11.hpp"
#include "orv/app/app.hpp"
#include "orv/app/i18n.hpp"
#include "orv/app/shell.hpp"
#include "utf8.hpp"

namespace lumivo::app {
namespace {

// Chooses, registers and delivers the global shortcuts, with record shortcuts named by an index
// into kRecordShortcuts. setup_shortcuts reads the preferred index from shortcut.txt, registers it
// or a fallback, and opens the channel on which pressed ids arrive. create_shortcut_manager hands
// post_event to the manager; it puts an event on SDL's queue, and the shell's loop then calls
// on_hotkey, which sends the id down the channel and asks for a frame.
spdlog::logger& logger() { return orv::log::get("lumivo::app"); }

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// s without white space at either end (s is valid UTF-8).
std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t i = begin;
    if (!is_white_space(utf8::next(s, i))) break;
    begin = i;
  }
  std::size_t end = begin;  // one past the last code point that is not white space
  // White space between words survives, since end moves on past each later visible character. Text
  // of white space alone gives an empty view.
  for (std::size_t i = begin; i < s.size();) {
    if (!is_white_space(utf8::next(s, i))) end = i;
  }
  return s.substr(begin, end - begin);
}

// Folds A to Z only, whatever the locale; other bytes must match exactly.
bool equal_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The process's handler: installed once, by the first App::create.
struct Handler {
  orv::Sender<std::uint32_t> ids;
};
std::once_flag g_handler_once;
Handler* g_handler = nullptr;  // set once, never freed (process-wide)
// Stays 0 when no type could be registered, and post_event then drops its events.
std::atomic<std::uint32_t> g_event_type{0};

// The SDL user event type of shortcut events, registered with the shell once.
std::uint32_t install_event_type() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::uint32_t type = shell::add_user_event([](const SDL_UserEvent& e) {
      // Undoes the packing in post_event: the id travels in code, and data1 is a pressed flag, not
      // an address to follow.
      on_hotkey({static_cast<std::uint32_t>(e.code), e.data1 != nullptr});
    });
    g_event_type = type;
  });
  return g_event_type.load();
}

void post_event(ShortcutEvent event) {
  std::uint32_t type = g_event_type.load();
  if (type == 0) return;
  SDL_Event e{};
  e.type = type;
  e.user.type = type;
  e.user.code = static_cast<Sint32>(event.id);
  e.user.data1 = event.pressed ? reinterpret_cast<void*>(1) : nullptr;
  SDL_PushEvent(&e);  // a full queue drops the event
}

}  // namespace

std::string_view shortcut_label(RecordShortcut index) {
  return kRecordShortcuts[index < kRecordShortcuts.size() ? index : 0].label;
}

// Bad UTF-8 and unknown labels both give index 0. Trimming lets a file that ends in a line break
// still match.
RecordShortcut parse_shortcut_text(std::string_view text) {
  if (!utf8::valid(text)) return 0;
  std::string_view t = trim(text);
  for (std::size_t i = 0; i < kRecordShortcuts.size(); ++i)
    if (equal_ascii_case(t, kRecordShortcuts[i].label)) return static_cast<RecordShortcut>(i);
  return 0;
}

RecordShortcut preferred_shortcut(const std::filesystem::path& library_dir) {
  std::ifstream in(library_dir / "shortcut.txt", std::ios::binary);
  if (!in) return 0;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return 0;
  return parse_shortcut_text(s.str());
}

// The preferred index leads and the other two follow in ascending order, so 2 gives 2, 0, 1.
std::array<RecordShortcut, 3> fallback_order(RecordShortcut preferred) {
  switch (preferred) {
    case 1:
      return {1, 0, 2};
    case 2:
      return {2, 0, 1};
    default:
      return {0, 1, 2};
  }
}

bool register_record_shortcut(ShortcutManager& manager, RecordShortcut index) {
  if (index >= kRecordShortcuts.size()) return false;
  return manager.register_hotkey(kRecordShortcuts[index].id).has_value();
}

ShortcutSetup setup_shortcuts(const std::filesystem::path& library_dir, std::shared_ptr<ShortcutManager> manager) {
  ShortcutSetup out;
  RecordShortcut preferred = preferred_shortcut(library_dir);
  out.index = preferred;
  if (manager) {
    std::optional<RecordShortcut> registered;
    // The first success ends the search. With 1 preferred but taken, 0 is tried and then 2; if all
    // three fail, out.index keeps the preferred one.
    for (RecordShortcut i : fallback_order(preferred)) {
      if (register_record_shortcut(*manager, i)) {
        registered = i;
        break;
      }
    }
    if (!registered) {
      logger().warn("no record shortcut could be registered");
    } else {
      if (*registered != preferred)
        logger().warn("{} is taken by another app, using {}", shortcut_label(preferred), shortcut_label(*registered));
      out.index = *registered;
    }
    if (auto r = manager->register_hotkey(kShowWindowId); !r)
      logger().warn("Ctrl+Shift+O is taken: {}", r.error().to_string());
  }
  out.manager = std::move(manager);
  auto [tx, rx] = orv::channel<std::uint32_t>();
  out.ids = std::move(rx);
  // Only the first call's channel is wired to on_hotkey; the sender of a later one goes away when
  // that call returns.
  std::call_once(g_handler_once, [&] { g_handler = new Handler{std::move(tx)}; });
  return out;
}

void on_hotkey(ShortcutEvent event) {
  if (!event.pressed) return;
  if (auto window = main_window()) {
    mainwin::Connection x;
    if (x && !mainwin::viewable(x, *window)) mainwin::show_without_activating(x, *window);
  }
  // Sent before the repaint request, so the frame it causes finds the id waiting.
  if (g_handler != nullptr) g_handler->ids.send(event.id);  // a closed channel is ignored
  shell::request_repaint();
}

std::uint32_t hotkey_event_type() { return g_event_type.load(); }

std::shared_ptr<ShortcutManager> create_shortcut_manager() {
  // The type must exist before the manager can report an event, or post_event would drop it.
  install_event_type();
  return x11_shortcut_manager(post_event);
}

std::optional<std::string> change_record_shortcut(App& app, RecordShortcut index) {
  if (index >= kRecordShortcuts.size()) return std::nullopt;
  if (app.shortcut_manager) {
    ShortcutManager& m = *app.shortcut_manager;
    // The old shortcut is released first, so choosing the current one again does not collide with
    // itself. If the new one is refused, the old is requested again and neither the index nor the
    // file changes.
    m.unregister_hotkey(kRecordShortcuts[app.shortcut_index].id);
    if (!register_record_shortcut(m, index)) {
      register_record_shortcut(m, app.shortcut_index);
      return i18n::tr_args("home-shortcut-taken", {{"shortcut", shortcut_label(index)}});
    }
  }
  app.shortcut_index = index;
  // A failed write is only logged: the choice holds for this run, and the caller gets no message.
  if (auto r = files::write(app.library_dir / "shortcut.txt", shortcut_label(index)); !r)
    logger().warn("shortcut.txt: {}", r.error().to_string());
  return std::nullopt;
}

}  // namespace lumivo::app
