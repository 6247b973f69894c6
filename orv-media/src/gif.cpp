// NeuQuant and the RGBA-to-frame conversion. Integer arithmetic throughout, after Dekker's
// reference code: colours carry 4 extra fraction bits while the network learns, frequencies
// and biases 16.
#include <orv/media/gif.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace orv::media::gif {

namespace {

#define ORV_INLINE __attribute__((always_inline)) inline

constexpr int kNet = static_cast<int>(kColours);
constexpr int kPrimes[] = {499, 491, 487, 503};  // sampling steps; the first that does not divide the count
constexpr int kMinPixels = 503;                  // below: every pixel is read
constexpr int kCycles = 100;                     // learning-rate and radius steps

constexpr int kNetBiasShift = 4;  // fraction bits of a neuron's colour
constexpr int kIntBiasShift = 16;
constexpr int kIntBias = 1 << kIntBiasShift;
constexpr int kGammaShift = 10;
constexpr int kBetaShift = 10;
constexpr int kBeta = kIntBias >> kBetaShift;
constexpr int kBetaGamma = kIntBias << (kGammaShift - kBetaShift);

constexpr int kBiasedRange = 1 << 21;  // |distance less bias| stays below, packed with 8 index bits
constexpr int kBiasFloor = -(1 << 30);

constexpr int kInitRad = kNet >> 3;  // neighbourhood of 32 neurons at first
constexpr int kRadiusBiasShift = 6;
constexpr int kRadiusBias = 1 << kRadiusBiasShift;
constexpr int kInitRadius = kInitRad * kRadiusBias;
constexpr int kRadiusDec = 30;

constexpr int kAlphaBiasShift = 10;
constexpr int kInitAlpha = 1 << kAlphaBiasShift;
constexpr int kRadBiasShift = 8;
constexpr int kRadBias = 1 << kRadBiasShift;
constexpr int kAlphaRadBias = 1 << (kAlphaBiasShift + kRadBiasShift);

// The network while it learns, one array per field so that the search loop vectorises.
struct Training {
  std::array<std::int32_t, kNet> r{}, g{}, b{};
  std::array<std::int32_t, kNet> freq{}, bias{};
  std::array<std::int32_t, kInitRad> radpower{};

  Training() {
    for (int i = 0; i < kNet; ++i) {
      r[i] = g[i] = b[i] = (i << (kNetBiasShift + 8)) / kNet;  // grey ramp
      freq[i] = kIntBias / kNet;
    }
  }

  // The neuron best for (r, g, b) by distance less bias; the one nearest by distance alone
  // gains frequency, every other loses some. Both searches are one minimum over
  // (value << 8 | neuron), which keeps the first of equal values as a scan would.
  ORV_INLINE int contest(std::int32_t pr, std::int32_t pg, std::int32_t pb) {
    std::int32_t nearest = INT32_MAX, best = INT32_MAX;
    for (int i = 0; i < kNet; ++i) {
      const std::int32_t d = std::abs(r[i] - pr) + std::abs(g[i] - pg) + std::abs(b[i] - pb);
      const std::int32_t bd =
          std::clamp(d - (bias[i] >> (kIntBiasShift - kNetBiasShift)), -kBiasedRange, kBiasedRange - 1);
      nearest = std::min(nearest, d << 8 | i);
      best = std::min(best, (bd + kBiasedRange) << 8 | i);
      const std::int32_t betafreq = freq[i] >> kBetaShift;
      freq[i] -= betafreq;
      bias[i] += betafreq << kGammaShift;
    }
    const int n = nearest & 0xFF;
    freq[n] += kBeta;
    // A neuron that keeps winning at low frequency sinks without end; the floor keeps the
    // sum inside 32 bits on the largest pictures read whole.
    bias[n] = std::max(bias[n] - kBetaGamma, kBiasFloor);
    return best & 0xFF;
  }

