// A test program that records the first display into OUT at FPS until it is killed.
//   orv-test-record OUT FPS
//   orv-test-record --take DIR FPS   a whole take: screen, microphone and the test camera
// Prints "recording" once the first frame is written.
#include <orv/capture/recorder.hpp>
#include <orv/capture/screen.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

int record_take(const char* dir, std::uint32_t fps) {
  using namespace orv::capture;
  auto displays = screen::list_displays();
  // A failed query and an empty list end the same way here, because front() below needs at least
  // one display.
  if (!displays || displays->empty()) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  auto camera = CameraCapture::open(std::nullopt, 720);
  if (!camera) {
    std::fprintf(stderr, "%s\n", camera.error().debug_string().c_str());
    return 1;
  }
  RecorderOptions o;
  o.display = displays->front();
  o.output_dir = dir;
  o.mic.enabled = true;
  o.source = CaptureSource::Display{};
  o.fps = fps;
  o.camera = std::move(*camera);
  // The session stays a local of this function, and nothing after the checks below returns, so its
  // destructor doesn't run: the recording ends only with the process.
  auto session = recorder::start(std::move(o));
  if (!session) {
    std::fprintf(stderr, "%s\n", session.error().to_string().c_str());
    return 1;
  }
  while (session->frames_written() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::printf("recording\n");
  // stdout is fully buffered when it is a pipe, so without the flush a parent process waiting for
  // this word would not see it.
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orv::capture;
  if (argc == 4 && std::strcmp(argv[1], "--take") == 0) {
    return record_take(argv[2], static_cast<std::uint32_t>(std::atoi(argv[3])));
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: orv-test-record OUT FPS | orv-test-record --take DIR FPS\n");
    return 2;
  }
  auto displays = screen::list_displays();
  if (!displays || displays->empty()) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  const DisplayInfo& d = displays->front();
  ScreenHandler h;
  h.output_path = argv[1];
  h.fps = static_cast<std::uint32_t>(std::atoi(argv[2]));
  h.pacing = screen::make_pacing(h.fps);
  h.fixed_size = true;
  // Clearing the lowest bit rounds an odd size down to an even one, so 1367 becomes 1366 and an
  // even size stays as it is. The writer refuses odd sizes.
  h.width = d.width & ~1u;
  h.height = d.height & ~1u;
  // Taken before h is moved into start_capture. The wait below polls the counter through this
  // copy, since h must not be read after the move.
  auto first = h.first_frame;
  auto capture = screen::start_capture(CaptureItem{CaptureItem::Kind::Display, d, 0}, std::move(h));
  if (!capture) {
    std::fprintf(stderr, "%s\n", capture.error().to_string().c_str());
    return 1;
  }
  while (first->load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::printf("recording\n");
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
