// The thumbnail cache, the delete confirmation's removal rule and the delete-take worker.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <array>
#include <fstream>

#include "frame_fixture.hpp"

namespace lumivo::test {
namespace {

namespace fs = std::filesystem;

// Each byte is 200, alpha included, and a row takes w x 4 bytes. The ASSERT ends only this helper,
// so after a failed write the test still runs on.
void write_png(const fs::path& p, int w, int h) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 200);
  ASSERT_NE(stbi_write_png(p.string().c_str(), w, h, 4, px.data(), w * 4), 0);
}

// A PNG signature and header claiming w x h, with no image data.
void write_png_header(const fs::path& p, std::uint32_t w, std::uint32_t h) {
  // The length is given because the literal contains zero bytes. Without it the string would end
  // at the first of them and the header would be cut short.
  std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  // PNG stores its numbers with the highest byte first, hence the shifts 24, 16, 8 and 0 for the
  // width and then the height.
  for (std::uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) bytes.push_back(static_cast<char>((v >> s) & 0xFF));
  bytes += std::string("\x08\x06\0\0\0", 5);
  bytes += std::string("\0\0\0\0", 4);  // CRC, not checked by the reader
  write_text(p, bytes);
}

using ThumbnailTest = FrameTest;

TEST_F(ThumbnailTest, LoadedOnceAndCachedByPath) {
  write_png(lib / "thumb.png", 64, 36);
  auto a = library::thumbnail_texture(*app, lib / "thumb.png");
  auto b = library::thumbnail_texture(*app, lib / "thumb.png");
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
  // The fixture logs width x 100000 + height, so 64 x 36 is 6400036. A single entry after two
  // calls shows that the second came from the cache.
  EXPECT_EQ(uploads, std::vector<std::uint64_t>{6400036});
  EXPECT_EQ(app->thumbnails.size(), 1u);
}

TEST_F(ThumbnailTest, BadFilesGiveNoTextureAndNoEntry) {
  // Both `wide.png` and `tall.png` go over this limit by one pixel, each on a different side.
  max_side = 100;
  write_png(lib / "wide.png", 101, 10);
  write_png(lib / "tall.png", 10, 101);
  write_png_header(lib / "huge.png", 9000, 8000);  // 72 megapixels
  write_text(lib / "text.png", "not an image");
  write_png(lib / "whole.png", 32, 32);
  {
    auto full = read_text(lib / "whole.png").value();
    write_text(lib / "cut.png", full.substr(0, full.size() / 2));
  }
  for (const char* name : {"wide.png", "tall.png", "huge.png", "text.png", "cut.png", "missing.png"}) {
    SCOPED_TRACE(name);
    // With the limit at 100, the sides alone would reject this file. At 16384 both 9000 and 8000
    // pass, so what has to stop it is the pixel count of 72,000,000, or the missing image data.
    if (std::string_view(name) == "huge.png") max_side = 16384;
    EXPECT_FALSE(library::thumbnail_texture(*app, lib / name));
    if (std::string_view(name) == "huge.png") max_side = 100;
  }
  EXPECT_TRUE(uploads.empty());
  EXPECT_TRUE(app->thumbnails.empty());

  // A file that failed is tried again on the next call.
  write_png(lib / "text.png", 8, 8);
  EXPECT_TRUE(library::thumbnail_texture(*app, lib / "text.png"));
}

TEST_F(ThumbnailTest, FailedUploadIsNotCached) {
  write_png(lib / "thumb.png", 8, 8);
  // A null handle is how the seam reports a failed upload. `TearDown` puts the default seams back,
  // so the replacement doesn't reach other tests.
  app::frame_seams().upload_texture = [](const shell::Image&) { return ImTextureID{}; };
  EXPECT_FALSE(library::thumbnail_texture(*app, lib / "thumb.png"));
  EXPECT_TRUE(app->thumbnails.empty());
}

