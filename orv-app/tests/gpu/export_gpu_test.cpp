// The export's GPU path on the real compositor. The only adapter here is Mesa llvmpipe,
// which needs the test-only permission; that permission is process-wide, so these cases
// run in a program of their own.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <orv/render/gpu.hpp>

#include "../../../orv-render/tests/agreement.hpp"
#include "../app_test_support.hpp"
#include "../export_support.hpp"
#include "../log_capture.hpp"
#include "../take_fixture.hpp"
#include "orv/app/export_job.hpp"

namespace lumivo::export_ {
namespace {

namespace fs = std::filesystem;
namespace gpu = orv::render::gpu;

struct SoftwareAdapter {
  SoftwareAdapter() { gpu::allow_software_adapter(true); }
  ~SoftwareAdapter() { gpu::allow_software_adapter(false); }
};

// A second of a take with a webcam, cursor moves, clicks and the automatic zooms, in the
// default look but without motion blur (its sample averaging differs by design), exported
// on both compositors: every decoded frame agrees as the compositors' pictures do. The
// camera is near its bubble's size, as in the compositors' own agreement tests: the fine
// detail of a 160 x 120 test pattern shrunk about four times, once encoded, differs by
// more than 4 levels over much of the bubble.
TEST(GpuExport, MatchesTheCpuExport) {
  test::TempDir tmp;
  const fs::path dir = tmp / "take";
  test::TakeSpec spec;
  spec.seconds = 1.0;
  spec.camera = true;
  spec.camera_width = 64;
  spec.camera_height = 48;
  for (int i = 0; i <= 20; ++i) spec.input.moves.push_back({i * 0.05, 40.0f + 10.0f * i, 30.0f + 5.0f * i});
  spec.input.clicks = {{0.3, 100.0f, 45.0f}, {0.6, 160.0f, 75.0f}};
  spec.input.sort();
  auto project = test::make_take(dir, spec);
  ASSERT_TRUE(project);
  project->edit.motion_blur = 0.0f;
  const ExportSettings settings{180, 30, ExportQuality::Studio, ExportFormat::Mp4};
  const std::atomic<bool> no{false};

  ::setenv("ORV_CPU_EXPORT", "1", 1);
  ASSERT_TRUE(export_to_file(dir, *project, spec.input, settings, tmp / "cpu.mp4", {}, no));
  ::unsetenv("ORV_CPU_EXPORT");

  test::TargetLog log("lumivo::export");
  {
    SoftwareAdapter allowed;
    auto r = export_to_file(dir, *project, spec.input, settings, tmp / "gpu.mp4", {}, no);
    ASSERT_TRUE(r) << r.error().to_string();
  }
  EXPECT_TRUE(log.starting("warning").empty()) << log.starting("warning").front();
  EXPECT_EQ(log.starting("info 30 frames 320x180 on the GPU: ").size(), 1u);
  EXPECT_FALSE(CPU_ONLY.load());

  const auto cpu = test::decode_all(tmp / "cpu.mp4");
  const auto on_gpu = test::decode_all(tmp / "gpu.mp4");
  ASSERT_EQ(cpu.size(), 30u);
  ASSERT_EQ(on_gpu.size(), cpu.size());
  for (std::size_t i = 0; i < cpu.size(); ++i) {
    const orv::render::Pixmap a{cpu[i].width, cpu[i].height, cpu[i].rgba};
    const orv::render::Pixmap b{on_gpu[i].width, on_gpu[i].height, on_gpu[i].rgba};
    const auto agree = orv::render::testing::agreement(a, b);
    EXPECT_TRUE(agree.good()) << "frame " << i << ": within " << agree.within << ", mean " << agree.mean << ", max "
                              << agree.max;
  }
}

}  // namespace
}  // namespace lumivo::export_
