// camera.mp4: packed NV12 frames encoded to H.264 by libavcodec and muxed by libavformat.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

#include "camera_backend.hpp"

namespace orv::capture::camera {

namespace {

// The unit of the times passed to write(), used unchanged as the encoder's time base so that frame
// times need no conversion.
constexpr AVRational kTimeBase{1, 10'000'000};  // 100-ns units

std::string av_text(int err) {
  std::array<char, AV_ERROR_MAX_STRING_SIZE> buf{};
  av_strerror(err, buf.data(), buf.size());
  return buf.data();
}

std::unexpected<Error> av_fail(std::string_view what, int err) {
  return orv::fail(std::string(what) + ": " + av_text(err));
}

// Call open once, then write for each frame, then finish. The object owns the libav structures
// except stream_, which belongs to format_ and is freed with it. The destructor copes with an open
// that stopped half way, as the free functions accept null.
class FfmpegEncoder final : public CameraEncoder {
 public:
  ~FfmpegEncoder() override {
    // A file dropped unfinished is closed without its index.
    if (format_ && format_->pb) avio_closep(&format_->pb);
    avformat_free_context(format_);
    avcodec_free_context(&codec_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
  }

  // Proves that an encoder starts before creating the file, so a machine without one leaves no
  // empty file behind.
  Result<void> open(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h, bool hardware) {
    const AVCodec* codec = nullptr;
    if (hardware) {
      // Encoders that take NV12 from system memory; each fails at once without its device.
      for (const char* name : {"h264_nvenc", "h264_qsv"}) {
        const AVCodec* c = avcodec_find_encoder_by_name(name);
        // Being compiled into libavcodec doesn't mean the hardware is present, so each candidate
        // is actually opened. The first that starts is kept in codec_.
        if (c && try_codec(c, w, h)) {
          codec = c;
          break;
        }
      }
      if (!codec) return orv::fail("no hardware H.264 encoder could start");
    } else {
      codec = avcodec_find_encoder_by_name("libx264");
      if (!codec) return orv::fail("libx264 encoder not found");
      if (!try_codec(codec, w, h)) return orv::fail("libx264 encoder could not start");
    }

    int r = avformat_alloc_output_context2(&format_, nullptr, "mp4", path.c_str());
    if (r < 0 || !format_) return av_fail("create mp4 muxer", r);
    AVStream* st = avformat_new_stream(format_, nullptr);
    if (!st) return orv::fail("create video stream: out of memory");
    if (format_->oformat->flags & AVFMT_GLOBALHEADER) {
      // The header must come from an encoder opened with the flag: reopen it.
      avcodec_free_context(&codec_);
      if (!try_codec(codec, w, h, AV_CODEC_FLAG_GLOBAL_HEADER)) return orv::fail("H.264 encoder could not start");
    }
    r = avcodec_parameters_from_context(st->codecpar, codec_);
    if (r < 0) return av_fail("video stream parameters", r);
    // Only a request: the muxer may choose another time base while writing the header, which is
    // why drain rescales each packet.
    st->time_base = kTimeBase;
    st->avg_frame_rate = {30, 1};
    st->sample_aspect_ratio = {1, 1};
    stream_ = st;
    r = avio_open(&format_->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (r < 0) return av_fail("open " + path.string(), r);
    r = avformat_write_header(format_, nullptr);
    if (r < 0) return av_fail("write mp4 header", r);

    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!frame_ || !packet_) return orv::fail("out of memory");
    frame_->format = AV_PIX_FMT_NV12;
    frame_->width = static_cast<int>(w);
    frame_->height = static_cast<int>(h);
    r = av_frame_get_buffer(frame_, 0);
    if (r < 0) return av_fail("frame buffer", r);
    width_ = w;
    height_ = h;
    return {};
  }

  Result<void> write(std::span<const std::uint8_t> nv12, std::int64_t time) override {
    // The encoder may still hold a reference to the previous picture's buffer. This call gives the
    // frame a new buffer in that case, so the copy below can't change a picture being encoded.
    int r = av_frame_make_writable(frame_);
    if (r < 0) return av_fail("frame buffer", r);
    const std::uint8_t* luma = nv12.data();
    const std::uint8_t* chroma = nv12.data() + std::size_t{width_} * height_;
    for (std::uint32_t y = 0; y < height_; ++y) {
      // Rows are copied one at a time because linesize may be larger than the width for alignment.
      std::memcpy(frame_->data[0] + std::size_t(y) * frame_->linesize[0], luma + std::size_t{y} * width_, width_);
    }
    for (std::uint32_t y = 0; y < height_ / 2; ++y) {
      std::memcpy(frame_->data[1] + std::size_t(y) * frame_->linesize[1], chroma + std::size_t{y} * width_, width_);
    }
    frame_->pts = time;
    r = avcodec_send_frame(codec_, frame_);
    if (r < 0) return av_fail("encode camera frame", r);
    return drain();
  }

  // A null frame tells the encoder that no more input comes. The packets it still holds must be
  // drained before the trailer, which writes the index over all of them.
  Result<void> finish() override {
    int r = avcodec_send_frame(codec_, nullptr);
    if (r < 0) return av_fail("flush encoder", r);
    ORV_CHECK(drain());
    r = av_write_trailer(format_);
    if (r < 0) return av_fail("write mp4 index", r);
    // Also sets pb to null, so the destructor doesn't close the file a second time.
    r = avio_closep(&format_->pb);
    if (r < 0) return av_fail("close camera file", r);
    return {};
  }

 private:
  // Opens a separate context and replaces codec_ only on success, so a failed attempt leaves the
  // current encoder alone.
  bool try_codec(const AVCodec* codec, std::uint32_t w, std::uint32_t h, int flags = 0) {
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (!c) return false;
    c->width = static_cast<int>(w);
    c->height = static_cast<int>(h);
    c->pix_fmt = AV_PIX_FMT_NV12;
    c->time_base = kTimeBase;
    c->framerate = {30, 1};
    c->sample_aspect_ratio = {1, 1};
    c->field_order = AV_FIELD_PROGRESSIVE;
    c->bit_rate = static_cast<std::int64_t>(std::clamp(double(w) * double(h) * 30.0 * 0.2, 4'000'000.0, 40'000'000.0));
    c->gop_size = 30;
    // Without B-frames packets leave the encoder in display order. At the nominal 30 fps, the
    // group size above gives about one key frame per second.
    c->max_b_frames = 0;
    c->flags |= flags;
    // The preset is a private option of libx264, so it isn't set on the hardware encoders.
    if (std::strcmp(codec->name, "libx264") == 0) av_opt_set(c->priv_data, "preset", "veryfast", 0);
    if (avcodec_open2(c, codec, nullptr) < 0) {
      avcodec_free_context(&c);
      return false;
    }
    avcodec_free_context(&codec_);
    codec_ = c;
    return true;
  }

  // Takes every packet that is ready. EAGAIN means the encoder wants more input and EOF that it is
  // fully flushed; both are normal ends.
  Result<void> drain() {
    for (;;) {
      int r = avcodec_receive_packet(codec_, packet_);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
      if (r < 0) return av_fail("encode camera frame", r);
      packet_->stream_index = stream_->index;
      // Must be filled in before the rescale below, which converts the duration together with the
      // timestamps.
      if (packet_->duration == 0) packet_->duration = kSampleDuration;
      av_packet_rescale_ts(packet_, kTimeBase, stream_->time_base);
      r = av_interleaved_write_frame(format_, packet_);
      if (r < 0) return av_fail("write camera file", r);
    }
  }

  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVStream* stream_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::uint32_t width_ = 0, height_ = 0;
};

}  // namespace

// If open fails, the unique_ptr destroys the half-built encoder, which closes whatever was opened.
Result<std::unique_ptr<CameraEncoder>> create_encoder(const std::filesystem::path& path, std::uint32_t width,
                                                      std::uint32_t height, bool hardware) {
  auto enc = std::make_unique<FfmpegEncoder>();
  ORV_CHECK(enc->open(path, width, height, hardware));
  return std::unique_ptr<CameraEncoder>(std::move(enc));
}

}  // namespace orv::capture::camera
