// GpuCompositor over EGL (device platform, configless surfaceless context) and OpenGL 3.3
// core through GLVND.
#include <EGL/egl.h>
#include <EGL/eglext.h>
// Has to stand before glcorearb.h, which declares the GL functions called directly below only when
// this is defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <fmt/format.h>

#include <array>
#include <cstring>
#include <deque>
#include <string_view>

#include "orv/base/embed.hpp"
#include "orv/base/log.hpp"
#include "orv/render/gpu.hpp"

namespace orv::embedded {
std::span<const EmbeddedFile> orv_render_shaders();
}

namespace orv::render::gpu {
namespace {

// Must hold the largest cursor art, 192 x 198 pixels; build_targets skips a larger image and its
// layer stays clear.
constexpr std::uint32_t kCursorLayerSide = 200;
// The timeout text in read_back names this time as 20 s, so the two have to change together.
constexpr GLuint64 kWaitNanoseconds = 20'000'000'000ull;
// Unit 0 stays free for uploads: they bind their texture on the active unit, and draw returns to
// unit 0 when it has bound its own four.
constexpr int kFirstUnit = 2;  // video, shadow_tex, cursor_tex, webcam_tex on units 2 ... 5

std::string egl_error_name(EGLint e) {
  switch (e) {
    case EGL_SUCCESS:
      return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED:
      return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS:
      return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC:
      return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE:
      return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG:
      return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT:
      return "EGL_BAD_CONTEXT";
    case EGL_BAD_CURRENT_SURFACE:
      return "EGL_BAD_CURRENT_SURFACE";
    case EGL_BAD_DISPLAY:
      return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH:
      return "EGL_BAD_MATCH";
    case EGL_BAD_NATIVE_PIXMAP:
      return "EGL_BAD_NATIVE_PIXMAP";
    case EGL_BAD_NATIVE_WINDOW:
      return "EGL_BAD_NATIVE_WINDOW";
    case EGL_BAD_PARAMETER:
      return "EGL_BAD_PARAMETER";
    case EGL_BAD_SURFACE:
      return "EGL_BAD_SURFACE";
    case EGL_CONTEXT_LOST:
      return "EGL_CONTEXT_LOST";
    case EGL_BAD_DEVICE_EXT:
      return "EGL_BAD_DEVICE_EXT";
    default:
      return fmt::format("EGL error 0x{:04X}", e);
  }
}

// Reads the calling thread's last EGL error, which the next EGL call replaces, so it has to run
// directly after the call that failed.
std::string egl_failure(std::string_view call) {
  return fmt::format("{} failed: {}", call, egl_error_name(eglGetError()));
}

std::string gl_error_name(GLenum e) {
  switch (e) {
    case GL_INVALID_ENUM:
      return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE:
      return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION:
      return "GL_INVALID_OPERATION";
    case GL_INVALID_FRAMEBUFFER_OPERATION:
      return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case GL_OUT_OF_MEMORY:
      return "GL_OUT_OF_MEMORY";
    case GL_STACK_OVERFLOW:
      return "GL_STACK_OVERFLOW";
    case GL_STACK_UNDERFLOW:
      return "GL_STACK_UNDERFLOW";
    default:
      return fmt::format("GL error 0x{:04X}", e);
  }
}

// Finds a whole entry in a space-separated list, so a longer extension name that merely contains
// the word does not count. A null list, which EGL returns when the query fails, has no words. The
// word must be non-empty and without spaces, as the search steps on by its length.
bool has_word(const char* list, std::string_view word) {
  if (!list) return false;
  std::string_view s(list);
  std::size_t pos = 0;
  while ((pos = s.find(word, pos)) != std::string_view::npos) {
    const bool start = pos == 0 || s[pos - 1] == ' ';
    const bool end = pos + word.size() == s.size() || s[pos + word.size()] == ' ';
    if (start && end) return true;
    pos += word.size();
  }
  return false;
}

// The software flag comes from the device's own extension list; create passes such a device over
// unless software adapters were allowed.
struct Device {
  EGLDeviceEXT handle = EGL_NO_DEVICE_EXT;
  bool software = false;
};

// Every EGL device, in the order EGL lists them; the text is EGL's description of a failure.
std::expected<std::vector<Device>, std::string> devices() {
  if (!has_word(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), "EGL_EXT_device_enumeration"))
    return std::unexpected("EGL_EXT_device_enumeration is not available");
  // Extension functions are looked up at run time, and either lookup may give null.
  auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  auto query_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
  if (!query_devices || !query_string) return std::unexpected("eglQueryDevicesEXT is not available");
  EGLint count = 0;
  // The first call asks only for the number of devices and the second fills the list. The second
  // call writes the count again, so the list is cut to what was really returned.
  if (!query_devices(0, nullptr, &count)) return std::unexpected(egl_failure("eglQueryDevicesEXT"));
  std::vector<EGLDeviceEXT> handles(static_cast<std::size_t>(std::max(count, 0)));
  if (count > 0 && !query_devices(count, handles.data(), &count))
    return std::unexpected(egl_failure("eglQueryDevicesEXT"));
  handles.resize(static_cast<std::size_t>(std::max(count, 0)));
  std::vector<Device> out;
  for (EGLDeviceEXT h : handles)
    out.push_back({h, has_word(query_string(h, EGL_EXTENSIONS), "EGL_MESA_device_software")});
  return out;
}

// A 3.3 core debug context on the device's display, no config, no surface. Displays are
// never terminated: EGL shares one per device in the process, so terminating it would end
// every other context on that device.
struct Context {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
};

std::expected<Context, std::string> open_context(EGLDeviceEXT device) {
  Context c;
  c.display = eglGetPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, device, nullptr);
  if (c.display == EGL_NO_DISPLAY) return std::unexpected(egl_failure("eglGetPlatformDisplay"));
  EGLint major = 0, minor = 0;
  // Initialising a display that is already initialised is allowed and changes nothing, so several
  // contexts may share one device.
  if (!eglInitialize(c.display, &major, &minor)) return std::unexpected(egl_failure("eglInitialize"));
  // The bound API is a per-thread setting that starts as OpenGL ES; without this line
  // eglCreateContext would not make a desktop OpenGL context.
  if (!eglBindAPI(EGL_OPENGL_API)) return std::unexpected(egl_failure("eglBindAPI"));
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                               3,
                               EGL_CONTEXT_MINOR_VERSION,
                               3,
                               EGL_CONTEXT_OPENGL_PROFILE_MASK,
                               EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                               EGL_CONTEXT_OPENGL_DEBUG,
                               EGL_TRUE,
                               EGL_NONE};
  // No config and no surface are needed because drawing goes into a framebuffer object. The
  // context shares with no other, so its textures and buffers are usable only while it is current.
  c.context = eglCreateContext(c.display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
  if (c.context == EGL_NO_CONTEXT) return std::unexpected(egl_failure("eglCreateContext"));
  return c;
}

