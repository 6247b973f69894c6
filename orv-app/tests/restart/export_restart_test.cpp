// A graphics-card failure part-way through an export: one warning, a complete file made on
// the CPU, and the CPU for every later export of the process.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "../app_test_support.hpp"
#include "../export_support.hpp"
#include "../log_capture.hpp"
#include "../take_fixture.hpp"
#include "orv/app/export_job.hpp"

namespace lumivo::export_ {
namespace {

namespace fs = std::filesystem;

TEST(ExportRestart, GpuFailureStartsOverOnTheCpuForGood) {
  test::TempDir tmp;
  const fs::path dir = tmp / "take";
  auto project = test::make_take(dir, {});
  ASSERT_TRUE(project);
  test::plain_look(*project);
  const fs::path out = tmp / "Exports" / "out.mp4";

  test::FakeGpuScope gpu;
  gpu.log->fail_at_draw = 3;
  test::TargetLog log("lumivo::export", spdlog::level::warn);
  std::vector<float> progress;
  const std::atomic<bool> no{false};
  ASSERT_FALSE(CPU_ONLY.load());
  auto r = export_to_file(
      dir, *project, {}, {180, 30, ExportQuality::Social, ExportFormat::Mp4}, out,
      [&](float f) { progress.push_back(f); }, no);
  ASSERT_TRUE(r) << r.error().to_string();
  const auto warnings = log.lines();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "warning starting over on the CPU: graphics card: device lost");
  EXPECT_TRUE(CPU_ONLY.load());
  EXPECT_EQ(gpu.log->created, 1);
  EXPECT_EQ(gpu.log->draws, 3);

  EXPECT_EQ(orv::test::probe(out, "v:0", "stream=nb_read_frames", true), "60");
  const auto frames = test::decode_all(out);
  ASSERT_EQ(frames.size(), 60u);
  EXPECT_EQ(test::frame_index(frames[7].rgba, 320, 180), 7);  // composed, not the fake's black
  EXPECT_FALSE(fs::exists(tmp / "Exports" / ".out.partial.mp4"));

  // Every later compositor is the CPU's, while the GPU would work.
  gpu.log->fail_at_draw = 0;
  EXPECT_EQ(make_compositor(320, 180).kind, Compositor::Kind::Cpu);
  ASSERT_TRUE(export_to_file(dir, *project, {}, {180, 30, ExportQuality::Social, ExportFormat::Mp4}, out, {}, no));
  EXPECT_EQ(gpu.log->created, 1);
  EXPECT_EQ(log.lines().size(), 1u);
}

}  // namespace
}  // namespace lumivo::export_
