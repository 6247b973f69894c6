/*
 * Turns edited clips into one MP4 file with 48 kHz stereo sound. export_mp4 opens a single encoder
 * and passes it to run_clip for one clip after another, so their frames follow each other in the
 * same streams. Within a clip, prepare_frames finds the camera state and source images for each
 * output frame; the GPU draws them at once, while the CPU path collects entries for a thread pool.
 * Finished pictures go to the encoder in order, each followed by its own slice of the audio mix.
 * Sizes, rates, frame counts and progress come from the small arithmetic functions in the middle.
 */
#include "orv/app/export_mp4.hpp"

#include <fmt/format.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <orv/base/log.hpp>
#include <orv/core/camera.hpp>
#include <orv/core/mask.hpp>
#include <orv/core/mixer.hpp>
#include <orv/core/project.hpp>
#include <orv/core/voice.hpp>
#include <orv/media/encoder.hpp>
#include <orv/render/compose.hpp>

#include "orv/app/export_batch.hpp"
#include "orv/app/export_feed.hpp"
#include "orv/app/sounds.hpp"

namespace lumivo::export_ {

namespace core = orv::core;
namespace media = orv::media;
namespace render = orv::render;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

spdlog::logger& logger() { return orv::log::get("lumivo::export"); }

// (side + 1) with bit 0 cleared, saturating.
std::uint32_t even_up(std::uint32_t side) {
  // Adding 1 and clearing the low bit turns 853 into 854 and leaves 854 alone. The largest value
  // is handled apart because adding 1 would wrap it to 0.
  return side == std::numeric_limits<std::uint32_t>::max() ? side & ~1u : (side + 1) & ~1u;
}

std::string dur(Clock::duration d) { return format_duration(std::chrono::duration_cast<std::chrono::nanoseconds>(d)); }

// What one clip keeps while its frames are made.
struct ClipRun {
  // The references point at objects owned by export_mp4 or its caller, which must outlive the run.
  const ExportClip& clip;
  std::uint32_t width, height, fps;
  media::Mp4Encoder& encoder;
  const ProgressFn& progress;
  const std::atomic<bool>& cancel;
  // Seconds of the clips already encoded and of the whole export, as export_fraction needs them.
  double finished, total;

