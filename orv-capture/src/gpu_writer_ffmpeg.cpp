// GpuWriter over libavformat (fragmented mp4), libavcodec (libx264 or h264_vaapi) and
// libswscale. The capture thread converts each frame into a pooled encoder frame; the
// "orv-encoder" thread encodes and muxes.
#include <orv/base/log.hpp>
#include <orv/base/thread.hpp>
#include <orv/capture/gpu_writer.hpp>

#include <fmt/format.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace orv::capture {

namespace {

// libx264 settings: veryfast keeps 1080p60 well inside the frame time on 8 cores;
// zerolatency hands each packet out at once (no lookahead, no B-frames), so fragments
// reach the file within a second of capture.
constexpr const char* kX264Preset = "veryfast";
constexpr const char* kX264Tune = "zerolatency";
// One tick is 100 ns. The encoder runs in this base, so frame times become pts values without
// conversion.
constexpr AVRational kTickBase{1, 10'000'000};

std::string av_message(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

Error av_error(std::string_view what, int err) { return Error(fmt::format("{}: {}", what, av_message(err))); }

// The error_code overload turns a missing /dev/dri into an empty listing, hence nullopt instead of
// an exception. With several render nodes the first in directory order wins, and that order is
// unspecified.
std::optional<std::filesystem::path> render_node() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().starts_with("renderD")) return entry.path();
  }
  return std::nullopt;
}

// Release callback for buffers that wrap the caller's pixels. It must do nothing, because passing
// no callback would make libavutil free memory it does not own.
void no_free(void*, std::uint8_t*) {}

struct Job {
  int slot = 0;
  std::int64_t pts = 0;
  bool repeat = false;  // the last frame written again at finish: its errors are ignored
};

}  // namespace

// Two threads share this state. The caller's thread converts a frame into a pool slot and queues
// the slot number; the encoder thread pops it, encodes and muxes. While that thread runs, only it
// touches codec, stream and format, so the caller must join it through stop_thread before writing
// the trailer or freeing anything.
struct GpuWriter::Impl {
  // Set by open, read-only afterwards.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 1;
  PixelFormat input = PixelFormat::Bgra;
  std::string encoder_name;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  AVBufferRef* hw_device = nullptr;
  AVBufferRef* hw_frames = nullptr;
  std::array<AVFrame*, gpu_writer::kPoolFrames> pool{};

  // Caller's thread only.
  SwsContext* sws = nullptr;
  AVFrame* source = nullptr;  // wraps the caller's pixels for libswscale
  // Starts below zero so that a first frame at time 0 passes the strictly-increasing check in
  // write_frame.
  std::int64_t last_time = -1;
  // This slot stays reserved after encoding, so finish can queue the same picture again without a
  // copy.
  int last_slot = -1;
  // Counts frames queued, including the repeat at finish, and not frames that were successfully
  // encoded.
  std::int64_t frames_written = 0;
  std::int64_t frames_dropped = 0;  // skipped because every pooled frame was in use
  bool repeated = false;            // finish wrote the last frame once more
  bool header_written = false;
  bool trailer_written = false;  // the file is complete (or its completion was tried)
  std::thread thread;            // orv-encoder

  // Guarded by mutex.
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> queue;
  // A slot's count goes 1 in acquire, 2 once queued and kept as the last frame, 1 when the encoder
  // thread releases it, and 0 when a newer frame takes over as last.
  std::array<int, gpu_writer::kPoolFrames> uses{};  // queued + kept as the last frame
  bool ending = false;
  std::optional<Error> error;

  ~Impl() { close(); }

  // Blocks until the queue is empty, because run leaves its loop only when there are no jobs left.
  // Calling it again, or before the thread was started, does nothing.
  void stop_thread() {
    if (!thread.joinable()) return;
    {
      std::lock_guard lock(mutex);
      // Set under the mutex so that run cannot check its wait condition, miss the change and then
      // sleep through the notification.
      ending = true;
    }
    wake.notify_all();
    thread.join();
  }

