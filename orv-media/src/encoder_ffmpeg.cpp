// The MP4 sink over libavformat ("mp4"), libavcodec (libx264 and FFmpeg's own aac encoder),
// libswscale (bottom-up BGRA to yuv420p, BT.709 limited range) and libswresample (16-bit
// interleaved to the AAC encoder's planar floats).
#include <orv/media/encoder.hpp>

#include <fmt/format.h>

#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace orv::media::encoder {

namespace {

// The unit of the times passed to video() and audio(): 100 ns.
constexpr AVRational kTicks{1, 10'000'000};

std::string av_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

// Returns the bare std::unexpected, which converts to a Result of any value type, so every
// function here can return it directly.
std::unexpected<MediaError> api_fail(std::string_view what, int code) {
  return std::unexpected(MediaError::encoder(fmt::format("FFmpeg API Error: {}: {}", what, av_text(code))));
}
std::unexpected<MediaError> api_fail(std::string_view what) {
  return std::unexpected(MediaError::encoder(fmt::format("FFmpeg API Error: {}", what)));
}

// Call open() once, then video() and audio() in any order, then end(). Each frame goes through a
// converter into its encoder, and drain() moves the finished packets into the shared MP4 muxer.
// After a failure the object is only good for destruction, which releases whatever had been set up
// by then.
class Mp4Sink final : public Sink {
 public:
  // Must cope with an open() that failed halfway, so any member may still be null. The streams are
  // not freed here because they belong to format_. The trailer is not written either: that is left
  // to end().
  ~Mp4Sink() override {
    if (format_ != nullptr) {
      if (format_->pb != nullptr) avio_closep(&format_->pb);
      avformat_free_context(format_);
    }
    avcodec_free_context(&video_);
    avcodec_free_context(&audio_);
    av_frame_free(&picture_);
    av_frame_free(&sound_);
    av_packet_free(&packet_);
    sws_freeContext(sws_);
    swr_free(&swr_);
    if (fifo_ != nullptr) av_audio_fifo_free(fifo_);
  }