  // On the GPU, decode also covers uploads and draw calls, and compose is the read-back and flip.
  // On the CPU, compose is the time from starting the task to the end of the wait, so it overlaps
  // the decoding of the next batch.
  Clock::duration decode{}, compose{}, encode{};
};

// Frame numbers and audio positions restart at 0 for each clip, since the scene and the mix plan
// are built per clip. The encoder is shared and simply receives more data.
orv::Result<void> run_clip(ClipRun& run) {
  const core::Project& project = run.clip.project;
  const fs::path& folder = run.clip.folder;
  const double clip_length = edited_length(project.edit.timeline);

  const core::ProjectSounds sounds = sounds::load_sounds(folder, project);
  std::vector<double> click_times;
  click_times.reserve(run.clip.input.clicks.size());
  for (const core::Click& c : run.clip.input.clicks) click_times.push_back(c.t);
  const core::MixPlan plan = core::mixer::build_plan(project.edit, sounds, click_times);
  const core::Scene scene = core::camera::build_scene(project, run.clip.input);
  const double scene_length = scene.timeline.output_duration();
  // The number of frames follows the scene's output duration, while clip_length is used for
  // progress, in the same measure as finished and total.
  const std::uint64_t n = frame_count(scene_length, run.fps);
  const double step = 1.0 / run.fps;

  const auto t0 = Clock::now();
  FrameFeed screen = start_decoder(core::project::video_path(project, folder));
  std::optional<FrameFeed> webcam;
  if (auto cam = core::project::camera_path(project, folder)) webcam.emplace(start_decoder(*cam));
  Compositor comp = make_compositor(run.width, run.height);
  const bool on_gpu = comp.kind == Compositor::Kind::Gpu;
  auto& log = logger();
  if (log.should_log(spdlog::level::debug)) log.debug("start compositor {}", dur(Clock::now() - t0));

  // A CPU batch grows with the pool so that its threads have enough frames to share; see
  // cpu_batch_size.
  const std::size_t batch = on_gpu ? 8 : cpu_batch_size(pool_threads());
  std::uint64_t done = 0;
  std::vector<float> scratch;
  // Holds references and pointers to the scene, feeds and compositor above, and carries the last
  // decoded frames from one batch to the next.
  FramePrep prep{scene, project.edit.masks, screen, webcam ? &*webcam : nullptr, comp, step, scene_length};

  // Frames next .. end of the batch: CPU entries appended to `entries`, GPU frames drawn.
  const auto prepare = [&](std::uint64_t next, std::uint64_t end,
                           std::vector<BatchEntry>& entries) -> orv::Result<void> {
    const auto t_prepare = Clock::now();
    ORV_CHECK(prepare_frames(prep, next, end, entries));
    run.decode += Clock::now() - t_prepare;
    return {};
  };

  // The drawn frames of the GPU, read back in order and turned into encoder input.
  const auto read_back = [&]() -> orv::Result<std::vector<BgraFrame>> {
    const auto t_compose = Clock::now();
    ORV_TRY(drawn, read_back_all(*comp.gpu));
    std::vector<BgraFrame> frames = flip_batch(std::move(drawn));
    run.compose += Clock::now() - t_compose;
    return frames;
  };

  // Frames of clip frame `first` on, each with its span of the mix; then the progress.
  const auto encode = [&](std::vector<BgraFrame>& frames, std::uint64_t first) -> orv::Result<void> {
    const auto t_encode = Clock::now();
    for (std::size_t i = 0; i < frames.size(); ++i) {
      if (auto r = run.encoder.push_video(frames[i].data); !r) return std::unexpected(r.error().to_error());
      // Swapping with an empty vector frees the pixels at once, where clear would keep the
      // capacity. Sixteen 1920x1080 frames at 4 bytes a pixel take about 133 MB.
      std::vector<std::uint8_t>().swap(frames[i].data);
      const auto [s0, s1] = audio_span(first + i, run.fps);
      // Two values per sample position, one for each channel. At 30 fps a frame spans 1600
      // positions, which gives 3200 floats and 6400 bytes of 16-bit sound.
      scratch.resize(2 * (s1 - s0));
      core::mixer::mix(plan, s0, scratch);
      const std::vector<std::int16_t> pcm = core::voice::to_i16(scratch);
      // A view into pcm without a copy, so it has to be pushed before pcm leaves the loop body.
      const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(pcm.data()), pcm.size() * 2);
      if (auto r = run.encoder.push_audio(bytes); !r) return std::unexpected(r.error().to_error());
    }
    run.encode += Clock::now() - t_encode;
    // Counts encoded frames, not prepared ones; the next batch takes its audio position from it.
    done = first + frames.size();
    if (log.should_log(spdlog::level::debug)) {
      log.debug("frame {} of {}: decode {}, compose {}, encode {}", done, n, dur(run.decode), dur(run.compose),
                dur(run.encode));
    }
    if (run.progress) run.progress(export_fraction(done, n, clip_length, run.finished, run.total));
    return {};
  };

