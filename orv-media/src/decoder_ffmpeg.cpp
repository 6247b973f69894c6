// VideoDecoder and decode_audio_file over libavformat, libavcodec, libswscale and
// libswresample.
#include <orv/media/decoder.hpp>

#include <algorithm>
#include <climits>
#include <limits>
#include <mutex>
#include <system_error>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace orv::media {

// Defined here because it needs av_strerror; the header stays free of FFmpeg.
MediaError MediaError::from_av(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return platform(code, buf);
}

namespace {

// 100 ns ticks, the unit decoder::seek_position returns.
constexpr AVRational kTicks{1, 10'000'000};

std::unexpected<MediaError> av_fail(int code) { return std::unexpected(MediaError::from_av(code)); }
// A call that reported success but handed back nothing.
std::unexpected<MediaError> no_object() { return std::unexpected(MediaError::platform(0, "no object")); }

// The log level is global to the process, so it is set once, from the first open on whichever
// thread.
void quiet_ffmpeg() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

// The demuxer and decoder of one stream of a file; every other stream is discarded.
struct Input {
  // Input owns these four. Each is null until open() has created it, and copying is deleted
  // because two copies would free them twice.
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  bool flushed = false;  // the end of the file was sent to the decoder

  Input() = default;
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input() {
    // The FFmpeg free functions accept null pointers, so an Input whose open() failed halfway is
    // released the same way as a complete one.
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }

  // Valid only after open() has returned true; before that stream is -1.
  const AVStream* st() const { return format->streams[stream]; }

  // Opens the file and finds its first stream of `type`; false (with no error) when it has none.
  Result<bool> open(const std::filesystem::path& path, AVMediaType type) {
    quiet_ffmpeg();
    int r = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
    if (r < 0) return av_fail(r);
    r = avformat_find_stream_info(format, nullptr);
    if (r < 0) return av_fail(r);
    // The first match is kept and everything else is discarded in the demuxer, which saves reading
    // packets only to drop them. Cover art counts as a video stream in FFmpeg, so attached
    // pictures are passed over: a music file with a cover has no video here.
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      const AVStream* s = format->streams[i];
      const bool still = (s->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
      if (stream < 0 && s->codecpar->codec_type == type && !still) {
        stream = static_cast<int>(i);
      } else {
        format->streams[i]->discard = AVDISCARD_ALL;
      }
    }
    if (stream < 0) return false;
    const AVCodec* dec = avcodec_find_decoder(st()->codecpar->codec_id);
    if (dec == nullptr) return av_fail(AVERROR_DECODER_NOT_FOUND);
    codec = avcodec_alloc_context3(dec);
    packet = av_packet_alloc();
    frame = av_frame_alloc();
    // Whichever of the three was allocated is freed by the destructor.
    if (codec == nullptr || packet == nullptr || frame == nullptr) return no_object();
    r = avcodec_parameters_to_context(codec, st()->codecpar);
    if (r < 0) return av_fail(r);
    // Tells the decoder the unit of the packet timestamps. This and the thread settings below must
    // be in place before avcodec_open2.
    codec->pkt_timebase = st()->time_base;
    if (type == AVMEDIA_TYPE_VIDEO) {
      codec->thread_count = 0;  // one per core
      // Frame threading holds several frames back inside the decoder, so the last ones come out
      // only through the draining in receive().
      codec->thread_type = FF_THREAD_FRAME;
    }
    r = avcodec_open2(codec, dec, nullptr);
    if (r < 0) return av_fail(r);
    return true;
  }