  // Drains the encoder and completes the file: the trailer holds the muxer's open
  // fragment, so a writer closed on any path keeps every frame it accepted. Returns the
  // first error of the encoder thread, else that of the trailer.
  Result<void> complete() {
    stop_thread();
    std::optional<Error> err;
    {
      std::lock_guard lock(mutex);
      if (last_slot >= 0) --uses[static_cast<std::size_t>(last_slot)];
      last_slot = -1;
      err = error;
    }
    if (header_written && !trailer_written) {
      // Set before the attempt, so a failing trailer is not written a second time when close runs
      // later.
      trailer_written = true;
      int r = av_write_trailer(format);
      if (r < 0 && !err) err = av_error("finish mp4", r);
      // Closes and nulls pb, which keeps close from closing it again.
      r = avio_closep(&format->pb);
      if (r < 0 && !err) err = av_error("close mp4", r);
    }
    if (frames_dropped > 0) {
      orv::log::get("orv_capture::gpu_writer")
          .info("dropped {} of {} frames: the encoder fell behind", frames_dropped,
                frames_dropped + frames_written - (repeated ? 1 : 0));
    }
    if (err) return fail(std::move(*err));
    return {};
  }

  // Runs after finish, after a failed open and from the destructor, so it must cope with a
  // half-built or already closed object; every handle is null once freed. The file is completed
  // and the thread joined first, since both still need the codec, the muxer and the pool. Errors
  // from completing are discarded here; only finish reports them.
  void close() {
    if (header_written && !trailer_written) (void)complete();
    stop_thread();
    if (format != nullptr) {
      if (format->pb != nullptr) avio_closep(&format->pb);
      avformat_free_context(format);
      format = nullptr;
    }
    avcodec_free_context(&codec);
    for (auto& f : pool) av_frame_free(&f);
    av_frame_free(&source);
    sws_freeContext(sws);
    sws = nullptr;
    av_buffer_unref(&hw_frames);
    av_buffer_unref(&hw_device);
  }

  void release(int slot) {
    std::lock_guard lock(mutex);
    --uses[static_cast<std::size_t>(slot)];
  }

