// V4L2 cameras: device listing, format choice, memory-mapped streaming and the decoding
// of YUYV and MJPEG frames into packed NV12.
#include <orv/capture/clock.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "camera_backend.hpp"

namespace orv::capture::camera {

namespace {

namespace fs = std::filesystem;

constexpr int kReadTimeoutMs = 1000;  // a stalled camera gives the thread back after this
// Only a request; the driver may grant another number, so the code below uses the count it
// returns.
constexpr unsigned kBufferCount = 4;

// Repeats a call that a signal interrupted, so callers see only real errors.
int xioctl(int fd, unsigned long req, void* arg) {
  int r;
  do {
    r = ioctl(fd, req, arg);
  } while (r == -1 && errno == EINTR);
  return r;
}

// The formats convert() can handle. Others are left out of the mode list and so can't be chosen.
bool supported_pixel_format(std::uint32_t f) {
  return f == V4L2_PIX_FMT_NV12 || f == V4L2_PIX_FMT_YUYV || f == V4L2_PIX_FMT_MJPEG || f == V4L2_PIX_FMT_JPEG;
}

// The capture caps of an open device node.
std::optional<v4l2_capability> query_capture(int fd) {
  v4l2_capability cap{};
  if (xioctl(fd, VIDIOC_QUERYCAP, &cap) != 0) return std::nullopt;
  // `capabilities` describes the whole physical device, `device_caps` the opened node alone. A
  // webcam's metadata node would pass as a camera if the first were used.
  std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) return std::nullopt;
  return cap;
}

// by-id link names by the device node they point at.
std::map<fs::path, fs::path> by_id_links() {
  std::map<fs::path, fs::path> links;
  std::error_code ec;
  fs::directory_iterator it("/dev/v4l/by-id", ec);
  // The directory is missing when no such links exist; callers then use plain device paths.
  if (ec) return links;
  std::vector<fs::path> names;
  for (const auto& e : it) names.push_back(e.path());
  std::sort(names.begin(), names.end());
  for (const auto& p : names) {
    auto target = fs::canonical(p, ec);
    if (!ec) links.emplace(target, p);  // the first name in sort order wins
  }
  return links;
}

// One entry per pixel format, size and frame interval, the unit that choose_format scores.
struct Mode {
  std::uint32_t pixfmt = 0;
  std::uint32_t width = 0, height = 0;
  std::optional<v4l2_fract> interval;  // seconds per frame
};

// Each enumeration counts its index up until the driver refuses it, which marks the end of that
// list and is not treated as an error.
std::vector<Mode> list_modes(int fd) {
  std::vector<Mode> modes;
  v4l2_fmtdesc desc{};
  desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  for (desc.index = 0; xioctl(fd, VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index) {
    if (!supported_pixel_format(desc.pixelformat)) continue;
    v4l2_frmsizeenum size{};
    size.pixel_format = desc.pixelformat;
    for (size.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
      std::uint32_t w, h;
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        w = size.discrete.width;
        h = size.discrete.height;
      } else {
        // A size range is represented by its largest size only, and the break below leaves the
        // loop after that one entry.
        w = size.stepwise.max_width;
        h = size.stepwise.max_height;
      }
      v4l2_frmivalenum ival{};
      ival.pixel_format = desc.pixelformat;
      ival.width = w;
      ival.height = h;
      bool any = false;
      for (ival.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &ival) == 0; ++ival.index) {
        any = true;
        // For a range, `min` is the shortest interval and hence the highest frame rate.
        v4l2_fract f = ival.type == V4L2_FRMIVAL_TYPE_DISCRETE ? ival.discrete : ival.stepwise.min;
        modes.push_back({desc.pixelformat, w, h, f});
        if (ival.type != V4L2_FRMIVAL_TYPE_DISCRETE) break;
      }
      // A driver that lists no intervals still gets an entry; with no rate, format_score assumes
      // 30 fps.
      if (!any) modes.push_back({desc.pixelformat, w, h, std::nullopt});
      if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE) break;
    }
  }
  return modes;
}

// open must succeed before read is called. It may return at any step with resources already taken;
// the destructor's close() releases exactly those.
class V4l2Source final : public CameraSource {
 public:
  ~V4l2Source() override { close(); }

