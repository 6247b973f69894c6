// End to end: take folders exported to MP4 on the CPU compositor and read back.
#include "orv/app/export_mp4.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "app_test_support.hpp"
#include "export_support.hpp"
#include "log_capture.hpp"
#include "orv/app/export_job.hpp"
#include "take_fixture.hpp"

namespace lumivo::export_ {
namespace {

namespace core = orv::core;
namespace fs = std::filesystem;
using orv::test::probe;

// Tests edit `project` in memory and `run` passes it straight to the export, so nothing needs
// saving between runs. `progress` keeps growing over the runs of one test.
struct Mp4Export : ::testing::Test {
  test::TempDir tmp;
  fs::path dir = tmp / "rec-20260101-120000.orvproj";
  fs::path out = tmp / "Exports" / "out.mp4";
  core::Project project;
  std::atomic<bool> cancel{false};
  std::vector<float> progress;

  // Must run before `run`, since it fills `project` and creates the output folder. A failed ASSERT
  // leaves only this helper, not the calling test.
  void make(test::TakeSpec spec = {}) {
    fs::create_directories(out.parent_path());
    auto p = test::make_take(dir, spec);
    ASSERT_TRUE(p) << "fixture";
    project = *p;
    test::plain_look(project);
    // `Off` does not mute the microphone: the cut test below still hears its bursts with this
    // setting.
    project.edit.mic_mode = core::MicMode::Off;
  }
  // The input log is passed empty, so a test that needs clicks has to call `export_mp4` itself.
  orv::Result<void> run(ExportSettings s = {180, 30, ExportQuality::Social, ExportFormat::Mp4}) {
    const ProgressFn report = [this](float f) { progress.push_back(f); };
    return export_to_file(dir, project, {}, s, out, report, cancel);
  }
};

TEST_F(Mp4Export, WholeTakeIsH264AndAacAtTheRulesSize) {
  make();
  auto done = run();
  ASSERT_TRUE(done) << done.error().to_string();
  EXPECT_EQ(probe(out, "v:0", "stream=codec_name"), "h264");
  EXPECT_EQ(probe(out, "v:0", "stream=width,height"), "320\n180");
  EXPECT_EQ(probe(out, "v:0", "stream=nb_read_frames", true), "60");
  EXPECT_EQ(probe(out, "a:0", "stream=codec_name,sample_rate,channels"), "aac\n48000\n2");
  EXPECT_FALSE(fs::exists(partial_path(out)));
  ASSERT_FALSE(progress.empty());
  EXPECT_FLOAT_EQ(progress.back(), 1.0f);
  // Strictly greater: a value that repeats or falls back fails the test.
  for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i], progress[i - 1]);

  const auto frames = test::decode_all(out);
  ASSERT_EQ(frames.size(), 60u);
  // Each source picture carries its own number, so a dropped, doubled or shifted frame shows as a
  // mismatch. Frame 59 checks that the end is not cut short.
  for (std::size_t k : {0u, 1u, 17u, 31u, 59u}) {
    EXPECT_EQ(test::frame_index(frames[k].rgba, frames[k].width, frames[k].height), static_cast<int>(k)) << k;
  }
}

TEST_F(Mp4Export, CutsShowTheRightFramesAndSounds) {
  test::TakeSpec spec;
  spec.mic_bursts = {{0.3, 0.5}, {1.2, 1.4}, {1.6, 1.8}};  // the middle one lies in the cut
  make(spec);
  // Keeps 1 s and 0.5 s, so 45 frames at 30 fps. Output frame 30 is the first after the cut and
  // shows source 1.5 s, which is frame 45; output frame 44 shows frame 59.
  project.edit.timeline.segments = {{0.0, 1.0, 1.0}, {1.5, 2.0, 1.0}};
  ASSERT_TRUE(run());
  const auto frames = test::decode_all(out);
  ASSERT_EQ(frames.size(), 45u);
  EXPECT_EQ(test::frame_index(frames[29].rgba, 320, 180), 29);
  EXPECT_EQ(test::frame_index(frames[30].rgba, 320, 180), 45);
  EXPECT_EQ(test::frame_index(frames[44].rgba, 320, 180), 59);

  auto audio = orv::media::decoder::decode_audio_file(out);
  ASSERT_TRUE(audio);
  // `tone_power` takes 48 kHz interleaved stereo for granted, so the format is settled before any
  // power is measured.
  ASSERT_EQ(audio->rate, 48000u);
  ASSERT_EQ(audio->channels, 2u);
  // 440 Hz at half scale: power 0.25 where a burst plays, next to nothing elsewhere.
  EXPECT_GT(test::tone_power(audio->samples, 440, 0.33, 0.47), 0.1);
  // After the cut, output time is source time less 0.5 s, so the burst at 1.6 to 1.8 plays at 1.1
  // to 1.3. The windows stay 0.03 s inside the edges.
  EXPECT_GT(test::tone_power(audio->samples, 440, 1.13, 1.27), 0.1);  // source 1.63 .. 1.77
  // The quiet stretches around both bursts, again 0.03 s clear of them. Sound leaking from the
  // removed part or a shifted burst would raise the power here.
  for (auto [a, b] : {std::pair{0.05, 0.27}, {0.53, 0.97}, {1.0, 1.07}, {1.33, 1.45}}) {
    EXPECT_LT(test::tone_power(audio->samples, 440, a, b), 0.001) << a << " .. " << b;
  }
}

