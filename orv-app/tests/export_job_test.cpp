// Export jobs: the orv-export thread, its handle, cancelling, file handling and the choice
// of compositor, with the fake GPU compositor where the GPU path is under test.
#include "orv/app/export_job.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include "app_test_support.hpp"
#include "export_support.hpp"
#include "log_capture.hpp"
#include "orv/app/export_mp4.hpp"
#include "take_fixture.hpp"

namespace lumivo::export_ {
namespace {

namespace core = orv::core;
namespace fs = std::filesystem;
using orv::test::probe;

// Each test gets its own folder with a take and an output path whose parent does not exist yet.
// SetUp clears the environment variable because it belongs to the whole process and an earlier
// test may have set it.
struct ExportJobs : ::testing::Test {
  test::TempDir tmp;
  fs::path dir = tmp / "rec-20260101-120000.orvproj";
  fs::path out = tmp / "Exports" / "Recording.mp4";
  core::Project project;
  // With the default take of 2 s this makes 60 frames of 320 x 180, the numbers that the tests
  // below count on.
  const ExportSettings settings{180, 30, ExportQuality::Social, ExportFormat::Mp4};

  void SetUp() override {
    test::export_statuses();  // switches the usage channel on; drops earlier events
    ::unsetenv("ORV_CPU_EXPORT");
  }
  void make(test::TakeSpec spec = {}) {
    auto p = test::make_take(dir, spec);
    ASSERT_TRUE(p) << "fixture";
    project = *p;
    test::plain_look(project);
  }
  // Waits for the job's result.
  static JobResult wait(const ExportHandle& h) {
    EXPECT_TRUE(test::eventually([&] { return h.result->get().has_value(); }));
    // After a timeout this returns an error instead of reading an empty optional, so the test goes
    // on to fail normally.
    return h.result->get().value_or(std::unexpected("no result"));
  }
  // Names of everything in the output folder, temporary files included. A folder that was never
  // created counts as empty.
  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    if (!fs::exists(out.parent_path())) return names;
    for (const auto& e : fs::directory_iterator(out.parent_path())) names.push_back(e.path().filename().string());
    return names;
  }
};

TEST_F(ExportJobs, ASuccessfulJob) {
  make();
  auto ui = std::make_shared<test::CountingUi>();
  test::TargetLog log("lumivo::export");
  const ExportHandle h = spawn_export(dir, project, {}, settings, out, ui);
  const JobResult r = wait(h);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, out);
  EXPECT_EQ(h.progress->load(), kProgressDone);
  EXPECT_FALSE(h.cancel->load());
  EXPECT_EQ(test::export_statuses(), std::vector<std::string>{"ok"});
  EXPECT_EQ(probe(out, "v:0", "stream=nb_read_frames", true), "60");
  EXPECT_EQ(leftovers(), std::vector<std::string>{"Recording.mp4"});
  {
    // The export thread writes these fields, so they are read under the same mutex.
    std::lock_guard lock(ui->mutex);
    ASSERT_GE(ui->repaints, 3);  // a batch, the end, the result
    for (const auto& t : ui->threads) EXPECT_EQ(t, "orv-export");
  }
  const auto info = log.starting("info export " + out.string() + " in ");
  ASSERT_EQ(info.size(), 1u);
  // The summary line ends with the error, or None after a success.
  EXPECT_TRUE(info[0].ends_with(" s: None")) << info[0];
  EXPECT_EQ(log.starting("info 60 frames 320x180 on the CPU: decode ").size(), 1u);
}