  // The next decoded frame into `frame`; false at the end of the stream.
  Result<bool> receive() {
    // Asks for a frame first and feeds a packet only when the decoder wants more input, since one
    // packet may yield no frame or several.
    for (;;) {
      int r = avcodec_receive_frame(codec, frame);
      if (r == 0) return true;
      if (r == AVERROR_EOF) return false;
      if (r != AVERROR(EAGAIN)) return av_fail(r);
      // The decoder has had its end marker and still has nothing to give, so reading the file
      // again would be pointless.
      if (flushed) return false;
      r = av_read_frame(format, packet);
      if (r == AVERROR_EOF) {
        flushed = true;
        // A null packet starts draining: the frames still held come out on the following passes,
        // until receive reports AVERROR_EOF.
        r = avcodec_send_packet(codec, nullptr);
        if (r < 0 && r != AVERROR_EOF) return av_fail(r);
        continue;
      }
      if (r < 0) return av_fail(r);
      // A packet of another stream leaves r at its non-negative read result, so the check below
      // lets it pass.
      if (packet->stream_index == stream) r = avcodec_send_packet(codec, packet);
      // Released before the error check, so that no path leaks the packet's data.
      av_packet_unref(packet);
      if (r < 0 && r != AVERROR(EAGAIN)) return av_fail(r);
    }
  }
};

// The formats the fixed-point converters can take: 8-bit luma with chroma halved in both
// directions, interleaved or in two planes.
bool is_420_8bit(int format) {
  return format == AV_PIX_FMT_NV12 || format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
}

// BT470BG and SMPTE170M use the same matrix. No tag leaves the choice to the picture size in
// coefficients_for.
std::optional<YuvMatrix> matrix_tag(AVColorSpace cs) {
  switch (cs) {
    case AVCOL_SPC_BT709:
      return YuvMatrix::Bt709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
      return YuvMatrix::Bt601;
    default:
      return std::nullopt;
  }
}

// Negative sizes become 0, which next_frame answers with frames that carry no pixels.
std::uint32_t to_u32(int v) { return v > 0 ? static_cast<std::uint32_t>(v) : 0; }

}  // namespace

// The FFmpeg state behind VideoDecoder. input.flushed says the decoder was told of the end of the
// file, while ended says its last frame was also handed out.
struct VideoDecoder::Impl {
  Input input;
  bool ended = false;  // the stream has ended; none until a seek

  // Rgb32 conversion, remade when the source picture changes.
  SwsContext* sws = nullptr;
  // The source properties sws was built for. The -1 values match no real picture. Output size and
  // matrix are not part of the key because open() settles them for the decoder's whole life.
  int sws_w = 0, sws_h = 0, sws_format = -1, sws_range = -1;
  std::optional<YuvMatrix> tag;

  ~Impl() { sws_freeContext(sws); }