// Destroys a context that is not current (EGL frees a current one once released).
void close_context(const Context& c) {
  if (c.context != EGL_NO_CONTEXT) eglDestroyContext(c.display, c.context);
}

// Makes a context current on the calling thread for one call and gives the thread back
// what it had bound before (nothing, or another EGL context), so that a compositor moves
// freely between threads and leaves a caller's own context in place.
class Binding {
 public:
  // Records what the thread has bound before switching. A failed switch is only stored, so a
  // caller has to look at error() before its first GL call.
  explicit Binding(const Context& c)
      : display_(eglGetCurrentDisplay()),
        draw_(eglGetCurrentSurface(EGL_DRAW)),
        read_(eglGetCurrentSurface(EGL_READ)),
        context_(eglGetCurrentContext()),
        ours_(c) {
    // The context is already current, so there is nothing to switch and the destructor has nothing
    // to restore.
    if (context_ == c.context) return;
    if (eglMakeCurrent(c.display, EGL_NO_SURFACE, EGL_NO_SURFACE, c.context)) {
      switched_ = true;
    } else {
      error_ = egl_failure("eglMakeCurrent");
    }
  }
  ~Binding() {
    if (!switched_) return;
    if (context_ != EGL_NO_CONTEXT) {
      eglMakeCurrent(display_, draw_, read_, context_);
    } else {
      // The thread had no context before, so ours is released rather than left bound; otherwise
      // another thread could not make it current.
      eglMakeCurrent(ours_.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
  }
  Binding(const Binding&) = delete;
  Binding& operator=(const Binding&) = delete;
  const std::optional<std::string>& error() const { return error_; }

 private:
  EGLDisplay display_;
  EGLSurface draw_, read_;
  EGLContext context_;
  Context ours_;
  bool switched_ = false;
  std::optional<std::string> error_;
};

std::string gl_string(GLenum name) {
  const auto* s = reinterpret_cast<const char*>(glGetString(name));
  return s ? s : "";
}

// The uniform names of the Frame fields as the program reports them, arrays by element.
struct FieldName {
  const char* name;
  int count;
};
// block_layout reports its offsets in the order of this table, arrays expanded in place. GL lists
// an array under the name of its first element, hence the [0].
constexpr std::array<FieldName, 18> kFields = {{{"Frame.canvas", 1},
                                                {"Frame.cam_prev", 1},
                                                {"Frame.cam", 1},
                                                {"Frame.screen", 1},
                                                {"Frame.crop", 1},
                                                {"Frame.counts", 1},
                                                {"Frame.shadow", 1},
                                                {"Frame.cursor", 1},
                                                {"Frame.cursor_art", 1},
                                                {"Frame.stops[0]", kMaxStops},
                                                {"Frame.ripples[0]", kMaxRipples},
                                                {"Frame.cursors[0]", kCursorDraws},
                                                {"Frame.stage", 1},
                                                {"Frame.clip", 1},
                                                {"Frame.webcam", 1},
                                                {"Frame.webcam_uv", 1},
                                                {"Frame.webcam_look", 1},
                                                {"Frame.webcam_shadow", 1}}};

}  // namespace

// Everything that belongs to one compositor: the context, its GL objects and the frames drawn but
// not yet read. The object names mean something only while ctx is current, so each method binds it
// first. W and H do not change after create, which lets read-back buffers be reused without a size
// check.
struct GpuCompositor::Impl {
  Context ctx;
  std::string renderer;
  std::uint32_t W = 0, H = 0;
  std::uint32_t max_texture = 0;
  GpuErrorSink sink;
  bool debug = false;  // GL_KHR_debug: messages and object labels
  // The first error message of the running operation, from the debug callback.
  std::mutex pending_mutex;
  std::optional<std::string> pending;

