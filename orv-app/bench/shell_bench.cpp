// The window shell's cost: CPU of the UI thread per frame of the kit's gallery, against a
// frame of as many stock ImGui controls in the same shell, and the frames an idle `lumivo`
// draws in 10 s (aim: none after start-up).
// (without DISPLAY it starts itself under scripts/desktop-harness)
#include <imgui.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "gallery.hpp"
#include "harness.hpp"
#include "orv/app/app.hpp"
#include "orv/app/fonts.hpp"
#include "orv/app/shell.hpp"

namespace {

using namespace lumivo;

// Reads the CPU clock of another thread, so the polling thread can measure the shell's thread
// without its own sleeps counting. The handle must belong to a thread not yet joined; if its clock
// can't be had, the result is 0.
double thread_cpu_seconds(pthread_t thread) {
  clockid_t clock;
  if (pthread_getcpuclockid(thread, &clock) != 0) return 0;
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The peer: the gallery's number of controls, drawn with ImGui's own widgets.
class StockControls : public shell::Application {
 public:
  // Keeps references only: both atomics must outlive the shell run, as they are also read and set
  // from the measuring thread.
  explicit StockControls(std::atomic<std::uint64_t>& frames, std::atomic<bool>& close)
      : frames_(frames), close_(close) {}
  // The close flag is looked at only when a frame runs, so whoever sets it must also wake the
  // shell.
  void logic(shell::Frame& frame) override {
    if (close_) frame.send(shell::cmd::Close{});
  }
  void ui(shell::Frame& frame) override {
    ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    ImGui::Begin("stock", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    for (const char* b : {"Primary", "Secondary", "Plain", "Danger", "Record", "Disabled", "S", "X", "Mic", "Camera"}) {
      ImGui::Button(b);
      ImGui::SameLine();
    }
    // Ends the row that the last SameLine() left open; without it the checkbox would sit beside
    // the "Camera" button.
    ImGui::NewLine();
    ImGui::Checkbox("switch", &a_);
    ImGui::Checkbox("Countdown", &b_);
    ImGui::RadioButton("30 fps", &segment_, 0);
    ImGui::SameLine();
    ImGui::RadioButton("Off", &segment_, 1);
    ImGui::SameLine();
    ImGui::RadioButton("60 fps", &segment_, 2);
    ImGui::Selectable("Display 1\n1920 x 1080", true);
    ImGui::Selectable("Terminal", false);
    ImGui::InputTextWithHint("##search", "Search projects", search_, sizeof search_);
    ImGui::TextUnformatted("Title text");
    ImGui::TextDisabled("Caption text");
    ImGui::Button("0:42", ImVec2(96, 54));
    ImGui::End();
    // Counted once the controls are submitted, then another frame is asked for. Without that
    // request an idle shell could stop drawing and the waits in cpu_per_frame would not end.
    ++frames_;
    frame.request_repaint();
  }
  std::array<float, 4> clear_color() const override { return {0.11f, 0.11f, 0.12f, 1}; }

 private:
  std::atomic<std::uint64_t>& frames_;
  std::atomic<bool>& close_;
  bool a_ = false, b_ = true;
  int segment_ = 0;
  char search_[64] = {};
};

// CPU seconds of the shell's thread per frame over `frames` frames after a warm-up.
template <class Run, class Count>
double cpu_per_frame(Run&& run, Count&& count, std::atomic<bool>& close, std::uint64_t frames) {
  std::thread t(run);
  while (count() < 30) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The warm-up frames stay out of the result: frame count and CPU time are both taken as
  // differences from here.
  std::uint64_t n0 = count();
  double c0 = thread_cpu_seconds(t.native_handle());
  while (count() < n0 + frames) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  double c1 = thread_cpu_seconds(t.native_handle());
  // Counted again because the 5 ms polling can overshoot: from n0 = 32 with 600 frames wanted, the
  // loop may end at 635, and the CPU time is then divided by 603, not 600.
  std::uint64_t n1 = count();
  // The flag goes first, so that the frame woken by the repaint request already sees it; join()
  // then waits for the shell to return.
  close = true;
  shell::request_repaint();
  t.join();
  return (c1 - c0) / static_cast<double>(n1 - n0);
}

}  // namespace

int main(int argc, char** argv) {
  if (!orv::bench::on_test_desktop(ORV_DESKTOP_HARNESS, argc, argv, "shell_bench")) return 0;
  constexpr std::uint64_t kFrames = 600;

  test::GalleryRecord record;
  record.keep_repainting = true;
  double gallery = cpu_per_frame([&] { (void)test::run_gallery(record); },
                                 [&] {
                                   // The shell's thread adds to this list while the measuring
                                   // thread polls its size, hence the lock.
                                   std::lock_guard lock(record.mutex);
                                   return static_cast<std::uint64_t>(record.frames.size());
                                 },
                                 record.close, kFrames);

  std::atomic<std::uint64_t> stock_frames{0};
  std::atomic<bool> stock_close{false};
  double stock = cpu_per_frame(
      [&] {
        (void)shell::run("Stock controls", test::gallery_options(), [&](shell::Context& ctx) {
          // The font and style calls below act on ImGui's current context, so the shell's context
          // has to be made current first.
          ImGui::SetCurrentContext(ctx.imgui);
          fonts::install("×");
          app::apply_theme(ImGui::GetStyle());
          return std::make_unique<StockControls>(stock_frames, stock_close);
        });
      },
      [&] { return stock_frames.load(); }, stock_close, kFrames);

  std::printf("gallery frame (440 x 420, %llu frames): UI thread CPU %.3f ms a frame\n",
              static_cast<unsigned long long>(kFrames), gallery * 1e3);
  // The ratio is gallery over stock: 1.2 ms against 0.8 ms prints 1.50.
  std::printf("  stock ImGui controls in the same shell: %.3f ms a frame; ratio %.2f (aim: under 2 ms)\n", stock * 1e3,
              gallery / stock);

  // An idle lumivo: the frames it draws in 10 s once its window is up and settled.
  test::Lumivo app({}, {{"SPDLOG_LEVEL", "info,lumivo::shell=trace"}});
  if (app.wait_window() == 0) {
    std::printf("idle lumivo: no window\n");
    return 1;
  }
  // Counts frames by their trace lines in the log, which is why the app is started with that log
  // level; without it the count would be 0 however much was drawn. Each call reads the whole file
  // again.
  auto count_frames = [&] {
    std::ifstream in(app.log_file());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find("lumivo::shell] frame ", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // Taken after the settling second, so start-up frames are subtracted: 42 before and 42 after
  // gives 0 idle frames.
  std::size_t before = count_frames();
  std::this_thread::sleep_for(std::chrono::seconds(10));
  std::size_t idle = count_frames() - before;
  std::printf("idle lumivo: %zu frames in 10 s after start-up (aim: none); %zu before\n", idle, before);
  // The aims are only printed; here the exit status depends on how the app stops, not on the
  // figures.
  return app.stop() == 0 ? 0 : 1;
}