  // A pooled frame that neither the queue, the last-frame slot nor the encoder holds.
  int acquire() {
    std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < pool.size(); ++i) {
      // Both tests are needed. The count covers the queue and the last frame, while the writable
      // test fails as long as the encoder still holds its own reference to the buffer after
      // release.
      if (uses[i] == 0 && av_frame_is_writable(pool[i]) != 0) {
        uses[i] = 1;
        return static_cast<int>(i);
      }
    }
    return -1;
  }

  void set_error(Error e) {
    std::lock_guard lock(mutex);
    // The first error is kept, so later failures cannot hide the cause.
    if (!error) error = std::move(e);
  }

  bool failed() {
    std::lock_guard lock(mutex);
    return error.has_value();
  }

  // Receives every packet the encoder has ready and writes it.
  int drain(AVPacket* pkt) {
    for (;;) {
      int r = avcodec_receive_packet(codec, pkt);
      // Neither code is a failure: EAGAIN means the encoder wants another frame first, EOF that a
      // flush has delivered everything.
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
      if (r < 0) return r;
      // Must precede the rescaling, because frame_duration returns ticks and the next call
      // converts the duration along with the timestamps.
      if (pkt->duration == 0) pkt->duration = gpu_writer::frame_duration(fps);
      // The muxer may replace the stream's time base when it writes the header, so the target is
      // read from the stream and not assumed to be kTickBase.
      av_packet_rescale_ts(pkt, codec->time_base, stream->time_base);
      pkt->stream_index = stream->index;
      // Takes over the packet's reference and leaves it blank, so the same packet can be reused in
      // the next round.
      r = av_interleaved_write_frame(format, pkt);
      if (r < 0) return r;
    }
  }

  void run() {
    AVPacket* pkt = av_packet_alloc();
    AVFrame* hw_frame = hw_frames != nullptr ? av_frame_alloc() : nullptr;
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return !queue.empty() || ending; });
        // The wait also ends on ending alone, but jobs still queued are handled first; an empty
        // queue here therefore means shutdown.
        if (queue.empty()) break;
        job = queue.front();
        queue.pop_front();
      }
      // After an error, jobs are still popped and their slots released, so the queue empties and
      // stop_thread can return.
      if (failed()) {
        release(job.slot);
        continue;
      }
      AVFrame* frame = pool[static_cast<std::size_t>(job.slot)];
      frame->pts = job.pts;
      int r = 0;
      const char* what = "encode frame";
      if (hw_frame != nullptr) {
        // Gives back the previous surface reference; each frame is uploaded into a surface newly
        // taken from the hardware pool.
        av_frame_unref(hw_frame);
        r = av_hwframe_get_buffer(hw_frames, hw_frame, 0);
        if (r >= 0) r = av_hwframe_transfer_data(hw_frame, frame, 0);
        if (r < 0) what = "upload frame";
        hw_frame->pts = job.pts;
        if (r >= 0) r = avcodec_send_frame(codec, hw_frame);
      } else {
        r = avcodec_send_frame(codec, frame);
      }
      // The slot can be released before draining: an encoder that still needs the pixels has its
      // own reference, which acquire checks, and on the hardware path they were already copied to
      // the surface.
      release(job.slot);
      if (r >= 0) {
        r = drain(pkt);
        what = "write frame";
      }
      if (r < 0 && !job.repeat) set_error(av_error(what, r));
    }
    if (!failed() && header_written) {
      // A null frame puts the encoder into flush mode, so drain then collects the packets it was
      // holding back. This has to happen before the thread ends, as complete writes the trailer
      // right after the join.
      int r = avcodec_send_frame(codec, nullptr);
      if (r >= 0) r = drain(pkt);
      if (r < 0) set_error(av_error("flush encoder", r));
    }
    av_frame_free(&hw_frame);
    av_packet_free(&pkt);
  }

  Result<void> open(const std::filesystem::path& path, std::uint32_t bitrate, bool hardware) {
    int r = avformat_alloc_output_context2(&format, nullptr, "mp4", path.c_str());
    if (r < 0 || format == nullptr) return fail(av_error("mp4 output", r));

    const AVCodec* encoder = avcodec_find_encoder_by_name(hardware ? "h264_vaapi" : "libx264");
    if (encoder == nullptr) return fail(hardware ? "no h264_vaapi encoder" : "no libx264 encoder");
    encoder_name = encoder->name;

    if (hardware) {
      auto node = render_node();
      if (!node) return fail("no VA-API render node");
      r = av_hwdevice_ctx_create(&hw_device, AV_HWDEVICE_TYPE_VAAPI, node->c_str(), nullptr, 0);
      if (r < 0) return fail(av_error("VA-API device", r));
      hw_frames = av_hwframe_ctx_alloc(hw_device);
      if (hw_frames == nullptr) return fail("VA-API frames: out of memory");
      auto* frames = reinterpret_cast<AVHWFramesContext*>(hw_frames->data);
      frames->format = AV_PIX_FMT_VAAPI;
      // Surfaces hold NV12, the same layout the pool uses in hardware mode, so the upload needs no
      // pixel conversion.
      frames->sw_format = AV_PIX_FMT_NV12;
      frames->width = static_cast<int>(width);
      frames->height = static_cast<int>(height);
      frames->initial_pool_size = 8;
      r = av_hwframe_ctx_init(hw_frames);
      if (r < 0) return fail(av_error("VA-API frames", r));
    }

    codec = avcodec_alloc_context3(encoder);
    if (codec == nullptr) return fail("encoder context: out of memory");
    codec->width = static_cast<int>(width);
    codec->height = static_cast<int>(height);
    codec->time_base = kTickBase;
    codec->framerate = AVRational{static_cast<int>(fps), 1};
    codec->sample_aspect_ratio = AVRational{1, 1};
    codec->field_order = AV_FIELD_PROGRESSIVE;
    // One keyframe every fps frames. Since frag_keyframe starts a fragment at each keyframe, a
    // steady 60 fps input gives fragments of 60 frames, about one second; a slower input makes
    // them longer.
    codec->gop_size = static_cast<int>(fps);
    // Keeps decoding order equal to display order, which last_whole_frame depends on.
    codec->max_b_frames = 0;
    codec->bit_rate = bitrate;
    codec->profile = FF_PROFILE_H264_HIGH;
    codec->thread_count = 0;
    // Screen frames are converted with BT.709 limited range; camera frames arrive as NV12
    // that the camera's preview reads with BT.709 limited range too.
    codec->color_range = AVCOL_RANGE_MPEG;
    codec->color_primaries = AVCOL_PRI_BT709;
    codec->color_trc = AVCOL_TRC_BT709;
    codec->colorspace = AVCOL_SPC_BT709;
    if (hardware) {
      codec->pix_fmt = AV_PIX_FMT_VAAPI;
      // The codec context gets its own reference and frees it itself; close separately drops the
      // one in hw_frames.
      codec->hw_frames_ctx = av_buffer_ref(hw_frames);
    } else {
      codec->pix_fmt = AV_PIX_FMT_YUV420P;
    }
    // mp4 stores the H.264 parameter sets in the file header, so the encoder must deliver them as
    // extradata instead of inside the packets.
    if ((format->oformat->flags & AVFMT_GLOBALHEADER) != 0) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    AVDictionary* codec_options = nullptr;
    if (!hardware) {
      av_dict_set(&codec_options, "preset", kX264Preset, 0);
      av_dict_set(&codec_options, "tune", kX264Tune, 0);
      av_dict_set(&codec_options, "profile", "high", 0);
    }
    r = avcodec_open2(codec, encoder, &codec_options);
    av_dict_free(&codec_options);
    if (r < 0) return fail(av_error(fmt::format("open {}", encoder_name), r));

    stream = avformat_new_stream(format, nullptr);
    if (stream == nullptr) return fail("mp4 stream: out of memory");
    stream->time_base = kTickBase;
    stream->avg_frame_rate = codec->framerate;
    // Has to follow avcodec_open2, which fills in the extradata copied here.
    r = avcodec_parameters_from_context(stream->codecpar, codec);
    if (r < 0) return fail(av_error("stream parameters", r));

    r = avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (r < 0) return fail(av_error(fmt::format("open {}", path.string()), r));
    AVDictionary* mux_options = nullptr;
    // An empty moov goes out at once and each fragment describes its own samples, so a file cut
    // off mid-recording stays readable up to its last whole fragment. This is also the moof and
    // mdat sequence that complete_fragments counts.
    av_dict_set(&mux_options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    av_dict_set(&mux_options, "flush_packets", "1", 0);
    r = avformat_write_header(format, &mux_options);
    av_dict_free(&mux_options);
    if (r < 0) return fail(av_error("write mp4 header", r));
    // From here on, close writes a trailer before it frees the muxer.
    header_written = true;

    const AVPixelFormat pool_format = hardware ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
    for (auto& f : pool) {
      f = av_frame_alloc();
      if (f == nullptr) return fail("frame pool: out of memory");
      f->format = pool_format;
      f->width = static_cast<int>(width);
      f->height = static_cast<int>(height);
      f->color_range = codec->color_range;
      f->colorspace = codec->colorspace;
      f->color_primaries = codec->color_primaries;
      f->color_trc = codec->color_trc;
      // Allocates reference-counted buffers, without which the writable test in acquire could not
      // see the encoder's hold on a frame.
      r = av_frame_get_buffer(f, 0);
      if (r < 0) return fail(av_error("frame pool", r));
    }
    source = av_frame_alloc();
    if (source == nullptr) return fail("frame pool: out of memory");

    const AVPixelFormat source_format = input == PixelFormat::Bgra ? AV_PIX_FMT_BGRA : AV_PIX_FMT_NV12;
    sws = sws_alloc_context();
    if (sws == nullptr) return fail("scaler: out of memory");
    av_opt_set_int(sws, "srcw", width, 0);
    av_opt_set_int(sws, "srch", height, 0);
    av_opt_set_int(sws, "src_format", source_format, 0);
    av_opt_set_int(sws, "dstw", width, 0);
    av_opt_set_int(sws, "dsth", height, 0);
    av_opt_set_int(sws, "dst_format", pool_format, 0);
    av_opt_set_int(sws, "sws_flags", SWS_BILINEAR, 0);
    av_opt_set_int(sws, "threads", 0, 0);  // one per core
    r = sws_init_context(sws, nullptr, nullptr);
    if (r < 0) return fail(av_error("scaler", r));
    if (input == PixelFormat::Bgra) {
      const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
      // Full-range RGB in, limited-range BT.709 out: black 0 becomes luma 16 and white 255 becomes
      // 235, matching the range the codec context declares. The value 1 << 16 is 1.0 in fixed
      // point, leaving contrast and saturation unchanged.
      sws_setColorspaceDetails(sws, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    }

    // Comes last because run uses everything set up above, and a failure in an earlier step then
    // leaves no thread to stop.
    thread = orv::base::spawn("orv-encoder", [this] { run(); });
    return {};
  }

  // Returns false for a frame that is merely skipped, either too small for the crop or arriving
  // while the pool is full, and an error when the writer or the frame is unusable.
  Result<bool> write(const FrameView& frame, std::int64_t time, std::uint32_t crop_x, std::uint32_t crop_y) {
    if (frame.format != input) return fail("frame format differs from the writer's input format");
    // A row needs 4 bytes per pixel in BGRA and 1 in NV12's luma plane, so a width of 1920
    // requires a stride of at least 7680 or 1920.
    if (frame.data == nullptr || frame.stride < frame.width * (frame.format == PixelFormat::Bgra ? 4u : 1u)) {
      return fail("frame without pixels");
    }
    if (!gpu_writer::frame_covers(frame.width, frame.height, crop_x, crop_y, width, height)) return false;
    {
      std::lock_guard lock(mutex);
      // Failures on the encoder thread surface here, on a later call than the frame that caused
      // them. The error is copied, so every following write fails as well.
      if (error) return fail(*error);
    }
    const int slot = acquire();
    // A full pool drops the frame instead of waiting, so a slow encoder does not stall the capture
    // thread.
    if (slot < 0) {
      ++frames_dropped;
      return false;
    }

    // The caller's pixels, wrapped without a copy for libswscale.
    av_frame_unref(source);
    source->width = static_cast<int>(width);
    source->height = static_cast<int>(height);
    const std::size_t size = std::size_t{frame.stride} * frame.height * (frame.format == PixelFormat::Nv12 ? 2 : 1);
    source->buf[0] = av_buffer_create(const_cast<std::uint8_t*>(frame.data), size, no_free, nullptr, 0);
    if (source->buf[0] == nullptr) {
      release(slot);
      return fail("convert frame: out of memory");
    }
    std::uint8_t* base = const_cast<std::uint8_t*>(frame.data);
    const std::size_t stride = frame.stride;
    if (frame.format == PixelFormat::Bgra) {
      source->format = AV_PIX_FMT_BGRA;
      // Cropping only moves the start pointer; the stride stays that of the whole frame. With
      // stride 7680, a crop at (10, 2) starts at byte 2 * 7680 + 40 = 15,400.
      source->data[0] = base + crop_y * stride + std::size_t{crop_x} * 4;
      source->linesize[0] = static_cast<int>(stride);
    } else {
      // NV12 crops on even coordinates.
      const std::size_t cx = crop_x & ~1u;
      const std::size_t cy = crop_y & ~1u;
      source->format = AV_PIX_FMT_NV12;
      source->data[0] = base + cy * stride + cx;
      // The chroma plane follows the full luma plane and has half as many rows, but its
      // interleaved pairs take as many bytes per row. With stride 1920, height 1080 and a crop at
      // (100, 50), the offset is 2,073,600 + 25 * 1920 + 100 = 2,121,700.
      source->data[1] = base + stride * frame.height + (cy / 2) * stride + cx;
      source->linesize[0] = static_cast<int>(stride);
      source->linesize[1] = static_cast<int>(stride);
    }
    AVFrame* target = pool[static_cast<std::size_t>(slot)];
    // The conversion is finished when this returns, so the caller's pixels are not needed after
    // write; the queue carries only the pooled copy.
    int r = sws_scale_frame(sws, target, source);
    av_frame_unref(source);
    if (r < 0) {
      release(slot);
      return fail(av_error("convert frame", r));
    }

    {
      std::lock_guard lock(mutex);
      queue.push_back(Job{slot, time});
      ++uses[static_cast<std::size_t>(slot)];  // also kept as the last frame
      // The former last frame gives up its reservation. It is never the slot just filled, because
      // acquire skips slots whose count is above zero.
      if (last_slot >= 0) --uses[static_cast<std::size_t>(last_slot)];
    }
    wake.notify_one();
    last_slot = slot;
    last_time = time;
    ++frames_written;
    return true;
  }

  Result<void> finish(bool has_first_frame, std::optional<std::int64_t> start, std::int64_t stop_tick) {
    if (has_first_frame && start && last_slot >= 0) {
      const std::int64_t d = stop_tick - *start;
      // Times passed to write count from start, so the stop is made relative too. At 50 fps with a
      // last frame at 10,000,000, a stop at 10,200,000 adds nothing, while one at 10,200,001
      // repeats the picture at that time, so a still screen lasts until the stop.
      if (gpu_writer::repeat_at_finish(last_time, fps, d)) {
        {
          std::lock_guard lock(mutex);
          queue.push_back(Job{last_slot, d, true});
          // A second use of the same slot: the encoder thread releases this one, and complete
          // drops the last-frame one.
          ++uses[static_cast<std::size_t>(last_slot)];
        }
        wake.notify_one();
        last_time = d;
        ++frames_written;
        repeated = true;
      }
    }
    return complete();
  }
};

GpuWriter::GpuWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GpuWriter::GpuWriter(GpuWriter&&) noexcept = default;
GpuWriter& GpuWriter::operator=(GpuWriter&&) noexcept = default;
GpuWriter::~GpuWriter() = default;

Result<GpuWriter> GpuWriter::open(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                                  std::uint32_t fps, std::uint32_t bitrate, bool allow_hardware, PixelFormat input) {
  // Chroma is stored at half resolution in both directions, so odd sizes are refused.
  if (width < 16 || height < 16 || width % 2 != 0 || height % 2 != 0) {
    return fail(fmt::format("invalid video size {}x{}", width, height));
  }
  static std::once_flag quiet;
  // The log level is global to the process, so it also applies to other users of libav in it.
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });  // no per-writer banners
  auto impl = std::make_unique<Impl>();
  impl->width = width;
  impl->height = height;
  impl->fps = std::max<std::uint32_t>(fps, 1);
  impl->input = input;
  auto opened = impl->open(path, bitrate, allow_hardware);
  if (!opened) {
    // Must come before the removal, as closing may still write a trailer. Deleting the file leaves
    // no stub behind and lets the software attempt in create start afresh at the same path.
    impl->close();
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return fail(std::move(opened).error());
  }
  return GpuWriter(std::move(impl));
}