TEST(RemoveTakeFolder, OnlyTheTakeExtension) {
  TempDir dir;
  struct Case {
    const char* name;
    bool removed;
  };
  // The extension must match exactly, upper and lower case included, and be the last one.
  // `.orvproj` alone is refused because the filesystem library treats a leading dot as part of the
  // name, which leaves no extension.
  for (const auto& c : {Case{"rec-1.orvproj", true}, Case{".orvproj", false}, Case{"x.ORVPROJ", false},
                        Case{"x.orvproj.bak", false}, Case{"orvproj", false}}) {
    SCOPED_TRACE(c.name);
    // A nested folder with a file in it makes sure that removal works on a whole tree, and that a
    // refused folder keeps its contents.
    fs::create_directories(dir / c.name / "sub");
    write_text(dir / c.name / "sub" / "f", "x");
    EXPECT_EQ(app::remove_take_folder(dir / c.name), c.removed);
    EXPECT_EQ(fs::exists(dir / c.name), !c.removed);
  }
  // No file name at all: nothing is removed.
  fs::create_directories(dir / "y.orvproj");
  // The empty last part adds a trailing separator, so the path has no file name although it leads
  // to a folder with the right extension.
  EXPECT_FALSE(app::remove_take_folder(dir.path() / "y.orvproj" / ""));
  EXPECT_FALSE(app::remove_take_folder(fs::path()));
  EXPECT_TRUE(fs::exists(dir / "y.orvproj"));
}

TEST(DeleteTakeThread, RemovesTheTakeThenTheExport) {
  TempDir dir;
  fs::create_directories(dir / "rec-1.orvproj");
  fs::create_directories(dir / "kept.orvproj.old");
  write_text(dir / "a.mp4", "x");
  write_text(dir / "b.mp4", "x");
  app::delete_take_thread(dir / "rec-1.orvproj", dir / "a.mp4");
  EXPECT_FALSE(fs::exists(dir / "rec-1.orvproj"));
  EXPECT_FALSE(fs::exists(dir / "a.mp4"));
  // The folder is refused for its extension, but that doesn't stop the worker: the export is
  // deleted all the same.
  app::delete_take_thread(dir / "kept.orvproj.old", dir / "b.mp4");
  EXPECT_TRUE(fs::exists(dir / "kept.orvproj.old"));
  EXPECT_FALSE(fs::exists(dir / "b.mp4"));
  app::delete_take_thread(dir / "gone.orvproj", std::nullopt);  // failures are ignored
}

TEST(PollJobResult, CopiesWithoutChangingTheSlot) {
  export_::ResultSlot slot;
  // An unset slot gives an empty optional. That differs from a failed job, whose optional is
  // filled and carries the error.
  EXPECT_FALSE(app::poll_job_result(slot));
  slot.set(std::unexpected(std::string("encoder: broken")));
  EXPECT_EQ(app::poll_job_result(slot), std::optional<JobOutcome>(std::unexpected(std::string("encoder: broken"))));
  // A second poll still finds the outcome, so polling each frame can't lose it.
  EXPECT_TRUE(app::poll_job_result(slot));
}

TEST_F(ThumbnailTest, HandExportToEditorReplacesTheHandles) {
  EditorState ed;
  auto old_result = std::make_shared<export_::ResultSlot>();
  ed.export_job = JobHandles{nullptr, nullptr, old_result};
  app::hand_export_to_editor(ed, handles());
  ASSERT_TRUE(ed.export_job);
  EXPECT_EQ(ed.export_job->result, result_slot);
  EXPECT_EQ(ed.export_job->cancel, cancel_flag);
  // Only the local pointer is left, which shows that the editor let go of the old job's slot.
  EXPECT_EQ(old_result.use_count(), 1);
}

TEST_F(ThumbnailTest, StopCameraPreviewFreesItsTexture) {
  CameraPreview p;
  p.error = orv::capture::CameraError{orv::capture::CameraErrorKind::Busy, ""};
  p.texture = reinterpret_cast<ImTextureID>(std::uintptr_t{5});
  app::stop_camera_preview(p);
  // All three fields must be empty afterwards, the error included, so no old message remains in
  // the preview.
  EXPECT_FALSE(p.error || p.texture || p.capture);
  EXPECT_EQ(freed, std::vector<std::uintptr_t>{5});
}

}  // namespace
}  // namespace lumivo::test
