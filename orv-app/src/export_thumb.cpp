/*
 * Renders one frame of an edited project and stores it as thumb.png in the project folder.
 * make_thumbnail picks a time near the start, asks the camera scene what is shown then, decodes
 * and masks that screen frame, and composes it on a small canvas. It shares masking and size rules
 * with the video export, so the picture has the same shape. The screen frame is required, while a
 * webcam that cannot be read is left out.
 */
#include "orv/app/export_thumb.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <orv/core/camera.hpp>
#include <orv/core/project.hpp>
#include <orv/media/decoder.hpp>
#include <orv/render/render.hpp>

#include "files.hpp"
#include "orv/app/export_job.hpp"
#include "orv/app/export_mp4.hpp"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace lumivo::export_ {

namespace core = orv::core;
namespace media = orv::media;
namespace render = orv::render;
namespace fs = std::filesystem;

namespace {

// The webcam image at `t`, or none when any step fails.
std::optional<render::Pixmap> webcam_image(const fs::path& video, double t) {
  auto dec = media::VideoDecoder::open_nv12(video);
  if (!dec) return std::nullopt;
  // A bubble time before the start of the webcam video is read as 0.
  const double w = std::max(t, 0.0);
  if (!dec->seek(w)) return std::nullopt;
  auto frame = dec->frame_at(w, std::nullopt);
  if (!frame || !*frame) return std::nullopt;
  media::VideoFrame& f = **frame;
  return render::pixmap_from_rgba(f.width, f.height, std::move(f.rgba));  // none for an impossible size
}

// The PNG writer hands its output to the callback, which appends it to out. An empty string means
// failure, and make_thumbnail tests for that.
std::string png_bytes(const render::Pixmap& canvas) {
  std::string out;
  const auto append = [](void* ctx, void* data, int size) {
    static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
  };
  const int w = static_cast<int>(canvas.width), h = static_cast<int>(canvas.height);
  // The arguments are 4 channels and a row stride of w * 4 bytes, so the rows must be packed
  // without padding.
  if (stbi_write_png_to_func(append, &out, w, h, 4, canvas.data.data(), w * 4) == 0) out.clear();
  return out;
}

}  // namespace

// Takes 30 % into the edit but at most 2 s: a 5 s edit gives 1.5 s, a 10 s edit gives 2 s instead
// of 3.
double thumbnail_time(const core::Timeline& timeline) { return std::min(0.3 * edited_length(timeline), 2.0); }

orv::Result<void> make_thumbnail(const fs::path& folder, const core::Project& project, const core::InputLog& input) {
  const core::Scene scene = core::camera::build_scene(project, input);
  const double t = thumbnail_time(scene.timeline);
  const std::optional<core::FrameState> state = core::camera::frame_at(scene, t, 1.0 / 60.0);
  if (!state) return orv::fail("empty project");

  // Declared outside the block so the image survives while the decoder is released before
  // rendering.
  std::optional<render::Pixmap> screen;
  {
    ORV_TRY(dec, media::VideoDecoder::open_nv12(core::project::video_path(project, folder)));
    // The state's time is a position in the recording, which can differ from t on the edited
    // timeline.
    const double s = state->time;
    if (s > 1.0) ORV_CHECK(dec.seek(s));  // reading forward from the start is cheaper up to 1 s
    ORV_TRY(frame, dec.frame_at(s, std::nullopt));
    if (!frame) return orv::fail("no frames");
    ORV_TRY(image, apply_masks(*frame, project.edit.masks));
    screen = std::move(image);
  }

  const FrameSize size = output_size(project, kThumbShortSide);
  // A recording of absurd height would ask for terabytes: refused like an absurd width.
  if (size.height > render::kMaxCanvasWidth) return orv::fail(render::InvalidSize{size.width, size.height}.error());
  ORV_TRY(canvas, render::make_canvas(size.width, size.height));

  std::optional<render::Pixmap> webcam;
  // Opened only when the project has a camera file and its bubble is visible at this moment.
  if (auto cam = core::project::camera_path(project, folder); cam && state->bubble)
    webcam = webcam_image(*cam, state->bubble->video_time);

  const render::Renderer renderer;  // an empty shadow cache
  renderer.draw_composition(*screen, webcam ? &*webcam : nullptr, *state, canvas);

  const std::string png = png_bytes(canvas);
  if (png.empty()) return orv::fail("encode PNG");
  return files::write(folder / "thumb.png", png);
}

}  // namespace lumivo::export_
