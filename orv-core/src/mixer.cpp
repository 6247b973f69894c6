#include "orv/core/mixer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "orv/core/timeline.hpp"

namespace orv::core::mixer {

namespace {

constexpr double rate = 48000.0;
constexpr std::uint64_t fade_len = 240;      // 5 ms at each cut
constexpr std::uint64_t duck_block = 960;    // 20 ms
constexpr std::uint64_t click_len = 1200;    // 25 ms
constexpr std::uint64_t music_fade = 48000;  // 1 s at each end of the output

bool normal_speed(double speed) { return std::fabs(speed - 1.0) < 1e-9; }

// Rounded half away from zero; negative and NaN as 0, beyond the range as its end.
std::uint64_t round_u64(double x) {
  if (!(x > 0.0)) return 0;
  if (x >= 18446744073709549568.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(std::round(x));
}

std::uint64_t trunc_u64(double x) {
  if (!(x > 0.0)) return 0;
  if (x >= 18446744073709549568.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}

std::int64_t trunc_i64(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 9223372036854774784.0) return std::numeric_limits<std::int64_t>::max();
  if (x <= -9223372036854774784.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

// Rounded half away from zero, NaN as 0, beyond the range as its end; inline, no libm
// call (runs per output sample).
std::int64_t round_i64(double x) {
  const std::int64_t t = trunc_i64(x);
  if (t == std::numeric_limits<std::int64_t>::max() || t == std::numeric_limits<std::int64_t>::min()) return t;
  const double frac = x - double(t);
  if (frac >= 0.5) return t + 1;
  if (frac <= -0.5) return t - 1;
  return t;
}

// The first segment with out_end > position.
std::size_t segment_after(std::span<const MixSegment> segments, std::uint64_t position) {
  const auto it = std::partition_point(segments.begin(), segments.end(),
                                       [&](const MixSegment& s) { return s.out_end <= position; });
  return std::size_t(it - segments.begin());
}

// Whether the 20 ms from output sample v hold voice: the RMS of one microphone frame in
// eight (first channel) above 0.012.
bool has_voice(std::span<const MixSegment> segments, const AudioTrack& mic, double mic_offset, std::uint64_t v) {
  const std::size_t s = segment_after(segments, v);
  if (s == segments.size() || !segments[s].source_start) return false;
  const MixSegment& seg = segments[s];
  const std::int64_t k = trunc_i64(double(v - seg.out_start) + *seg.source_start - mic_offset);
  const std::int64_t frames = std::int64_t(audio::frames(mic));
  if (k >= frames) return false;  // also keeps k + 952 from overflowing
  const std::size_t ch = std::max<std::size_t>(mic.channels, 1);
  double sum = 0.0;
  for (std::int64_t j = 0; j < 120; ++j) {
    const std::int64_t f = k + 8 * j;
    if (f < 0 || f >= frames) continue;
    const double x = double(mic.samples[std::size_t(f) * ch]) / 32768.0;
    sum += x * x;
  }
  return std::sqrt(sum / 120.0) > 0.012;
}

using BlockRange = std::pair<std::uint64_t, std::uint64_t>;  // blocks [first, last]

// Appends block range r to ascending ranges, joining it to the last one it meets.
void add_range(std::vector<BlockRange>& ranges, BlockRange r) {
  if (!ranges.empty() && r.first <= ranges.back().second + 1) {
    ranges.back().second = std::max(ranges.back().second, r.second);
  } else {
    ranges.push_back(r);
  }
}

// The blocks that hold voice, as ascending ranges. Only blocks whose microphone frames
// can fall inside the track are looked at, so the work and the result are bounded by the
// microphone, not by the output's length.
std::vector<BlockRange> voice_blocks(std::span<const MixSegment> segments, const AudioTrack& mic, double mic_offset) {
  std::vector<BlockRange> voice;
  const double frames = double(audio::frames(mic));
  for (const MixSegment& seg : segments) {
    if (!seg.source_start || seg.out_end <= seg.out_start) continue;
    // The blocks that start inside the segment.
    const std::uint64_t b0 = seg.out_start / duck_block + (seg.out_start % duck_block != 0);
    const std::uint64_t b1 = (seg.out_end - 1) / duck_block;
    if (b0 > b1) continue;
    const double base = *seg.source_start - mic_offset;
    if (std::isnan(base)) {
      // Every frame index is 0: the whole segment has the voice of the track's start.
      if (has_voice(segments, mic, mic_offset, duck_block * b0)) add_range(voice, {b0, b1});
      continue;
    }
    // The frame index v - out_start + base must lie in (-953, frames); a margin of two
    // blocks (and more at magnitudes where doubles are coarse) covers the rounding.
    const double out_start = double(seg.out_start);
    const double margin = 2.0 * duck_block + 1e-12 * (std::fabs(out_start) + std::fabs(base) + frames);
    const double lo = out_start - base - 953.0 - margin;  // output samples
    const double hi = out_start - base + frames + margin;
    const double first = double(b0) * duck_block, last = double(b1) * duck_block;
    if (!(hi >= first) || !(lo <= last)) continue;
    const std::uint64_t c0 = lo <= first ? b0 : std::max(b0, std::uint64_t(lo / duck_block));
    const std::uint64_t c1 = hi >= last ? b1 : std::min(b1, std::uint64_t(hi / duck_block) + 1);
    for (std::uint64_t i = c0; i <= c1; ++i) {
      if (has_voice(segments, mic, mic_offset, duck_block * i)) add_range(voice, {i, i});
    }
  }
  return voice;
}

// The ducking envelope over `blocks` blocks as the runs where it moves: the music falls
// towards 0.3 (time constant 4 blocks) while a block of the next seven holds voice and
// returns towards 1 (35 blocks) otherwise. Once the gain stops changing it stays until the
// speech changes, so those stretches are left out of the runs.
std::vector<DuckRun> duck_runs(const std::vector<BlockRange>& voice, std::uint64_t blocks) {
  const float attack = 1.0f - std::exp(-1.0f / 4.0f);
  const float release = 1.0f - std::exp(-1.0f / 35.0f);
  // Speech in block i: voice in one of i .. i + 6.
  std::vector<BlockRange> speech;
  for (const BlockRange& v : voice) add_range(speech, {v.first >= 6 ? v.first - 6 : 0, v.second});

  std::vector<DuckRun> runs;
  float w = 1.0f;
  // Blocks from..to (inclusive) under one target, until the gain settles.
  auto stretch = [&](std::uint64_t from, std::uint64_t to, bool speaking) {
    const float rate = speaking ? attack : release;
    const float target = speaking ? 0.3f : 1.0f;
    for (std::uint64_t b = from; b <= to; ++b) {
      const float next = w + rate * (target - w);
      if (next == w) return;  // settled: the rest of the stretch holds w
      w = next;
      if (runs.empty() || runs.back().first + runs.back().gains.size() != b) runs.push_back({b, {}});
      runs.back().gains.push_back(w);
      if (b == to) return;
    }
  };
  std::uint64_t next = 0;
  for (const BlockRange& s : speech) {
    if (s.first >= blocks) break;
    if (s.first > next) stretch(next, s.first - 1, false);
    const std::uint64_t last = std::min(s.second, blocks - 1);
    stretch(s.first, last, true);
    next = last + 1;
  }
  if (next < blocks) stretch(next, blocks - 1, false);
  return runs;
}

// Output seconds that segment c lasts when it starts at `running`; nothing when it shows
// nothing on the timeline (a bound not finite, src_end before src_start, speed not a
// positive finite number, an end past the largest double): such a segment lasts no output
// time, so the sound after it stays with the picture.
std::optional<double> shown_length(double running, const ClipSegment& c) {
  const std::optional<double> len = timeline::output_length(c);
  if (!len || !std::isfinite(running + *len)) return std::nullopt;
  return len;
}

float soft_clip(float x) {
  constexpr float knee = 0.8f;
  constexpr float k = 1.0f - knee;
  const float a = std::fabs(x);
  if (a <= knee) return x;
  const float y = knee + k * std::tanh((a - knee) / k);
  return x < 0.0f ? -y : y;
}

}  // namespace

MixPlan build_plan(const EditState& edit, const ProjectSounds& sounds, std::span<const double> click_times) {
  MixPlan plan;
  const std::vector<ClipSegment>& clips = edit.timeline.segments;

  // Segments and cuts.
  plan.segments.reserve(clips.size());
  double running = 0.0;
  for (std::size_t i = 0; i < clips.size(); ++i) {
    const ClipSegment& c = clips[i];
    MixSegment s;
    s.out_start = i == 0 ? 0 : round_u64(running * rate);
    if (const std::optional<double> len = shown_length(running, c)) running += *len;
    s.out_end = round_u64(running * rate);
    if (normal_speed(c.speed)) s.source_start = c.src_start * rate;
    if (i > 0) {
      const ClipSegment& p = clips[i - 1];
      const bool seamless = normal_speed(p.speed) && normal_speed(c.speed) && std::fabs(p.src_end - c.src_start) < 1e-6;
      s.cut_before = !seamless;
      plan.segments.back().cut_after = !seamless;
    }
    plan.segments.push_back(s);
  }
  plan.length = plan.segments.empty() ? 0 : plan.segments.back().out_end;

  // Tracks.
  const float mic_volume = edit.mic_muted ? 0.0f : std::max(edit.mic_volume, 0.0f);
  const float system_volume = edit.system_muted ? 0.0f : std::max(edit.system_volume, 0.0f);
  if (sounds.mic && sounds.mic->first && mic_volume > 0.0f) {
    plan.tracks.push_back({sounds.mic->first, sounds.mic->second * rate, mic_volume});
  }
  if (sounds.system && sounds.system->first && system_volume > 0.0f) {
    plan.tracks.push_back({sounds.system->first, sounds.system->second * rate, system_volume});
  }

  // Clicks.
  plan.click_volume = std::max(edit.click_volume, 0.0f);
  if (edit.click_sound) {
    plan.clicks.reserve(click_times.size());
    for (const double t : click_times) {
      double before = 0.0;  // output seconds of the segments before
      for (const ClipSegment& c : clips) {
        const std::optional<double> len = shown_length(before, c);
        if (!len) continue;  // not on the output
        if (c.src_start <= t && t <= c.src_end) {
          plan.clicks.push_back(trunc_u64((before + (t - c.src_start) / c.speed) * rate));
          break;
        }
        before += *len;
      }
    }
    std::sort(plan.clicks.begin(), plan.clicks.end());
  }

  // Music and its ducking under the voice.
  if (edit.music && sounds.music && audio::frames(*sounds.music) >= 1 && edit.music->volume > 0.0f) {
    plan.music = sounds.music;
    plan.music_volume = edit.music->volume;
    if (!edit.mic_muted && edit.music->duck && edit.mic_volume > 0.0f && sounds.mic && sounds.mic->first) {
      plan.duck_blocks = (plan.length + duck_block - 1) / duck_block + 1;
      plan.duck =
          duck_runs(voice_blocks(plan.segments, *sounds.mic->first, sounds.mic->second * rate), plan.duck_blocks);
    }
  }
  return plan;
}

float duck_gain(const MixPlan& plan, std::uint64_t block) {
  if (plan.duck_blocks == 0) return 1.0f;
  block = std::min(block, plan.duck_blocks - 1);
  const auto after =
      std::partition_point(plan.duck.begin(), plan.duck.end(), [&](const DuckRun& r) { return r.first <= block; });
  if (after == plan.duck.begin()) return 1.0f;
  const DuckRun& run = *(after - 1);
  const std::uint64_t at = block - run.first;
  return at < run.gains.size() ? run.gains[std::size_t(at)] : run.gains.back();
}

void mix(const MixPlan& plan, std::uint64_t start, std::span<float> buffer) {
  std::fill(buffer.begin(), buffer.end(), 0.0f);
  const std::uint64_t frames = buffer.size() / 2;
  const std::uint64_t end = start + frames;
  float* out = buffer.data();

  // Voice tracks, through the segments that overlap the window.
  if (!plan.tracks.empty()) {
    for (std::size_t s = segment_after(plan.segments, start);
         s < plan.segments.size() && plan.segments[s].out_start < end; ++s) {
      const MixSegment& seg = plan.segments[s];
      if (!seg.source_start) continue;
      const std::uint64_t from = std::max(start, seg.out_start);
      const std::uint64_t to = std::min(seg.out_end, end);
      for (const MixTrack& t : plan.tracks) {
        const AudioTrack& track = *t.track;
        const std::int64_t track_frames = std::int64_t(audio::frames(track));
        const bool stereo = track.channels >= 2;
        const std::size_t ch = std::max<std::size_t>(track.channels, 1);
        const double base = *seg.source_start - t.offset;
        const std::int16_t* samples = track.samples.data();
        for (std::uint64_t i = from; i < to; ++i) {
          float g = 1.0f;
          if (seg.cut_before) g = std::min(float(i - seg.out_start) / float(fade_len), 1.0f);
          if (seg.cut_after) g = std::min(g, float(seg.out_end - i) / float(fade_len));
          const std::int64_t index = round_i64(base + double(i - seg.out_start));
          if (index < 0 || index >= track_frames) continue;
          const std::size_t at = std::size_t(index) * ch;
          const float left = float(samples[at]) / 32768.0f;
          const float right = stereo ? float(samples[at + 1]) / 32768.0f : left;
          float* o = out + 2 * (i - start);
          o[0] += t.volume * g * left;
          o[1] += t.volume * g * right;
        }
      }
    }
  }

  // Music, looping from output sample 0, faded in and out over a second at the ends.
  if (plan.music && audio::frames(*plan.music) != 0 && start < plan.length) {
    const AudioTrack& music = *plan.music;
    const std::size_t ch = std::max<std::size_t>(music.channels, 1);
    const std::uint64_t music_frames = audio::frames(music);
    const std::int16_t* samples = music.samples.data();
    const bool stereo = ch >= 2;
    const std::uint64_t to = std::min(end, plan.length);
    const std::uint64_t n = plan.duck_blocks;
    std::uint64_t block = std::numeric_limits<std::uint64_t>::max();  // of g0 and g1
    float g0 = 1.0f, g1 = 1.0f;
    std::uint64_t m_frame = start % music_frames;
    for (std::uint64_t k = start; k < to; ++k) {
      const std::uint64_t edge = std::min(k, plan.length - k);
      float a = (edge >= music_fade ? 1.0f : float(edge) / float(music_fade)) * plan.music_volume;
      if (n != 0) {
        const double m = double(k) / rate * 50.0;
        const std::uint64_t j = std::uint64_t(std::floor(m));
        if (j != block) {
          block = j;
          g0 = duck_gain(plan, j);
          g1 = duck_gain(plan, j + 1);
        }
        const std::uint64_t j0 = std::min<std::uint64_t>(j, n - 1);
        const float f = float(std::clamp(m - double(j0), 0.0, 1.0));
        a *= g0 + (g1 - g0) * f;
      }
      const std::size_t at = std::size_t(m_frame) * ch;
      const float left = a * float(samples[at]) / 32768.0f;
      const float right = stereo ? a * float(samples[at + 1]) / 32768.0f : left;
      float* o = out + 2 * (k - start);
      o[0] += left;
      o[1] += right;
      if (++m_frame == music_frames) m_frame = 0;
    }
  }

  // Click sounds: two decaying tones, 25 ms each; overlapping clicks add up.
  if (!plan.clicks.empty()) {
    const auto first = std::partition_point(plan.clicks.begin(), plan.clicks.end(),
                                            [&](std::uint64_t c) { return c + click_len <= start; });
    constexpr float two_pi = 6.2831855f;
    for (auto it = first; it != plan.clicks.end() && *it < end; ++it) {
      const std::uint64_t c = *it;
      const std::uint64_t to = std::min(c + click_len, end);
      for (std::uint64_t u = std::max(start, c); u < to; ++u) {
        const float tau = float(u - c) / 48000.0f;
        const float value = (0.5f * std::sin(two_pi * 2100.0f * tau) * std::exp(-420.0f * tau) +
                             0.5f * std::sin(two_pi * 900.0f * tau) * std::exp(-260.0f * tau)) *
                            0.5f * plan.click_volume;
        float* o = out + 2 * (u - start);
        o[0] += value;
        o[1] += value;
      }
    }
  }

  for (std::size_t i = 0; i < frames * 2; ++i) out[i] = soft_clip(out[i]);
  if (buffer.size() % 2 != 0) buffer.back() = 0.0f;
}

}  // namespace orv::core::mixer