TEST_F(Mp4Export, ClickSoundSitsAtTheClicksOutputTime) {
  test::TakeSpec spec;
  // Without a microphone track, the first sample above the threshold can be taken for the click.
  spec.mic = false;
  spec.input.clicks = {{1.7, 100.0f, 50.0f, core::MouseButton::Left}};
  make(spec);
  project.edit.timeline.segments = {{0.0, 1.0, 1.0}, {1.5, 2.0, 1.0}};
  project.edit.click_sound = true;
  project.edit.click_volume = 1.0f;
  const ProgressFn none;
  const ExportClip clip{dir, project, spec.input};
  ASSERT_TRUE(export_mp4(std::span(&clip, 1), 320, 180, 30, ExportQuality::Social, out, none, cancel));
  auto audio = orv::media::decoder::decode_audio_file(out);
  ASSERT_TRUE(audio);
  std::size_t first = 0;
  while (first < audio->samples.size() && std::abs(audio->samples[first]) < 0.02f) ++first;
  ASSERT_LT(first, audio->samples.size()) << "no click heard";
  // `first` counts interleaved samples, so half of it is the sample frame, whichever channel was
  // loud first. The click lies 0.2 s into the second segment, which starts at output 1.0 s, hence
  // 1.2.
  EXPECT_NEAR(static_cast<double>(first / 2) / 48000.0, 1.2, 0.02);
}

TEST_F(Mp4Export, ProgressOfTwoClipsCountsByLength) {
  make();
  // Copied before the segments are set, so both clips share one take folder and differ only in
  // their timelines.
  core::Project second = project;
  project.edit.timeline.segments = {{0.0, 1.0, 1.0}};
  second.edit.timeline.segments = {{0.0, 1.5, 0.5}};  // 3 s
  const std::vector<ExportClip> clips{{dir, project, {}}, {dir, second, {}}};
  const ProgressFn report = [this](float f) { progress.push_back(f); };
  ASSERT_TRUE(export_mp4(clips, 320, 180, 30, ExportQuality::Web, out, report, cancel));
  EXPECT_EQ(probe(out, "v:0", "stream=nb_read_frames", true), "120");
  // An exact float search works because 0.25 has an exact binary form. It is the moment the first
  // clip is done: 1 s of 4 s.
  EXPECT_NE(std::find(progress.begin(), progress.end(), 0.25f), progress.end());
  EXPECT_FLOAT_EQ(progress.back(), 1.0f);
  const auto frames = test::decode_all(out);
  ASSERT_EQ(frames.size(), 120u);
  EXPECT_EQ(test::frame_index(frames[29].rgba, 320, 180), 29);
  EXPECT_EQ(test::frame_index(frames[30].rgba, 320, 180), 0);   // the second clip starts over
  // Frame 90 is 60 frames, or 2 s, into the second clip. At half speed that is source 1.0 s, frame
  // 30.
  EXPECT_EQ(test::frame_index(frames[90].rgba, 320, 180), 30);  // at half speed
}

TEST_F(Mp4Export, ShortClipStillGivesOneFrameAndFpsZeroIsOne) {
  make();
  // 0.01 s is 0.3 of a frame at 30 fps, yet one frame must come out. It shows source 0.5 s, frame
  // 15.
  project.edit.timeline.segments = {{0.5, 0.51, 1.0}};
  ASSERT_TRUE(run());
  EXPECT_EQ(probe(out, "v:0", "stream=nb_read_frames", true), "1");
  const auto frames = test::decode_all(out);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(test::frame_index(frames[0].rgba, 320, 180), 15);

  project.edit.timeline.segments = {{0.0, 2.0, 1.0}};
  ASSERT_TRUE(run({180, 0, ExportQuality::Social, ExportFormat::Mp4}));
  EXPECT_EQ(probe(out, "v:0", "stream=nb_read_frames", true), "2");
}

TEST_F(Mp4Export, BadTakesFailCleanly) {
  make();
  // Garbage and missing recordings.
  orv::test::write_file(dir / "screen.mp4", "not a video");
  auto garbage = run();
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(garbage.error().to_string().starts_with("open recording: ")) << garbage.error().to_string();
  fs::remove(dir / "screen.mp4");
  auto missing = run();
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().to_string().starts_with("open recording: ")) << missing.error().to_string();
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(partial_path(out)));

  // A size the encoder refuses fails before any frame.
  auto zero = run({0, 30, ExportQuality::Social, ExportFormat::Mp4});
  // The recording is still missing at this point, so getting the encoder's error instead of "open
  // recording" shows that the size is refused first.
  ASSERT_FALSE(zero);
  EXPECT_TRUE(zero.error().to_string().starts_with("encoder error: ")) << zero.error().to_string();
  EXPECT_NE(zero.error().to_string().find("invalid video size 0x0"), std::string::npos);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(partial_path(out)));
}

TEST_F(Mp4Export, UnreadableSoundsWarnAndTheExportGoesOn) {
  make();
  // Three kinds of unreadable sound: a file that ends after four bytes, a deleted one, and music
  // whose file this test never writes.
  orv::test::write_file(dir / "mic.wav", "RIFF");
  fs::remove(dir / "system.wav");
  project.edit.music = core::Music{"music.mp3", "Song", 1.0f, true};
  // Has to exist before the export starts in order to catch its warnings.
  test::TargetLog log("lumivo::sounds");
  ASSERT_TRUE(run());
  EXPECT_EQ(log.starting("warning skipping mic.wav: ").size(), 1u);
  EXPECT_EQ(log.starting("warning skipping system.wav: ").size(), 1u);
  EXPECT_EQ(log.starting("warning music music.mp3: ").size(), 1u);
  // The file keeps its audio track even though all three sounds were skipped.
  EXPECT_EQ(probe(out, "a:0", "stream=codec_name"), "aac");
}

}  // namespace
}  // namespace lumivo::export_
