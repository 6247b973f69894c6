/*
 * Exports a project as an animated GIF. Frames go in batches through three stages: prepare decodes
 * and works out the state, compose draws and quantises, write sets the delays and appends to the
 * stream. With a GPU compositor the stages run one after another; on the CPU they overlap, with
 * the pool composing one batch while this thread handles its neighbours. Cancelling is looked at
 * once per batch, before preparing it.
 */
#include "orv/app/export_gif.hpp"

#include <fmt/format.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include <orv/base/log.hpp>
#include <orv/core/camera.hpp>
#include <orv/core/project.hpp>
#include <orv/media/gif.hpp>
#include <orv/render/compose.hpp>

#include "orv/app/export_batch.hpp"
#include "orv/app/export_feed.hpp"
#include "orv/app/export_mp4.hpp"

namespace lumivo::export_ {

namespace core = orv::core;
namespace media = orv::media;
namespace gif = orv::media::gif;
namespace render = orv::render;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

spdlog::logger& logger() { return orv::log::get("lumivo::export"); }

std::string dur(Clock::duration d) { return format_duration(std::chrono::duration_cast<std::chrono::nanoseconds>(d)); }

}  // namespace

// GIF delays are whole hundredths of a second, so each is the difference of two rounded frame
// times and the rounding errors do not add up. With r = 15 the times are 0, 7, 13 and 20, giving
// delays of 7, 6 and 7: exactly 0.2 s for three frames. No delay goes below 2.
std::uint16_t gif_delay(std::uint64_t k, std::uint32_t rate) {
  const std::uint64_t r = std::clamp<std::uint32_t>(rate, 1, kGifMaxFps);
  const std::uint64_t h = r / 2;
  const std::uint64_t a = (k * 100 + h) / r;
  const std::uint64_t b = ((k + 1) * 100 + h) / r;
  return static_cast<std::uint16_t>(std::max<std::uint64_t>(b - a, 2));
}