TEST_F(ExportJobs, CancellingLeavesNothing) {
  test::TakeSpec spec;
  spec.seconds = 4.0;  // several batches
  make(spec);
  auto ui = std::make_shared<test::CountingUi>();
  test::TargetLog log("lumivo::export");
  std::shared_ptr<std::atomic<bool>> cancel;
  // Runs on the export thread and shares the cancel pointer with the test, hence the lock around
  // the assignment below.
  ui->on_repaint = [&] {
    if (cancel) cancel->store(true);
  };
  ExportHandle h;
  {
    std::lock_guard lock(ui->mutex);  // the job waits for its first repaint until cancel is set
    h = spawn_export(dir, project, {}, settings, out, ui);
    cancel = h.cancel;
  }
  const JobResult r = wait(h);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cancelled");
  // A cancelled job must not look finished to someone who reads the progress alone.
  EXPECT_LT(h.progress->load(), kProgressDone);
  EXPECT_EQ(test::export_statuses(), std::vector<std::string>{"cancelled"});
  EXPECT_TRUE(leftovers().empty());
  const auto info = log.starting("info export ");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_TRUE(info[0].ends_with(" s: Some(cancelled)")) << info[0];
  // A cancel is no failure: only the compositor's note is a warning.
  EXPECT_EQ(log.starting("warning").size(), log.starting("warning exporting on the CPU: ").size());
}

TEST_F(ExportJobs, CancelDuringTheLastBatchStillSucceeds) {
  make();  // 60 frames: batches of 8 on the GPU, the last one 56 .. 59
  test::FakeGpuScope gpu;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::mutex m;
  gpu.log->on_draw = [&](int n) {
    std::lock_guard lock(m);
    // 58 lies inside the last batch whether the draws are counted from 0 or from 1, so no further
    // batch is left that could notice the flag.
    if (n == 58) cancel->store(true);
  };
  ExportHandle h;
  {
    // The first draw blocks on this mutex until cancel has been assigned. Without it the callback
    // could reach draw 58 with a null pointer.
    std::lock_guard lock(m);
    h = spawn_export(dir, project, {}, settings, out, nullptr);
    cancel = h.cancel;
  }
  const JobResult r = wait(h);
  ASSERT_TRUE(r) << r.error();
  // The flag stays set, yet the finished file counts and the status is ok.
  EXPECT_TRUE(h.cancel->load());
  EXPECT_EQ(gpu.log->draws, 60);
  EXPECT_EQ(test::export_statuses(), std::vector<std::string>{"ok"});
  EXPECT_EQ(probe(out, "v:0", "stream=nb_read_frames", true), "60");
}

TEST_F(ExportJobs, CpuCancelOnceTheLastBatchIsUnderWayStillSucceeds) {
  make();
  // The CPU batch size depends on the number of threads, so the moment to cancel is worked out and
  // not fixed. With a batch of 16, for example, it is when 44 of 60 frames are reported; with 60
  // or more the threshold is 0 and the first repaint cancels.
  const std::uint64_t batch = cpu_batch_size(pool_threads());
  const std::uint64_t n = 60;
  auto ui = std::make_shared<test::CountingUi>();
  std::shared_ptr<std::atomic<std::uint32_t>> progress;
  std::shared_ptr<std::atomic<bool>> cancel;
  bool set = false;
  ui->on_repaint = [&] {
    // After the report of frames done >= n - batch, the last batch has begun.
    if (!set && progress->load() >= (n - std::min(n, batch)) * kProgressDone / n) cancel->store(set = true);
  };
  ExportHandle h;
  {
    std::lock_guard lock(ui->mutex);
    h = spawn_export(dir, project, {}, settings, out, ui);
    // Both pointers are assigned before the lock is released, because the callback uses them
    // without a null check.
    progress = h.progress;
    cancel = h.cancel;
  }
  const JobResult r = wait(h);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(h.cancel->load());
  EXPECT_EQ(test::export_statuses(), std::vector<std::string>{"ok"});
  EXPECT_EQ(probe(out, "v:0", "stream=nb_read_frames", true), "60");
}

TEST_F(ExportJobs, AFailureAfterCancelCountsAsCancelled) {
  make();
  test::FakeGpuScope gpu;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::mutex m;
  gpu.log->on_draw = [&](int n) {
    std::lock_guard lock(m);
    if (n == 58) cancel->store(true);
  };
  // A directory already sits where the finished file should go. It makes the job fail at its very
  // last step, after the cancel has been set.
  fs::create_directories(out);  // the final rename fails
  ExportHandle h;
  {
    std::lock_guard lock(m);
    h = spawn_export(dir, project, {}, settings, out, nullptr);
    cancel = h.cancel;
  }
  const JobResult r = wait(h);
  ASSERT_FALSE(r);
  // The caller still gets the real error; it is the usage status that turns into cancelled.
  EXPECT_TRUE(r.error().starts_with("move finished file into place: ")) << r.error();
  EXPECT_EQ(test::export_statuses(), std::vector<std::string>{"cancelled"});
  EXPECT_EQ(leftovers(), std::vector<std::string>{"Recording.mp4"});  // the directory alone
  EXPECT_TRUE(fs::is_directory(out));
}

