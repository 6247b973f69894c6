#include <orv/core/project_new.hpp>

#include <utility>

#include <orv/core/autozoom.hpp>
#include <orv/core/timeline.hpp>

namespace orv::core {

namespace {

constexpr double kIdleGap = 2.0;     // a pause must be longer than this to count as idle
constexpr double kIdleMargin = 0.4;  // trimmed from both ends of an idle pause

}  // namespace

void Project::apply_auto_speed(const InputLog& events) {
  const double d = timeline::limit_duration(source.duration);
  Timeline& t = edit.timeline;
  t.reset(d);
  const AutoSpeed& a = edit.auto_speed;
  if (a.typing && !events.typing.empty()) t.set_speed(autozoom::typing_bursts(events.typing), a.typing_speed);
  if (a.idle) t.set_speed(events::idle_ranges(events, d, kIdleGap, kIdleMargin), a.idle_speed);
}

namespace project {

Project new_from_recording(std::string id, std::string name, std::int64_t created_unix, SourceInfo source,
                           const InputLog& input) {
  Project p;
  p.version = 1;
  p.id = std::move(id);
  p.name = std::move(name);
  p.created_unix = created_unix;
  p.edit = new_edit_state(source.duration);
  p.source = std::move(source);
  p.apply_auto_zooms(input);
  p.apply_auto_speed(input);
  return p;
}

}  // namespace project
}  // namespace orv::core
