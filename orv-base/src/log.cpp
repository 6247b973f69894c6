#include <orv/base/log.hpp>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <map>
#include <memory>
#include <mutex>

namespace orv::log {
namespace {

struct Registry {
  std::mutex mutex;  // guards everything below
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  std::vector<spdlog::sink_ptr> sinks{std::make_shared<spdlog::sinks::stderr_color_sink_mt>()};
  spdlog::level::level_enum default_level = spdlog::level::warn;
  std::map<std::string, spdlog::level::level_enum, std::less<>> target_levels;

  spdlog::level::level_enum level_of(std::string_view target) const {
    auto it = target_levels.find(target);
    return it == target_levels.end() ? default_level : it->second;
  }
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

spdlog::logger& get(std::string_view target) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.loggers.find(target);
  if (it != r.loggers.end()) return *it->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(target), r.sinks.begin(), r.sinks.end());
  logger->set_level(r.level_of(target));
  auto [pos, _] = r.loggers.emplace(std::string(target), std::move(logger));
  return *pos->second;
}

void configure(const Config& config) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.sinks.clear();
  if (!config.file.empty()) {
    r.sinks.push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>(config.file));
  } else {
    auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    sink->set_color_mode(config.colour ? spdlog::color_mode::always : spdlog::color_mode::never);
    r.sinks.push_back(sink);
  }
  // "warn" or "info,orv_capture::audio=debug": a bare level is the default.
  r.default_level = spdlog::level::warn;
  r.target_levels.clear();
  std::string_view spec = config.level_spec;
  while (!spec.empty()) {
    auto comma = spec.find(',');
    std::string_view item = spec.substr(0, comma);
    spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
    auto eq = item.rfind('=');
    if (eq == std::string_view::npos) {
      r.default_level = spdlog::level::from_str(std::string(item));
    } else {
      r.target_levels[std::string(item.substr(0, eq))] = spdlog::level::from_str(std::string(item.substr(eq + 1)));
    }
  }
  for (auto& [name, logger] : r.loggers) {
    logger->sinks() = r.sinks;
    logger->set_level(r.level_of(name));
  }
}

}  // namespace orv::log