  GLuint program = 0, vao = 0, sampler = 0, fbo = 0, target = 0, cursors = 0, webcam = 0, video = 0, shadow = 0;
  // The camera size starts at 1 x 1 to match the black placeholder made in build_targets; the
  // recording has no placeholder, and draw refuses to run until one is uploaded.
  std::uint32_t video_w = 0, video_h = 0, webcam_w = 1, webcam_h = 1;
  // Describes the content of the shadow texture; empty while there is no bitmap that was uploaded
  // successfully.
  std::optional<shadow::Key> shadow_key;
  std::uint64_t shadow_uploads = 0;

  // One drawn frame on its way back: the pixel buffer, the padded row length and total size in
  // bytes, and the fence that is signalled once the pixels have arrived.
  struct InFlight {
    GLuint buffer = 0;
    std::size_t row = 0;
    std::size_t size = 0;
    GLsync fence = nullptr;
  };
  // Oldest frame in front, so read_back returns frames in the order they were drawn.
  std::deque<InFlight> in_flight;
  std::vector<GLuint> free_buffers;

  // Also runs when create gives up halfway; names still 0 are ignored by the GL delete calls.
  ~Impl() {
    if (ctx.context == EGL_NO_CONTEXT) return;
    {
      // The inner block ends the binding before close_context, so the context is no longer current
      // through it when it is destroyed.
      const Binding bind(ctx);
      if (bind.error()) {
        // Without a current context no GL call is possible; destroying the context releases its
        // objects as well.
        close_context(ctx);
        return;
      }
      for (auto& f : in_flight) {
        if (f.fence) glDeleteSync(f.fence);
        glDeleteBuffers(1, &f.buffer);
      }
      if (!free_buffers.empty()) glDeleteBuffers(static_cast<GLsizei>(free_buffers.size()), free_buffers.data());
      const GLuint textures[] = {target, cursors, webcam, video, shadow};
      glDeleteTextures(5, textures);
      glDeleteFramebuffers(1, &fbo);
      glDeleteSamplers(1, &sampler);
      glDeleteVertexArrays(1, &vao);
      glDeleteProgram(program);
      // The callback holds a pointer to this object, so it is removed before the object goes away.
      if (debug) glDebugMessageCallback(nullptr, nullptr);
      glFinish();
    }
    close_context(ctx);
  }

  static void APIENTRY on_debug(GLenum, GLenum type, GLuint, GLenum, GLsizei length, const GLchar* message,
                                const void* user) {
    if (type != GL_DEBUG_TYPE_ERROR || !message) return;
    auto* self = static_cast<Impl*>(const_cast<void*>(user));
    // Only the first message is kept until check collects it. The lock is there because a driver
    // may, in general, call back from a thread of its own.
    std::lock_guard lock(self->pending_mutex);
    if (!self->pending) self->pending = length >= 0 ? std::string(message, length) : std::string(message);
  }