TEST_F(ExportJobs, FoldersAndTheFinalRename) {
  make();
  const std::atomic<bool> no{false};
  // Missing ancestors are created.
  const fs::path deep = tmp / "a" / "b" / "c" / "x.mp4";
  ASSERT_TRUE(export_to_file(dir, project, {}, settings, deep, {}, no));
  EXPECT_TRUE(fs::is_regular_file(deep));
  // An older file of the name is replaced.
  fs::create_directories(out.parent_path());
  orv::test::write_file(out, "old");
  ASSERT_TRUE(export_to_file(dir, project, {}, settings, out, {}, no));
  // Finding an H.264 stream shows that the old text has been replaced.
  EXPECT_EQ(probe(out, "v:0", "stream=codec_name"), "h264");
  // A directory of the output's name: the error, no temporary file, the directory kept.
  const fs::path taken = tmp / "Exports" / "taken.mp4";
  // The inner folder lets the test tell afterwards that the directory was left untouched and not
  // replaced.
  fs::create_directories(taken / "inside");
  auto r = export_to_file(dir, project, {}, settings, taken, {}, no);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string().starts_with("move finished file into place: ")) << r.error().to_string();
  EXPECT_FALSE(fs::exists(partial_path(taken)));
  EXPECT_TRUE(fs::exists(taken / "inside"));
  // A folder that cannot be made: the file-system error itself.
  orv::test::write_file(tmp / "file", "x");
  // The parent is a regular file, so no folder can be created below it. The error must come
  // through without any added context, which is why its text is the bare system message.
  auto blocked = export_to_file(dir, project, {}, settings, tmp / "file" / "sub" / "x.mp4", {}, no);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().contexts().empty());
  EXPECT_EQ(blocked.error().to_string(), "Not a directory");
}

TEST_F(ExportJobs, GifGoesThroughThePartialFile) {
  make();
  const std::atomic<bool> no{false};
  // 2 s at 10 fps give the 20 frames counted below.
  auto r = export_to_file(dir, project, {}, {180, 10, ExportQuality::Social, ExportFormat::Gif}, tmp / "x.gif", {}, no);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(probe(tmp / "x.gif", "v:0", "stream=nb_read_frames", true), "20");
  // The temporary name is the output's own, with a leading dot and .partial before the extension,
  // in the same folder.
  EXPECT_FALSE(fs::exists(tmp / ".x.partial.gif"));
}

TEST_F(ExportJobs, CompositorChoice) {
  test::TargetLog log("lumivo::export");
  // llvmpipe only: the CPU after a warning, without setting CPU_ONLY.
  EXPECT_EQ(make_compositor(320, 180).kind, Compositor::Kind::Cpu);
  const auto warned = log.starting("warning exporting on the CPU: graphics card: ");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0], "warning exporting on the CPU: graphics card: only a software adapter is available");
  // The fallback is decided per call. Had it set this flag, the GPU choice below could be ruled
  // out for the rest of the process.
  EXPECT_FALSE(CPU_ONLY.load());

  test::FakeGpuScope gpu;
  Compositor c = make_compositor(320, 180);
  EXPECT_EQ(c.kind, Compositor::Kind::Gpu);
  EXPECT_TRUE(c.gpu);
  ::setenv("ORV_CPU_EXPORT", "", 1);
  // The variable wins even though the fake card is available. The count of created compositors
  // stays at 1, so the card is not even tried, and a CPU chosen this way adds no second warning.
  c = make_compositor(320, 180);
  EXPECT_EQ(c.kind, Compositor::Kind::Cpu);
  EXPECT_TRUE(c.cpu);
  ::unsetenv("ORV_CPU_EXPORT");
  EXPECT_EQ(gpu.log->created, 1);
  EXPECT_EQ(log.starting("warning").size(), 1u);
}

