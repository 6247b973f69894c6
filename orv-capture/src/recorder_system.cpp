// The recorder's tracks over the real capture modules.
#include <orv/capture/recorder.hpp>

namespace orv::capture::recorder {

const Backend& system_backend() {
  static const Backend backend = [] {
    Backend b;
    b.start_input = []() -> Result<std::unique_ptr<InputTrack>> { return orv::fail("input capture unavailable"); };
    b.start_audio = [](bool, std::optional<std::string>,
                       const std::filesystem::path&) -> Result<std::unique_ptr<AudioTrack>> {
      return orv::fail("audio capture unavailable");
    };
    b.capture_caps = [] { return CaptureCaps{}; };
    b.find_monitor = [](std::uint64_t index) -> Result<std::uint64_t> {
      if (index == 0) return orv::fail("no display 0");
      return index;
    };
    b.window_origin = [](std::uint32_t) -> std::optional<std::pair<std::int32_t, std::int32_t>> {
      return std::nullopt;
    };
    b.start_screen = [](ScreenStart) -> Result<std::unique_ptr<ScreenTrack>> {
      return orv::fail("screen capture unavailable");
    };
    return b;
  }();
  return backend;
}

}  // namespace orv::capture::recorder