  // After each GL operation: an error becomes the sink's text (the driver's message, "Out
  // of Memory", or the error's name with the call). False when the sink holds a text.
  bool check(std::string_view call) {
    const GLenum e = glGetError();
    std::optional<std::string> message;
    {
      std::lock_guard lock(pending_mutex);
      // Takes the message out whatever the error code is, so that it cannot be blamed on a later
      // operation.
      message.swap(pending);
    }
    if (e == GL_OUT_OF_MEMORY) {
      sink.report(kOutOfMemory);
    } else if (message) {
      sink.report(std::move(*message));
    } else if (e != GL_NO_ERROR) {
      sink.report(fmt::format("{} in {}", gl_error_name(e), call));
    }
    // Several error flags can be set at once. The rest are cleared for the next check, and the
    // bound ends the loop even if errors keep coming.
    for (int i = 0; i < 8 && glGetError() != GL_NO_ERROR; ++i) {
    }
    return !sink.text();
  }

  std::unexpected<GpuError> sunk() const { return std::unexpected(GpuError{sink.text().value_or("unknown error")}); }

  // The call may go on: the context is bound and no error is stored.
  GpuResult<void> enter(const Binding& bind) {
    if (bind.error()) return std::unexpected(GpuError{*bind.error()});
    // The sink keeps its first text, so after one stored error each later call that passes through
    // here returns that same error.
    if (sink.text()) return sunk();
    return {};
  }

  GLuint compile(GLenum stage, const char* define, std::string_view source) {
    // Both stages live in one source and the define selects which is compiled. The version line
    // must come first, and the line directive makes the line numbers in the compile log match the
    // shader source.
    const std::string text = fmt::format("#version 330 core\n#define {} 1\n#line 1\n{}", define, source);
    const GLuint shader = glCreateShader(stage);
    const char* src = text.c_str();
    glShaderSource(shader, 1, &src, nullptr);
    glCompileShader(shader);
    if (debug) glObjectLabel(GL_SHADER, shader, -1, "compose.glsl");
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    // A failure goes to the sink and the shader is still returned; build_program deletes it and
    // then stops on the stored text. The log is cut at 4095 characters.
    if (!ok) {
      std::array<char, 4096> log{};
      glGetShaderInfoLog(shader, static_cast<GLsizei>(log.size()), nullptr, log.data());
      sink.report(fmt::format("compose.glsl ({}): {}", stage == GL_VERTEX_SHADER ? "vs" : "fs", log.data()));
    }
    check("glCompileShader");
    return shader;
  }

  void build_program() {
    const auto src = find_embedded(embedded::orv_render_shaders(), "compose.glsl");
    if (src.empty()) {
      sink.report("compose.glsl is not embedded");
      return;
    }
    const std::string_view text(reinterpret_cast<const char*>(src.data()), src.size());
    const GLuint vs = compile(GL_VERTEX_SHADER, "STAGE_VS", text);
    const GLuint fs = compile(GL_FRAGMENT_SHADER, "STAGE_FS", text);
    program = glCreateProgram();
    if (debug) glObjectLabel(GL_PROGRAM, program, -1, "compose");
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    // A shader attached to a program is only marked here and goes away with the program, so both
    // can be given up before the link result is known.
    glDeleteShader(vs);
    glDeleteShader(fs);
    // A compile error already explains the failure; stopping here keeps the link log from being
    // looked at for nothing.
    if (sink.text()) return;
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
      std::array<char, 4096> log{};
      glGetProgramInfoLog(program, static_cast<GLsizei>(log.size()), nullptr, log.data());
      sink.report(fmt::format("link compose.glsl: {}", log.data()));
      return;
    }
    const GLuint block = glGetUniformBlockIndex(program, "Frame");
    if (block == GL_INVALID_INDEX) {
      sink.report("compose.glsl has no Frame block");
      return;
    }
    // Binding point 0 is where draw attaches the uniform buffer of each frame.
    glUniformBlockBinding(program, block, 0);
    // glUniform1i writes to the program in use, so the program is selected before its samplers are
    // assigned.
    glUseProgram(program);
    // The order has to agree with the texture list in draw: entry i is read from unit kFirstUnit +
    // i in both places.
    const char* samplers[] = {"video", "shadow_tex", "cursor_tex", "webcam_tex"};
    for (int i = 0; i < 4; ++i) glUniform1i(glGetUniformLocation(program, samplers[i]), kFirstUnit + i);
    check("glLinkProgram");
  }

