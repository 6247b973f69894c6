/*
 * Takes the process from its command line to its exit code. main sets up logging and texts first,
 * then either runs the self-test and returns its verdict or hands create_app to shell::run.
 * create_app settles the library folder before the App and analytics, which are both given it, and
 * applies the test hooks from the environment last. The folder helpers take the environment's
 * values as arguments, so their results depend on what is passed in and on the file system.
 */
#include "orv/app/start.hpp"

#include <unistd.h>
#include <orv/capture/audio.hpp>
#include <orv/capture/camera.hpp>
#include <orv/capture/screen.hpp>
#include <orv/render/svg.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <system_error>

#include "orv/app/analytics.hpp"
#include "orv/app/app.hpp"
#include "orv/app/assets.hpp"
#include "orv/app/i18n.hpp"
#include "orv/app/selftest.hpp"

namespace lumivo::app {
namespace fs = std::filesystem;

namespace {

spdlog::logger& logger() { return orv::log::get("lumivo::app"); }

// The value of XDG_VIDEOS_DIR in a user-dirs.dirs text: "$HOME/..." or an absolute path.
std::optional<std::string> user_dirs_value(std::string_view text, std::string_view home) {
  std::optional<std::string> found;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    constexpr std::string_view key = "XDG_VIDEOS_DIR=\"";
    // The key itself ends in a quote, so a line of just its 16 characters would pass the first two
    // tests; the size check demands a closing quote of its own.
    if (!line.starts_with(key) || !line.ends_with('"') || line.size() < key.size() + 1) continue;
    std::string_view v = line.substr(key.size(), line.size() - key.size() - 1);
    // With home /home/u, the value $HOME/Clips becomes /home/u/Clips. Other relative values are
    // ignored, and the last usable line wins.
    if (v.starts_with("$HOME"))
      found = std::string(home) + std::string(v.substr(5));
    else if (v.starts_with('/'))
      found = std::string(v);
  }
  return found;
}

std::optional<fs::path> usable_videos_dir(std::string value, const char* home) {
  if (value.empty() || value[0] != '/') return std::nullopt;
  // A value that is home itself counts as unset. Only normalised text is compared, without
  // touching the file system: /home//u equals /home/u, while a symlink to home does not.
  fs::path p = fs::path(value).lexically_normal();
  if (home != nullptr && *home != '\0' && p == fs::path(home).lexically_normal()) return std::nullopt;
  return p;
}

}  // namespace

orv::log::Config log_config(const char* level, const char* style, const char* file, bool colour_terminal) {
  orv::log::Config c;
  c.level_spec = "warn";
  if (level != nullptr && orv::capture::screen::valid_utf8(level)) c.level_spec = level;
  if (file != nullptr) c.file = file;
  std::string_view s = style == nullptr ? std::string_view{} : std::string_view(style);
  if (s == "never")
    c.colour = false;
  else if (s == "always")
    c.colour = true;
  else
    c.colour = colour_terminal;
  // A log file gets no colour codes unless the style is always, even if stderr is a colour
  // terminal.
  if (!c.file.empty() && s != "always") c.colour = false;
  return c;
}

