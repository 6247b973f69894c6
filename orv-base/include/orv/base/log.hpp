// The logging facade: one logger per target, named like the source module
// ("lumivo::app", "orv_capture::recorder", "orv_capture::audio").
//
//   orv::log::get("orv_capture::recorder").info("starting capture");
//   orv::log::get("orv_capture::audio").warn("stream failed: {}", err.to_string());
//
// Loggers share one sink list and one level set by configure(); before that they write
// warnings and worse to standard error. Every line has one form (format_line):
//   [2025-03-01T09:05:07Z WARN  lumivo::app] message
// with further lines of a message indented by 4 blanks.
#pragma once

#include <spdlog/spdlog.h>

#include <chrono>
#include <string>
#include <string_view>

namespace orv::log {

// The logger of a target; created on first use, valid for the life of the process.
// Thread-safe.
spdlog::logger& get(std::string_view target);

struct Config {
  // A level ("info"), or directives "target=level" for a target and every target it
  // prefixes ("lumivo=debug" covers "lumivo::app"), comma-separated; the longest prefix
  // wins. An unknown level name makes its directive count for nothing.
  std::string level_spec = "warn";
  std::string file;  // when not empty the log goes to this file, emptied first
  bool colour = false;
};

// Replaces the sinks and levels of every logger, existing and later. Call at start-up.
// A file that cannot be created leaves the log on standard error.
void configure(const Config& config);

// One log line with its line feed. Colour puts ANSI escapes around the brackets and the
// level name only.
std::string format_line(std::chrono::system_clock::time_point time, spdlog::level::level_enum level,
                        std::string_view target, std::string_view message, bool colour);

}  // namespace orv::log