  // A 2D texture of one level with `pixels` (or undefined content).
  static GLuint texture_2d(GLenum internal, GLenum format, std::uint32_t w, std::uint32_t h, const void* pixels) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    // With only level 0 declared, the texture is complete without mipmaps.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internal), static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0,
                 format, GL_UNSIGNED_BYTE, pixels);
    return t;
  }

  // Makes the output texture and its framebuffer, the shared sampler, the cursor array, the camera
  // placeholder and the vertex array. Each step is checked and an error ends the build; what
  // exists by then is freed by the destructor.
  void build_targets() {
    target = texture_2d(GL_RGBA8, GL_RGBA, W, H, nullptr);
    if (!check("glTexImage2D")) return;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    if (!check("glFramebufferTexture2D")) return;
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) sink.report(fmt::format("framebuffer incomplete: 0x{:04X}", status));

    glGenSamplers(1, &sampler);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameterf(sampler, GL_TEXTURE_MIN_LOD, 0.0f);
    glSamplerParameterf(sampler, GL_TEXTURE_MAX_LOD, 32.0f);
    if (debug) glObjectLabel(GL_SAMPLER, sampler, -1, "linear_clamp");
    for (int i = 0; i < 4; ++i) glBindSampler(kFirstUnit + i, sampler);
    if (!check("glBindSampler")) return;

    // The cursor images, layer = kind, each in the top-left corner of its layer.
    glGenTextures(1, &cursors);
    glBindTexture(GL_TEXTURE_2D_ARRAY, cursors);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAX_LEVEL, 0);
    // New texture storage has undefined content, so all layers start transparent. This covers the
    // area beside a smaller image and the layers of kinds without art.
    const std::vector<std::uint8_t> clear(std::size_t{kCursorLayerSide} * kCursorLayerSide * 4 * kCursorKinds, 0);
    glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA8, kCursorLayerSide, kCursorLayerSide, kCursorKinds, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, clear.data());
    if (!check("glTexImage3D")) return;
    for (int k = 0; k < kCursorKinds; ++k) {
      // The first compositor in the process pays for rasterising the art; later ones get the
      // stored images. A null image leaves its layer transparent.
      const Pixmap* image = cursor_image(static_cast<core::CursorKind>(k));
      if (!image || image->width > kCursorLayerSide || image->height > kCursorLayerSide ||
          image->data.size() != std::size_t{image->width} * image->height * 4)
        continue;
      // Layer k belongs to kind k, the number fill_frame writes into cursor.w.
      glTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, k, static_cast<GLsizei>(image->width),
                      static_cast<GLsizei>(image->height), 1, GL_RGBA, GL_UNSIGNED_BYTE, image->data.data());
    }
    if (!check("glTexSubImage3D")) return;

    const std::uint8_t black[4] = {0, 0, 0, 255};
    // Gives the camera sampler a valid texture before any camera frame arrives; fill_frame draws
    // no bubble for a texture this narrow.
    webcam = texture_2d(GL_RGBA8, GL_RGBA, 1, 1, black);
    if (!check("glTexImage2D")) return;
    // A core profile refuses to draw without a bound vertex array, even though no vertex
    // attributes are used.
    glGenVertexArrays(1, &vao);
    check("glGenVertexArrays");
  }

  // Writes a frame into `tex` (w x h), replacing the texture when its size differs.
  void upload(GLuint& tex, std::uint32_t& tw, std::uint32_t& th, std::uint32_t w, std::uint32_t h,
              const std::uint8_t* pixels) {
    // A texture of the same size keeps its storage and only gets new pixels, the usual case from
    // frame to frame. Deleting name 0 on the first upload has no effect.
    if (tex == 0 || tw != w || th != h) {
      glDeleteTextures(1, &tex);
      tex = texture_2d(GL_RGBA8, GL_RGBA, w, h, pixels);
      tw = w;
      th = h;
      check("glTexImage2D");
    } else {
      glBindTexture(GL_TEXTURE_2D, tex);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), GL_RGBA,
                      GL_UNSIGNED_BYTE, pixels);
      check("glTexSubImage2D");
    }
  }
};

GpuCompositor::GpuCompositor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// A move hands over the Impl pointer and leaves the Impl at its address, so the pointer held by
// the debug callback stays valid. A moved-from compositor has no Impl and may only be assigned to
// or destroyed.
GpuCompositor::GpuCompositor(GpuCompositor&&) noexcept = default;
GpuCompositor& GpuCompositor::operator=(GpuCompositor&&) noexcept = default;
GpuCompositor::~GpuCompositor() = default;

std::uint32_t GpuCompositor::width() const { return impl_->W; }
std::uint32_t GpuCompositor::height() const { return impl_->H; }
std::uint32_t GpuCompositor::max_texture_size() const { return impl_->max_texture; }
std::string GpuCompositor::renderer() const { return impl_->renderer; }
std::uint64_t GpuCompositor::shadow_uploads() const { return impl_->shadow_uploads; }

