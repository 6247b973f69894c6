// The lines one log target writes while a test runs.
#pragma once

#include <spdlog/sinks/ostream_sink.h>

#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <orv/base/log.hpp>

namespace lumivo::test {

// Adds a sink to the target's logger for its own lifetime and restores the level afterwards. The
// level is set on the logger, so it also decides what the logger's other sinks receive.
class TargetLog {
 public:
  explicit TargetLog(std::string target, spdlog::level::level_enum level = spdlog::level::info)
      : target_(std::move(target)), sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) {
    auto& log = orv::log::get(target_);
    old_level_ = log.level();
    sink_->set_pattern("%l %v");
    log.sinks().push_back(sink_);
    log.set_level(level);
  }
  ~TargetLog() {
    auto& log = orv::log::get(target_);
    // Removes the last sink, not sink_ by identity. Captures of the same target must therefore end
    // in reverse order, and nothing else may add a sink in between.
    log.sinks().pop_back();
    log.set_level(old_level_);
  }
  // Everything written so far, lines as "level message".
  std::string text() {
    sink_->flush();
    return out_.str();
  }
  std::vector<std::string> lines() {
    sink_->flush();
    std::istringstream in(out_.str());
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Lines starting with prefix.
  std::vector<std::string> starting(std::string_view prefix) {
    std::vector<std::string> out;
    for (auto& l : lines())
      if (l.starts_with(prefix)) out.push_back(l);
    return out;
  }

 private:
  std::string target_;
  // Must stay declared before sink_, which keeps a reference to it and is built from it in the
  // initialiser list.
  std::ostringstream out_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
  spdlog::level::level_enum old_level_;
};

}  // namespace lumivo::test