  ORV_INLINE void move(int i, std::int32_t a, std::int32_t div, std::int32_t pr, std::int32_t pg, std::int32_t pb) {
    r[i] -= a * (r[i] - pr) / div;
    g[i] -= a * (g[i] - pg) / div;
    b[i] -= a * (b[i] - pb) / div;
  }

  // Pulls neuron i toward the sample by alpha, and its neighbours within rad by radpower.
  ORV_INLINE void alter(int i, int alpha, int rad, std::int32_t pr, std::int32_t pg, std::int32_t pb) {
    move(i, alpha, kInitAlpha, pr, pg, pb);
    if (rad == 0) return;
    int lo = std::max(i - rad, -1), hi = std::min(i + rad, kNet);
    int j = i + 1, k = i - 1, q = 1;
    while (j < hi || k > lo) {
      std::int32_t a = radpower[q++];
      if (j < hi) move(j++, a, kAlphaRadBias, pr, pg, pb);
      if (k > lo) move(k--, a, kAlphaRadBias, pr, pg, pb);
    }
  }

  ORV_INLINE void set_radpower(int rad, int alpha) {
    for (int i = 0; i < rad; ++i) radpower[i] = alpha * (((rad * rad - i * i) * kRadBias) / (rad * rad));
  }

  ORV_INLINE void learn(std::span<const std::uint8_t> rgb, int speed) {
    const int n = static_cast<int>(rgb.size() / 3);
    if (n < kMinPixels) speed = 1;
    const int alphadec = 30 + (speed - 1) / 3;
    const int samples = n / speed;
    const int delta = std::max(samples / kCycles, 1);
    int alpha = kInitAlpha, radius = kInitRadius;
    int rad = radius >> kRadiusBiasShift;
    if (rad <= 1) rad = 0;
    set_radpower(rad, alpha);
    int step = kPrimes[3];
    for (int p : {kPrimes[0], kPrimes[1], kPrimes[2]}) {
      if (n % p != 0) {
        step = p;
        break;
      }
    }
    step %= n;
    int pos = 0;
    for (int s = 1; s <= samples; ++s) {
      const std::uint8_t* px = rgb.data() + std::size_t(pos) * 3;
      std::int32_t pr = px[0] << kNetBiasShift, pg = px[1] << kNetBiasShift, pb = px[2] << kNetBiasShift;
      alter(contest(pr, pg, pb), alpha, rad, pr, pg, pb);
      pos += step;
      if (pos >= n) pos -= n;
      if (s % delta == 0) {
        alpha -= alpha / alphadec;
        radius -= radius / kRadiusDec;
        rad = radius >> kRadiusBiasShift;
        if (rad <= 1) rad = 0;
        set_radpower(rad, alpha);
      }
    }
  }
};

// The training loop, also built for AVX2, which the vectoriser uses where the processor has it.
void learn_plain(Training& t, std::span<const std::uint8_t> rgb, int speed) { t.learn(rgb, speed); }
__attribute__((target("avx2"))) void learn_avx2(Training& t, std::span<const std::uint8_t> rgb, int speed) {
  t.learn(rgb, speed);
}

}  // namespace