// Takes the first device that is not software. If there are only software devices, the first of
// them is used when allowed, else the call fails with kSoftwareOnly; an empty list ends in "no EGL
// device". The program and targets are then built while the sink is still empty, and a stored
// error becomes the result.
GpuResult<GpuCompositor> GpuCompositor::create(std::uint32_t W, std::uint32_t H) {
  if (W == 0 || H == 0) return std::unexpected(GpuError{fmt::format("invalid canvas size {}x{}", W, H)});
  auto list = devices();
  if (!list) return std::unexpected(GpuError{list.error()});
  const Device* chosen = nullptr;
  for (const Device& d : *list)
    if (!d.software) {
      chosen = &d;
      break;
    }
  if (!chosen && !list->empty()) {
    if (!software_adapter_allowed()) return std::unexpected(GpuError{kSoftwareOnly});
    chosen = &list->front();
  }
  if (!chosen) return std::unexpected(GpuError{"no EGL device"});

  auto impl = std::make_unique<Impl>();
  auto ctx = open_context(chosen->handle);
  if (!ctx) return std::unexpected(GpuError{ctx.error()});
  // Stored at once, so that the destructor of impl closes the context on each later return.
  impl->ctx = *ctx;
  // Declared after impl and therefore destroyed before it: on an early return the thread gets its
  // old context back first, and the destructor of Impl then makes a binding of its own.
  const Binding bind(impl->ctx);
  if (bind.error()) return std::unexpected(GpuError{*bind.error()});
  impl->W = W;
  impl->H = H;
  impl->renderer = gl_string(GL_RENDERER);
  GLint max_texture = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture);
  impl->max_texture = static_cast<std::uint32_t>(std::max(max_texture, 0));
  // Tested before any texture is made; a side exactly at the limit is accepted.
  if (std::max(W, H) > impl->max_texture) return std::unexpected(GpuError{kTooLarge});

  // The driver's messages where it offers them (GL 4.3 or GL_KHR_debug); glGetError always.
  GLint major = 0, minor = 0, extensions = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  glGetIntegerv(GL_NUM_EXTENSIONS, &extensions);
  bool& debug = impl->debug;
  debug = major > 4 || (major == 4 && minor >= 3);
  for (GLint i = 0; i < extensions && !debug; ++i) {
    const auto* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
    debug = name && std::string_view(name) == "GL_KHR_debug";
  }
  if (debug) {
    glEnable(GL_DEBUG_OUTPUT);
    // Synchronous output delivers a message before the GL call that caused it returns, so the
    // check after that call finds it.
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    glDebugMessageCallback(&Impl::on_debug, impl.get());
  }
  // Pixel rows are uploaded without padding. The default alignment of 4 would misread the one-byte
  // shadow rows whenever their width is not a multiple of 4.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  impl->check("glDebugMessageCallback");
  if (!impl->sink.text()) impl->build_program();
  if (!impl->sink.text()) impl->build_targets();
  if (auto text = impl->sink.text()) return std::unexpected(GpuError{*text});
  orv::log::get("orv_render::gpu").debug("GPU compositor {}x{} on {}", W, H, impl->renderer);
  return GpuCompositor(std::move(impl));
}

GpuResult<void> GpuCompositor::upload_recording(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> rgba) {
  Impl& m = *impl_;
  const Binding bind(m.ctx);
  if (auto r = m.enter(bind); !r) return r;
  // A wrong size is returned without going into the sink, so the previous recording stays in place
  // and the compositor can go on.
  if (!upload_fits(w, h, rgba.size(), m.max_texture)) return std::unexpected(GpuError{kBadRecording});
  m.upload(m.video, m.video_w, m.video_h, w, h, rgba.data());
  if (m.sink.text()) return m.sunk();
  return {};
}

GpuResult<void> GpuCompositor::upload_camera(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> rgba) {
  Impl& m = *impl_;
  const Binding bind(m.ctx);
  if (auto r = m.enter(bind); !r) return r;
  if (!upload_fits(w, h, rgba.size(), m.max_texture)) return std::unexpected(GpuError{kBadCamera});
  // The first camera frame normally differs in size from the 1 x 1 placeholder and so replaces
  // that texture.
  m.upload(m.webcam, m.webcam_w, m.webcam_h, w, h, rgba.data());
  if (m.sink.text()) return m.sunk();
  return {};
}

GpuResult<void> GpuCompositor::draw(const core::FrameState& state) { return draw(compose_state(state)); }