  if (on_gpu) {
    // One batch at a time: draws, read-back, encoding.
    while (done < n) {
      if (run.cancel.load()) return orv::fail("cancelled");
      // Stays empty, because prepare_frames draws on the GPU instead of appending entries.
      std::vector<BatchEntry> none;
      ORV_CHECK(prepare(done, std::min<std::uint64_t>(done + batch, n), none));
      ORV_TRY(frames, read_back());
      // With no frame drawn, done would not advance and the loop would repeat the same batch
      // forever.
      if (frames.empty()) break;
      ORV_CHECK(encode(frames, done));
    }
  } else {
    // The pool composes one batch while this thread prepares the next; encoding stays in
    // order after each composition. The check of the cancel flag before a batch lets the
    // batch in flight finish first.
    std::vector<BatchEntry> composing;
    // Written by the pool task and read by this thread only after pool.wait().
    std::optional<orv::Result<std::vector<BgraFrame>>> composed;
    // Doubles as the flag that a batch is in flight.
    std::optional<Clock::time_point> compose_start;
    // Declared after composing and composed. Locals are destroyed in reverse order, so wait_for
    // joins the task before the objects it uses are gone.
    tbb::task_group pool;
    struct WaitFor {
      tbb::task_group& g;
      ~WaitFor() { g.wait(); }
    } wait_for{pool};  // no early return leaves a composition running

    std::uint64_t next = 0;  // the first frame not yet prepared
    // With 40 frames and batches of 16, the first pass prepares 0 to 15 and starts composing them.
    // The second prepares 16 to 31 meanwhile, then waits, encodes the first batch and starts its
    // own. The third does the same with 32 to 39, and the fourth has nothing to prepare, encodes
    // the last 8 and leaves.
    for (;;) {
      bool cancelled = false;
      std::vector<BatchEntry> prepared;
      const bool more = next < n;
      if (more) {
        if (run.cancel.load()) {
          cancelled = true;
        } else {
          const std::uint64_t end = std::min<std::uint64_t>(next + batch, n);
          ORV_CHECK(prepare(next, end, prepared));
          next = end;
        }
      }
      // The wait comes before composing or composed is touched, as the task uses both by
      // reference.
      if (compose_start) {
        pool.wait();
        run.compose += Clock::now() - *compose_start;
        compose_start.reset();
        composing.clear();  // the images of the batch go
        orv::Result<std::vector<BgraFrame>> frames = std::move(*composed);
        composed.reset();
        if (!frames) return std::unexpected(std::move(frames).error());
        if (frames->empty()) break;
        const std::uint64_t first = done;
        ORV_CHECK(encode(*frames, first));
      }
      // Reported after the batch in flight has been encoded, so the progress still counts it.
      if (cancelled) return orv::fail("cancelled");
      if (!more) break;
      // The task reads composing by reference, so it may be replaced only between the wait and the
      // next run.
      composing = std::move(prepared);
      compose_start = Clock::now();
      pool.run([&] { composed = compose_batch(composing, run.width, run.height, *comp.cpu); });
    }
  }

  if (log.should_log(spdlog::level::info)) {
    log.info("{} frames {}x{} on the {}: decode {}, compose {}, encode {}", done, run.width, run.height,
             on_gpu ? "GPU" : "CPU", dur(run.decode), dur(run.compose), dur(run.encode));
  }
  return {};
}

}  // namespace

// ---- sizes and rates ----

FrameSize output_size(std::uint32_t short_side, core::AspectPreset aspect, std::uint32_t recording_width,
                      std::uint32_t recording_height, const core::Rect& crop) {
  // Aspect is width divided by height. The short side keeps the requested length and the other is
  // derived: 1080 with Vertical gives 1080x1920, with Portrait 1080x1350.
  float a = 16.0f / 9.0f;
  switch (aspect) {
    case core::AspectPreset::Wide:
      a = 16.0f / 9.0f;
      break;
    case core::AspectPreset::Vertical:
      a = 0.5625f;
      break;
    case core::AspectPreset::Square:
      a = 1.0f;
      break;
    case core::AspectPreset::Portrait:
      a = 0.8f;
      break;
    case core::AspectPreset::Source: {
      // Source takes the shape of the cropped recording. The floor of 2 pixels keeps the division
      // below away from zero for an empty size.
      const core::Rect c = core::camera::sanitize_crop(crop);
      const float w = std::max(2.0f, std::round(static_cast<float>(recording_width) * c.w));
      const float h = std::max(2.0f, std::round(static_cast<float>(recording_height) * c.h));
      a = w / h;
      break;
    }
  }
  const float n = static_cast<float>(short_side);
  FrameSize s;
  if (a >= 1.0f) {
    s = {render::round_u32(a * n), short_side};
  } else {
    s = {short_side, render::round_u32(n / a)};
  }
  // Both sides are made even after rounding: a short side of 480 with Wide gives 853.3, hence
  // 854x480.
  return {even_up(s.width), even_up(s.height)};
}

FrameSize output_size(const core::Project& project, std::uint32_t short_side) {
  return output_size(short_side, project.edit.aspect, project.source.width, project.source.height, project.edit.crop);
}

// Pixels per second times the quality factor, held between 1 and 120 million. At 1920x1080 and 30
// fps the factor applies to 62,208,000. Working in double keeps the product from wrapping in 32
// bits.
std::uint32_t bit_rate(std::uint32_t width, std::uint32_t height, std::uint32_t fps, ExportQuality quality) {
  const double bits = static_cast<double>(fps) * (static_cast<double>(height) * width) * quality_factor(quality);
  return static_cast<std::uint32_t>(std::clamp(bits, 1'000'000.0, 120'000'000.0));
}