  // The encoders come first, so a codec that cannot be opened fails before the output file is
  // created or truncated. The header comes last because it describes the streams, which must all
  // exist by then.
  Result<void> open(const std::filesystem::path& path, const EncoderSettings& s) {
    settings_ = s;
    int r = avformat_alloc_output_context2(&format_, nullptr, "mp4", path.c_str());
    if (r < 0) return api_fail("mp4 output", r);
    if (format_ == nullptr) return api_fail("mp4 output: no context");
    packet_ = av_packet_alloc();
    if (packet_ == nullptr) return api_fail("packet: out of memory");
    if (auto v = open_video(); !v) return v;
    if (s.audio) {
      if (auto a = open_audio(*s.audio); !a) return a;
    }
    r = avio_open(&format_->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (r < 0) return std::unexpected(MediaError::encoder(fmt::format("I/O error: {}", av_text(r))));
    r = avformat_write_header(format_, nullptr);
    if (r < 0) return api_fail("write mp4 header", r);
    return {};
  }

  Result<void> video(std::vector<std::uint8_t> bgra, std::int64_t time) override {
    // The encoder may still hold a reference to the previous picture for its lookahead. This gives
    // the frame a new buffer in that case; writing into the old one would change a picture not yet
    // encoded.
    int r = av_frame_make_writable(picture_);
    if (r < 0) return api_fail("video frame", r);
    // Rows bottom first: start at the last row and walk up.
    const int stride = static_cast<int>(settings_.width * 4);
    // For 1920x1080 the stride is 7680 and the start offset 7680 * 1079 = 8286720, the first byte
    // of the last row. The negative stride then steps back to offset 0. The height must not be
    // zero, which open_mp4 ensures.
    const std::uint8_t* src[4] = {bgra.data() + std::size_t(stride) * (settings_.height - 1), nullptr, nullptr,
                                  nullptr};
    const int src_stride[4] = {-stride, 0, 0, 0};
    r = sws_scale(sws_, src, src_stride, 0, static_cast<int>(settings_.height), picture_->data, picture_->linesize);
    if (r < 0) return api_fail("convert frame", r);
    // Rounds to the nearest frame number, which undoes the rounding down in video_time: at 30 fps,
    // 333333 ticks are 0.999999 frames and become 1. Truncating here would give two frames the
    // same time stamp.
    picture_->pts = av_rescale_q(time, kTicks, video_->time_base);
    r = avcodec_send_frame(video_, picture_);
    if (r < 0) return api_fail("encode frame", r);
    return drain(video_, video_stream_);
  }

  Result<void> audio(std::vector<std::uint8_t> samples, std::int64_t time) override {
    if (audio_ == nullptr) return {};
    // Only the first chunk's time is used. From then on the position advances by the samples
    // encoded, so the sound stays continuous however it is cut into chunks.
    if (!audio_pts_) audio_pts_ = av_rescale_q(time, kTicks, audio_->time_base);
    // A partial sample frame waits for the rest of its bytes in the next chunk.
    carry_.insert(carry_.end(), samples.begin(), samples.end());
    const std::size_t block = std::size_t{settings_.audio->channels} * 2;
    // With stereo, 10 bytes make 2 sample frames of 4 bytes; the other 2 bytes stay in carry_.
    const int frames = static_cast<int>(carry_.size() / block);
    if (frames > 0) {
      if (auto c = convert(carry_.data(), frames); !c) return c;
      carry_.erase(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(std::size_t(frames) * block));
    }
    // Encodes full frames only; a shorter remainder stays in the FIFO for the next chunk or for
    // end().
    return encode_audio(false);
  }

  // Both encoders hold data back, so each is emptied before the trailer is written; packets cannot
  // follow it. An error on the way returns early and leaves the file without a trailer.
  Result<void> end() override {
    if (audio_ != nullptr) {
      if (auto a = encode_audio(true); !a) return a;
      // A null frame tells the encoder that no more input follows; drain() then collects
      // everything it still holds.
      int r = avcodec_send_frame(audio_, nullptr);
      if (r < 0) return api_fail("flush audio", r);
      if (auto d = drain(audio_, audio_stream_); !d) return d;
    }
    int r = avcodec_send_frame(video_, nullptr);
    if (r < 0) return api_fail("flush video", r);
    if (auto d = drain(video_, video_stream_); !d) return d;
    r = av_write_trailer(format_);
    if (r < 0) return api_fail("finish mp4", r);
    // Closed here rather than in the destructor so that a failure writing the last buffered bytes
    // is reported. The call also nulls pb, so the destructor does not close it again.
    r = avio_closep(&format_->pb);
    if (r < 0) return std::unexpected(MediaError::encoder(fmt::format("I/O error: {}", av_text(r))));
    return {};
  }

 private:
  Result<void> open_video() {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) return api_fail("no libx264 encoder");
    video_ = avcodec_alloc_context3(codec);
    if (video_ == nullptr) return api_fail("video encoder: out of memory");
    // The same fallback as in Mp4Encoder::over; the two must agree for time stamps to land on
    // whole frames.
    const int fps = static_cast<int>(settings_.fps == 0 ? 1 : settings_.fps);
    video_->width = static_cast<int>(settings_.width);
    video_->height = static_cast<int>(settings_.height);
    // One unit per frame, so a picture's pts is simply its frame number.
    video_->time_base = AVRational{1, fps};
    video_->framerate = AVRational{fps, 1};
    video_->sample_aspect_ratio = AVRational{1, 1};
    video_->pix_fmt = AV_PIX_FMT_YUV420P;
    video_->bit_rate = settings_.bitrate;
    video_->profile = FF_PROFILE_H264_HIGH;
    video_->thread_count = 0;
    video_->color_range = AVCOL_RANGE_MPEG;
    video_->color_primaries = AVCOL_PRI_BT709;
    video_->color_trc = AVCOL_TRC_BT709;
    video_->colorspace = AVCOL_SPC_BT709;
    // MP4 keeps the codec's parameter sets in the file header instead of in the stream. The flag
    // only works if set before avcodec_open2.
    if ((format_->oformat->flags & AVFMT_GLOBALHEADER) != 0) video_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", "veryfast", 0);
    av_dict_set(&options, "profile", "high", 0);
    int r = avcodec_open2(video_, codec, &options);
    // Freed before the result is checked, so the failure path does not leak it. Entries the codec
    // did not take are still in it.
    av_dict_free(&options);
    if (r < 0) return api_fail("open libx264", r);

    video_stream_ = avformat_new_stream(format_, nullptr);
    if (video_stream_ == nullptr) return api_fail("video stream: out of memory");
    video_stream_->time_base = video_->time_base;
    video_stream_->avg_frame_rate = video_->framerate;
    video_stream_->sample_aspect_ratio = video_->sample_aspect_ratio;
    // Must follow avcodec_open2, which produces the header data copied here.
    r = avcodec_parameters_from_context(video_stream_->codecpar, video_);
    if (r < 0) return api_fail("video stream parameters", r);

    picture_ = av_frame_alloc();
    if (picture_ == nullptr) return api_fail("video frame: out of memory");
    picture_->format = AV_PIX_FMT_YUV420P;
    picture_->width = video_->width;
    picture_->height = video_->height;
    picture_->color_range = AVCOL_RANGE_MPEG;
    picture_->colorspace = AVCOL_SPC_BT709;
    picture_->color_primaries = AVCOL_PRI_BT709;
    picture_->color_trc = AVCOL_TRC_BT709;
    // Allocates from the format, width and height set above, so those have to come first.
    r = av_frame_get_buffer(picture_, 0);
    if (r < 0) return api_fail("video frame", r);

    // Built through options rather than sws_getContext, which has no parameter for the thread
    // count.
    sws_ = sws_alloc_context();
    if (sws_ == nullptr) return api_fail("scaler: out of memory");
    av_opt_set_int(sws_, "srcw", video_->width, 0);
    av_opt_set_int(sws_, "srch", video_->height, 0);
    av_opt_set_int(sws_, "src_format", AV_PIX_FMT_BGRA, 0);
    av_opt_set_int(sws_, "dstw", video_->width, 0);
    av_opt_set_int(sws_, "dsth", video_->height, 0);
    av_opt_set_int(sws_, "dst_format", AV_PIX_FMT_YUV420P, 0);
    av_opt_set_int(sws_, "sws_flags", SWS_BILINEAR, 0);
    av_opt_set_int(sws_, "threads", 0, 0);  // one per core
    r = sws_init_context(sws_, nullptr, nullptr);
    if (r < 0) return api_fail("scaler", r);
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    // Full-range input (1) to limited-range output (0): black becomes luma 16 and white 235,
    // matching the range tagged on the encoder and the picture. The last three arguments are
    // neutral brightness, contrast and saturation, where 1 << 16 means 1.0.
    sws_setColorspaceDetails(sws_, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    return {};
  }

  Result<void> open_audio(const AudioSettings& a) {
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (codec == nullptr) return api_fail("no aac encoder");
    audio_ = avcodec_alloc_context3(codec);
    if (audio_ == nullptr) return api_fail("audio encoder: out of memory");
    audio_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    audio_->sample_rate = static_cast<int>(a.sample_rate);
    av_channel_layout_default(&audio_->ch_layout, a.channels);
    audio_->bit_rate = kAudioBitrate;
    // One unit per sample, so audio time stamps are sample counts.
    audio_->time_base = AVRational{1, static_cast<int>(a.sample_rate == 0 ? 1 : a.sample_rate)};
    if ((format_->oformat->flags & AVFMT_GLOBALHEADER) != 0) audio_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int r = avcodec_open2(audio_, codec, nullptr);
    if (r < 0) return api_fail("open aac", r);

    audio_stream_ = avformat_new_stream(format_, nullptr);
    if (audio_stream_ == nullptr) return api_fail("audio stream: out of memory");
    audio_stream_->time_base = audio_->time_base;
    r = avcodec_parameters_from_context(audio_stream_->codecpar, audio_);
    if (r < 0) return api_fail("audio stream parameters", r);

    // Layout and rate are the same on both sides; only the sample format changes, from interleaved
    // 16-bit to planar float.
    r = swr_alloc_set_opts2(&swr_, &audio_->ch_layout, AV_SAMPLE_FMT_FLTP, audio_->sample_rate, &audio_->ch_layout,
                            AV_SAMPLE_FMT_S16, audio_->sample_rate, 0, nullptr);
    if (r < 0) return api_fail("resampler", r);
    r = swr_init(swr_);
    if (r < 0) return api_fail("resampler", r);
    // The number of samples per channel the encoder wants in each frame but the last.
    frame_size_ = audio_->frame_size > 0 ? audio_->frame_size : 1024;
    // The size is only a starting point: the FIFO grows when more is written.
    fifo_ = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, a.channels, frame_size_);
    sound_ = av_frame_alloc();
    if (fifo_ == nullptr || sound_ == nullptr) return api_fail("audio buffer: out of memory");
    return {};
  }