bool stderr_is_colour_terminal() {
  if (!::isatty(2)) return false;
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

std::optional<fs::path> videos_folder(const char* xdg_videos_dir, const char* home, const char* xdg_config_home) {
  // A non-empty variable settles the matter: if its value is refused, the result is empty and the
  // later sources are not tried. The same holds for an entry found in user-dirs.dirs.
  if (xdg_videos_dir != nullptr && *xdg_videos_dir != '\0') return usable_videos_dir(xdg_videos_dir, home);
  std::string h = home == nullptr ? "" : home;
  // A relative XDG_CONFIG_HOME is ignored in favour of .config under home.
  fs::path config = xdg_config_home != nullptr && *xdg_config_home == '/' ? fs::path(xdg_config_home)
                    : !h.empty()                                          ? fs::path(h) / ".config"
                                                                          : fs::path();
  if (!config.empty()) {
    std::ifstream in(config / "user-dirs.dirs", std::ios::binary);
    if (in) {
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (auto v = user_dirs_value(text, h)) return usable_videos_dir(*v, home);
    }
  }
  if (!h.empty()) {
    std::error_code ec;
    fs::path videos = fs::path(h) / "Videos";
    if (fs::is_directory(videos, ec)) return videos;
  }
  return std::nullopt;
}

fs::path settle_library_folder(const char* orv_library, const std::optional<fs::path>& videos, const fs::path& temp) {
  std::error_code ec;
  fs::path dir;
  // A folder named explicitly is taken as it is; the rename below applies only to the default
  // place.
  if (orv_library != nullptr && *orv_library != '\0') {
    dir = orv_library;
  } else {
    fs::path base = videos ? *videos : temp;
    dir = base / "Lumivo";
    fs::path old = base / "Orvessa";
    // Renamed only while dir does not exist, so a library already there is not replaced.
    if (!fs::exists(dir, ec) && fs::exists(old, ec)) {
      fs::rename(old, dir, ec);
      if (ec) dir = old;  // tried again at the next start
    }
  }
  fs::create_directories(dir, ec);
  return dir;
}

std::unique_ptr<shell::Application> create_app(shell::Context& ctx) {
  auto displays = orv::capture::screen::list_displays();
  auto microphones = orv::capture::AudioCapture::list_inputs();
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  fs::path library = settle_library_folder(
      std::getenv("ORV_LIBRARY"),
      videos_folder(std::getenv("XDG_VIDEOS_DIR"), std::getenv("HOME"), std::getenv("XDG_CONFIG_HOME")), temp);
  auto app = App::create(ctx.imgui, library, displays ? std::move(*displays) : std::vector<orv::capture::DisplayInfo>{},
                         std::move(microphones));
  app->cameras = orv::capture::CameraCapture::list_devices();
  analytics::start(app->usage_prefs, library);
  analytics::track(analytics::app_opened());
  if (const char* state = std::getenv("ORV_TEST_STATE"); state != nullptr && *state != '\0')
    app->test_state_path = state;
  if (const char* open = std::getenv("ORV_OPEN_PROJECT"); open != nullptr) {
    editor::open_project(*app, fs::path(open));
    // Being set is enough, even to an empty value. Playback starts only if the mode is now an
    // editor that is not playing yet.
    if (std::getenv("ORV_AUTOPLAY") != nullptr) {
      if (auto* editor = std::get_if<EditorState>(&app->mode.value); editor != nullptr && !editor->playing)
        autoplay(*editor, std::chrono::steady_clock::now());
    }
  }
  logger().info("library folder {}", library.string());
  return app;
}

int main(int argc, char** argv) {
  orv::log::configure(log_config(std::getenv("SPDLOG_LEVEL"), std::getenv("ORV_LOG_STYLE"), std::getenv("ORV_LOG_FILE"),
                                 stderr_is_colour_terminal()));
  // Every text is English: both bundles come from the one embedded resource.
  i18n::install(i18n::build_bundle(), i18n::build_bundle());
  // The self-test instead of the window: exactly the switch as the first argument.
  if (argc >= 2 && std::string_view(argv[1]) == selftest::kSwitch) {
    std::optional<fs::path> given;
    if (argc >= 3) given = fs::path(argv[2]);
    const fs::path report = selftest::report_path(given);
    const bool passed = selftest::run(report);
    // A caller that names the report path gets just the file and the exit code.
    if (!given) selftest::open_report(report);
    return passed ? 0 : 1;
  }
  shell::Options options;
  options.title = "Lumivo";
  options.app_id = "Lumivo";
  options.inner_size = {1200, 780};
  options.min_inner_size = {200, 44};
  options.centered = true;
  options.swap_interval = 1;
  shell::Image icon{64, 64, std::vector<std::uint8_t>(64 * 64 * 4, 0)};
  // The zeroed 64 x 64 x 4 = 16384 bytes stay as a transparent icon when the SVG cannot be drawn
  // or comes out in another size.
  if (auto rgba = orv::render::rasterize_svg(assets::app_icon_svg(), 64); rgba && rgba->size() == icon.rgba.size())
    icon.rgba = std::move(*rgba);
  options.icon = std::move(icon);
  auto result = shell::run("Lumivo", options, create_app);
  if (!result) {
    std::fprintf(stderr, "Error: %s\n", result.error().to_string().c_str());
    return 1;
  }
  return 0;
}

}  // namespace lumivo::app
