// The logging facade: one logger per target, named like the source module
// ("lumivo::app", "orv_capture::recorder", "orv_capture::audio").
//
//   orv::log::get("orv_capture::recorder").info("starting capture");
//   orv::log::get("orv_capture::audio").warn("stream failed: {}", err.to_string());
//
// Loggers share one sink list and one level set by configure(); before that they write
// warnings and worse to standard error.
#pragma once

#include <spdlog/spdlog.h>

#include <string>
#include <string_view>

namespace orv::log {

// The logger of a target; created on first use, valid for the life of the process.
// Thread-safe.
spdlog::logger& get(std::string_view target);

struct Config {
  std::string level_spec = "warn";  // spdlog level text, per-target levels allowed ("info,x=debug")
  std::string file;                 // when not empty the log goes to this file
  bool colour = false;
};

// Replaces the sinks and levels of every logger, existing and later. Call at start-up.
void configure(const Config& config);

}  // namespace orv::log