Result<bool> GpuWriter::write_frame(const FrameView& frame, std::int64_t time, std::uint32_t crop_x,
                                    std::uint32_t crop_y) {
  // The muxer needs increasing timestamps. A duplicate or late frame is skipped and does not count
  // as dropped.
  if (time <= impl_->last_time) return false;
  return impl_->write(frame, time, crop_x, crop_y);
}

Result<void> GpuWriter::finish(bool has_first_frame, std::int64_t stop_tick) && {
  // Takes the state out of the writer, which is unusable afterwards: the accessors below
  // dereference impl_ and must not be called on a finished or moved-from writer.
  auto impl = std::move(impl_);
  auto r = impl->finish(has_first_frame, start, stop_tick);
  impl->close();
  return r;
}

std::int64_t GpuWriter::last_time() const { return impl_->last_time; }
std::uint32_t GpuWriter::width() const { return impl_->width; }
std::uint32_t GpuWriter::height() const { return impl_->height; }
std::uint32_t GpuWriter::fps() const { return impl_->fps; }
std::int64_t GpuWriter::frames_written() const { return impl_->frames_written; }
std::int64_t GpuWriter::frames_dropped() const { return impl_->frames_dropped; }
const std::string& GpuWriter::encoder_name() const { return impl_->encoder_name; }