// Half-open range of sample positions for frame k. Both ends are computed from the frame number,
// so rounding never accumulates and each span starts where the last one ended: at 144 fps the
// first three are 0-333, 333-666 and 666-1000. The 128-bit product cannot overflow for a 64-bit k.
std::pair<std::uint64_t, std::uint64_t> audio_span(std::uint64_t k, std::uint32_t fps) {
  __extension__ typedef unsigned __int128 u128;
  const u128 rate = fps == 0 ? 1 : fps;
  return {static_cast<std::uint64_t>(u128{k} * 48000 / rate), static_cast<std::uint64_t>((u128{k} + 1) * 48000 / rate)};
}

// Rounds up so a partial last frame is kept: 2.01 s at 30 fps is 60.3, so 61 frames.
std::uint64_t frame_count(double length, std::uint32_t fps) {
  const double frames = std::ceil(length * (fps == 0 ? 1 : fps));
  // Written as a negation so that NaN lands here too, along with zero and negative lengths. Even
  // an empty clip gets one frame.
  if (!(frames >= 1.0)) return 1;
  // The literal rounds to 2^64 as a double, and converting a value that large to 64 bits would be
  // undefined.
  if (frames >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(frames);
}

// Weighs each clip by its length. With 30 of 120 frames done in a 10 s clip, 5 s finished and 20 s
// in total, it gives (0.25 * 10 + 5) / 20 = 0.375. Both n and total must be above zero, which
// frame_count and export_mp4 ensure.
float export_fraction(std::uint64_t done, std::uint64_t n, double clip_length, double finished, double total) {
  const float part = static_cast<float>(done) / static_cast<float>(n);
  return static_cast<float>((part * clip_length + finished) / total);
}

// Two frames per thread and at least four: 8 threads give 16, one thread gives 4.
std::size_t cpu_batch_size(std::size_t threads) { return std::max<std::size_t>(2 * threads, 4); }

std::size_t pool_threads() {
  const int n = tbb::this_task_arena::max_concurrency();
  return n > 0 ? static_cast<std::size_t>(n) : 1;
}

// Picks the largest unit that leaves a value of at least 1, so 1,500,000 ns prints as 1.5ms.
// Anything below a microsecond stays in ns.
std::string format_duration(std::chrono::nanoseconds d) {
  const double ns = static_cast<double>(d.count());
  if (ns >= 1e9) return fmt::format("{:.1f}s", ns / 1e9);
  if (ns >= 1e6) return fmt::format("{:.1f}ms", ns / 1e6);
  if (ns >= 1e3) return fmt::format("{:.1f}µs", ns / 1e3);
  return fmt::format("{:.1f}ns", ns);
}

// ---- the pipeline ----

orv::Result<render::Pixmap> apply_masks(const media::VideoFrame& frame, std::span<const core::Mask> masks) {
  // Masks are evaluated at the frame's own time in the recording, not at the output time. The
  // input frame is const and stays unmasked, so prepare_frames can still hand it back to the feed.
  auto pixmap = render::pixmap_from_rgba(frame.width, frame.height, frame.rgba);
  if (!pixmap) return orv::fail("bad frame size");
  core::mask::apply(pixmap->data, pixmap->width, pixmap->height, masks, frame.t);
  return std::move(*pixmap);
}

orv::Result<void> export_mp4(std::span<const ExportClip> clips, std::uint32_t width, std::uint32_t height,
                             std::uint32_t fps, ExportQuality quality, const fs::path& target,
                             const ProgressFn& progress, const std::atomic<bool>& cancel) {
  const std::uint32_t rate = fps == 0 ? 1 : fps;
  const media::EncoderSettings settings{width, height, rate, bit_rate(width, height, fps, quality),
                                        media::AudioSettings{48000, 2}};
  auto encoder = media::Mp4Encoder::create(target, settings);
  if (!encoder) return std::unexpected(encoder.error().to_error());

  double total = 0.0;
  for (const ExportClip& c : clips) total += edited_length(c.project.edit.timeline);
  // Avoids a division by zero in export_fraction when the clips have no length.
  total = std::max(total, 0.000001);
  double finished = 0.0;
  for (const ExportClip& clip : clips) {
    ClipRun run{clip, width, height, rate, *encoder, progress, cancel, finished, total};
    ORV_CHECK(run_clip(run));
    finished += edited_length(clip.project.edit.timeline);
  }

  const auto t = Clock::now();
  // Reached only when every clip succeeded; an error or a cancel returns earlier without finishing
  // the file.
  if (auto r = std::move(*encoder).finish(); !r) return std::unexpected(r.error().to_error());
  if (logger().should_log(spdlog::level::debug)) logger().debug("finish file {}", dur(Clock::now() - t));
  return {};
}

// Works through frames next to end - 1 in ascending order. State in prep survives the call, so a
// source frame shown across a batch border is not masked or uploaded again.
orv::Result<void> prepare_frames(FramePrep& prep, std::uint64_t next, std::uint64_t end,
                                 std::vector<BatchEntry>& entries) {
  for (std::uint64_t k = next; k < end; ++k) {
    // The clamp keeps rounding in k * step from passing the end of the scene.
    const double t = std::min(static_cast<double>(k) * prep.step, prep.scene_length);
    std::optional<core::FrameState> state = core::camera::frame_at(prep.scene, t, prep.step);
    if (!state) continue;
    // The frame held so far moves into the feed and the one to show comes back, so prep.frame must
    // be assigned again before it is used.
    auto shown = prep.screen.frame_at(state->time, std::move(prep.frame));
    if (!shown) return std::unexpected(std::move(shown).error());
    if (!*shown) return orv::fail("recording has no frames");
    prep.frame = std::move(*shown);
    // The exact bits of the source time identify the decoded frame. A 30 fps recording exported at
    // 60 fps shows each source frame about twice, and the second showing can reuse the work.
    const std::uint64_t key = std::bit_cast<std::uint64_t>(prep.frame->t);

    if (prep.comp.kind != Compositor::Kind::Gpu) {
      if (key != prep.frame_key || !prep.screen_image) {
        auto image = apply_masks(*prep.frame, prep.masks);
        if (!image) return std::unexpected(std::move(image).error());
        // A new shared image replaces the old one instead of overwriting it, since entries of the
        // batch being composed may still hold the old one.
        prep.screen_image = std::make_shared<const render::Pixmap>(std::move(*image));
        prep.frame_key = key;
      }
      SharedImage camera_image;
      // The camera image stays null unless there is a webcam and this state shows its bubble.
      if (prep.webcam && state->bubble) {
        auto image = prep.webcam->image_at(state->bubble->video_time);
        if (!image) return std::unexpected(std::move(image).error());
        camera_image = std::move(*image);
      }
      if (!prep.screen_image) return orv::fail("no frame");
      entries.push_back(BatchEntry{prep.screen_image, std::move(camera_image), std::move(*state)});
      continue;
    }

    GpuCompose& gpu = *prep.comp.gpu;
    if (key != prep.uploaded_key) {
      prep.uploaded_key = key;
      // Without masks the decoded pixels are uploaded directly, which saves building a pixmap.
      if (!prep.masks.empty()) {
        auto image = apply_masks(*prep.frame, prep.masks);
        if (!image) return std::unexpected(std::move(image).error());
        ORV_CHECK(gpu.upload_recording(image->width, image->height, image->data));
      } else {
        ORV_CHECK(gpu.upload_recording(prep.frame->width, prep.frame->height, prep.frame->rgba));
      }
    }
    if (prep.webcam && state->bubble) {
      // A bubble time before the start of the webcam video shows its beginning.
      auto next_camera = prep.webcam->frame_at(std::max(state->bubble->video_time, 0.0), std::move(prep.camera_frame));
      if (!next_camera) return std::unexpected(std::move(next_camera).error());
      prep.camera_frame = std::move(*next_camera);
      const std::uint64_t ck = prep.camera_frame ? std::bit_cast<std::uint64_t>(prep.camera_frame->t) : kNoFrameKey;
      if (ck != prep.camera_key) {
        prep.camera_key = ck;
        if (prep.camera_frame)
          ORV_CHECK(gpu.upload_camera(prep.camera_frame->width, prep.camera_frame->height, prep.camera_frame->rgba));
      }
    }
    // Uses the images uploaded last, so both uploads have to come before it.
    ORV_CHECK(gpu.draw(*state));
  }
  return {};
}

}  // namespace lumivo::export_
