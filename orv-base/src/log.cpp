/*
 * Keeps one process-wide registry of spdlog loggers, sinks and levels, and gives log lines a
 * single form. get() looks a target up under the registry mutex and creates a missing logger with
 * the current sinks and level. configure() rebuilds sinks and levels under the same mutex, then
 * pushes them into the loggers that already exist. A logged message goes to its logger's sinks,
 * whose LineFormatter hands it to format_line.
 */
#include <orv/base/log.hpp>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace orv::log {
namespace {

// Names are padded to five characters so that targets line up in one column. Critical has no name
// of its own and prints as ERROR.
std::string_view level_name(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return "TRACE";
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return "INFO ";
    case spdlog::level::warn:
      return "WARN ";
    default:
      return "ERROR";
  }
}

std::string_view level_colour(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return "\x1b[35m";
    case spdlog::level::debug:
      return "\x1b[34m";
    case spdlog::level::info:
      return "\x1b[32m";
    case spdlog::level::warn:
      return "\x1b[33m";
    default:
      return "\x1b[31m";
  }
}

constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";

// Writes every line of every logger through format_line.
class LineFormatter final : public spdlog::formatter {
 public:
  explicit LineFormatter(bool colour) : colour_(colour) {}
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    std::string line =
        format_line(msg.time, msg.level, std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                    std::string_view(msg.payload.data(), msg.payload.size()), colour_);
    dest.append(line.data(), line.data() + line.size());
  }
  // spdlog clones a formatter when it shares one among sinks, so the copy must carry the same
  // colour choice.
  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(colour_); }

 private:
  bool colour_;
};

spdlog::sink_ptr stderr_sink(bool colour) {
  auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  sink->set_formatter(std::make_unique<LineFormatter>(colour));
  return sink;
}

// Gives nullopt for an unknown name, so that callers leave the level as it was; "off" itself is a
// valid answer.
std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
  std::string name(text);
  auto level = spdlog::level::from_str(name);
  // from_str answers "off" for every name it does not know.
  if (level == spdlog::level::off && name != "off") return std::nullopt;
  return level;
}

struct Registry {
  std::mutex mutex;  // guards everything below
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  // Starts with standard error, so get() hands out working loggers before configure() has run.
  std::vector<spdlog::sink_ptr> sinks{stderr_sink(false)};
  spdlog::level::level_enum default_level = spdlog::level::warn;
  std::map<std::string, spdlog::level::level_enum, std::less<>> target_levels;

  // The longest matching prefix wins: with "lumivo" at info and "lumivo::export" at trace, the
  // target "lumivo::export" matches both, at 6 and 14 characters, and gets trace. Without a match
  // the default level holds. The caller holds the mutex.
  spdlog::level::level_enum level_of(std::string_view target) const {
    spdlog::level::level_enum level = default_level;
    std::size_t best = 0;
    for (const auto& [prefix, l] : target_levels) {
      if (target.starts_with(prefix) && prefix.size() >= best) {
        best = prefix.size();
        level = l;
      }
    }
    return level;
  }
};

Registry& registry() {
  // Built on the first call, so loggers can be asked for even while other static objects are being
  // initialised.
  static Registry r;
  return r;
}

}  // namespace

std::string format_line(std::chrono::system_clock::time_point time, spdlog::level::level_enum level,
                        std::string_view target, std::string_view message, bool colour) {
  std::time_t secs = std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(time));  // whole seconds, also before 1970
  std::tm tm{};
  // Fills the local tm; plain gmtime would share one static buffer between logging threads.
  gmtime_r(&secs, &tm);
  char stamp[32];
  std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);

  std::string out;
  // The fixed parts of an uncoloured line take 31 characters; colour codes and indents may still
  // make the string grow.
  out.reserve(message.size() + target.size() + 40);
  if (colour) out += kDim;
  out += '[';
  if (colour) out += kReset;
  out.append(stamp, n);
  out += ' ';
  if (colour) out += level_colour(level);
  out += level_name(level);
  if (colour) out += kReset;
  out += ' ';
  out += target;
  if (colour) out += kDim;
  out += ']';
  if (colour) out += kReset;
  out += ' ';
  // The indent follows each line feed, even one that ends the message: "a\nb\n" leaves a last line
  // of four blanks.
  for (char c : message) {
    out += c;
    if (c == '\n') out += "    ";
  }
  out += '\n';
  return out;
}

spdlog::logger& get(std::string_view target) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.loggers.find(target);
  // The reference stays good after the lock is released because loggers are never erased from the
  // map.
  if (it != r.loggers.end()) return *it->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(target), r.sinks.begin(), r.sinks.end());
  logger->set_level(r.level_of(target));
  logger->flush_on(spdlog::level::trace);  // every line reaches the file at once
  auto [pos, _] = r.loggers.emplace(std::string(target), std::move(logger));
  return *pos->second;
}

void configure(const Config& config) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // Existing loggers hold their own copies of the old sink pointers, so those sinks live on until
  // the loop at the end replaces them.
  r.sinks.clear();
  if (!config.file.empty()) {
    // Created or emptied here; a missing folder is not made (spdlog would make it).
    std::FILE* probe = std::fopen(config.file.c_str(), "w");
    if (probe != nullptr) std::fclose(probe);
    try {
      if (probe == nullptr) throw spdlog::spdlog_ex("log file cannot be created");
      // The probe has already emptied the file, so the sink opens it for appending.
      auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(config.file, /*truncate=*/false);
      sink->set_formatter(std::make_unique<LineFormatter>(false));  // never colour in a file
      r.sinks.push_back(std::move(sink));
    } catch (const spdlog::spdlog_ex&) {
      // The file cannot be created: the log stays on standard error.
    }
  }
  if (r.sinks.empty()) r.sinks.push_back(stderr_sink(config.colour));
  // "warn" or "info,orv_capture::audio=debug": a bare level is the default.
  r.default_level = spdlog::level::warn;
  // Directives of an earlier call must not linger beside the new ones.
  r.target_levels.clear();
  std::string_view spec = config.level_spec;
  while (!spec.empty()) {
    auto comma = spec.find(',');
    std::string_view item = spec.substr(0, comma);
    spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
    auto eq = item.rfind('=');
    // Without "=" the item sets the default level, and a later bare level overrides an earlier
    // one. Otherwise the last "=" separates target and level.
    if (eq == std::string_view::npos) {
      if (auto level = parse_level(item)) r.default_level = *level;
    } else if (auto level = parse_level(item.substr(eq + 1))) {
      r.target_levels[std::string(item.substr(0, eq))] = *level;
    }
  }
  for (auto& [name, logger] : r.loggers) {
    // Loggers read this list without taking the registry mutex, which is why configure() belongs
    // at start-up, before other threads log.
    logger->sinks() = r.sinks;
    logger->set_level(r.level_of(name));
  }
}

}  // namespace orv::log
