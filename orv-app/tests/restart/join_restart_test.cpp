// A graphics-card failure part-way through a join or a GIF export: one warning, then the
// whole file made again on the CPU.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "../app_test_support.hpp"
#include "../export_support.hpp"
#include "../log_capture.hpp"
#include "../take_fixture.hpp"
#include "orv/app/export_join.hpp"

namespace lumivo::export_ {
namespace {

namespace fs = std::filesystem;

// The flag is never cleared by the program; these tests put it back for the others.
struct CpuOnlyReset {
  CpuOnlyReset() { CPU_ONLY.store(false); }
  ~CpuOnlyReset() { CPU_ONLY.store(false); }
};

TEST(JoinRestart, GpuFailureStartsTheJoinOverOnTheCpu) {
  CpuOnlyReset reset;
  test::TempDir tmp;
  ASSERT_TRUE(test::make_take(tmp / "a", {}));
  ASSERT_TRUE(test::make_take(tmp / "b", {}));
  const fs::path out = tmp / "Exports" / "joined.mp4";
  test::FakeGpuScope gpu;
  gpu.log->fail_at_draw = 70;  // inside the second clip
  test::TargetLog log("lumivo::export", spdlog::level::warn);
  JoinJob job{{tmp / "a", tmp / "b"},
              out,
              {180, 30, ExportQuality::Social, ExportFormat::Mp4},
              orv::core::AspectPreset::Wide,
              std::make_shared<std::atomic<std::uint32_t>>(0),
              std::make_shared<std::atomic<bool>>(false),
              std::make_shared<ResultSlot>(),
              nullptr};
  auto slot = job.result;
  join_thread(std::move(job));
  ASSERT_TRUE(slot->get());
  ASSERT_TRUE(*slot->get()) << slot->get()->error();
  EXPECT_EQ(log.lines(), std::vector<std::string>{"warning starting over on the CPU: graphics card: device lost"});
  EXPECT_TRUE(CPU_ONLY.load());
  EXPECT_EQ(gpu.log->created, 2);  // one per clip, then none on the CPU
  EXPECT_EQ(orv::test::probe(out, "v:0", "stream=nb_read_frames", true), "120");
  const auto frames = test::decode_all(out);
  ASSERT_EQ(frames.size(), 120u);
  EXPECT_NE(frames[10].rgba, std::vector<std::uint8_t>(frames[10].rgba.size(), 0));
  EXPECT_FALSE(fs::exists(tmp / "Exports" / ".joined.partial.mp4"));
}

TEST(GifRestart, GpuFailureStartsTheGifOverOnTheCpu) {
  CpuOnlyReset reset;
  test::TempDir tmp;
  auto project = test::make_take(tmp / "a", {});
  ASSERT_TRUE(project);
  test::plain_look(*project);
  const fs::path out = tmp / "Exports" / "out.gif";
  test::FakeGpuScope gpu;
  gpu.log->fail_at_draw = 12;
  test::TargetLog log("lumivo::export", spdlog::level::warn);
  const std::atomic<bool> no{false};
  auto r = export_to_file(tmp / "a", *project, {}, {180, 10, ExportQuality::Social, ExportFormat::Gif}, out, {}, no);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(log.lines(), std::vector<std::string>{"warning starting over on the CPU: graphics card: device lost"});
  EXPECT_EQ(gpu.log->created, 1);
  EXPECT_EQ(orv::test::probe(out, "v:0", "stream=nb_read_frames", true), "20");
  EXPECT_FALSE(fs::exists(tmp / "Exports" / ".out.partial.gif"));
}

}  // namespace
}  // namespace lumivo::export_