  // Converts `frames` interleaved 16-bit sample frames into the planar float buffer.
  Result<void> convert(const std::uint8_t* data, int frames) {
    // An upper bound on the output, used to size the planes; swr_convert returns the real count.
    const int room = swr_get_out_samples(swr_, frames);
    if (room < 0) return api_fail("convert audio", room);
    if (planar_.size() < std::size_t(settings_.audio->channels)) planar_.resize(settings_.audio->channels);
    std::vector<std::uint8_t*> planes(settings_.audio->channels);
    for (std::size_t c = 0; c < planes.size(); ++c) {
      planar_[c].resize(std::size_t(room) * sizeof(float));
      // Taken after the resize, which may move the plane's storage.
      planes[c] = planar_[c].data();
    }
    const std::uint8_t* in[1] = {data};
    const int got = swr_convert(swr_, planes.data(), room, in, frames);
    if (got < 0) return api_fail("convert audio", got);
    const int w = av_audio_fifo_write(fifo_, reinterpret_cast<void**>(planes.data()), got);
    // A negative result is already an error code; a short write has none, so it is reported as out
    // of memory.
    if (w < got) return api_fail("audio buffer", w < 0 ? w : AVERROR(ENOMEM));
    return {};
  }

  // Encodes every whole frame of the buffer; at the end also the shorter last one.
  Result<void> encode_audio(bool last) {
    // With 1024-sample frames and 2500 samples waiting, two frames are encoded and 452 samples
    // stay. With last set, those go out as a third, shorter frame, which the encoder accepts only
    // at the end.
    while (av_audio_fifo_size(fifo_) >= frame_size_ || (last && av_audio_fifo_size(fifo_) > 0)) {
      const int n = std::min(frame_size_, av_audio_fifo_size(fifo_));
      // Drops the previous buffer, which the encoder may still reference, and resets the fields.
      // That is why format, rate, count and layout are set again on every pass.
      av_frame_unref(sound_);
      sound_->format = AV_SAMPLE_FMT_FLTP;
      sound_->sample_rate = audio_->sample_rate;
      sound_->nb_samples = n;
      int r = av_channel_layout_copy(&sound_->ch_layout, &audio_->ch_layout);
      if (r >= 0) r = av_frame_get_buffer(sound_, 0);
      if (r < 0) return api_fail("audio frame", r);
      if (av_audio_fifo_read(fifo_, reinterpret_cast<void**>(sound_->data), n) < n) return api_fail("audio buffer");
      // Has a value whenever the FIFO holds samples, because audio() sets it before converting
      // any.
      sound_->pts = *audio_pts_;
      *audio_pts_ += n;
      r = avcodec_send_frame(audio_, sound_);
      if (r < 0) return api_fail("encode audio", r);
      if (auto d = drain(audio_, audio_stream_); !d) return d;
    }
    return {};
  }

