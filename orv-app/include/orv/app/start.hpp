// Process start-up: the log set-up, the library folder and the app creator.
//
//   int main(int argc, char** argv) { return lumivo::app::main(argc, argv); }
//
// app::main configures the log from SPDLOG_LEVEL, ORV_LOG_STYLE and ORV_LOG_FILE, builds
// the application icon and runs the window shell with app::create_app, which settles the
// library folder (ORV_LIBRARY, else the Videos folder + "Lumivo"), builds the App and
// honours ORV_OPEN_PROJECT and ORV_AUTOPLAY.
#pragma once

#include <orv/base/log.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "orv/app/shell.hpp"

namespace lumivo::app {

// The log set-up from the values of SPDLOG_LEVEL, ORV_LOG_STYLE and ORV_LOG_FILE (null when
// unset). The level is "warn" when unset or not UTF-8; the style "never" and "always"
// switch colour off and on, anything else is automatic: colour only on a colour terminal
// and never into a file.
orv::log::Config log_config(const char* level, const char* style, const char* file, bool colour_terminal);

// Whether standard error is a terminal that shows colours.
bool stderr_is_colour_terminal();

// The user's Videos folder: XDG_VIDEOS_DIR from the environment or from the user-dirs file,
// else home/Videos when it is a folder; none otherwise. Empty and relative values count
// as unset, and so does a value that is the home folder itself.
std::optional<std::filesystem::path> videos_folder(const char* xdg_videos_dir, const char* home,
                                                   const char* xdg_config_home);

// The library folder: orv_library when set and not empty; else base + "Lumivo" with base
// the Videos folder or the temporary folder, renaming base + "Orvessa" to it when only
// that one exists (the old folder stays in use when the rename fails). The folder is
// then created with its parents; a failure is ignored.
std::filesystem::path settle_library_folder(const char* orv_library, const std::optional<std::filesystem::path>& videos,
                                            const std::filesystem::path& temp);

// The app creator the window shell calls once (never fails).
std::unique_ptr<shell::Application> create_app(shell::Context& ctx);

// The program: 0 when the shell ended normally, else 1 after "Error: {}" on stderr.
int main(int argc, char** argv);

}  // namespace lumivo::app
