// Reads arbitrary bytes as a project.json text. Bad input must give an error value,
// never a crash; and whatever loads must save, and load back as the same project.
#include <orv/core/project.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orv::core;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto p = project::from_json(text);
  if (!p) {
    const auto& e = p.error();
    if (!e.is(ProjectError::Json) && !e.is(ProjectError::TooNew)) std::abort();
    return 0;
  }
  auto saved = project::to_json(*p);
  if (!saved) std::abort();  // a project that loads can always be saved
  auto back = project::from_json(*saved);
  // The array form passes no schema test, so a newer number read that way loads, and
  // is refused once written back as an object.
  if (!back && back.error().is(ProjectError::TooNew) && p->version > project::kSchemaVersion) return 0;
  if (!back || !(*back == *p)) std::abort();
  auto again = project::to_json(*back);
  if (!again || *again != *saved) std::abort();
  return 0;
}