orv::Result<void> export_gif(const ExportSettings& settings, const fs::path& folder, const core::Project& project,
                             const core::InputLog& input, const ProgressFn& progress, const std::atomic<bool>& cancel,
                             const fs::path& target) {
  // A side of 65535 or more before rounding up to even is above 65534 after it.
  const FrameSize size = output_size(project, std::min(settings.short_side, kGifMaxShortSide));
  // Both sides must pass before the casts to 16 bits below.
  if (size.width > kGifMaxSide) return orv::fail("GIF too wide");
  if (size.height > kGifMaxSide) return orv::fail("GIF too tall");
  const std::uint32_t width = size.width, height = size.height;
  // The same clamp as in gif_delay, so the time step between frames and their delays agree.
  const std::uint32_t rate = std::clamp<std::uint32_t>(settings.fps, 1, kGifMaxFps);

  auto created = gif::Writer::create(target, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height));
  if (!created) return orv::fail(std::move(created).error().add_context(fmt::format("create {}", target.string())));
  std::unique_ptr<gif::Writer> writer = std::move(*created);  // released unfinished: the stream still ends
  ORV_CHECK(orv::context(writer->put_loop(), "GIF loop"));

  auto& log = logger();
  Clock::duration decode{}, compose{}, encode{};
  // Frames written so far, which is also the index of the first frame in the next batch to be
  // written.
  std::uint64_t done = 0;
  bool on_gpu = false;
  {
    const core::Scene scene = core::camera::build_scene(project, input);
    const double scene_length = scene.timeline.output_duration();
    const std::uint64_t n = frame_count(scene_length, rate);
    const double step = 1.0 / rate;

    const auto t0 = Clock::now();
    FrameFeed screen = start_decoder(core::project::video_path(project, folder));
    std::optional<FrameFeed> webcam;
    // Without a camera recording the optional stays empty and the preparation gets a null pointer.
    if (auto cam = core::project::camera_path(project, folder)) webcam.emplace(start_decoder(*cam));
    Compositor comp = make_compositor(width, height);
    on_gpu = comp.kind == Compositor::Kind::Gpu;
    if (log.should_log(spdlog::level::debug)) log.debug("start compositor {}", dur(Clock::now() - t0));

    const std::size_t batch = on_gpu ? 8 : cpu_batch_size(pool_threads());
    FramePrep prep{scene, project.edit.masks, screen, webcam ? &*webcam : nullptr, comp, step, scene_length};
    const auto prepare = [&](std::uint64_t next, std::uint64_t end, std::vector<BatchEntry>& entries) {
      return prepare_frames(prep, next, end, entries);
    };

    // The frames of a batch, in order, with their delays; then the log line and progress.
    const auto write = [&](std::vector<gif::GifFrame>& frames) -> orv::Result<void> {
      const auto t_encode = Clock::now();
      for (std::size_t i = 0; i < frames.size(); ++i) {
        // done still counts only the earlier batches here: after a first batch of 8, i = 3 is
        // frame 11.
        frames[i].delay_cs = gif_delay(done + i, rate);
        ORV_CHECK(orv::context(writer->put_frame(frames[i]), "write GIF frame"));
        // Swapping with an empty vector frees the memory at once; clear() would keep the capacity
        // until the whole batch goes.
        std::vector<std::uint8_t>().swap(frames[i].indices);
      }
      encode += Clock::now() - t_encode;
      done += frames.size();
      if (log.should_log(spdlog::level::debug)) {
        log.debug("frame {} of {}: decode {}, compose {}, encode {}", done, n, dur(decode), dur(compose), dur(encode));
      }
      // n is not 0 here, since a batch exists only if next was below n.
      if (progress) progress(static_cast<float>(done) / static_cast<float>(n));
      return {};
    };
    const auto prepare_timed = [&](std::uint64_t& next, std::vector<BatchEntry>& entries) -> orv::Result<void> {
      const auto t_prepare = Clock::now();
      // The last batch may be short: 20 frames in batches of 8 give 0 to 8, 8 to 16 and 16 to 20.
      const std::uint64_t end = std::min<std::uint64_t>(next + batch, n);
      ORV_CHECK(prepare(next, end, entries));
      // Moved on only after success; next is the caller's variable, taken by reference.
      next = end;
      decode += Clock::now() - t_prepare;
      return {};
    };

    std::uint64_t next = 0;  // the first frame not yet prepared
    if (on_gpu) {
      while (next < n) {
        if (cancel.load()) return orv::fail("cancelled");
        // The list is thrown away on this path: the drawn frames are fetched from the compositor
        // itself.
        std::vector<BatchEntry> none;
        ORV_CHECK(prepare_timed(next, none));
        const auto t_compose = Clock::now();
        ORV_TRY(drawn, read_back_all(*comp.gpu));
        ORV_TRY(frames, quantize_batch(std::move(drawn)));
        compose += Clock::now() - t_compose;
        if (frames.empty()) break;
        ORV_CHECK(write(frames));
      }
    } else {
      // The pool composes and quantises one batch while this thread prepares the next and
      // writes the one before.
      std::vector<BatchEntry> composing;
      std::optional<orv::Result<std::vector<gif::GifFrame>>> composed;
      std::optional<Clock::time_point> compose_start;
      tbb::task_group pool;
      // Locals are destroyed in reverse order, so this waits before pool, composed and composing
      // go, all of which the task may still be using.
      struct WaitFor {
        tbb::task_group& g;
        ~WaitFor() { g.wait(); }
      } wait_for{pool};  // no early return leaves a composition running

      // For batches A, B, C: round 1 prepares and starts A; round 2 prepares B, waits for A,
      // starts B, writes A; round 3 prepares C, waits for B, starts C, writes B; round 4 waits for
      // C, writes it and ends.
      for (;;) {
        const bool more = next < n;
        // Once the last batch is prepared, a cancel no longer stops the export on this path.
        const bool cancelled = more && cancel.load();
        std::vector<BatchEntry> prepared;
        if (more && !cancelled) ORV_CHECK(prepare_timed(next, prepared));
        std::optional<std::vector<gif::GifFrame>> ready;
        if (compose_start) {
          // The task writes composed and reads composing, so neither may be touched before this
          // wait returns.
          pool.wait();
          // This span overlaps preparing and writing, so the three logged times can add up to more
          // than the time that passed.
          compose += Clock::now() - *compose_start;
          compose_start.reset();
          composing.clear();  // the images of the batch go
          orv::Result<std::vector<gif::GifFrame>> frames = std::move(*composed);
          composed.reset();
          if (!frames) return std::unexpected(std::move(frames).error());
          if (frames->empty()) break;
          ready = std::move(*frames);
        }
        if (cancelled) return orv::fail("cancelled");
        if (more) {
          // The task reads composing by reference; it is refilled only here, after the wait above
          // and before the next run.
          composing = std::move(prepared);
          compose_start = Clock::now();
          pool.run([&] { composed = compose_gif_batch(composing, width, height, *comp.cpu); });
        }
        // Written after the next batch has been started, so the pool is busy meanwhile.
        if (ready) ORV_CHECK(write(*ready));
        // Still empty if this round started nothing, so no batch is left to collect.
        if (!compose_start) break;
      }
    }
  }  // feeds, compositor and scene go before the stream ends

  if (log.should_log(spdlog::level::info)) {
    log.info("{} frames {}x{} on the {}: decode {}, compose {}, encode {}", done, width, height, on_gpu ? "GPU" : "CPU",
             dur(decode), dur(compose), dur(encode));
  }
  return orv::context(std::move(*writer).finish(), "finish GIF");
}

}  // namespace lumivo::export_