TEST_F(ExportJobs, GpuPathUploadsMaskedCopiesOnlyWithMasks) {
  make();
  // The exporter's decoder works in NV12 mode: compare with what it decodes. Frame 5
  // has white blocks 0 and 2.
  auto nv12 = orv::media::VideoDecoder::open_nv12(dir / "screen.mp4");
  ASSERT_TRUE(nv12);
  // Skips frames 0 to 4, so the next one read is frame 5.
  for (int k = 0; k < 5; ++k) ASSERT_TRUE(nv12->next_frame());
  const orv::media::VideoFrame frame5 = **nv12->next_frame();
  const std::atomic<bool> no{false};
  {
    test::FakeGpuScope gpu;
    ASSERT_TRUE(export_to_file(dir, project, {}, settings, out, {}, no));
    ASSERT_EQ(gpu.log->recordings.size(), 60u);  // one upload per new recording frame
    // Without masks the decoded bytes are uploaded unchanged.
    EXPECT_EQ(gpu.log->recordings[5], frame5.rgba);
  }
  // Covers the top left quarter from 0 to 10 s, past the end of the take, so every frame is
  // masked.
  project.edit.masks = {core::Mask{1, 0.0, 10.0, {0.0f, 0.0f, 0.5f, 0.5f}, core::MaskKind::Blur, 1.0f}};
  {
    test::FakeGpuScope gpu;
    ASSERT_TRUE(export_to_file(dir, project, {}, settings, out, {}, no));
    ASSERT_EQ(gpu.log->recordings.size(), 60u);
    const auto masked = apply_masks(frame5, project.edit.masks);
    ASSERT_TRUE(masked);
    // Proves that the mask changes this frame; if it did not, the next check would also pass for
    // an unmasked upload.
    EXPECT_NE(masked->data, frame5.rgba);
    EXPECT_EQ(gpu.log->recordings[5], masked->data);
  }
  // A recording slower than the output: each decoded frame is uploaded once.
  {
    test::FakeGpuScope gpu;
    ASSERT_TRUE(export_to_file(dir, project, {}, {180, 60, ExportQuality::Social, ExportFormat::Mp4}, out, {}, no));
    // 120 output frames are drawn from 60 recorded ones, so a repeated frame is drawn again but
    // not uploaded again.
    EXPECT_EQ(gpu.log->draws, 120);
    EXPECT_EQ(gpu.log->recordings.size(), 60u);
  }
}

TEST_F(ExportJobs, HiddenWebcamIsNeitherReadNorUploaded) {
  test::TakeSpec spec;
  spec.camera = true;
  make(spec);
  const std::atomic<bool> no{false};
  {
    test::FakeGpuScope gpu;
    ASSERT_TRUE(export_to_file(dir, project, {}, settings, out, {}, no));
    // A lower bound is enough here: it shows that the webcam is used at all, which gives the zero
    // below its meaning.
    EXPECT_GT(gpu.log->camera_uploads, 10);
  }
  project.edit.webcam.visible = false;
  {
    test::FakeGpuScope gpu;
    ASSERT_TRUE(export_to_file(dir, project, {}, settings, out, {}, no));
    EXPECT_EQ(gpu.log->camera_uploads, 0);
    // Hiding the webcam drops its uploads but no output frames.
    EXPECT_EQ(gpu.log->draws, 60);
  }
  // The CPU path composes the same take without the bubble.
  ::setenv("ORV_CPU_EXPORT", "1", 1);
  ASSERT_TRUE(export_to_file(dir, project, {}, settings, out, {}, no));
  ::unsetenv("ORV_CPU_EXPORT");
  const auto frames = test::decode_all(out);
  ASSERT_EQ(frames.size(), 60u);
  // Recording and output both run at 30 fps, so output frame 40 must show recording frame 40.
  EXPECT_EQ(test::frame_index(frames[40].rgba, 320, 180), 40);
}

}  // namespace
}  // namespace lumivo::export_
