// The GPU compositor: the composition drawn by the fragment shader compose.glsl on an
// OpenGL 3.3 core context over EGL (a device display, no window, no surface), frames drawn
// into a framebuffer object and read back through pixel-pack buffers, a batch at a time.
//
//   auto gpu = gpu::GpuCompositor::create(1920, 1080);   // GpuError on any failure
//   gpu->upload_recording(w, h, rgba);                    // when the frame changed
//   gpu->draw(state);                                     // up to a batch of frames
//   for (;;) {                                            // then the frames, oldest first
//     auto f = gpu->read_back();                          // GpuError, none, or an Image
//     if (!f || !*f) break;
//   }
//
// Filling the per-frame record (Frame) is a pure function here; every GL call lives in
// gpu_egl.cpp. One thread at a time uses a compositor; the context is made current on the
// calling thread in every call.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orv/base/error.hpp"
#include "orv/core/camera.hpp"
#include "orv/render/compose.hpp"
#include "orv/render/pixmap.hpp"
#include "orv/render/shadow.hpp"

namespace orv::render::gpu {

// ---- errors ----

enum class GpuErrorKind { Failed };

// Every failure of the GPU compositor: one message text.
struct GpuError {
  std::string text;
  std::string message() const;  // "graphics card: {text}"
  std::string debug() const;    // GpuError("text")
  Error error() const;          // the message, of kind GpuErrorKind::Failed
  friend bool operator==(const GpuError&, const GpuError&) = default;
};

template <class T>
using GpuResult = std::expected<T, GpuError>;

// Whether an error's root is a GpuError, however much context was added on the way up.
bool is_gpu_error(const Error& e);

// The first error text reported for a context; once set it stays. Shared with the GL
// debug callback, which may run on any thread.
class GpuErrorSink {
 public:
  // Stores `text` unless a text is held already.
  void report(std::string text);
  std::optional<std::string> text() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> text_;
};

// The texts of the failures.
inline constexpr const char* kSoftwareOnly = "only a software adapter is available";
inline constexpr const char* kTooLarge = "frame is too large";
inline constexpr const char* kBadRecording = "bad recording size";
inline constexpr const char* kBadCamera = "bad camera size";
inline constexpr const char* kNoRecording = "no recording frame";
inline constexpr const char* kNoShadow = "no shadow";
inline constexpr const char* kOutOfMemory = "Out of Memory";

// ---- the per-frame record ----

struct Vec4 {
  float x = 0, y = 0, z = 0, w = 0;
  friend bool operator==(const Vec4&, const Vec4&) = default;
};

inline constexpr int kMaxStops = 4;
inline constexpr int kMaxRipples = 8;
inline constexpr int kCursorDraws = 7;

// The shader's uniform block Frame: 34 vec4 in this order (std140, 16 bytes each).
struct Frame {
  Vec4 canvas;      // W, H, sample count n >= 1, shutter fraction
  Vec4 cam_prev;    // centre x, y, scale, 0
  Vec4 cam;         // centre x, y, scale, 0
  Vec4 screen;      // s_x, s_y, s_w, s_h
  Vec4 crop;        // k_x, k_y, k_w, k_h in texels of the recording texture
  Vec4 counts;      // corner radius (0 when square), shadow on, stops, ripples
  Vec4 shadow;      // shadow bitmap placement: x, y, width, height
  Vec4 cursor;      // draws (0, 1 or 7), ring width, canvas pixels per bitmap pixel, layer
  Vec4 cursor_art;  // hotspot x, y, bitmap width, height
  Vec4 stops[kMaxStops];
  Vec4 ripples[kMaxRipples];   // centre x, y, radius, strength
  Vec4 cursors[kCursorDraws];  // position x, y, opacity, 0
  Vec4 stage;                  // centre x, y in pixels, scale, 0
  Vec4 clip;                   // left, top, right, bottom in output pixels
  Vec4 webcam;                 // bubble x, y, w, h in output pixels
  Vec4 webcam_uv;
  Vec4 webcam_look;    // corner radius, opacity (0 = no bubble), mirrored, 0
  Vec4 webcam_shadow;  // opacity, softness, offset down, 0
  friend bool operator==(const Frame&, const Frame&) = default;
};
static_assert(sizeof(Frame) == 34 * 16);
inline constexpr int kFrameFields = 34;

// The textures a frame is drawn with, as far as the record needs them.
struct Textures {
  std::uint32_t recording_width = 0;  // the recording texture last uploaded
  std::uint32_t recording_height = 0;
  std::uint32_t webcam_width = 1;  // 1 for the placeholder
};

// The record of one frame on a W x H output.
Frame fill_frame(const ComposeState& s, std::uint32_t W, std::uint32_t H, const Textures& t);

// The shadow bitmap a record draws with: (round(s_w), round(s_h), round(counts.x), b, a).
shadow::Key shadow_key(const ComposeState& s, const Frame& f);

// Read-back row length: W * 4 rounded up to a multiple of 256 bytes.
std::size_t padded_row(std::uint32_t W);

// The upload checks, in size_t: byte count width * height * 4 and sides within `limit`.
bool upload_fits(std::uint32_t width, std::uint32_t height, std::size_t bytes, std::uint32_t limit);

// ---- the compositor ----

// Test-only permission to run on a software adapter (Mesa llvmpipe). Process-wide, off by
// default; the program never sets it.
void allow_software_adapter(bool allow);
bool software_adapter_allowed();

// The GL_RENDERER of every EGL device, software ones included; empty when there is none.
std::vector<std::string> probe_adapter();

// An RGBA frame read back: W x H, rows of exactly W * 4 bytes, top row first.
struct Image {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class GpuCompositor {
 public:
  static GpuResult<GpuCompositor> create(std::uint32_t W, std::uint32_t H);

  GpuCompositor(GpuCompositor&&) noexcept;
  GpuCompositor& operator=(GpuCompositor&&) noexcept;
  ~GpuCompositor();

  GpuResult<void> upload_recording(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba);
  GpuResult<void> upload_camera(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba);
  GpuResult<void> draw(const ComposeState& state);
  GpuResult<void> draw(const core::FrameState& state);
  // The oldest drawn frame, or none when no frame waits.
  GpuResult<std::optional<Image>> read_back();

  std::uint32_t width() const;
  std::uint32_t height() const;
  // GL_MAX_TEXTURE_SIZE of the context.
  std::uint32_t max_texture_size() const;
  // The GL_RENDERER of the device in use.
  std::string renderer() const;

  // Test seams: the uniform block as the linked program sees it, and how many shadow
  // textures were made.
  struct BlockLayout {
    std::int64_t size = -1;
    std::vector<std::int64_t> offsets;  // one per Frame field, in order
  };
  BlockLayout block_layout();
  std::uint64_t shadow_uploads() const;

  struct Impl;

 private:
  explicit GpuCompositor(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orv::render::gpu
