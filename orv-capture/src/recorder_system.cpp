// The recorder's tracks over the real capture modules.
#include <orv/capture/audio.hpp>
#include <orv/capture/recorder.hpp>

namespace orv::capture::recorder {

namespace {

class AudioCaptureTrack final : public AudioTrack {
 public:
  explicit AudioCaptureTrack(AudioCapture capture) : capture_(std::move(capture)) {}

  Result<std::int64_t> stop() override {
    if (!capture_) return orv::fail("already stopped");
    auto r = std::move(*capture_).stop();
    capture_.reset();
    if (!r) return std::unexpected(std::move(r.error()));
    return r->second;
  }
  std::optional<std::string> error() const override { return capture_ ? capture_->error() : std::nullopt; }

 private:
  std::optional<AudioCapture> capture_;
};

}  // namespace

const Backend& system_backend() {
  static const Backend backend = [] {
    Backend b;
    b.start_input = []() -> Result<std::unique_ptr<InputTrack>> { return orv::fail("input capture unavailable"); };
    b.start_audio = [](AudioSource source, const std::filesystem::path& path) -> Result<std::unique_ptr<AudioTrack>> {
      ORV_TRY(capture, AudioCapture::start(std::move(source), path));
      return std::make_unique<AudioCaptureTrack>(std::move(capture));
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