  // Called after every send, because an encoder whose output is not collected eventually refuses
  // new frames. Getting no packet is normal while the encoder is still buffering.
  Result<void> drain(AVCodecContext* codec, AVStream* stream) {
    for (;;) {
      int r = avcodec_receive_packet(codec, packet_);
      // EAGAIN means it needs more input, EOF that it has been flushed completely; neither is a
      // failure.
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
      if (r < 0) return api_fail("encode", r);
      // The muxer may replace the stream's time base when it writes the header, so the one set at
      // creation cannot be relied on. If it chose 1/15360 for 30 fps video, pts 1 would become
      // 512.
      av_packet_rescale_ts(packet_, codec->time_base, stream->time_base);
      packet_->stream_index = stream->index;
      // Holds packets back as needed to interleave the two streams by decoding time. It takes over
      // the packet's data and leaves packet_ blank, ready for the next receive.
      r = av_interleaved_write_frame(format_, packet_);
      if (r < 0) return api_fail("write packet", r);
    }
  }

  EncoderSettings settings_;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* video_ = nullptr;
  AVCodecContext* audio_ = nullptr;
  AVStream* video_stream_ = nullptr;
  AVStream* audio_stream_ = nullptr;
  AVFrame* picture_ = nullptr;
  AVFrame* sound_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* sws_ = nullptr;
  SwrContext* swr_ = nullptr;
  AVAudioFifo* fifo_ = nullptr;
  int frame_size_ = 1024;
  std::optional<std::int64_t> audio_pts_;  // of the next sample handed to the encoder
  // Between calls, less than one sample frame: the bytes of a sample frame split across chunks.
  std::vector<std::uint8_t> carry_;
  // One scratch plane per channel, kept between calls to reuse the memory.
  std::vector<std::vector<std::uint8_t>> planar_;
};

}  // namespace

Result<std::unique_ptr<Sink>> open_mp4(const std::filesystem::path& path, const EncoderSettings& settings) {
  static std::once_flag quiet;
  // The log level is global to the process, so it is set once, not for each encoder.
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
  // libx264 takes only even sizes (and leaks when it refuses one).
  if (settings.width == 0 || settings.height == 0 || settings.width > 16384 || settings.height > 16384 ||
      settings.width % 2 != 0 || settings.height % 2 != 0) {
    // Refused before a sink exists, so the output path is not touched. The upper limit also keeps
    // the size and stride well within int: 16384 * 4 = 65536.
    return api_fail(fmt::format("invalid video size {}x{}", settings.width, settings.height));
  }
  auto sink = std::make_unique<Mp4Sink>();
  if (auto r = sink->open(path, settings); !r) return std::unexpected(std::move(r).error());
  return std::unique_ptr<Sink>(std::move(sink));
}

}  // namespace orv::media::encoder
