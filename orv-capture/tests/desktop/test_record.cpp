// A test program that records the first display into OUT at FPS until it is killed.
//   orv-test-record OUT FPS
// Prints "recording" once the first frame is written.
#include <orv/capture/screen.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
  using namespace orv::capture;
  if (argc != 3) {
    std::fprintf(stderr, "usage: orv-test-record OUT FPS\n");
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
  h.width = d.width & ~1u;
  h.height = d.height & ~1u;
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
