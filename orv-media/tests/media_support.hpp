// Helpers shared by the media tests: a temporary folder, fixtures made by the ffmpeg
// program, and ffprobe's view of a file.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../orv-capture/tests/test_support.hpp"

namespace orv::test {

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orv-media-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

// Runs ffmpeg quietly with `args` (output overwritten); true when it exited with 0.
inline bool ffmpeg(std::vector<std::string> args) {
  std::vector<std::string> all = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  return run(all) == 0;
}

// A short H.264 test video of `frames` frames at `fps` (lavfi testsrc2), with extra output
// options (such as "-colorspace", "bt709").
inline bool make_video(const std::filesystem::path& out, int width, int height, int frames, int fps = 60,
                       std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {
      "-f",
      "lavfi",
      "-i",
      "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=" + std::to_string(fps),
      "-frames:v",
      std::to_string(frames),
      "-c:v",
      "libx264",
      "-preset",
      "ultrafast",
      "-pix_fmt",
      "yuv420p"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(out.string());
  return ffmpeg(args);
}

// ffprobe's value of one entry ("stream=codec_name", say) of the stream `select` ("v:0").
inline std::string probe(const std::filesystem::path& file, const std::string& select, const std::string& entry,
                         bool count_frames = false) {
  std::vector<std::string> args = {"ffprobe",
                                   "-v",
                                   "error",
                                   "-select_streams",
                                   select,
                                   "-show_entries",
                                   entry,
                                   "-of",
                                   "default=noprint_wrappers=1:nokey=1"};
  if (count_frames) args.insert(args.begin() + 1, "-count_frames");
  args.push_back(file.string());
  auto out = output_of(args);
  if (!out) return "<ffprobe failed>";
  while (!out->empty() && (out->back() == '\n' || out->back() == '\r')) out->pop_back();
  return *out;
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

}  // namespace orv::test
