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

std::vector<float> duck_envelope(std::span<const MixSegment> segments, std::uint64_t length, const AudioTrack& mic,
                                 double mic_offset) {
  const std::size_t blocks = std::size_t((length + duck_block - 1) / duck_block) + 1;
  std::vector<bool> voice(blocks);
  for (std::size_t i = 0; i < blocks; ++i) voice[i] = has_voice(segments, mic, mic_offset, duck_block * i);

  const float attack = 1.0f - std::exp(-1.0f / 4.0f);
  const float release = 1.0f - std::exp(-1.0f / 35.0f);
  std::vector<float> duck(blocks);
  float w = 1.0f;
  std::size_t next_voice = blocks;  // the first block at or after i with voice
  std::vector<std::size_t> ahead(blocks);
  for (std::size_t i = blocks; i-- > 0;) {
    if (voice[i]) next_voice = i;
    ahead[i] = next_voice;
  }
  for (std::size_t i = 0; i < blocks; ++i) {
    const bool speech = ahead[i] <= std::min(i + 6, blocks - 1);
    w += (speech ? attack : release) * ((speech ? 0.3f : 1.0f) - w);
    duck[i] = w;
  }
  return duck;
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
      plan.duck = duck_envelope(plan.segments, plan.length, *sounds.mic->first, sounds.mic->second * rate);
    }
  }
  return plan;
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
    const std::size_t n = plan.duck.size();
    std::uint64_t m_frame = start % music_frames;
    for (std::uint64_t k = start; k < to; ++k) {
      const std::uint64_t edge = std::min(k, plan.length - k);
      float a = (edge >= music_fade ? 1.0f : float(edge) / float(music_fade)) * plan.music_volume;
      if (n != 0) {
        const double m = double(k) / rate * 50.0;
        const std::uint64_t j = std::uint64_t(std::floor(m));
        const std::size_t j0 = std::size_t(std::min<std::uint64_t>(j, n - 1));
        const std::size_t j1 = std::size_t(std::min<std::uint64_t>(j + 1, n - 1));
        const float f = float(std::clamp(m - double(j0), 0.0, 1.0));
        a *= plan.duck[j0] + (plan.duck[j1] - plan.duck[j0]) * f;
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