// Queues one frame without waiting for it: refresh the shadow if its key changed, upload the
// uniforms, bind the textures, draw, and start copying the result into a pixel buffer. A later
// read_back collects the picture, so each successful draw should be paired with one.
GpuResult<void> GpuCompositor::draw(const ComposeState& state) {
  Impl& m = *impl_;
  const Binding bind(m.ctx);
  if (auto r = m.enter(bind); !r) return r;
  if (m.video == 0) return std::unexpected(GpuError{kNoRecording});
  // The recording's size is taken from the uploaded texture, not from the state.
  const Frame frame = fill_frame(state, m.W, m.H, {m.video_w, m.video_h, m.webcam_w});

  const shadow::Key key = shadow_key(state, frame);
  if (m.shadow == 0 || !m.shadow_key || *m.shadow_key != key) {
    const Pixmap bitmap = shadow::build_bitmap(key);
    std::vector<std::uint8_t> alpha(std::size_t{bitmap.width} * bitmap.height);
    // The shadow is plain black, so only its alpha is uploaded, as a one-channel texture.
    for (std::size_t i = 0; i < alpha.size() && i * 4 + 3 < bitmap.data.size(); ++i) alpha[i] = bitmap.data[i * 4 + 3];
    glDeleteTextures(1, &m.shadow);
    m.shadow = 0;
    // The key is cleared before the upload and set again only after it succeeded, so a failed
    // upload is not taken for a cached shadow.
    m.shadow_key.reset();
    m.shadow = Impl::texture_2d(GL_R8, GL_RED, bitmap.width, bitmap.height, alpha.data());
    ++m.shadow_uploads;
    if (!m.check("glTexImage2D")) return m.sunk();
    m.shadow_key = key;
  }
  if (m.shadow == 0) return std::unexpected(GpuError{kNoShadow});

  GLuint uniforms = 0;
  glGenBuffers(1, &uniforms);
  glBindBuffer(GL_UNIFORM_BUFFER, uniforms);
  // The struct is copied byte for byte, so its layout must agree with the Frame block of the
  // shader; block_layout reports the shader's side for comparison.
  glBufferData(GL_UNIFORM_BUFFER, sizeof(Frame), &frame, GL_STREAM_DRAW);
  glBindBufferBase(GL_UNIFORM_BUFFER, 0, uniforms);

  const GLuint textures[] = {m.video, m.shadow, m.cursors, m.webcam};
  const GLenum targets[] = {GL_TEXTURE_2D, GL_TEXTURE_2D, GL_TEXTURE_2D_ARRAY, GL_TEXTURE_2D};
  for (int i = 0; i < 4; ++i) {
    glActiveTexture(GL_TEXTURE0 + kFirstUnit + i);
    glBindTexture(targets[i], textures[i]);
    glBindSampler(kFirstUnit + i, m.sampler);
  }
  // Back to unit 0, so that the next upload does not replace one of the bindings just made.
  glActiveTexture(GL_TEXTURE0);

  // A 100-pixel row takes 512 bytes in the buffer, 400 of them pixels; read_back drops the rest.
  const std::size_t row = padded_row(m.W);
  const std::size_t size = row * m.H;
  GLuint buffer = 0;
  // A buffer from the pool already has the right storage, since the canvas size is fixed.
  if (!m.free_buffers.empty()) {
    buffer = m.free_buffers.back();
    m.free_buffers.pop_back();
    glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
  } else {
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
    glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(size), nullptr, GL_STREAM_READ);
  }

  glBindFramebuffer(GL_FRAMEBUFFER, m.fbo);
  glViewport(0, 0, static_cast<GLsizei>(m.W), static_cast<GLsizei>(m.H));
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glUseProgram(m.program);
  glBindVertexArray(m.vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  // Counted in pixels, not bytes: a 512-byte row is 128 pixels long. It is set back to 0 after the
  // read.
  glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(row / 4));
  // With a pixel pack buffer bound, the null pointer is an offset into that buffer, and the call
  // need not wait for the drawing to finish.
  glReadPixels(0, 0, static_cast<GLsizei>(m.W), static_cast<GLsizei>(m.H), GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  // Placed after the read, so a signalled fence means that the pixels are in the buffer. The flush
  // sends the work to the card now instead of when read_back waits.
  const GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  glFlush();
  // GL keeps the storage until the queued draw no longer needs it.
  glDeleteBuffers(1, &uniforms);
  // Queued before the error check, so that buffer and fence have an owner and are freed even when
  // the draw failed.
  m.in_flight.push_back({buffer, row, size, fence});
  if (!m.check("glDrawArrays")) return m.sunk();
  return {};
}