  std::expected<void, CameraError> open(const std::string& path, std::uint32_t target_height) {
    // Non-blocking, so a dequeue with nothing ready returns EAGAIN and the waiting is left to poll
    // with its time limit.
    fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return std::unexpected(error_from_errno(errno));
    if (!query_capture(fd_)) return std::unexpected(CameraError{CameraErrorKind::Other, "not a capture device"});

    auto modes = list_modes(fd_);
    std::vector<NativeFormat> formats;
    for (const auto& m : modes) {
      NativeFormat f;
      f.size = std::pair{m.width, m.height};
      // An interval is seconds per frame and a rate is frames per second, so the fraction is
      // turned over: 1/30 becomes 30/1.
      if (m.interval) f.rate = std::pair{m.interval->denominator, m.interval->numerator};
      formats.push_back(f);
    }
    auto pick = choose_format(formats, target_height);
    if (!pick) return std::unexpected(CameraError{CameraErrorKind::Other, "no usable camera format"});
    // `formats` was filled one for one from `modes`, so the index fits both.
    const Mode& mode = modes[*pick];

    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.width = mode.width;
    fmt.fmt.pix.height = mode.height;
    fmt.fmt.pix.pixelformat = mode.pixfmt;
    fmt.fmt.pix.field = V4L2_FIELD_NONE;
    // The driver may change the request and writes back what it will really deliver, so format,
    // size and line length are read from fmt afterwards.
    if (xioctl(fd_, VIDIOC_S_FMT, &fmt) != 0) return std::unexpected(error_from_errno(errno));
    pixfmt_ = fmt.fmt.pix.pixelformat;
    if (!supported_pixel_format(pixfmt_)) {
      return std::unexpected(CameraError{CameraErrorKind::Other, "camera refused the chosen format"});
    }
    aw_ = fmt.fmt.pix.width;
    ah_ = fmt.fmt.pix.height;
    bytes_per_line_ = fmt.fmt.pix.bytesperline;
    // NV12 shares one chroma pair among 2x2 pixels, so both sides are rounded down to even: 641
    // becomes 640. This size comes from the mode, while aw_ and ah_ come from the driver.
    w_ = mode.width & ~1u;
    h_ = mode.height & ~1u;
    if (w_ == 0 || h_ == 0) return std::unexpected(CameraError{CameraErrorKind::Other, "camera frame size is empty"});

    if (mode.interval) {
      v4l2_streamparm parm{};
      parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      parm.parm.capture.timeperframe = *mode.interval;
      xioctl(fd_, VIDIOC_S_PARM, &parm);  // a camera that keeps its own rate is fine
    }

    v4l2_requestbuffers req{};
    req.count = kBufferCount;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (xioctl(fd_, VIDIOC_REQBUFS, &req) != 0) return std::unexpected(error_from_errno(errno));
    if (req.count == 0) return std::unexpected(CameraError{CameraErrorKind::Other, "camera gave no buffers"});
    for (unsigned i = 0; i < req.count; ++i) {
      v4l2_buffer buf{};
      buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buf.memory = V4L2_MEMORY_MMAP;
      buf.index = i;
      if (xioctl(fd_, VIDIOC_QUERYBUF, &buf) != 0) return std::unexpected(error_from_errno(errno));
      void* p = mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buf.m.offset);
      if (p == MAP_FAILED) return std::unexpected(error_from_errno(errno));
      // Recorded right after mapping, so close() unmaps it even if a later step fails.
      buffers_.push_back({static_cast<std::uint8_t*>(p), buf.length});
      // Hands the empty buffer to the driver; capture needs queued buffers to fill once streaming
      // starts.
      if (xioctl(fd_, VIDIOC_QBUF, &buf) != 0) return std::unexpected(error_from_errno(errno));
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd_, VIDIOC_STREAMON, &type) != 0) return std::unexpected(error_from_errno(errno));
    // Set only after success, since close() uses it to decide whether the stream must be stopped.
    streaming_ = true;

    // Only compressed formats need a decoder; for the others these pointers stay null.
    if (pixfmt_ == V4L2_PIX_FMT_MJPEG || pixfmt_ == V4L2_PIX_FMT_JPEG) {
      const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
      if (!codec) return std::unexpected(CameraError{CameraErrorKind::Other, "no MJPEG decoder"});
      decoder_ = avcodec_alloc_context3(codec);
      if (!decoder_ || avcodec_open2(decoder_, codec, nullptr) < 0) {
        return std::unexpected(CameraError{CameraErrorKind::Other, "MJPEG decoder could not start"});
      }
      packet_ = av_packet_alloc();
      frame_ = av_frame_alloc();
      if (!packet_ || !frame_) return std::unexpected(CameraError{CameraErrorKind::Other, "out of memory"});
    }
    return {};
  }

  std::uint32_t width() const override { return w_; }
  std::uint32_t height() const override { return h_; }

  // Waits, dequeues one buffer, converts it and gives it back. Nullopt covers a timeout, an
  // interrupted wait and a damaged frame alike, so the caller simply tries again; only an error
  // ends the camera.
  std::expected<std::optional<std::int64_t>, CameraError> read(std::span<std::uint8_t> nv12) override {
    pollfd p{fd_, POLLIN, 0};
    int n = poll(&p, 1, kReadTimeoutMs);
    if (n < 0) {
      if (errno == EINTR) return std::nullopt;
      return std::unexpected(error_from_errno(errno));
    }
    if (n == 0) return std::nullopt;

    v4l2_buffer buf{};
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    if (xioctl(fd_, VIDIOC_DQBUF, &buf) != 0) {
      // An error flag without a buffer would wake poll at once again: the device is gone.
      if (errno == EAGAIN && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
        return std::unexpected(CameraError{CameraErrorKind::Missing, {}});
      }
      // Poll woke up but no buffer was ready, and no error flag is set: treated like a timeout.
      if (errno == EAGAIN) return std::nullopt;
      if (errno == EPIPE) return std::unexpected(CameraError{CameraErrorKind::Missing, {}});  // end of stream
      return std::unexpected(error_from_errno(errno));
    }
    std::int64_t tick;
    // A driver timestamp is used only if it is marked monotonic and isn't zero; otherwise the time
    // of dequeuing stands in. A stamp of 2 s and 500,000 µs becomes 20,000,000 + 5,000,000 =
    // 25,000,000 ticks.
    if ((buf.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC &&
        (buf.timestamp.tv_sec != 0 || buf.timestamp.tv_usec != 0)) {
      tick = static_cast<std::int64_t>(buf.timestamp.tv_sec) * clock::kTicksPerSecond +
             static_cast<std::int64_t>(buf.timestamp.tv_usec) * 10;
    } else {
      tick = clock::now();
    }
    bool ok = false;
    // The driver flags buffers whose content may be corrupt; they are skipped but still requeued
    // below.
    if (buf.index < buffers_.size() && !(buf.flags & V4L2_BUF_FLAG_ERROR)) {
      // The byte count is capped at the mapped length so that reads stay inside the mapping.
      std::span<const std::uint8_t> data(buffers_[buf.index].data,
                                         std::min<std::size_t>(buf.bytesused, buffers_[buf.index].length));
      ok = convert(data, nv12);
    }
    // Comes after the conversion, because the driver may overwrite the buffer as soon as it is
    // queued. It is also done for bad frames, or the driver would run out of buffers.
    if (xioctl(fd_, VIDIOC_QBUF, &buf) != 0) return std::unexpected(error_from_errno(errno));
    if (!ok) return std::nullopt;
    return tick;
  }

 private:
  // A plain record without a destructor: the mapping lasts until close() unmaps it.
  struct Mapped {
    std::uint8_t* data;
    std::size_t length;
  };

  // Fills the packed output from one raw buffer; false means the frame is unusable, not that the
  // camera has failed.
  bool convert(std::span<const std::uint8_t> data, std::span<std::uint8_t> nv12) {
    switch (pixfmt_) {
      case V4L2_PIX_FMT_NV12:
        pack_nv12(data, aw_, ah_, w_, h_, nv12);
        return true;
      case V4L2_PIX_FMT_YUYV: {
        // YUYV takes two bytes per pixel, so a line is at least 2 * aw_ bytes, 2560 for 1280
        // pixels. That bound also covers a driver that reports no line length.
        const std::size_t pitch = std::max<std::size_t>(bytes_per_line_, std::size_t{aw_} * 2);
        // A frame shorter than its full height is dropped, since the scaler would read past the
        // end.
        if (data.size() < pitch * ah_) return false;
        const std::uint8_t* src[4] = {data.data(), nullptr, nullptr, nullptr};
        const int src_stride[4] = {static_cast<int>(pitch), 0, 0, 0};
        return scale(AV_PIX_FMT_YUYV422, src, src_stride, aw_, ah_, nv12);
      }
      // open() let only the four supported formats through, so what remains here is MJPEG or JPEG.
      default:
        return decode_jpeg(data, nv12);
    }
  }

  // Decodes one compressed picture and scales it to the packed size.
  bool decode_jpeg(std::span<const std::uint8_t> data, std::span<std::uint8_t> nv12) {
    if (data.empty()) return false;
    // The decoder reads up to AV_INPUT_BUFFER_PADDING_SIZE bytes past the data.
    jpeg_.resize(data.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    std::memcpy(jpeg_.data(), data.data(), data.size());
    std::memset(jpeg_.data() + data.size(), 0, AV_INPUT_BUFFER_PADDING_SIZE);
    packet_->data = jpeg_.data();
    packet_->size = static_cast<int>(data.size());
    int r = avcodec_send_packet(decoder_, packet_);
    // packet_ only borrowed jpeg_, which may move when it is next resized, so the pointer is
    // cleared before any return.
    packet_->data = nullptr;
    packet_->size = 0;
    if (r < 0) return false;
    if (avcodec_receive_frame(decoder_, frame_) < 0) return false;
    const std::uint8_t* src[4] = {frame_->data[0], frame_->data[1], frame_->data[2], frame_->data[3]};
    const int stride[4] = {frame_->linesize[0], frame_->linesize[1], frame_->linesize[2], frame_->linesize[3]};
    // Size and pixel format come from the decoded picture, not from the driver's answer, so a
    // stream that differs is still scaled correctly.
    bool ok = scale(static_cast<AVPixelFormat>(frame_->format), src, stride, static_cast<std::uint32_t>(frame_->width),
                    static_cast<std::uint32_t>(frame_->height), nv12);
    av_frame_unref(frame_);
    return ok;
  }

  // Converts any source layout and size to w_ x h_ NV12, writing luma and then interleaved chroma
  // without gaps between rows.
  bool scale(AVPixelFormat from, const std::uint8_t* const src[4], const int stride[4], std::uint32_t sw,
             std::uint32_t sh, std::span<std::uint8_t> nv12) {
    // Returns the same context while the parameters stay the same and replaces it when they
    // change, so the result must be stored back in sws_.
    sws_ = sws_getCachedContext(sws_, static_cast<int>(sw), static_cast<int>(sh), from, static_cast<int>(w_),
                                static_cast<int>(h_), AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws_) return false;
    std::uint8_t* dst[4] = {nv12.data(), nv12.data() + std::size_t{w_} * h_, nullptr, nullptr};
    const int dst_stride[4] = {static_cast<int>(w_), static_cast<int>(w_), 0, 0};
    return sws_scale(sws_, src, stride, 0, static_cast<int>(sh), dst, dst_stride) > 0;
  }

  // Stops the stream before unmapping its buffers and closing the descriptor. Each step tolerates
  // a resource that was never acquired, and the fields are reset, so a second call does nothing.
  void close() {
    if (streaming_) {
      v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      xioctl(fd_, VIDIOC_STREAMOFF, &type);
      streaming_ = false;
    }
    for (auto& b : buffers_) munmap(b.data, b.length);
    buffers_.clear();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    sws_freeContext(sws_);
    sws_ = nullptr;
    avcodec_free_context(&decoder_);
    av_packet_free(&packet_);
    av_frame_free(&frame_);
  }

  int fd_ = -1;
  bool streaming_ = false;
  std::vector<Mapped> buffers_;
  // The format the driver accepted, which selects the path in convert().
  std::uint32_t pixfmt_ = 0;
  std::uint32_t aw_ = 0, ah_ = 0, bytes_per_line_ = 0;  // what the driver delivers
  std::uint32_t w_ = 0, h_ = 0;                         // the packed frame size
  AVCodecContext* decoder_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  SwsContext* sws_ = nullptr;
  std::vector<std::uint8_t> jpeg_;  // the compressed frame with the decoder's padding
};

}  // namespace

