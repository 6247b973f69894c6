/*
 * Computes frame timing in 100 ns ticks, checks crops, counts the whole fragments of an mp4 and
 * picks the encoder. The small functions keep no state; the writer calls them for packet
 * durations, for rejecting frames and for deciding on a closing repeat. Opening goes through
 * create, which tries hardware first and falls back to software.
 */
#include <orv/base/log.hpp>
#include <orv/capture/gpu_writer.hpp>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>

namespace orv::capture::gpu_writer {

// Truncates: 60 fps gives 166,666 ticks. An fps of 0 counts as 1, which avoids dividing by zero.
std::int64_t frame_duration(std::uint32_t fps) { return 10'000'000 / std::max<std::int64_t>(fps, 1); }

bool frame_covers(std::uint32_t frame_w, std::uint32_t frame_h, std::uint32_t crop_x, std::uint32_t crop_y,
                  std::uint32_t width, std::uint32_t height) {
  // The sums are 64-bit, so a huge crop offset cannot wrap and pass. An exact fit is accepted: 100
  // + 1820 fits a width of 1920, 102 + 1820 does not.
  return std::uint64_t{frame_w} >= std::uint64_t{crop_x} + width &&
         std::uint64_t{frame_h} >= std::uint64_t{crop_y} + height;
}

bool repeat_at_finish(std::int64_t last_time, std::uint32_t fps, std::int64_t stop_time) {
  return last_time + frame_duration(fps) < stop_time;
}

std::uint64_t complete_fragments(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return 0;
  const auto file_size = static_cast<std::uint64_t>(in.tellg());
  auto be = [](const std::uint8_t* p, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
  };
  std::uint64_t complete = 0;
  bool after_moof = false;
  for (std::uint64_t at = 0; at + 8 <= file_size;) {
    std::array<std::uint8_t, 16> head{};
    in.seekg(static_cast<std::streamoff>(at));
    if (!in.read(reinterpret_cast<char*>(head.data()), 8)) break;
    std::uint64_t size = be(head.data(), 4);
    if (size == 1) {  // 64-bit size after the type
      if (at + 16 > file_size || !in.read(reinterpret_cast<char*>(head.data() + 8), 8)) break;
      size = be(head.data() + 8, 8);
    } else if (size == 0) {  // to the end of the file
      size = file_size - at;
    }
    if (size < 8 || size > file_size - at) break;  // cut off: the box is incomplete
    const std::string_view type(reinterpret_cast<const char*>(head.data() + 4), 4);
    // An mdat counts only directly after its moof, so ftyp, moov, moof, mdat, moof yields 1.
    if (type == "mdat" && after_moof) ++complete;
    after_moof = type == "moof";
    at += size;
  }
  return complete;
}

Result<GpuWriter> create(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                         std::uint32_t fps, std::uint32_t bitrate, PixelFormat input) {
  // The variable's presence is enough; its value is not read.
  if (std::getenv("ORV_SOFTWARE_ENCODER") != nullptr || !hardware_available()) {
    return GpuWriter::open(path, width, height, fps, bitrate, false, input);
  }
  auto hw = GpuWriter::open(path, width, height, fps, bitrate, true, input);
  if (hw) return hw;
  orv::log::get("orv_capture::gpu_writer").warn("hardware encoder: {}; using the software one", hw.error().to_string());
  return GpuWriter::open(path, width, height, fps, bitrate, false, input);
}

}  // namespace orv::capture::gpu_writer