NeuQuant::NeuQuant(std::span<const std::uint8_t> rgb, int speed) {
  Training t;
  static const auto learn = __builtin_cpu_supports("avx2") ? learn_avx2 : learn_plain;
  if (rgb.size() >= 3) learn(t, rgb, std::clamp(speed, 1, kMaxSpeed));
  net_.resize(kNet);
  for (int i = 0; i < kNet; ++i) {
    // Drop the fraction bits, rounding.
    auto unbias = [](std::int32_t v) { return std::clamp((v + (1 << (kNetBiasShift - 1))) >> kNetBiasShift, 0, 255); };
    net_[i] = {unbias(t.r[i]), unbias(t.g[i]), unbias(t.b[i]), i};
  }
  // Sort by green (selection sort, as the reference: equal greens keep a fixed order) and
  // note for every green value the middle of its run of neurons to start searching from.
  int previous = 0, start = 0;
  for (int i = 0; i < kNet; ++i) {
    int small = i;
    for (int j = i + 1; j < kNet; ++j)
      if (net_[j].g < net_[small].g) small = j;
    std::swap(net_[i], net_[small]);
    const int g = net_[i].g;
    if (g != previous) {
      green_index_[previous] = (start + i) >> 1;
      for (int j = previous + 1; j < g; ++j) green_index_[j] = i;
      previous = g;
      start = i;
    }
  }
  green_index_[previous] = (start + kNet - 1) >> 1;
  for (int j = previous + 1; j < 256; ++j) green_index_[j] = kNet - 1;
}

std::vector<std::uint8_t> NeuQuant::palette() const {
  std::vector<std::uint8_t> out(kColours * 3);
  for (const Neuron& n : net_) {
    std::uint8_t* p = out.data() + std::size_t(n.index) * 3;
    p[0] = static_cast<std::uint8_t>(n.r);
    p[1] = static_cast<std::uint8_t>(n.g);
    p[2] = static_cast<std::uint8_t>(n.b);
  }
  return out;
}

std::uint8_t NeuQuant::index_of(std::uint8_t r, std::uint8_t g, std::uint8_t b) const {
  // Outward from the green index in both directions; a side stops once its green distance
  // alone is no better than the best sum found.
  int bestd = 1000, best = 0;
  int i = green_index_[g], j = i - 1;
  while (i < kNet || j >= 0) {
    if (i < kNet) {
      const Neuron& n = net_[i];
      int d = n.g - g;
      if (d >= bestd) {
        i = kNet;
      } else {
        ++i;
        d = std::abs(d) + std::abs(n.r - r);
        if (d < bestd) {
          d += std::abs(n.b - b);
          if (d < bestd) bestd = d, best = n.index;
        }
      }
    }
    if (j >= 0) {
      const Neuron& n = net_[j];
      int d = g - n.g;
      if (d >= bestd) {
        j = -1;
      } else {
        --j;
        d = std::abs(d) + std::abs(n.r - r);
        if (d < bestd) {
          d += std::abs(n.b - b);
          if (d < bestd) bestd = d, best = n.index;
        }
      }
    }
  }
  return static_cast<std::uint8_t>(best);
}

Result<GifFrame> from_rgba(std::span<const std::uint8_t> rgba, std::uint16_t width, std::uint16_t height, int speed) {
  const std::size_t pixels = std::size_t{width} * height;
  if (pixels == 0) return orv::fail(GifError::Input, fmt::format("empty frame {}x{}", width, height));
  if (rgba.size() < pixels * 4)
    return orv::fail(GifError::Input,
                     fmt::format("{} bytes for a {}x{} RGBA frame of {}", rgba.size(), width, height, pixels * 4));
  std::vector<std::uint8_t> rgb(pixels * 3);
  for (std::size_t i = 0; i < pixels; ++i) {
    rgb[i * 3] = rgba[i * 4];
    rgb[i * 3 + 1] = rgba[i * 4 + 1];
    rgb[i * 3 + 2] = rgba[i * 4 + 2];
  }
  const NeuQuant nq(rgb, speed);
  GifFrame f;
  f.width = width;
  f.height = height;
  f.palette = nq.palette();
  f.indices.resize(pixels);
  // Runs of one colour (most of a screen picture) search once.
  std::uint32_t last = 0xFFFFFFFF;
  std::uint8_t last_index = 0;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* p = rgb.data() + i * 3;
    const std::uint32_t key = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16;
    if (key != last) {
      last = key;
      last_index = nq.index_of(p[0], p[1], p[2]);
    }
    f.indices[i] = last_index;
  }
  return f;
}

}  // namespace orv::media::gif