// Lists the nodes that can be opened and capture video. Failing to read /dev is an error, while a
// single unusable node is just left out, so the list may be empty.
std::expected<std::vector<CameraInfo>, CameraError> enumerate_devices() {
  std::vector<std::pair<int, fs::path>> nodes;
  std::error_code ec;
  fs::directory_iterator it("/dev", ec);
  if (ec) return std::unexpected(error_from_errno(ec.value()));
  for (const auto& e : it) {
    std::string name = e.path().filename().string();
    // Needs at least one character after "video", so "video" alone is skipped; the check below
    // then refuses names such as "video-x".
    if (name.rfind("video", 0) != 0 || name.size() == 5) continue;
    const std::string num = name.substr(5);
    if (!std::all_of(num.begin(), num.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    nodes.emplace_back(std::stoi(num), e.path());
  }
  // Pairs sort by number first, so video2 comes before video10, which sorting by name would
  // reverse.
  std::sort(nodes.begin(), nodes.end());
  auto links = by_id_links();
  std::vector<CameraInfo> list;
  for (const auto& [num, node] : nodes) {
    int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    auto cap = query_capture(fd);
    ::close(fd);
    if (!cap) continue;
    CameraInfo info;
    const char* card = reinterpret_cast<const char*>(cap->card);
    // The card name sits in a fixed-size array, so the length search is limited to that array in
    // case no zero byte is found.
    info.name.assign(card, strnlen(card, sizeof(cap->card)));
    auto link = links.find(fs::canonical(node, ec));
    // Prefers the by-id link because node numbers can change when cameras are plugged in again.
    // Either form is a path that V4l2Source::open can open directly.
    info.id = link != links.end() ? link->second.string() : node.string();
    list.push_back(std::move(info));
  }
  return list;
}

std::expected<std::unique_ptr<CameraSource>, CameraError> open_device(const CameraInfo& device,
                                                                      std::uint32_t target_height) {
  auto source = std::make_unique<V4l2Source>();
  // On failure the source is destroyed here, which releases whatever open had already acquired.
  if (auto r = source->open(device.id, target_height); !r) return std::unexpected(r.error());
  return source;
}

}  // namespace orv::capture::camera
