// The audio data callback's cost per 10 ms buffer (48 kHz stereo, 16-bit), writing a WAV
// file and metering only, against a peer in the same process: the same samples converted
// to floats in one pass and written with one fwrite per buffer through an 8 KiB stdio
// buffer.
#include <orv/capture/audio.hpp>
#include <orv/capture/clock.hpp>

#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

using namespace orv::capture;
namespace fs = std::filesystem;

namespace {

constexpr int kFrames = 480;
constexpr int kBuffers = 60'000;  // 10 minutes of audio

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  fs::path dir = fs::temp_directory_path() / fmt::format("orv-audio-bench-{}", getpid());
  fs::create_directories(dir);
  std::vector<std::int16_t> buf(kFrames * 2);
  for (int i = 0; i < kFrames; ++i) {
    buf[2 * i] = buf[2 * i + 1] = static_cast<std::int16_t>(10000 * std::sin(i * 0.0575));
  }
  const std::int64_t d = 100'000;  // 10 ms in ticks

  // on_samples into a file.
  AudioShared file;
  file.state = AudioFileState{.first_tick = {},
                              .last_end = {},
                              .prev_device_end = {},
                              .rate = 48000.0,
                              .frames_written = 0,
                              .writer = std::move(*WavWriter::create(dir / "a.wav", 2, 48000)),
                              .channels = 2,
                              .last_sync_tick = 0};
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kBuffers; ++i) {
    std::int64_t e = i * d;
    audio::on_samples<std::int16_t>(file, buf,
                                    DeviceTime{e / clock::kTicksPerSecond, (e % clock::kTicksPerSecond) * 100});
  }
  double ours = seconds_since(t0);
  (void)file.state->writer.finalize();

  // Meter only.
  AudioShared meter;
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kBuffers; ++i) audio::on_samples<std::int16_t>(meter, buf, DeviceTime{});
  double metering = seconds_since(t0);

  // Peer: convert and fwrite through stdio's buffer.
  std::FILE* f = std::fopen((dir / "b.raw").c_str(), "wb");
  std::setvbuf(f, nullptr, _IOFBF, 8192);
  t0 = std::chrono::steady_clock::now();
  std::vector<float> floats(buf.size());
  for (int i = 0; i < kBuffers; ++i) {
    for (std::size_t j = 0; j < buf.size(); ++j) floats[j] = static_cast<float>(buf[j]) / 32768.0f;
    std::fwrite(floats.data(), 4, floats.size(), f);
  }
  double peer = seconds_since(t0);
  std::fclose(f);
  fs::remove_all(dir);

  const double per = 1e9 / kBuffers;
  fmt::print("audio data callback, {} buffers of {} stereo frames\n", kBuffers, kFrames);
  fmt::print("  on_samples to WAV:  {:8.0f} ns/buffer  ({:.0f}x real time)\n", ours * per, kBuffers * 0.01 / ours);
  fmt::print("  on_samples, meter:  {:8.0f} ns/buffer\n", metering * per);
  fmt::print("  peer convert+fwrite:{:8.0f} ns/buffer\n", peer * per);
  fmt::print("  ratio to peer:      {:8.2f}\n", ours / peer);
  return 0;
}