  // Makes sws fit the frame, reusing the present context when size, format and range are
  // unchanged, which spares a rebuild per frame.
  Result<void> prepare_sws(const AVFrame* f, std::uint32_t out_w, std::uint32_t out_h, const YuvCoefficients& c) {
    // The YUVJ formats mean full range by themselves, even when color_range is not set.
    const bool full = f->color_range == AVCOL_RANGE_JPEG || f->format == AV_PIX_FMT_YUVJ420P ||
                      f->format == AV_PIX_FMT_YUVJ422P || f->format == AV_PIX_FMT_YUVJ444P;
    if (sws != nullptr && sws_w == f->width && sws_h == f->height && sws_format == f->format &&
        sws_range == static_cast<int>(full)) {
      return {};
    }
    sws_freeContext(sws);
    sws = sws_alloc_context();
    if (sws == nullptr) return no_object();
    // The options only take effect when set before sws_init_context.
    av_opt_set_int(sws, "srcw", f->width, 0);
    av_opt_set_int(sws, "srch", f->height, 0);
    av_opt_set_int(sws, "src_format", f->format, 0);
    av_opt_set_int(sws, "dstw", out_w, 0);
    av_opt_set_int(sws, "dsth", out_h, 0);
    av_opt_set_int(sws, "dst_format", AV_PIX_FMT_RGBA, 0);
    av_opt_set_int(sws, "sws_flags", SWS_BILINEAR, 0);
    av_opt_set_int(sws, "threads", 0, 0);  // one per core
    int r = sws_init_context(sws, nullptr, nullptr);
    if (r < 0) {
      sws_freeContext(sws);
      // Cleared so that the destructor does not free it again and the next frame tries a fresh
      // context.
      sws = nullptr;
      return av_fail(r);
    }
    const int* table = sws_getCoefficients(c == kBt709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
    // Source range follows the frame and the RGBA output is full range. Brightness is 0; contrast
    // and saturation are 1.0, written as 1 << 16 in 16.16 fixed point.
    sws_setColorspaceDetails(sws, table, full ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    // Recorded only after everything succeeded, so a failed setup is never taken for a usable one.
    sws_w = f->width;
    sws_h = f->height;
    sws_format = f->format;
    sws_range = static_cast<int>(full);
    return {};
  }
};

// These members are defined here because unique_ptr needs the complete Impl to destroy it. A
// moved-from decoder has no impl_ and must not be used until it is assigned again.
VideoDecoder::VideoDecoder() : impl_(std::make_unique<Impl>()) {}
VideoDecoder::VideoDecoder(VideoDecoder&&) noexcept = default;
VideoDecoder& VideoDecoder::operator=(VideoDecoder&&) noexcept = default;
VideoDecoder::~VideoDecoder() = default;

// max_width matters only when scale is true. An error on the way destroys d and with it whatever
// was opened.
Result<VideoDecoder> VideoDecoder::open(const std::filesystem::path& path, bool scale, std::uint32_t max_width) {
  VideoDecoder d;
  auto found = d.impl_->input.open(path, AVMEDIA_TYPE_VIDEO);
  if (!found) return std::unexpected(std::move(found).error());
  // A file without video is an error for this function, though Input::open reports it as a plain
  // false.
  if (!*found) return av_fail(AVERROR_STREAM_NOT_FOUND);
  const Input& in = d.impl_->input;
  // libavcodec crops the coded picture to its display aperture (1920 x 1088 coded gives 1920 x 1080).
  d.width_ = to_u32(in.st()->codecpar->width);
  d.height_ = to_u32(in.st()->codecpar->height);
  if (scale) std::tie(d.width_, d.height_) = decoder::scaled_size(d.width_, d.height_, max_width);
  d.impl_->tag = matrix_tag(in.st()->codecpar->color_space);
  // Uses the source size and not width_: an untagged 1920 x 1080 file scaled to 640 wide must
  // still be converted as kBt709.
  d.coefficients_ =
      decoder::coefficients_for(d.impl_->tag, to_u32(in.st()->codecpar->width), to_u32(in.st()->codecpar->height));
  // The container's duration is in units of AV_TIME_BASE, so 12,500,000 is 12.5 s. Otherwise the
  // stream's own is used: 450,000 at 1/90000 is 5 s. With neither known, duration_ keeps its
  // initial value.
  if (in.format->duration != AV_NOPTS_VALUE && in.format->duration > 0) {
    d.duration_ = static_cast<double>(in.format->duration) / AV_TIME_BASE;
  } else if (in.st()->duration != AV_NOPTS_VALUE && in.st()->duration > 0) {
    d.duration_ = static_cast<double>(in.st()->duration) * av_q2d(in.st()->time_base);
  }
  return d;
}

// Opens at full size, as the fixed-point converters cannot scale. A stream in another pixel format
// still opens; its mode_ is left alone.
Result<VideoDecoder> VideoDecoder::open_nv12(const std::filesystem::path& path) {
  auto d = open(path, false, 0);
  if (!d) return d;
  if (is_420_8bit(d->impl_->input.st()->codecpar->format)) d->mode_ = DecodeMode::Nv12;
  return d;
}

// Returns the parked frame if there is one, then decodes. nullopt means the end of the stream and
// repeats until seek() clears ended.
Result<std::optional<VideoFrame>> VideoDecoder::next_frame() {
  if (pending_) {
    std::optional<VideoFrame> f = std::move(pending_);
    // Moving from an optional leaves it engaged, so without the reset the next call would return
    // an emptied frame.
    pending_.reset();
    return f;
  }
  Impl& im = *impl_;
  if (im.ended) return std::nullopt;
  auto got = im.input.receive();
  if (!got) return std::unexpected(std::move(got).error());
  if (!*got) {
    im.ended = true;
    return std::nullopt;
  }
  AVFrame* f = im.input.frame;
  VideoFrame out;
  out.width = width_;
  out.height = height_;
  const std::int64_t pts = f->best_effort_timestamp;
  // From the stream's time base to 100 ns ticks: 45,000 at 1/90000 becomes 5,000,000. A frame
  // without a timestamp passes nullopt on to frame_time.
  out.t = decoder::frame_time(
      pts == AV_NOPTS_VALUE ? std::nullopt : std::optional(av_rescale_q(pts, im.input.st()->time_base, kTicks)));
  // Gives the decoder's buffers back on every return below. The result does not depend on them,
  // since the pixels are converted into out.rgba.
  struct Unref {
    AVFrame* f;
    ~Unref() { av_frame_unref(f); }
  } unref{f};

  if (width_ == 0 || height_ == 0) return out;  // nothing to convert
  if (mode_ == DecodeMode::Nv12 && is_420_8bit(f->format)) {
    const bool nv12 = f->format == AV_PIX_FMT_NV12;
    const int pitch = f->linesize[0];
    const int uv_pitch = f->linesize[1];
    // Least bytes in a chroma row: U and V together for NV12, one of them for planar.
    const std::int64_t min_uv = nv12 ? width_ : width_ / 2;
    // The spans below are computed from these values, so they are checked first. A negative line
    // size means a picture stored bottom-up, which the converters cannot walk. Unequal chroma
    // pitches are refused because the converters take one, and a frame smaller than the stream's
    // stated size would be read past its end.
    if (pitch < 0 || pitch < static_cast<std::int64_t>(width_) || uv_pitch < 0 || uv_pitch < min_uv ||
        (nv12 && uv_pitch != pitch) || (!nv12 && f->linesize[2] != uv_pitch) || to_u32(f->width) < width_ ||
        to_u32(f->height) < height_) {
      return std::unexpected(MediaError::unsupported("NV12 layout"));
    }
    const std::size_t rows = height_;
    // Rounded up for odd heights: 5 rows have 3 chroma rows.
    const std::size_t crows = (rows + 1) / 2;
    // The last row counts only its pixels, because its padding need not exist: 1920 x 1080 at a
    // pitch of 2048 spans 2048 * 1079 + 1920 bytes.
    const std::span<const std::uint8_t> y(f->data[0], std::size_t(pitch) * (rows - 1) + width_);
    if (nv12) {
      const std::span<const std::uint8_t> uv(f->data[1], std::size_t(pitch) * (crows - 1) + width_);
      out.rgba = decoder::nv12_to_rgba(coefficients_, y, uv, std::size_t(pitch), width_, height_);
    } else {
      const std::size_t cw = (std::size_t{width_} + 1) / 2;
      const std::span<const std::uint8_t> u(f->data[1], std::size_t(uv_pitch) * (crows - 1) + cw);
      const std::span<const std::uint8_t> v(f->data[2], std::size_t(uv_pitch) * (crows - 1) + cw);
      out.rgba =
          decoder::yuv420p_to_rgba(coefficients_, y, std::size_t(pitch), u, v, std::size_t(uv_pitch), width_, height_);
    }
    return out;
  }

  // Line sizes are int in swscale. Past this check default_stride() is exact and not saturated.
  if (std::uint64_t{width_} * 4 > INT_MAX) return std::unexpected(MediaError::unsupported("picture too wide"));
  if (auto r = im.prepare_sws(f, width_, height_, coefficients_); !r) return std::unexpected(std::move(r).error());
  out.rgba.resize(std::size_t{width_} * height_ * 4);
  std::uint8_t* dst[4] = {out.rgba.data(), nullptr, nullptr, nullptr};
  const int dst_stride[4] = {default_stride(), 0, 0, 0};
  // Source height comes from the frame and output size from the context, so the scaling happens
  // here too.
  const int r = sws_scale(im.sws, f->data, f->linesize, 0, f->height, dst, dst_stride);
  if (r < 0) return av_fail(r);
  return out;
}

// Gives frame_showing_at two callbacks: one pulls the next frame, the other parks a frame in
// pending_, from where the following next_frame() returns it. There is room for one parked frame.
Result<std::optional<VideoFrame>> VideoDecoder::frame_at(double t, std::optional<VideoFrame> current) {
  return decoder::frame_showing_at(
      t, std::move(current), [this] { return next_frame(); }, [this](VideoFrame f) { pending_ = std::move(f); });
}

// Bytes per RGBA row: 1280 pixels give 5120. It saturates instead of wrapping for widths that do
// not fit.
std::int32_t VideoDecoder::default_stride() const {
  const std::uint64_t stride = std::uint64_t{width_} * 4;
  return static_cast<std::int32_t>(std::min<std::uint64_t>(stride, std::numeric_limits<std::int32_t>::max()));
}

Result<void> VideoDecoder::seek(double t) {
  // A parked frame belongs to the old position and would otherwise be returned first after the
  // seek.
  pending_.reset();
  Impl& im = *impl_;
  const std::int64_t position = decoder::seek_position(t);
  const AVRational tb = im.input.st()->time_base;
  // In the stream's time base, without overflow for huge positions.
  const double scaled = static_cast<double>(position) / 1e7 / av_q2d(tb);
  // The double estimate decides whether the exact integer rescale can be trusted to fit. The limit
  // of 4.0e18 is well below the 64-bit maximum of about 9.2e18, which leaves room for rounding in
  // the estimate.
  const std::int64_t ts =
      scaled >= 4.0e18 ? std::int64_t{4'000'000'000'000'000'000} : av_rescale_q(position, kTicks, tb);
  // Goes to a key frame at or before ts where it can, so the next frames may lie before t and have
  // to be decoded through.
  const int r = av_seek_frame(im.input.format, im.input.stream, ts, AVSEEK_FLAG_BACKWARD);
  if (r < 0) return av_fail(r);
  // Drops frames held from the old position and ends draining, without which the decoder would
  // refuse packets after the end of the file. Both end flags are cleared along with it, so reading
  // can resume.
  avcodec_flush_buffers(im.input.codec);
  im.input.flushed = false;
  im.ended = false;
  return {};
}

namespace decoder {

// Decodes the whole sound stream to interleaved float at its own rate and channel count; the
// resampler changes only the sample format.
Result<core::DecodedAudio> decode_audio_file(const std::filesystem::path& path) {
  Input in;
  auto found = in.open(path, AVMEDIA_TYPE_AUDIO);
  if (!found) return std::unexpected(std::move(found).error());
  const auto no_sound = [] { return std::unexpected(MediaError::unsupported("no sound in this file")); };
  if (!*found) return no_sound();

  AVCodecContext* c = in.codec;
  // Some files give only a channel count. The default layout for that count, such as stereo for 2,
  // gives swresample a defined one.
  if (c->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) av_channel_layout_default(&c->ch_layout, c->ch_layout.nb_channels);
  const int channels = c->ch_layout.nb_channels;
  const int rate = c->sample_rate;
  // The upper limit is what the 16-bit channels field of the result can hold.
  if (channels <= 0 || channels > 0xFFFF || rate <= 0) return no_sound();

  SwrContext* swr = nullptr;
  int r =
      swr_alloc_set_opts2(&swr, &c->ch_layout, AV_SAMPLE_FMT_FLT, rate, &c->ch_layout, c->sample_fmt, rate, 0, nullptr);
  // Holds the address of swr and is declared before the first check, so every return frees the
  // context. swr_free accepts a null context.
  struct FreeSwr {
    SwrContext** s;
    ~FreeSwr() { swr_free(s); }
  } free_swr{&swr};
  if (r < 0) return av_fail(r);
  if (swr == nullptr) return no_object();
  r = swr_init(swr);
  if (r < 0) return av_fail(r);

  core::DecodedAudio out;
  out.rate = static_cast<std::uint32_t>(rate);
  out.channels = static_cast<std::uint16_t>(channels);
  // Room for the stream's length, but never more than the file could plausibly hold.
  if (in.format->duration != AV_NOPTS_VALUE && in.format->duration > 0) {
    // Ten seconds of stereo at 48000 Hz ask for 969,600 samples, 1% of it as slack.
    const double want = static_cast<double>(in.format->duration) / AV_TIME_BASE * rate * channels * 1.01;
    const std::int64_t size = in.format->pb != nullptr ? avio_size(in.format->pb) : -1;
    // At most 128 samples per byte of file, so a false duration cannot claim huge memory. With an
    // unknown file size nothing is reserved and the vector simply grows.
    const double cap = size > 0 ? static_cast<double>(size) * 128.0 : 0.0;
    out.samples.reserve(static_cast<std::size_t>(std::min(want, cap)));
  }

  // Grows the vector to swresample's upper bound, converts straight into it, then trims it to what
  // was written. A null input with count 0 drains the samples still held. One output pointer is
  // enough because packed float has a single plane.
  const auto append = [&](const std::uint8_t** data, int count) -> Result<void> {
    const int room = swr_get_out_samples(swr, count);
    if (room < 0) return av_fail(room);
    const std::size_t at = out.samples.size();
    out.samples.resize(at + std::size_t(room) * channels);
    auto* dst = reinterpret_cast<std::uint8_t*>(out.samples.data() + at);
    const int got = swr_convert(swr, &dst, room, data, count);
    if (got < 0) return av_fail(got);
    out.samples.resize(at + std::size_t(got) * channels);
    return {};
  };

  for (;;) {
    auto got = in.receive();
    if (!got) return std::unexpected(std::move(got).error());
    if (!*got) break;
    const AVFrame* f = in.frame;
    // The resampler was set up for the first format; a frame of another would be misread, so the
    // file is refused instead.
    if (f->format != c->sample_fmt || f->sample_rate != rate || f->ch_layout.nb_channels != channels) {
      av_frame_unref(in.frame);
      return std::unexpected(MediaError::unsupported("audio format changes within the stream"));
    }
    // extended_data and not data, as planar sound with more than 8 channels has more plane
    // pointers than data can hold.
    auto appended = append(const_cast<const std::uint8_t**>(f->extended_data), f->nb_samples);
    av_frame_unref(in.frame);
    if (!appended) return std::unexpected(std::move(appended).error());
  }
  if (auto flushed = append(nullptr, 0); !flushed) return std::unexpected(std::move(flushed).error());
  // A stream that decodes to nothing is reported like a file without one.
  if (out.samples.empty()) return no_sound();
  return out;
}

}  // namespace decoder

}  // namespace orv::media
