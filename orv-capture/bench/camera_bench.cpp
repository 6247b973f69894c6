// Per-frame cost of the camera thread's own work: packing a device NV12 frame and making
// the preview, against a plain copy of the same frame measured alongside.
#include <orv/capture/camera.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace cam = orv::capture::camera;

namespace {

// Mean milliseconds per call; the run index goes to the function so that it can vary its input and
// the byte it reads back.
template <class F>
double ms_per_call(int n, F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) f(i);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / n;
}

}  // namespace

int main() {
  // Device rows are 2048 bytes apart but hold 1920 pixels, so packing has to skip 128 bytes a row.
  // NV12 takes 3/2 bytes a pixel, which makes 3,317,760 bytes for the device frame and 3,110,400
  // packed.
  const std::uint32_t w = 1920, h = 1080, pitch = 2048;
  std::vector<std::uint8_t> device(std::size_t{pitch} * h * 3 / 2);
  for (std::size_t i = 0; i < device.size(); ++i) device[i] = static_cast<std::uint8_t>(i * 7);
  std::vector<std::uint8_t> packed(std::size_t{w} * h * 3 / 2);
  std::vector<std::uint8_t> copy(packed.size());
  // Each run stores a result byte here; volatile keeps the compiler from dropping the measured
  // work as unused.
  volatile std::uint8_t sink = 0;
  const int n = 300;

  // The yardstick copies as many bytes as a packed frame has, in one block and without regard to
  // rows. The first byte changes each run so that the input is not constant.
  double copy_ms = ms_per_call(n, [&](int i) {
    device[0] = static_cast<std::uint8_t>(i);
    std::memcpy(copy.data(), device.data(), copy.size());
    sink = copy[i % copy.size()];
  });
  double pack_ms = ms_per_call(n, [&](int i) {
    device[0] = static_cast<std::uint8_t>(i);
    cam::pack_nv12(device, w, h, w, h, packed);
    sink = packed[i % packed.size()];
  });
  // Works on the frame that the packing runs above left behind, so it must come after them.
  double preview_ms = ms_per_call(n, [&](int i) {
    auto f = cam::make_preview(packed, w, h, static_cast<std::uint64_t>(i));
    sink = f.rgba[0];
  });
  std::vector<std::uint8_t> pattern(std::size_t{cam::kTestWidth} * cam::kTestHeight * 3 / 2);
  double pattern_ms = ms_per_call(n, [&](int i) {
    cam::draw_test_pattern(static_cast<std::uint64_t>(i), pattern);
    sink = pattern[0];
  });
  (void)sink;

  std::printf("1080p NV12 frame, %d runs\n", n);
  std::printf("  memcpy of the frame (peer)   %.3f ms\n", copy_ms);
  std::printf("  pack_nv12, padded pitch      %.3f ms  (%.2fx the copy)\n", pack_ms, pack_ms / copy_ms);
  std::printf("  make_preview to 480x270      %.3f ms  (%.2fx the copy)\n", preview_ms, preview_ms / copy_ms);
  std::printf("  test pattern 1280x720        %.3f ms  (%.2fx the copy)\n", pattern_ms, pattern_ms / copy_ms);
  std::printf("  camera frame budget at 30 fps: 33.3 ms\n");
  return 0;
}