// Waits for the oldest queued frame and returns it without row padding. An empty optional means
// that nothing was queued, which is not an error.
GpuResult<std::optional<Image>> GpuCompositor::read_back() {
  Impl& m = *impl_;
  const Binding bind(m.ctx);
  if (auto r = m.enter(bind); !r) return std::unexpected(r.error());
  if (m.in_flight.empty()) return std::optional<Image>{};
  const Impl::InFlight f = m.in_flight.front();
  // The frame leaves the queue before the wait, so after a failure or timeout it is gone and the
  // next call moves on to the following one.
  m.in_flight.pop_front();
  // The buffer goes back to the pool on every path.
  struct Recycle {
    Impl& m;
    GLuint buffer;
    ~Recycle() { m.free_buffers.push_back(buffer); }
  } recycle{m, f.buffer};

  const GLenum waited =
      f.fence ? glClientWaitSync(f.fence, GL_SYNC_FLUSH_COMMANDS_BIT, kWaitNanoseconds) : GL_WAIT_FAILED;
  if (f.fence) glDeleteSync(f.fence);
  // A timeout is not stored in the sink, so later calls are still accepted.
  if (waited == GL_TIMEOUT_EXPIRED) return std::unexpected(GpuError{"glClientWaitSync: timed out after 20 s"});
  if (waited == GL_WAIT_FAILED) {
    m.check("glClientWaitSync");
    return std::unexpected(GpuError{m.sink.text().value_or("glClientWaitSync failed")});
  }
  if (m.sink.text()) return m.sunk();

  glBindBuffer(GL_PIXEL_PACK_BUFFER, f.buffer);
  const void* mapped = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(f.size), GL_MAP_READ_BIT);
  if (!mapped) {
    m.check("glMapBufferRange");
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    return std::unexpected(GpuError{m.sink.text().value_or("glMapBufferRange failed")});
  }
  Image image{std::vector<std::uint8_t>(std::size_t{m.W} * m.H * 4), m.W, m.H};
  const std::size_t line = std::size_t{m.W} * 4;
  const auto* src = static_cast<const std::uint8_t*>(mapped);
  // Copies only the pixels of each padded row, and must finish before the unmap, which ends the
  // mapping's validity.
  for (std::size_t y = 0; y < m.H; ++y) std::memcpy(image.pixels.data() + y * line, src + y * f.row, line);
  glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  if (!m.check("glUnmapBuffer")) return m.sunk();
  return std::optional<Image>(std::move(image));
}

// Reports the size and field offsets the linked shader uses. It looks only at the binding and not
// at the sink, so it answers even after a stored error; without a context or block the result
// stays at its defaults.
GpuCompositor::BlockLayout GpuCompositor::block_layout() {
  Impl& m = *impl_;
  BlockLayout out;
  const Binding bind(m.ctx);
  if (bind.error()) return out;
  const GLuint block = glGetUniformBlockIndex(m.program, "Frame");
  if (block == GL_INVALID_INDEX) return out;
  GLint size = -1;
  glGetActiveUniformBlockiv(m.program, block, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
  out.size = size;
  for (const FieldName& f : kFields) {
    GLuint index = GL_INVALID_INDEX;
    glGetUniformIndices(m.program, 1, &f.name, &index);
    GLint offset = -1, stride = 0;
    if (index != GL_INVALID_INDEX) {
      glGetActiveUniformsiv(m.program, 1, &index, GL_UNIFORM_OFFSET, &offset);
      glGetActiveUniformsiv(m.program, 1, &index, GL_UNIFORM_ARRAY_STRIDE, &stride);
    }
    // Array elements follow at the stride: offset 160 with stride 16 gives 160, 176, 192. A field
    // the program does not report gives -1 for each of its elements.
    for (int i = 0; i < f.count; ++i) out.offsets.push_back(offset < 0 ? -1 : offset + i * stride);
  }
  m.check("glGetActiveUniformsiv");
  return out;
}

// Opens a short-lived context on each device, software ones included, just to read its renderer
// name. A device that fails is logged and left out, so an empty list can mean no devices or no
// usable ones.
std::vector<std::string> probe_adapter() {
  std::vector<std::string> names;
  auto list = devices();
  if (!list) {
    orv::log::get("orv_render::gpu").warn("graphics adapters: {}", list.error());
    return names;
  }
  for (const Device& d : *list) {
    auto ctx = open_context(d.handle);
    if (!ctx) {
      orv::log::get("orv_render::gpu").warn("graphics adapter: {}", ctx.error());
      continue;
    }
    {
      // Lives in its own block so that the context is released before close_context destroys it.
      const Binding bind(*ctx);
      if (bind.error()) {
        orv::log::get("orv_render::gpu").warn("graphics adapter: {}", *bind.error());
      } else {
        names.push_back(gl_string(GL_RENDERER));
      }
    }
    close_context(*ctx);
  }
  return names;
}

}  // namespace orv::render::gpu