namespace gpu_writer {

bool hardware_available() { return render_node().has_value(); }

// Gives the latest presentation time, in ticks, among packets lying entirely inside the file, or
// nullopt if the file cannot be opened or holds no such packet.
std::optional<std::int64_t> last_whole_frame(const std::filesystem::path& path) {
  std::error_code ec;
  const auto file_size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  AVFormatContext* in = nullptr;
  if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
  std::optional<std::int64_t> last;
  AVPacket* pkt = av_packet_alloc();
  // Frames refer only to earlier ones (no B-frames): every whole packet up to the cut decodes.
  while (pkt != nullptr && av_read_frame(in, pkt) >= 0) {
    // The index may describe more data than was written: in a 5,000-byte file, a packet at 4,800
    // with 300 bytes ends at 5,100 and is cut off. A packet without a known position is not
    // trusted either, and reading stops at the first one that fails.
    const bool whole = (pkt->flags & AV_PKT_FLAG_CORRUPT) == 0 && pkt->pos >= 0 &&
                       static_cast<std::uint64_t>(pkt->pos) + static_cast<std::uint64_t>(pkt->size) <= file_size;
    if (whole && pkt->pts != AV_NOPTS_VALUE) {
      const std::int64_t t = av_rescale_q(pkt->pts, in->streams[pkt->stream_index]->time_base, kTickBase);
      last = std::max(last.value_or(t), t);
    }
    av_packet_unref(pkt);
    if (!whole) break;
  }
  av_packet_free(&pkt);
  avformat_close_input(&in);
  return last;
}

}  // namespace gpu_writer

}  // namespace orv::capture
