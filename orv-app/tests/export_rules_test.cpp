// The export's pure rules: file names, sizes, rates, spans, progress, texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <orv/core/mask.hpp>

#include "orv/app/analytics.hpp"
#include "orv/app/export_job.hpp"
#include "orv/app/export_mp4.hpp"

namespace lumivo::export_ {
namespace {

namespace core = orv::core;
namespace fs = std::filesystem;

// The partial file stays in the output's folder, gets a leading dot, and has ".partial" put before
// the extension.
TEST(PartialPath, HiddenSiblingOfTheOutput) {
  struct Case {
    fs::path output;
    fs::path partial;
  };
  // Only the last extension is split off, so "movie.final.mp4" keeps ".final". A name without an
  // extension gets ".mp4", and an empty name becomes "export". ".hidden" counts as a stem, which
  // gives two dots. A byte that is not valid UTF-8 turns into the replacement character, EF BF BD.
  const Case cases[] = {
      {"Exports/clip", "Exports/.clip.partial.mp4"},
      {"Exports/movie.final.mp4", "Exports/.movie.final.partial.mp4"},
      {"/lib/Exports/Recording 2024.mp4", "/lib/Exports/.Recording 2024.partial.mp4"},
      {"Exports/anim.gif", "Exports/.anim.partial.gif"},
      {"Exports/", "Exports/.export.partial.mp4"},
      {"", ".export.partial.mp4"},
      {"Exports/.hidden", "Exports/..hidden.partial.mp4"},
      {"movie.mp4", ".movie.partial.mp4"},
      {"Exports/bad\xff.mp4", "Exports/.bad\xEF\xBF\xBD.partial.mp4"},
  };
  for (const Case& c : cases) EXPECT_EQ(partial_path(c.output), c.partial) << c.output;
}

TEST(EditedLength, BucketsOfTheUsageEvent) {
  struct Case {
    std::vector<core::ClipSegment> segments;
    std::string_view bucket;
  };
  // Each limit belongs to the upper bucket: 9.99 s is below ten, 10.0 s is not, and 600 s is
  // already ">10m". Length means playing time, so 1200 s of source at double speed counts as 600
  // s.
  const Case cases[] = {
      {{}, "<10s"},
      {{{0.0, 9.99, 1.0}}, "<10s"},
      {{{0.0, 10.0, 1.0}}, "10-30s"},
      {{{0.0, 5.0, 1.0}, {10.0, 20.0, 2.0}}, "10-30s"},  // 5 + 5 s
      {{{0.0, 599.9, 1.0}}, "3-10m"},
      {{{0.0, 600.0, 1.0}}, ">10m"},
      {{{0.0, 1200.0, 2.0}}, ">10m"},
  };
  for (const Case& c : cases) {
    core::Timeline t{c.segments};
    EXPECT_EQ(analytics::length_bucket(edited_length(t)), c.bucket) << edited_length(t);
  }
}

TEST(OutputSize, ShortSideAndAspect) {
  struct Case {
    // `n` is the wanted short side. The recording size and crop decide the ratio for `Source`; the
    // fixed presets bring their own.
    std::uint32_t n;
    core::AspectPreset aspect;
    std::uint32_t rw, rh;
    core::Rect crop;
    FrameSize size;
  };
  const core::Rect full{0, 0, 1, 1};
  // Both sides come out even, with odd values rounded up: 721 gives 721 x 1281.8, then 1282x722.
  // Cropping 1000x1000 to half its width leaves 1:2, hence 1080x2160. At the top of the 32-bit
  // range rounding up would overflow, so the largest even value is used.
  const Case cases[] = {
      {1080, core::AspectPreset::Wide, 2560, 1440, full, {1920, 1080}},
      {1080, core::AspectPreset::Vertical, 2560, 1440, full, {1080, 1920}},
      {1080, core::AspectPreset::Square, 2560, 1440, full, {1080, 1080}},
      {1080, core::AspectPreset::Portrait, 2560, 1440, full, {1080, 1350}},
      {1080, core::AspectPreset::Source, 2560, 1440, full, {1920, 1080}},
      {1080, core::AspectPreset::Source, 1000, 1000, {0, 0, 0.5f, 1}, {1080, 2160}},
      {721, core::AspectPreset::Wide, 1920, 1080, full, {1282, 722}},
      {720, core::AspectPreset::Source, 1366, 768, full, {1282, 720}},                   // 1280.6 -> 1281 -> even
      {1080, core::AspectPreset::Source, 0, 0, full, {1080, 1080}},                      // each side at least 2
      {1080, core::AspectPreset::Source, 1920, 1080, {0, 0, 0.0f, 5.0f}, {1080, 6076}},  // crop sanitised
      {0, core::AspectPreset::Wide, 1920, 1080, full, {0, 0}},
      {0xFFFFFFFFu, core::AspectPreset::Wide, 1920, 1080, full, {0xFFFFFFFEu, 0xFFFFFFFEu}},  // saturates
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.n << " aspect " << static_cast<int>(c.aspect));
    const FrameSize s = output_size(c.n, c.aspect, c.rw, c.rh, c.crop);
    EXPECT_EQ(s.width, c.size.width);
    EXPECT_EQ(s.height, c.size.height);
  }
}

TEST(BitRate, FactorsAndLimits) {
  struct Case {
    std::uint32_t w, h, fps;
    ExportQuality q;
    std::uint32_t rate;
  };
  // The rate is pixels per second times a factor for the quality, held between 1 and 120 million.
  // 1920 x 1080 x 60 x 0.12 gives 14,929,920 for Social; Small fits 0.05 and Web 0.08. 320x180 at
  // 30 fps on Web would be 138,240, so the lower limit applies. In the last row the plain product
  // does not fit in 64 bits and must still end at the cap.
  const Case cases[] = {
      {1920, 1080, 60, ExportQuality::Social, 14'929'920},
      {1280, 720, 30, ExportQuality::Small, 1'382'400},
      {3840, 2160, 60, ExportQuality::Studio, 120'000'000},  // capped
      {1920, 1080, 0, ExportQuality::Studio, 1'000'000},     // fps 0
      {320, 180, 30, ExportQuality::Web, 1'000'000},
      {1920, 1080, 30, ExportQuality::Web, 4'976'640},
      {0xFFFFFFFEu, 0xFFFFFFFEu, 0xFFFFFFFFu, ExportQuality::Studio, 120'000'000},
  };
  for (const Case& c : cases) EXPECT_EQ(bit_rate(c.w, c.h, c.fps, c.q), c.rate) << c.w << "x" << c.h << "@" << c.fps;
}

TEST(AudioSpan, EveryFrameCarriesItsShare) {
  struct Case {
    std::uint32_t fps;
    std::uint64_t per_frame;  // 0: alternating
  };
  // 48000 divides evenly by 30, 60 and 24, but not by 7, so that row's share varies and only the
  // running total is checked. A rate of 0 is treated as 1.
  const Case cases[] = {{30, 1600}, {60, 800}, {24, 2000}, {7, 0}, {0, 48000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fps);
    std::uint64_t total = 0;
    for (std::uint64_t k = 0; k < 100; ++k) {
      // `s0` is the first sample frame and `s1` the one past the last, so `s1` must equal the next
      // frame's `s0`.
      const auto [s0, s1] = audio_span(k, c.fps);
      EXPECT_EQ(s0, total);  // no gap, no overlap
      if (c.per_frame) {
        EXPECT_EQ(s1 - s0, c.per_frame);
      }
      total = s1;
      // The end is worked out from the frame number, not by adding up rounded lengths, so the
      // rounding error stays below one sample frame however long the video is.
      EXPECT_EQ(total, (k + 1) * 48000 / (c.fps == 0 ? 1 : c.fps));
    }
  }
  // At 7 fps six spans of 6857 sample frames and one of 6858 make each second.
  for (std::uint64_t k = 0; k < 14; ++k) {
    const auto [s0, s1] = audio_span(k, 7);
    // Rounding down gives 41142 as the end of frame 5 and exactly 48000 as the end of frame 6, so
    // the seventh span takes the extra sample frame: 6858.
    EXPECT_EQ(s1 - s0, k % 7 == 6 ? 6858u : 6857u) << k;
  }
  // Far frames do not overflow.
  const std::uint64_t big = std::uint64_t{1} << 50;
  EXPECT_EQ(audio_span(big, 1).first, big * 48000);
}

TEST(FrameCount, AtLeastOneFrame) {
  EXPECT_EQ(frame_count(2.0, 30), 60u);
  EXPECT_EQ(frame_count(1.5, 30), 45u);
  EXPECT_EQ(frame_count(0.01, 30), 1u);  // shorter than a frame
  EXPECT_EQ(frame_count(0.0, 30), 1u);
  // 2.5 frames at one frame per second become 3: halves round up.
  EXPECT_EQ(frame_count(2.5, 0), 3u);  // fps 0 counts as 1
  // Converting NaN or a negative value to an unsigned integer is undefined in C++ or gives
  // nonsense, so such lengths have to end at the minimum of one frame.
  EXPECT_EQ(frame_count(std::nan(""), 30), 1u);
  EXPECT_EQ(frame_count(-4.0, 30), 1u);
}

TEST(ExportFraction, ClipsCountByTheirLength) {
  // Clips of 1 s and 3 s: the first one done is a quarter.
  EXPECT_FLOAT_EQ(export_fraction(30, 30, 1.0, 0.0, 4.0), 0.25f);
  // The arguments are frames done, frames in this clip, its length, the length of the clips before
  // it, and the total length. Here half of 3 s plus the 1 s before makes 2.5 s of 4 s, which is
  // 0.625.
  EXPECT_FLOAT_EQ(export_fraction(45, 90, 3.0, 1.0, 4.0), 0.625f);
  EXPECT_FLOAT_EQ(export_fraction(90, 90, 3.0, 1.0, 4.0), 1.0f);
}

TEST(ReportProgress, ClampedTenThousandths) {
  struct Repaints : UiContext {
    int n = 0;
    void request_repaint() override { ++n; }
  } ui;
  struct Case {
    float fraction;
    std::uint32_t stored;
  };
  // Values are cut off, not rounded: 0.99999 stores 9999, so 10000 appears only for a fraction of
  // one or more. 0.00005 would be half a unit and stores 0. NaN needs its own care, since it has
  // no place in a clamp's ordering.
  const Case cases[] = {
      {-1.0f, 0},       {0.5f, 5000},  {2.0f, 10000}, {std::nanf(""), 0},
      {0.99999f, 9999}, {1.0f, 10000}, {0.00005f, 0}, {std::numeric_limits<float>::infinity(), 10000}};
  // Starts at a value no case expects, so the first case proves that 0 is really written.
  std::atomic<std::uint32_t> progress{1234};
  for (const Case& c : cases) {
    report_progress(progress, &ui, c.fraction);
    EXPECT_EQ(progress.load(), c.stored) << c.fraction;
  }
  // One repaint for each call, including those whose fraction was clamped.
  EXPECT_EQ(ui.n, static_cast<int>(std::size(cases)));
  // A null context is allowed: the value is stored all the same.
  report_progress(progress, nullptr, 0.25f);  // nobody to wake
  EXPECT_EQ(progress.load(), 2500u);
}

TEST(ExportTexts, NamesAndDurations) {
  EXPECT_EQ(quality_name(ExportQuality::Studio), "Studio");
  EXPECT_EQ(quality_name(ExportQuality::Small), "Small");
  EXPECT_EQ(format_name(ExportFormat::Gif), "Gif");
  EXPECT_EQ(aspect_name(core::AspectPreset::Portrait), "Portrait");
  EXPECT_EQ(aspect_name(core::AspectPreset::Source), "Source");
  using namespace std::chrono;
  // The unit is the largest one in which the value is at least 1, with one decimal: 152,300 µs
  // reads as 152.3 ms and 1,240 ms as 1.2 s. Seconds are the last step, so 75 s does not turn into
  // minutes.
  EXPECT_EQ(format_duration(microseconds(152'300)), "152.3ms");
  EXPECT_EQ(format_duration(milliseconds(1'240)), "1.2s");
  EXPECT_EQ(format_duration(nanoseconds(15'040)), "15.0µs");
  EXPECT_EQ(format_duration(nanoseconds(800)), "800.0ns");
  EXPECT_EQ(format_duration(seconds(75)), "75.0s");
  // The three values agree with twice the argument and a lower limit of 4: 1 would give 2 and is
  // raised to 4, 2 gives 4 and 8 gives 16.
  EXPECT_EQ(cpu_batch_size(1), 4u);
  EXPECT_EQ(cpu_batch_size(2), 4u);
  EXPECT_EQ(cpu_batch_size(8), 16u);
}

TEST(ApplyMasks, MaskedCopyOrBadFrameSize) {
  orv::media::VideoFrame f;
  f.width = 8;
  f.height = 8;
  f.t = 1.0;
  f.rgba.assign(8 * 8 * 4, 0);
  // Only the first byte of each pixel is set, rising from pixel to pixel. On a flat picture a
  // mosaic would change nothing, and the check for a difference below could not pass.
  for (std::size_t i = 0; i < f.rgba.size(); i += 4) f.rgba[i] = static_cast<std::uint8_t>(i % 251);
  // The frame's time is 1.0, inside this mask's 0.5 to 1.5 and before the start of the second
  // mask, so a mask list alone must not alter the picture.
  const core::Mask active{1, 0.5, 1.5, {0, 0, 1, 1}, core::MaskKind::Mosaic, 1.0f};
  const core::Mask later{2, 1.5, 2.5, {0, 0, 1, 1}, core::MaskKind::Mosaic, 1.0f};

  auto plain = apply_masks(f, {});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->data, f.rgba);
  auto untouched = apply_masks(f, std::vector{later});
  ASSERT_TRUE(untouched);
  EXPECT_EQ(untouched->data, f.rgba);
  auto masked = apply_masks(f, std::vector{active});
  ASSERT_TRUE(masked);
  EXPECT_NE(masked->data, f.rgba);
  // `f.rgba` serves as the starting point after three calls, so this comparison also relies on
  // `apply_masks` working on a copy.
  std::vector<std::uint8_t> expected = f.rgba;
  core::mask::apply(expected, 8, 8, std::vector{active}, 1.0);
  EXPECT_EQ(masked->data, expected);

  // Zero width, zero height, a buffer one byte short of 8 x 8 x 4 = 256, and a width whose row
  // takes 2^31 bytes, one more than a signed 32-bit integer holds. A byte count of 0 leaves the
  // buffer at its 256 bytes.
  for (auto [w, h, bytes] : {std::tuple{0u, 8u, 0u}, {8u, 0u, 0u}, {8u, 8u, 255u}, {536870912u, 1u, 0u}}) {
    orv::media::VideoFrame bad = f;
    bad.width = w;
    bad.height = h;
    if (bytes) bad.rgba.resize(bytes);
    // The mask list is empty, so the size has to be checked even when there is nothing to mask.
    auto r = apply_masks(bad, {});
    ASSERT_FALSE(r) << w << "x" << h;
    EXPECT_EQ(r.error().to_string(), "bad frame size");
  }
}

}  // namespace
}  // namespace lumivo::export_
