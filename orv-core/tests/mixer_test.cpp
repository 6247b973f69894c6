/*
 * Checks mixer::build_plan, which turns an edit, its sounds and click times into a MixPlan, and
 * mixer::mix, which renders any window of that plan as interleaved stereo at 48000 frames per
 * second. The global allocation functions are replaced by counting ones, so tests can measure what
 * a single call allocates. Small helpers build edits and tracks, and render fills a buffer through
 * mix. The plan tests compare fields with worked tables and with plain_envelope, a slow
 * block-by-block version of the ducking gain. The mix tests check single samples and show that the
 * result does not depend on how the output is cut into windows.
 */
#include "orv/core/mixer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <numbers>
#include <random>
#include <vector>

// Every allocation of this program goes through these, so a test can count those made by
// one call on its own thread.
namespace {
// Kept per thread so that work on other threads does not disturb a test. The counters are never
// reset; a test takes the difference before and after a call.
thread_local std::size_t allocations = 0;
// Sums the sizes asked for. Freeing does not lower it, so a difference is total traffic, not
// memory in use.
thread_local std::size_t allocated_bytes = 0;

// Returns null on failure, so the throwing and the nothrow forms of operator new can share it.
void* allocate(std::size_t size, std::size_t align) {
  // Counted before the attempt, so a failed request is included.
  ++allocations;
  allocated_bytes += size;
  void* p = nullptr;
  // The plain forms of new pass 0 as alignment and always take this branch.
  if (align <= alignof(std::max_align_t)) {
    // malloc(0) may return null, which would look like a failure; asking for one byte avoids that.
    p = std::malloc(size == 0 ? 1 : size);
  } else if (posix_memalign(&p, align, size == 0 ? 1 : size) != 0) {
    // Whatever the failed call left in the pointer is not relied on; callers test for null.
    p = nullptr;
  }
  return p;
}

void* allocate_or_throw(std::size_t size, std::size_t align) {
  void* p = allocate(size, align);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

// All forms are replaced together, because memory from any of them ends up in a delete below that
// calls free.
void* operator new(std::size_t n) { return allocate_or_throw(n, 0); }
void* operator new[](std::size_t n) { return allocate_or_throw(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate_or_throw(n, std::size_t(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate_or_throw(n, std::size_t(a)); }
// The nothrow forms hand null to the caller instead of throwing.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(n, std::size_t(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(n, std::size_t(a));
}
// free accepts null and releases memory from both malloc and posix_memalign, so every form of
// delete can have the same body.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

namespace orv::core {
namespace {

// Everything but the segments keeps its default; tests set mutes, volumes, music and clicks
// afterwards.
EditState edit_of(std::vector<ClipSegment> segments) {
  EditState e;
  e.timeline.segments = std::move(segments);
  return e;
}

// Samples are interleaved, so a stereo track needs two values per frame.
SharedTrack track_of(std::vector<std::int16_t> samples, std::size_t channels = 1) {
  return std::make_shared<const AudioTrack>(AudioTrack{std::move(samples), channels});
}

SharedTrack constant(std::int16_t value, std::size_t frames, std::size_t channels = 1) {
  return track_of(std::vector<std::int16_t>(frames * channels, value), channels);
}

// Sample i holds i mod 16384: an output value times 32768 names the source frame.
SharedTrack indexed(std::size_t frames) {
  std::vector<std::int16_t> s(frames);
  // Values stay below 16384, or 0.5 of full scale, where a track at volume 1 passes through the
  // mix unchanged.
  for (std::size_t i = 0; i < frames; ++i) s[i] = std::int16_t(i % 16384);
  return track_of(std::move(s));
}

// Interleaved stereo output [start, start + frames).
std::vector<float> render(const MixPlan& plan, std::uint64_t start, std::size_t frames) {
  // The buffer starts out at 123, so a sample that mix failed to write would stand out.
  std::vector<float> out(2 * frames, 123.0f);
  mixer::mix(plan, start, out);
  return out;
}

// Renders a window of a single frame, so a test can ask for one position without mixing what comes
// before it.
float left_at(const MixPlan& plan, std::uint64_t position) { return render(plan, position, 1)[0]; }

// ---- build_plan ----

TEST(MixerPlan, SegmentsCutsAndRounding) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<ClipSegment> clips;
    // Each expected row gives the source start in samples, then the output range, then the cut
    // flags before and after. A sped-up segment has no source start: 2 s at speed 2 fill 48000
    // samples, so 96000 to 144000, and the next segment reads from 4 s, sample 192000.
    std::vector<MixSegment> expected;
  } cases[] = {
      {"empty", {}, {}},
      {"split without removal",
       {{0, 2, 1}, {2, 5, 1}},
       {{0.0, 0, 96000, false, false}, {96000.0, 96000, 240000, false, false}}},
      {"piece removed", {{0, 2, 1}, {3, 5, 1}}, {{0.0, 0, 96000, false, true}, {144000.0, 96000, 192000, true, false}}},
      {"sped up middle",
       {{0, 2, 1}, {2, 4, 2}, {4, 5, 1}},
       {{0.0, 0, 96000, false, true},
        {std::nullopt, 96000, 144000, true, true},
        {192000.0, 144000, 192000, true, false}}},
      // 3/256 s is 562.5 samples: halves round away from zero.
      {"half sample",
       {{0, 3, 256}, {3, 4, 1}},
       {{std::nullopt, 0, 563, false, true}, {144000.0, 563, 48563, true, false}}},
      {"near speed 1 and near join",
       {{0, 1, 1 + 1e-10}, {1 + 1e-7, 2, 1}},
       {{0.0, 0, 48000, false, false}, {48000.0048, 48000, 96000, false, false}}},
      // Segments that show nothing on the timeline last no output time; the rest keeps its place.
      {"speed 0, reversed, not finite",
       {{0, 1, 1}, {1, 2, 0}, {5, 4, 1}, {2, inf, 1}, {2, 3, nan}, {2, 3, -1}, {2, 3, 1}},
       {{0.0, 0, 48000, false, true},
        {std::nullopt, 48000, 48000, true, true},
        {240000.0, 48000, 48000, true, true},
        {96000.0, 48000, 48000, true, true},
        {std::nullopt, 48000, 48000, true, true},
        {std::nullopt, 48000, 48000, true, true},
        {96000.0, 48000, 96000, true, false}}},
      {"output length past the largest double",
       {{0, 1e308, 1e-10}, {0, 1, 1}},
       {{std::nullopt, 0, 0, false, true}, {0.0, 0, 48000, true, false}}},
  };
  for (const Case& c : cases) {
    // No sounds and no clicks: the segments must come out the same without them.
    const MixPlan plan = mixer::build_plan(edit_of(c.clips), {}, {});
    // Stops here on a mismatch, since the loop below indexes both lists by the same number.
    ASSERT_EQ(plan.segments.size(), c.expected.size()) << c.what;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      const MixSegment& got = plan.segments[i];
      const MixSegment& want = c.expected[i];
      EXPECT_EQ(got.out_start, want.out_start) << c.what << " #" << i;
      EXPECT_EQ(got.out_end, want.out_end) << c.what << " #" << i;
      // A cut is a gap in the source or a change of speed, so the flags are set around a sped-up
      // part even where the source runs on. A gap of 1e-7 s does not count, nor do the start and
      // the end of the whole output.
      EXPECT_EQ(got.cut_before, want.cut_before) << c.what << " #" << i;
      EXPECT_EQ(got.cut_after, want.cut_after) << c.what << " #" << i;
      ASSERT_EQ(got.source_start.has_value(), want.source_start.has_value()) << c.what << " #" << i;
      if (want.source_start) {
        // Source starts are fractional: 1 + 1e-7 s is 48000.0048 samples, which calls for a
        // tolerance, while output positions are whole and compared exactly.
        EXPECT_NEAR(*got.source_start, *want.source_start, 1e-6) << c.what << " #" << i;
      }
    }
    // The last segment's end is the length of the whole output, and an empty timeline has length
    // 0.
    EXPECT_EQ(plan.length, c.expected.empty() ? 0 : c.expected.back().out_end) << c.what;
  }
}

TEST(MixerPlan, TracksFollowMutesAndVolumes) {
  // One mono and one stereo track, both with whole frames, so only mutes, volumes and presence
  // decide what enters the plan.
  const SharedTrack mic = constant(100, 10);
  const SharedTrack sys = constant(200, 10, 2);
  struct Case {
    const char* what;
    bool mic_muted;
    float mic_volume;
    bool system_muted;
    float system_volume;
    bool with_mic;
    // A track that is muted or whose volume is 0 or less is left out entirely, not kept at volume
    // 0.
    std::vector<std::pair<SharedTrack, float>> expected;
  } cases[] = {
      {"both", false, 0.8f, false, 1.5f, true, {{mic, 0.8f}, {sys, 1.5f}}},
      {"mic muted", true, 0.8f, false, 1.0f, true, {{sys, 1.0f}}},
      {"mic at 0", false, 0.0f, false, 1.0f, true, {{sys, 1.0f}}},
      {"negative volume", false, -1.0f, false, 1.0f, true, {{sys, 1.0f}}},
      {"system muted", false, 1.0f, true, 1.0f, true, {{mic, 1.0f}}},
      {"no mic track", false, 1.0f, false, 0.5f, false, {{sys, 0.5f}}},
  };
  for (const Case& c : cases) {
    EditState e = edit_of({{0, 1, 1}});
    e.mic_muted = c.mic_muted;
    e.mic_volume = c.mic_volume;
    e.system_muted = c.system_muted;
    e.system_volume = c.system_volume;
    ProjectSounds sounds;
    if (c.with_mic) sounds.mic = {mic, 0.25};
    sounds.system = {sys, -0.5};
    const MixPlan plan = mixer::build_plan(e, sounds, {});
    ASSERT_EQ(plan.tracks.size(), c.expected.size()) << c.what;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      // Compares pointers: the plan must share the very track it was given, not hold an equal
      // copy.
      EXPECT_EQ(plan.tracks[i].track, c.expected[i].first) << c.what;
      EXPECT_EQ(plan.tracks[i].volume, c.expected[i].second) << c.what;
      // Offsets turn from seconds to samples: 0.25 s is 12000 and -0.5 s is -24000.
      EXPECT_EQ(plan.tracks[i].offset, c.expected[i].first == mic ? 12000.0 : -24000.0) << c.what;
    }
  }
}

TEST(MixerPlan, ClickPositions) {
  // Output: [0, 1) from source 0..1, [1, 2) from 2..4 at speed 2, [2, 3) from 5..6.
  EditState e = edit_of({{0, 1, 1}, {2, 4, 2}, {5, 6, 1}});
  e.click_sound = true;
  e.click_volume = -2.0f;
  // Deliberately unsorted, because the plan has to return positions in rising order. Time 3.0 lies
  // halfway through the doubled segment, at output 1.5 s or sample 72000; 5.5 lands at 2.5 s,
  // sample 120000. Both 1.0 and 2.0 land on 48000, and both are kept.
  const std::vector<double> times = {5.5, 0.0, 1.5, 3.0, 1.0, 2.0, 6.0, 7.0, 0.1 + 1e-12, -1.0};
  const MixPlan plan = mixer::build_plan(e, {}, times);
  // 1.0 lies in the first segment (both ends count); 1.5 and 7 and -1 lie outside all.
  EXPECT_EQ(plan.clicks, (std::vector<std::uint64_t>{0, 4800, 48000, 48000, 72000, 120000, 144000}));
  // The negative volume is raised to 0, yet the positions above are still listed.
  EXPECT_EQ(plan.click_volume, 0.0f);

  e.click_sound = false;
  EXPECT_TRUE(mixer::build_plan(e, {}, times).clicks.empty());

  // A segment that shows nothing holds no click and takes no output time.
  EditState bad = edit_of({{0, 1, 1}, {1, 3, 0}, {3, 4, 1}});
  bad.click_sound = true;
  const std::vector<double> around = {2.0, 3.5};
  // The click at 2.0 falls in the segment with speed 0 and is dropped. The last segment starts at
  // output 1 s, so 3.5 becomes 1.5 s, sample 72000.
  EXPECT_EQ(mixer::build_plan(bad, {}, around).clicks, (std::vector<std::uint64_t>{72000}));
}

TEST(MixerPlan, MusicAndDuckingConditions) {
  const SharedTrack music = constant(1000, 100);
  // Loud enough to count as voice and as long as the timeline, so a row without ducking is down to
  // its flags or volumes.
  const SharedTrack mic = constant(3000, 48000 * 2);
  struct Case {
    const char* what;
    bool set_music;
    SharedTrack track;
    float volume;
    bool duck;
    bool mic_muted;
    float mic_volume;
    bool with_mic;
    // Music needs an entry in the edit, a track with at least one whole frame and a volume above
    // 0. Ducking needs all that plus its own flag and a microphone that is present, not muted and
    // above volume 0.
    bool has_music;
    bool has_duck;
  } cases[] = {
      {"music ducked", true, music, 0.5f, true, false, 1.0f, true, true, true},
      {"not set in the edit", false, music, 0.5f, true, false, 1.0f, true, false, false},
      {"no track", true, nullptr, 0.5f, true, false, 1.0f, true, false, false},
      {"track without a whole frame", true, track_of({5}, 2), 0.5f, true, false, 1.0f, true, false, false},
      {"volume 0", true, music, 0.0f, true, false, 1.0f, true, false, false},
      {"ducking off", true, music, 0.5f, false, false, 1.0f, true, true, false},
      {"mic muted", true, music, 0.5f, true, true, 1.0f, true, true, false},
      {"mic at 0", true, music, 0.5f, true, false, 0.0f, true, true, false},
      {"no mic track", true, music, 0.5f, true, false, 1.0f, false, true, false},
  };
  for (const Case& c : cases) {
    EditState e = edit_of({{0, 2, 1}});
    if (c.set_music) e.music = Music{"m.mp3", "m", c.volume, c.duck};
    e.mic_muted = c.mic_muted;
    e.mic_volume = c.mic_volume;
    ProjectSounds sounds;
    sounds.music = c.track;
    if (c.with_mic) sounds.mic = {mic, 0.0};
    const MixPlan plan = mixer::build_plan(e, sounds, {});
    EXPECT_EQ(plan.music != nullptr, c.has_music) << c.what;
    // Without music the volume is 0, not the value from the edit.
    EXPECT_EQ(plan.music_volume, c.has_music ? c.volume : 0.0f) << c.what;
    EXPECT_EQ(plan.duck_blocks != 0, c.has_duck) << c.what;
    if (c.has_duck) {
      // One gain more than there are blocks, because mix blends the gain of a block with that of
      // the next, and the last block needs a partner.
      EXPECT_EQ(plan.duck_blocks, 100u + 1u) << c.what;  // ceil(96000 / 960) + 1
    }
  }
}

TEST(MixerPlan, DuckingEnvelope) {
  // Voice (RMS 0.1) from 2 s to 3 s of the microphone track.
  std::vector<std::int16_t> voice(48000 * 6, 0);
  // 3277 / 32768 is 0.1. The alternating sign does not matter to the detector, which squares the
  // samples.
  for (std::size_t i = 96000; i < 144000; ++i) voice[i] = i % 2 ? 3277 : -3277;
  const SharedTrack mic = track_of(voice);
  struct Case {
    const char* what;
    std::vector<ClipSegment> clips;
    double mic_offset;
    // Blocks are 960 samples, so 50 per second: voice from 2 s to 3 s covers blocks 100 to 149.
    // With the first second cut, source 2 s plays at output 1 s, block 50. In the last case the
    // sped-up part begins at 2.5 s and hides the voice from block 125 on.
    std::size_t first_voice;  // first block with voice; the music starts falling 6 earlier
    std::size_t last_voice;
  } cases[] = {
      {"aligned", {{0, 6, 1}}, 0.0, 100, 149},
      {"mic starts 1 s late", {{0, 7, 1}}, 1.0, 150, 199},
      {"first second cut away", {{0, 1, 1}, {2, 6, 1}}, 0.0, 50, 99},
      {"voice under a sped-up segment", {{0, 2.5, 1}, {2.5, 4.5, 2}, {4.5, 6, 1}}, 0.0, 100, 124},
  };
  // The share of the remaining distance covered per block when falling, with a time constant of 4
  // blocks. It is about 0.221, so the first step goes from 1 to about 0.845.
  const float attack = 1.0f - std::exp(-1.0f / 4.0f);
  for (const Case& c : cases) {
    EditState e = edit_of(c.clips);
    e.music = Music{"m", "m", 1.0f, true};
    ProjectSounds sounds;
    sounds.mic = {mic, c.mic_offset};
    sounds.music = constant(1000, 10);
    const MixPlan plan = mixer::build_plan(e, sounds, {});
    ASSERT_EQ(plan.duck_blocks, (plan.length + 959) / 960 + 1) << c.what;
    // The look-ahead of six blocks lets the music drop before the first word, not during it.
    const std::size_t fall = c.first_voice - 6;
    // Exactly 1, not nearly: a gain that starts at 1 and aims for 1 must not move.
    for (std::size_t i = 0; i < fall; ++i) ASSERT_EQ(mixer::duck_gain(plan, i), 1.0f) << c.what << " block " << i;
    EXPECT_FLOAT_EQ(mixer::duck_gain(plan, fall), 1.0f + attack * (0.3f - 1.0f)) << c.what;
    for (std::size_t i = fall + 1; i <= c.last_voice; ++i)
      ASSERT_LT(mixer::duck_gain(plan, i), mixer::duck_gain(plan, i - 1)) << c.what << i;
    const float low = mixer::duck_gain(plan, c.last_voice);
    EXPECT_NEAR(low, 0.3f, 0.01f) << c.what;
    // Back to full level with a time constant of 35 blocks (700 ms).
    EXPECT_NEAR(mixer::duck_gain(plan, c.last_voice + 35), 1.0f - (1.0f - low) * std::exp(-1.0f), 0.002f) << c.what;
    // There is no hold after the voice; the gain rises from the very next block.
    EXPECT_GT(mixer::duck_gain(plan, c.last_voice + 1), low) << c.what;
  }
}

TEST(MixerPlan, VoiceDetectorLevelAndChannel) {
  // A steady microphone level; the detector reads the first channel against an RMS of 0.012.
  struct Case {
    // The pairs around the threshold differ by about 0.001, so a change of scale or of the
    // window's divisor would flip a row.
    const char* what;
    std::int16_t left;
    std::int16_t right;
    std::size_t channels;
    bool ducked;
  } cases[] = {
      {"mono above", 410, 0, 1, true},   // 0.01251
      {"mono below", 377, 0, 1, false},  // 0.01151
      {"stereo, voice left", 410, 0, 2, true},
      {"stereo, voice right only", 0, 410, 2, false},
      {"negative samples count", -410, 0, 1, true},
  };
  for (const Case& c : cases) {
    std::vector<std::int16_t> mic;
    for (std::size_t i = 0; i < 48000 * 2; ++i) {
      mic.push_back(c.left);
      // Only stereo gets the right sample; for mono it would become an extra frame.
      if (c.channels == 2) mic.push_back(c.right);
    }
    EditState e = edit_of({{0, 2, 1}});
    e.music = Music{"m", "m", 1.0f, true};
    ProjectSounds sounds;
    sounds.mic = {track_of(mic, c.channels), 0.0};
    sounds.music = constant(1000, 10);
    const MixPlan plan = mixer::build_plan(e, sounds, {});
    ASSERT_EQ(plan.duck_blocks, 101u) << c.what;
    // Block 50 is one second in, long enough for the gain to have settled. The two checks together
    // refuse anything in between: either well under 0.5 or exactly 1.
    EXPECT_EQ(mixer::duck_gain(plan, 50) < 0.5f, c.ducked) << c.what;
    EXPECT_EQ(mixer::duck_gain(plan, 50) == 1.0f, !c.ducked) << c.what;
  }
}

// A plain ducking envelope, block by block over the whole output: every block's voice from
// one microphone frame in eight, then the gain with a look-ahead of six blocks.
std::vector<float> plain_envelope(const MixPlan& plan, const AudioTrack& mic, double offset_s) {
  // The block count rounded up, plus the extra one. It is at least 1 even for an empty output,
  // which keeps blocks - 1 further down from wrapping.
  const std::size_t blocks = std::size_t((plan.length + 959) / 960 + 1);
  const double offset = offset_s * 48000.0;
  const std::int64_t frames = std::int64_t(mic.samples.size() / mic.channels);
  std::vector<bool> voice(blocks);
  for (std::size_t i = 0; i < blocks; ++i) {
    const std::uint64_t v = 960 * i;
    // The first segment that ends after the block's first sample. Segments of zero length never
    // qualify, and the segment found decides for the whole block, even if it ends inside it.
    const auto seg =
        std::find_if(plan.segments.begin(), plan.segments.end(), [&](const MixSegment& s) { return s.out_end > v; });
    // A sped-up segment plays no microphone, so nothing under it counts as voice.
    if (seg == plan.segments.end() || !seg->source_start) continue;
    // From output position to track frame: the distance into the segment, plus its source start,
    // minus the track's offset.
    const double k_f = double(v - seg->out_start) + *seg->source_start - offset;
    // Converting a double that does not fit an integer is undefined, so NaN becomes 0 and huge
    // values saturate. Ordinary values are cut toward zero.
    const std::int64_t k = std::isnan(k_f)  ? 0
                           : k_f >= 9.2e18  ? std::numeric_limits<std::int64_t>::max()
                           : k_f <= -9.2e18 ? std::numeric_limits<std::int64_t>::min()
                                            : std::int64_t(k_f);
    double sum = 0.0;
    for (int j = 0; j < 120; ++j) {
      // Must come before the sum below: with k saturated at the largest integer, adding 8 * j
      // would overflow.
      if (k > frames) break;
      const std::int64_t f = k + 8 * j;
      // Frames outside the track count as silence. The divisor stays 120, so voice that fills only
      // part of a block reads quieter.
      if (f < 0 || f >= frames) continue;
      // Multiplying by the channel count picks the first channel of the frame.
      const double x = mic.samples[std::size_t(f) * mic.channels] / 32768.0;
      sum += x * x;
    }
    voice[i] = std::sqrt(sum / 120.0) > 0.012;
  }
  std::vector<float> duck(blocks);
  float w = 1.0f;
  for (std::size_t i = 0; i < blocks; ++i) {
    bool speech = false;
    // Looks six blocks ahead but not past the last one, so the end of the output has a shorter
    // view.
    for (std::size_t j = i; j <= std::min(i + 6, blocks - 1); ++j) speech = speech || voice[j];
    // Falls with a time constant of 4 blocks and recovers with one of 35.
    const float c = speech ? 4.0f : 35.0f;
    // Float results are compared with ==, so this has to round as the library does; an equal
    // formula written another way may differ in the last bit.
    w = w + (1.0f - std::exp(-1.0f / c)) * ((speech ? 0.3f : 1.0f) - w);
    duck[i] = w;
  }
  return duck;
}

TEST(MixerPlan, EnvelopeMatchesBlockByBlockReading) {
  // Random timelines (cuts, other speeds, far-away segments) over a microphone with bursts
  // of voice and random offsets: the envelope read through its runs equals the plain one
  // at every block.
  std::mt19937 rng(12);
  auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  for (int round = 0; round < 60; ++round) {
    // Between half a second and 8 s, so timelines can run past the end of the recording.
    std::vector<std::int16_t> samples(std::size_t(48000 * uni(0.5, 8.0)));
    for (std::size_t at = 0; at < samples.size();) {
      // At least 100, so the loop always moves on; the last burst is cut at the end of the
      // samples.
      const std::size_t n = std::size_t(uni(100, 30000));
      const bool loud = rng() % 2;
      for (std::size_t i = at; i < std::min(at + n, samples.size()); ++i)
        samples[i] = loud ? (i % 2 ? 3000 : -3000) : 0;
      at += n;
    }
    std::vector<ClipSegment> clips;
    // May start below 0, so some blocks read before the beginning of the track.
    double src = uni(-1.0, 2.0);
    for (int k = int(rng() % 6); k >= 0; --k) {
      // One segment in five lasts under 50 ms, and some of these are shorter than a 20 ms block,
      // so several can share one.
      const double len = rng() % 5 == 0 ? uni(0.0, 0.05) : uni(0.1, 4.0);
      const double speed = rng() % 4 == 0 ? 2.0 : 1.0;
      clips.push_back({src, src + len, speed});
      src += len + (rng() % 3 == 0 ? uni(0.0, 3.0) : 0.0);
      if (rng() % 8 == 0) src += 1e6;  // a segment far past the microphone
    }
    // One round in six uses NaN, which the plain version reads as frame 0 for every block.
    const double offset = rng() % 6 == 0 ? std::numeric_limits<double>::quiet_NaN() : uni(-3.0, 3.0);
    EditState e = edit_of(clips);
    e.music = Music{"m", "m", 1.0f, true};
    ProjectSounds sounds;
    sounds.mic = {track_of(samples), offset};
    // Its samples do not matter here, but without a music track no envelope would be built.
    sounds.music = constant(1000, 10);
    const MixPlan plan = mixer::build_plan(e, sounds, {});
    const std::vector<float> want = plain_envelope(plan, *sounds.mic->first, offset);
    ASSERT_EQ(plan.duck_blocks, want.size()) << round;
    for (std::size_t i = 0; i < want.size(); ++i)
      ASSERT_EQ(mixer::duck_gain(plan, i), want[i]) << round << " block " << i;
    // Asking past the end gives the last gain instead of reading out of range.
    EXPECT_EQ(mixer::duck_gain(plan, want.size() + 5), want.back()) << round;
  }
}

TEST(MixerPlan, LongTimelineOverShortMicrophoneStaysSmall) {
  // One segment of 1e8 s with ducked music over a 4 s microphone: the plain envelope would
  // hold 5e9 blocks. The plan stays small and mixes its first and last seconds as the
  // envelope says: ducked under the voice at the start, settled after it at the end.
  std::vector<std::int16_t> voice(48000 * 4, 0);
  for (std::size_t i = 48000; i < 96000; ++i) voice[i] = i % 2 ? 3277 : -3277;
  ProjectSounds sounds;
  sounds.mic = {track_of(voice), 0.0};
  std::vector<std::int16_t> music(4410);
  for (std::size_t i = 0; i < music.size(); ++i) music[i] = std::int16_t(4000 + 7 * i);
  sounds.music = track_of(music);
  auto edit = [](double end) {
    EditState e = edit_of({{0.0, end, 1.0}});
    e.music = Music{"m", "m", 0.8f, true};
    return e;
  };
  // The two readings enclose only building the edit and the plan; the sounds were allocated
  // earlier.
  const std::size_t bytes_before = allocated_bytes;
  const MixPlan plan = mixer::build_plan(edit(1e8), sounds, {});
  const std::size_t bytes = allocated_bytes - bytes_before;
  // 64 MiB, against about 20 GB for 5e9 floats.
  EXPECT_LT(bytes, 64u << 20);
  std::size_t gains = 0;
  // The plan stores gains only in runs, so their total shows how much of the envelope is held in
  // memory.
  for (const DuckRun& r : plan.duck) gains += r.gains.size();
  EXPECT_LT(gains * sizeof(float), 64u << 20);
  EXPECT_LT(gains, 2000u);  // the microphone's 200 blocks and the settling after them
  ASSERT_EQ(plan.length, 4'800'000'000'000u);
  // The length is a whole number of blocks, so no rounding up is needed before the extra one.
  ASSERT_EQ(plan.duck_blocks, plan.length / 960 + 1);

  // A 30 s timeline over the same sounds gives the plain envelope to compare with.
  const MixPlan shorter = mixer::build_plan(edit(30.0), sounds, {});
  const std::vector<float> plain = plain_envelope(shorter, *sounds.mic->first, 0.0);
  // Two equal gains in a row mean that a further step no longer changes the float, so this value
  // holds for the rest of any longer timeline.
  ASSERT_EQ(plain[plain.size() - 2], plain.back());  // settled before its end
  const std::vector<float> first = render(plan, 0, 48000);
  EXPECT_EQ(first, render(shorter, 0, 48000));
  std::vector<float> want(2 * 48000);
  const std::uint64_t from = plan.length - 48000;
  for (std::uint64_t k = from; k < plan.length; ++k) {
    // In the last second the music fades to the end: the remaining samples over 48000, times the
    // volume, times the settled gain. The microphone is long over and adds nothing.
    const float a = float(plan.length - k) / 48000.0f * 0.8f * plain.back();
    // The music repeats, so the position is taken modulo its length, even at 4.8e12 samples.
    const float x = a * float(music[k % music.size()]) / 32768.0f;
    want[2 * (k - from)] = want[2 * (k - from) + 1] = x;
  }
  const std::vector<float> last = render(plan, from, 48000);
  for (std::size_t i = 0; i < want.size(); ++i) ASSERT_FLOAT_EQ(last[i], want[i]) << i;
  EXPECT_NE(plain.back(), 1.0f);  // the gain settles just below 1, as the plain envelope does
  // Past the end there is silence, not another turn of the music.
  EXPECT_EQ(render(plan, plan.length, 4), std::vector<float>(8, 0.0f));
}

// ---- mix ----

TEST(MixerMix, FadesAtCuts) {
  ProjectSounds sounds;
  sounds.mic = {constant(16384, 48000 * 4), 0.0};  // 0.5
  struct Case {
    const char* what;
    std::vector<ClipSegment> clips;
    std::uint64_t position;
    // Fades last 240 samples, or 5 ms. Fading in, the gain is the distance from the segment's
    // start over 240, so its first sample is 0; fading out, it is the distance to the end, so the
    // last sample is 1/240. A segment of 240 samples has 0.5 from both sides at its middle and
    // yields 0.5, not 0.25: the smaller gain counts, not the product.
    float gain;
  } cases[] = {
      {"start of the output", {{0, 1, 1}, {2, 3, 1}}, 0, 1.0f},
      {"last sample before a cut", {{0, 1, 1}, {2, 3, 1}}, 47999, 1.0f / 240.0f},
      {"fade-out begins", {{0, 1, 1}, {2, 3, 1}}, 47760, 1.0f},
      {"fade-out", {{0, 1, 1}, {2, 3, 1}}, 47761, 239.0f / 240.0f},
      {"first sample after a cut", {{0, 1, 1}, {2, 3, 1}}, 48000, 0.0f},
      {"fade-in", {{0, 1, 1}, {2, 3, 1}}, 48001, 1.0f / 240.0f},
      {"fade-in ends", {{0, 1, 1}, {2, 3, 1}}, 48240, 1.0f},
      {"end of the output", {{0, 1, 1}, {2, 3, 1}}, 95999, 1.0f},
      {"seamless join, before", {{0, 1, 1}, {1, 2, 1}}, 47999, 1.0f},
      {"seamless join, after", {{0, 1, 1}, {1, 2, 1}}, 48000, 1.0f},
      {"short segment fades both ways", {{0, 1, 1}, {2, 2.005, 1}, {3, 4, 1}}, 48120, 120.0f / 240.0f},
  };
  for (const Case& c : cases) {
    const MixPlan plan = mixer::build_plan(edit_of(c.clips), sounds, {});
    const std::vector<float> out = render(plan, c.position, 1);
    EXPECT_FLOAT_EQ(out[0], 0.5f * c.gain) << c.what;
    EXPECT_EQ(out[0], out[1]) << c.what;
  }
}

TEST(MixerMix, TrackPlacement) {
  // Value x 32768 of the left channel, i.e. the source frame mod 16384 (or 0 for silence).
  auto frame_at = [](const MixPlan& plan, std::uint64_t position) {
    // Undoes the division by 32768; rounding removes the float error, so frame numbers compare as
    // integers.
    return std::lround(left_at(plan, position) * 32768.0f);
  };
  {
    ProjectSounds sounds;
    sounds.mic = {indexed(48000 * 4), 0.0};
    const MixPlan plan = mixer::build_plan(edit_of({{0, 1, 1}, {2, 3, 1}}), sounds, {});
    EXPECT_EQ(frame_at(plan, 1000), 1000);
    // The second segment reads from source 2 s, frame 96000. Position 500 is past the 240-sample
    // fade, so the value is unscaled.
    EXPECT_EQ(frame_at(plan, 48000 + 500), (96000 + 500) % 16384);  // after the cut
  }
  {
    ProjectSounds sounds;
    sounds.mic = {indexed(30000), 0.5};  // starts at 0.5 s, ends at 1.125 s
    const MixPlan plan = mixer::build_plan(edit_of({{0, 2, 1}}), sounds, {});
    EXPECT_EQ(frame_at(plan, 100), 0);
    EXPECT_EQ(frame_at(plan, 24000 + 100), 100);
    // The last frame of the track still sounds, and the check below finds silence right after it.
    EXPECT_EQ(frame_at(plan, 24000 + 29999), 29999 % 16384);
    EXPECT_EQ(frame_at(plan, 24000 + 30000), 0);
  }
  {
    // A fractional offset rounds the frame index half away from zero.
    ProjectSounds sounds;
    // Half a sample late, so each position falls exactly between two frames and shows which way
    // the index rounds.
    sounds.mic = {indexed(1000), 0.5 / 48000.0};
    const MixPlan plan = mixer::build_plan(edit_of({{0, 1, 1}}), sounds, {});
    EXPECT_EQ(frame_at(plan, 10), 10);  // round(9.5) = 10
    EXPECT_EQ(frame_at(plan, 0), 0);    // round(-0.5) = -1: silence
  }
  {
    // Stereo keeps its channels; mono feeds both; tracks add up with their volumes.
    std::vector<std::int16_t> st;
    for (int i = 0; i < 100; ++i) st.insert(st.end(), {8192, -4096});
    ProjectSounds sounds;
    sounds.mic = {constant(4096, 100), 0.0};
    sounds.system = {track_of(st, 2), 0.0};
    EditState e = edit_of({{0, 1, 1}});
    e.mic_volume = 2.0f;
    e.system_volume = 0.5f;
    const std::vector<float> out = render(mixer::build_plan(e, sounds, {}), 10, 1);
    // Mono gives 2 * 0.125 to both sides. Stereo adds 0.5 * 0.25 on the left and takes 0.5 * 0.125
    // off on the right: 0.375 and 0.1875.
    EXPECT_FLOAT_EQ(out[0], 2.0f * 0.125f + 0.5f * 0.25f);
    EXPECT_FLOAT_EQ(out[1], 2.0f * 0.125f - 0.5f * 0.125f);
  }
}

TEST(MixerMix, OffsetsFarOutsideTheTrackAreSilent) {
  // Offsets a damaged project file may hold: the frame indices saturate, and the voice
  // detector and the mix read nothing.
  const double inf = std::numeric_limits<double>::infinity();
  // Even 1e15 s is 4.8e19 samples, past the largest 64-bit integer, so every value here tests
  // saturation.
  for (const double offset : {1e300, -1e300, inf, -inf, 1e15, -1e15}) {
    EditState e = edit_of({{0, 1, 1}, {1.5, 2, 1}});
    e.music = Music{"m", "m", 1.0f, true};
    ProjectSounds sounds;
    sounds.mic = {constant(16384, 48000 * 3), offset};
    sounds.music = constant(1000, 10);
    MixPlan plan = mixer::build_plan(e, sounds, {});
    // The track stays in the plan, so the silence must come from the mixing itself.
    ASSERT_EQ(plan.tracks.size(), 1u) << offset;
    EXPECT_TRUE(plan.duck.empty()) << offset;  // the gain stays 1 throughout
    const std::vector<float> mixed = render(plan, 0, std::size_t(plan.length));
    plan.tracks.clear();
    // The same plan without its tracks has to render the same output, which proves that the track
    // added nothing while the music played at full gain.
    EXPECT_EQ(mixed, render(plan, 0, std::size_t(plan.length))) << offset;
  }
}

TEST(MixerMix, SpedUpSegmentIsSilentButClicksSound) {
  ProjectSounds sounds;
  sounds.mic = {constant(8192, 48000 * 5), 0.0};
  EditState e = edit_of({{0, 1, 1}, {1, 3, 2}, {3, 4, 1}});
  e.click_sound = true;
  // Source 2.0 is the middle of the doubled segment: 1 s + (2 - 1) / 2 s = 1.5 s, output sample
  // 72000.
  const std::vector<double> clicks = {2.0};
  const MixPlan plan = mixer::build_plan(e, sounds, clicks);
  ASSERT_EQ(plan.clicks, (std::vector<std::uint64_t>{72000}));
  // Well inside the sped-up part, where the microphone has samples but must not be heard.
  EXPECT_EQ(left_at(plan, 60000), 0.0f);
  EXPECT_EQ(left_at(plan, 72000), 0.0f);  // a click starts at value 0
  EXPECT_NE(left_at(plan, 72010), 0.0f);
  EXPECT_EQ(left_at(plan, 96000), 0.0f);  // the next segment fades in
  EXPECT_FLOAT_EQ(left_at(plan, 96001), 0.25f / 240.0f);
  EXPECT_FLOAT_EQ(left_at(plan, 96240), 0.25f);
}

TEST(MixerMix, ClickSoundSamples) {
  EditState e = edit_of({{0, 1, 1}});
  e.click_sound = true;
  e.click_volume = 0.8f;
  const std::vector<double> at = {0.1};  // output sample 4800
  const MixPlan plan = mixer::build_plan(e, {}, at);
  // The window opens 100 samples ahead of the click, so offset d into the click sits at frame 100
  // + d.
  const std::vector<float> out = render(plan, 4700, 1400);
  for (std::uint64_t d : {0u, 1u, 7u, 100u, 600u, 1199u}) {
    const double tau = double(d) / 48000.0;
    // Two decaying sines, each at half weight, times a fixed 0.5 and the click volume of 0.8.
    const double expected = (0.5 * std::sin(2 * std::numbers::pi * 2100 * tau) * std::exp(-420 * tau) +
                             0.5 * std::sin(2 * std::numbers::pi * 900 * tau) * std::exp(-260 * tau)) *
                            0.5 * 0.8;
    EXPECT_NEAR(out[2 * (100 + d)], expected, 1e-6) << d;
    EXPECT_EQ(out[2 * (100 + d)], out[2 * (100 + d) + 1]) << d;
  }
  EXPECT_EQ(out[2 * 99], 0.0f);            // before the click
  EXPECT_EQ(out[2 * (100 + 1200)], 0.0f);  // 25 ms later it is over

  // Overlapping clicks add up; a window starting inside a click continues it.
  const std::vector<double> twice = {0.1, 0.1};
  const MixPlan doubled = mixer::build_plan(e, {}, twice);
  // Frame 107 of the first window is 7 samples into the click. The doubled value stays low enough
  // to pass the mix unlimited, so it is exactly twice.
  EXPECT_FLOAT_EQ(render(doubled, 4800 + 7, 1)[0], 2.0f * out[2 * 107]);
  EXPECT_EQ(render(plan, 4800 + 7, 1)[0], out[2 * 107]);
}

TEST(MixerMix, Music) {
  std::vector<std::int16_t> m(1000);
  // Each frame has its own value, so a wrong loop position changes the result.
  for (int i = 0; i < 1000; ++i) m[i] = std::int16_t(i * 8);
  const SharedTrack music = track_of(m);
  auto plan_for = [&](double seconds, float volume) {
    EditState e = edit_of({{0, seconds, 1}});
    // Ducking is switched on, but there is no microphone, so the music keeps its full gain.
    e.music = Music{"m", "m", volume, true};
    ProjectSounds sounds;
    sounds.music = music;
    return mixer::build_plan(e, sounds, {});
  };
  auto value = [&](std::uint64_t k) { return float(m[k % 1000]) / 32768.0f; };
  struct Case {
    const char* what;
    double seconds;
    std::uint64_t k;
    // The smaller of three values: time since the start in seconds, time left in seconds, and 1.
    // In an output of 1 s the fades meet at 0.5 in the middle; multiplying them would give 0.25.
    float gain;  // before the music volume
  } cases[] = {
      {"start", 5, 0, 0.0f},
      {"fading in", 5, 12007, 12007.0f / 48000.0f},
      {"full after a second, looping", 5, 48000 + 1007, 1.0f},
      {"another loop", 5, 100000 + 999, 1.0f},
      {"fading out", 5, 240000 - 24000, 0.5f},
      {"last sample", 5, 239999, 1.0f / 48000.0f},
      {"short output peaks in the middle", 1, 24000, 0.5f},
      {"short output, a quarter", 1, 12000, 0.25f},
  };
  for (const Case& c : cases) {
    const MixPlan plan = plan_for(c.seconds, 0.5f);
    const std::vector<float> out = render(plan, c.k, 1);
    EXPECT_NEAR(out[0], c.gain * 0.5f * value(c.k), 1e-7) << c.what;
    EXPECT_EQ(out[0], out[1]) << c.what;
  }
  EXPECT_EQ(render(plan_for(5, 0.5f), 240000, 4), std::vector<float>(8, 0.0f));  // past the end

  // Stereo music keeps its channels; ducking scales it by the envelope.
  EditState e = edit_of({{0, 10, 1}});
  e.music = Music{"m", "m", 1.0f, true};
  ProjectSounds sounds;
  std::vector<std::int16_t> st;
  // The same frame ten times, so the loop position plays no part in the expected value.
  for (int i = 0; i < 10; ++i) st.insert(st.end(), {16384, -8192});
  sounds.music = track_of(st, 2);
  sounds.mic = {constant(3277, 48000 * 10), 0.0};  // voice all through
  const MixPlan ducked = mixer::build_plan(e, sounds, {});
  ASSERT_NE(ducked.duck_blocks, 0u);
  const std::uint64_t k = 5 * 48000 + 480;  // halfway through block 250
  // Between block starts the gain is interpolated linearly; 240480 / 960 is 250.5, so both
  // neighbours weigh half.
  const float duck = 0.5f * (mixer::duck_gain(ducked, 250) + mixer::duck_gain(ducked, 251));
  const std::vector<float> out = render(ducked, k, 1);
  const float mic = 3277.0f / 32768.0f;
  // Ducking lowers the music only; the voice itself comes through at full level.
  EXPECT_NEAR(out[0], mic + duck * 0.5f, 1e-6);
  EXPECT_NEAR(out[1], mic - duck * 0.25f, 1e-6);
  EXPECT_NEAR(duck, 0.3f, 1e-3);
}

TEST(MixerMix, SoftClip) {
  struct Case {
    float volume;
    std::int16_t sample;
    // Levels up to 0.8 pass unchanged, as 1.6 * 0.5 shows. Above that the excess is bent by tanh:
    // at 1.0 the result is 0.8 + 0.2 * tanh(0.2 / 0.2) = 0.9523. Negative values mirror this.
    float expected;
  } cases[] = {
      {2.0f, 16384, 0.9523188f}, {4.0f, 16384, 0.9999976f}, {2.0f, -16384, -0.9523188f},
      {100.0f, 16384, 1.0f},     {1.6f, 16384, 0.8f},       {1.0f, 8192, 0.25f},
  };
  for (const Case& c : cases) {
    ProjectSounds sounds;
    sounds.mic = {constant(c.sample, 100), 0.0};
    EditState e = edit_of({{0, 1, 1}});
    e.mic_volume = c.volume;
    EXPECT_FLOAT_EQ(left_at(mixer::build_plan(e, sounds, {}), 50), c.expected) << c.volume;
  }
  ProjectSounds sounds;
  sounds.mic = {constant(16384, 100), 0.0};
  EditState e = edit_of({{0, 1, 1}});
  e.mic_volume = 100.0f;
  // Exact on purpose: however loud the input, the output may reach 1 but not pass it.
  EXPECT_EQ(left_at(mixer::build_plan(e, sounds, {}), 50), 1.0f);
}

TEST(MixerMix, EmptyPlansAndOddBuffers) {
  const MixPlan empty = mixer::build_plan(edit_of({}), {}, {});
  EXPECT_EQ(empty.length, 0u);
  EXPECT_EQ(render(empty, 0, 64), std::vector<float>(128, 0.0f));
  // A start far beyond the end is valid and gives silence.
  EXPECT_EQ(render(empty, 1u << 30, 3), std::vector<float>(6, 0.0f));

  ProjectSounds sounds;
  sounds.mic = {constant(8192, 100), 0.0};
  const MixPlan plan = mixer::build_plan(edit_of({{0, 1, 1}}), sounds, {});
  // Five floats hold two whole frames and one left over. That one must become 0 and not keep its
  // 9.
  std::vector<float> odd(5, 9.0f);
  mixer::mix(plan, 10, odd);
  EXPECT_EQ(odd, (std::vector<float>{0.25f, 0.25f, 0.25f, 0.25f, 0.0f}));
  std::vector<float> none;
  mixer::mix(plan, 10, none);  // nothing to write
}

TEST(MixerMix, WindowSplitsAreBitIdentical) {
  std::mt19937 rng(42);
  auto noise = [&](std::size_t n, int amplitude) {
    std::uniform_int_distribution<int> d(-amplitude, amplitude);
    std::vector<std::int16_t> s(n);
    for (auto& x : s) x = std::int16_t(d(rng));
    return s;
  };
  // The timeline has a join without a gap, two gaps and a sped-up part, so windows can begin and
  // end inside every kind of segment.
  EditState e = edit_of({{0, 2.3, 1}, {2.3, 4, 1}, {4.5, 6, 1.5}, {6, 7.25, 1}, {8, 9.5, 1}});
  e.mic_volume = 1.3f;
  e.system_volume = 0.7f;
  e.music = Music{"m", "m", 0.6f, true};
  e.click_sound = true;
  e.click_volume = 1.2f;
  ProjectSounds sounds;
  sounds.mic = {track_of(noise(2 * 48000 * 8, 12000), 2), 0.21};
  sounds.system = {track_of(noise(48000 * 10, 9000), 1), -0.37};
  // 33333 frames is no multiple of a 960-sample block, so the music's loop and the ducking blocks
  // keep shifting against each other.
  sounds.music = track_of(noise(2 * 33333, 15000), 2);
  std::vector<double> clicks;
  std::uniform_real_distribution<double> t(0, 10);
  // Spread over 10 s of source, so clicks can overlap or fall into the removed gaps.
  for (int i = 0; i < 60; ++i) clicks.push_back(t(rng));
  clicks.push_back(0.0);
  const MixPlan plan = mixer::build_plan(e, sounds, clicks);
  ASSERT_GT(plan.length, 300000u);

  // The extra 5000 frames take windows across the end of the output and beyond it.
  const std::size_t total = plan.length + 5000;
  const std::vector<float> whole = render(plan, 0, total);

  for (int round = 0; round < 3; ++round) {
    // Consecutive windows of random sizes, mixed in a shuffled order.
    std::vector<std::pair<std::uint64_t, std::size_t>> windows;
    // Size 0 is allowed, so empty windows are covered. The first round uses tiny windows that
    // split fades, clicks and blocks in many places.
    std::uniform_int_distribution<std::size_t> size(0, round == 0 ? 16 : 4000);
    for (std::uint64_t at = 0; at < total;) {
      const std::size_t n = std::min<std::size_t>(size(rng), total - at);
      windows.emplace_back(at, n);
      at += n;
    }
    // Out of order, the windows can only match if mix carries nothing over from one call to the
    // next.
    std::shuffle(windows.begin(), windows.end(), rng);
    // A value that the mix cannot produce, so a frame that no window covered would fail the
    // comparison.
    std::vector<float> pieced(2 * total, -7.0f);
    for (const auto& [at, n] : windows) {
      const std::vector<float> part = render(plan, at, n);
      std::copy(part.begin(), part.end(), pieced.begin() + std::ptrdiff_t(2 * at));
    }
    // Compares bytes, which is stricter than ==: 0 and -0 would count as different.
    ASSERT_EQ(std::memcmp(pieced.data(), whole.data(), whole.size() * sizeof(float)), 0) << "round " << round;
  }
}

TEST(MixerMix, AllocatesNothing) {
  // A plan with every part: two tracks, cuts, a sped-up segment, ducked music and clicks.
  EditState e = edit_of({{0, 1, 1}, {1.5, 3, 1}, {3, 4, 2}, {4, 5, 1}});
  e.music = Music{"m", "m", 0.8f, true};
  e.click_sound = true;
  ProjectSounds sounds;
  sounds.mic = {constant(3000, 48000 * 5, 2), 0.1};
  sounds.system = {constant(-2000, 48000 * 5), -0.2};
  sounds.music = constant(1000, 4410, 2);
  const std::vector<double> clicks = {0.5, 2.0, 3.5, 4.5};
  const MixPlan plan = mixer::build_plan(e, sounds, clicks);
  ASSERT_EQ(plan.tracks.size(), 2u);
  ASSERT_NE(plan.duck_blocks, 0u);
  // One float more than 1024 frames, so the handling of an odd buffer is watched for allocations
  // as well.
  std::vector<float> buffer(2 * 1024 + 1);
  // Runs past the end, so the silent tail is included.
  for (std::uint64_t start = 0; start < plan.length + 4096; start += 1024) {
    // Read afresh right before each call, so that nothing the test itself allocates is charged to
    // mix.
    const std::size_t before = allocations;
    mixer::mix(plan, start, buffer);
    ASSERT_EQ(allocations, before) << start;
  }
  const std::size_t before = allocations;
  // A control: if the replaced operator new were not in use, the loop above would pass without
  // having measured anything.
  const std::vector<float> probe(3);
  EXPECT_EQ(allocations, before + 1);  // the counter sees allocations
}

}  // namespace
}  // namespace orv::core
