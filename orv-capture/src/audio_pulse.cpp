// The PulseAudio host of the audio tracks.
//
// Each host owns one threaded main loop (thread "orv-audio-pulse") and one context; every
// call takes the main loop's lock and waits for its operation. Streams record with a
// fragment of about 10 ms; the data callback stamps each chunk with the capture clock
// minus the stream's latency, which is the time its first frame was captured. An output
// device is recorded through its monitor source. Monitor sources are not microphones:
// they are neither listed nor taken as the default input.
#include <orv/capture/audio.hpp>
#include <orv/capture/clock.hpp>

#include <pulse/pulseaudio.h>

#include <fmt/format.h>

#include <cstring>

namespace orv::capture {

namespace {

// At 48 kHz stereo float, 10 ms are 480 frames or 3840 bytes.
constexpr pa_usec_t kFragmentUsec = 10'000;

// Holds the main loop's lock for a scope. Callbacks run on the loop's thread with the lock already
// held and must not use this class. While another thread holds the lock no callback runs, which
// the destructors below rely on.
class Lock {
 public:
  explicit Lock(pa_threaded_mainloop* m) : m_(m) { pa_threaded_mainloop_lock(m_); }
  ~Lock() { pa_threaded_mainloop_unlock(m_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  pa_threaded_mainloop* m_;
};

// A copy of the server's answer, because PulseAudio's info structures and their strings are valid
// just during the callback.
struct SourceInfo {
  std::string name;
  std::optional<std::string> description;
  bool monitor = false;
  pa_sample_spec spec{};
  pa_channel_map map{};
};

struct SinkInfo {
  std::string name;
  std::optional<std::string> description;
  std::string monitor_source;
  pa_sample_spec spec{};
  pa_channel_map map{};
};

// Empty counts as absent, so a device with a blank description has no name to list or match.
std::optional<std::string> text_or_none(const char* s) {
  if (!s || !*s) return std::nullopt;
  return std::string(s);
}

SourceInfo to_source(const pa_source_info& i) {
  return SourceInfo{i.name ? i.name : "", text_or_none(i.description), i.monitor_of_sink != PA_INVALID_INDEX,
                    i.sample_spec, i.channel_map};
}

SinkInfo to_sink(const pa_sink_info& i) {
  return SinkInfo{i.name ? i.name : "", text_or_none(i.description), i.monitor_source_name ? i.monitor_source_name : "",
                  i.sample_spec, i.channel_map};
}

// Both byte orders map to one format, since build_input_stream() asks for the native order and the
// server converts. Formats that set_up() turns down still get a name, so that its error can tell
// which one the device has.
StreamConfig to_config(const pa_sample_spec& spec) {
  StreamConfig c;
  c.channels = spec.channels;
  c.rate = spec.rate;
  switch (spec.format) {
    case PA_SAMPLE_U8:
      c.format = SampleFormat::U8;
      break;
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
      c.format = SampleFormat::I16;
      break;
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE:
      c.format = SampleFormat::I24;
      break;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
      c.format = SampleFormat::I32;
      break;
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE:
      c.format = SampleFormat::F32;
      break;
    default:  // a-law, mu-law: no name in the list
      // U8 just fills the field here; format_name carries the real name into the error text.
      c.format = SampleFormat::U8;
      c.format_name = pa_sample_format_to_string(spec.format) ? pa_sample_format_to_string(spec.format) : "unknown";
      break;
  }
  return c;
}

// Borrows the host's loop and context, so it has to be destroyed before the host. The public
// methods take the lock themselves, while the static callbacks run with it held. The object must
// stay at one address, since its pointer is registered with those callbacks.
class PulseStream final : public AudioStream {
 public:
  PulseStream(pa_threaded_mainloop* loop, pa_context* ctx, DataCallback on_data, ErrorCallback on_error)
      : loop_(loop), ctx_(ctx), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

  ~PulseStream() override {
    if (!stream_) return;
    Lock lock(loop_);
    // Callbacks are cleared before the disconnect, under the lock, so none can reach an object
    // that is going away. A connect() that failed midway leaves stream_ set and is cleaned up here
    // too.
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

  // Connects corked and waits until the stream is ready. Call without the lock.
  orv::Result<void> connect(const std::string& source, const pa_sample_spec& spec, const pa_channel_map& map) {
    Lock lock(loop_);
    spec_ = spec;
    stream_ = pa_stream_new(ctx_, "Lumivo recording", &spec, &map);
    if (!stream_) return orv::fail(pa_strerror(pa_context_errno(ctx_)));
    pa_stream_set_state_callback(stream_, &PulseStream::state_cb, this);
    pa_stream_set_read_callback(stream_, &PulseStream::read_cb, this);
    pa_stream_set_overflow_callback(stream_, &PulseStream::overflow_cb, this);
    pa_buffer_attr attr{};
    // -1 leaves a value to the server; for recording just maxlength and fragsize count.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
    // Corked means that no samples flow before play(). The timing flags let
    // pa_stream_get_latency() answer from a local estimate between server updates, which deliver()
    // needs for each chunk. DONT_MOVE keeps the server from switching the recording to another
    // source.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                                PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) {
      return orv::fail(pa_strerror(pa_context_errno(ctx_)));
    }
    for (;;) {
      // The state is read again after each wait, as other events on the loop signal too. Waiting
      // gives up the lock, without which the loop's thread could not advance the state.
      pa_stream_state_t st = pa_stream_get_state(stream_);
      if (st == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(st)) return orv::fail(pa_strerror(pa_context_errno(ctx_)));
      pa_threaded_mainloop_wait(loop_);
    }
    // Set with the lock still held, so that a failure is reported in one way: before this by the
    // return value, after it through on_error_.
    ready_ = true;
    return {};
  }

  orv::Result<void> play() override {
    Lock lock(loop_);
    // The callback writes here through a pointer, so play() must not return while the operation is
    // running.
    struct Done {
      pa_threaded_mainloop* loop;
      bool ok = false;
    } done{loop_};
    pa_operation* op = pa_stream_cork(
        stream_, 0,
        [](pa_stream*, int success, void* ud) {
          auto* d = static_cast<Done*>(ud);
          d->ok = success != 0;
          pa_threaded_mainloop_signal(d->loop, 0);
        },
        &done);
    if (!op) return orv::fail(pa_strerror(pa_context_errno(ctx_)));
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    pa_operation_unref(op);
    // A cancelled operation also ends the wait, with ok still false.
    if (!done.ok) return orv::fail(pa_strerror(pa_context_errno(ctx_)));
    return {};
  }

 private:
  static void state_cb(pa_stream* s, void* ud) {
    auto* self = static_cast<PulseStream*>(ud);
    pa_stream_state_t st = pa_stream_get_state(s);
    // A failure during connect() just wakes its wait loop. on_error_ is called on the loop's
    // thread with the lock held, so it must not destroy the stream or wait for the server.
    if (self->ready_ && st == PA_STREAM_FAILED) {
      int err = pa_context_errno(self->ctx_);
      StreamErrorKind kind = err == PA_ERR_KILLED || err == PA_ERR_NOENTITY ? StreamErrorKind::DeviceUnavailable
                                                                            : StreamErrorKind::Backend;
      self->on_error_(StreamError{kind, std::string(pa_strerror(err))});
    }
    pa_threaded_mainloop_signal(self->loop_, 0);
  }

  static void overflow_cb(pa_stream*, void* ud) {
    auto* self = static_cast<PulseStream*>(ud);
    self->on_error_(StreamError{StreamErrorKind::BufferOverrun, std::nullopt});
  }

  static void read_cb(pa_stream* s, std::size_t, void* ud) {
    auto* self = static_cast<PulseStream*>(ud);
    const std::size_t frame = pa_frame_size(&self->spec_);
    // Drains all that is queued. An empty queue gives 0 bytes and must not be dropped; a hole
    // gives a size but no pointer.
    for (;;) {
      const void* data = nullptr;
      std::size_t nbytes = 0;
      if (pa_stream_peek(s, &data, &nbytes) < 0 || nbytes == 0) break;
      // The data is valid until the drop, so delivery comes first. The trim keeps whole frames:
      // with 8-byte frames, 1003 bytes pass on 1000.
      if (data) self->deliver(s, data, nbytes - nbytes % frame);
      pa_stream_drop(s);  // a hole (no data) is dropped too: the next chunk's time shows the gap
    }
  }

  // The chunk's first frame was captured `latency` before now: the latency of a record
  // stream runs from the capture of the next unread frame to now.
  void deliver(pa_stream* s, const void* data, std::size_t nbytes) {
    std::int64_t now = clock::now();
    pa_usec_t latency = 0;
    int negative = 0;
    std::int64_t first;
    if (pa_stream_get_latency(s, &latency, &negative) == 0) {
      // Microseconds to 100 ns ticks: a latency of 15000 us moves the start back by 150000 ticks.
      // PulseAudio gives the sign apart, since a monitor stream can have a negative latency.
      auto lat = static_cast<std::int64_t>(latency) * 10;
      first = negative ? now + lat : now - lat;
    } else {  // no timing yet: the chunk ended about now
      first = now - static_cast<std::int64_t>(pa_bytes_to_usec(nbytes, &spec_)) * 10;
    }
    // Tick 20000005 becomes 2 s and 500 ns, which on_samples() joins to the same tick again.
    DeviceTime time{first / clock::kTicksPerSecond, (first % clock::kTicksPerSecond) * 100};
    // build_input_stream() opens streams in three native formats, so the default case is float.
    // The spans count samples over all channels, not frames.
    switch (spec_.format) {
      case PA_SAMPLE_S16NE:
        on_data_(std::span(static_cast<const std::int16_t*>(data), nbytes / 2), time);
        break;
      case PA_SAMPLE_S32NE:
        on_data_(std::span(static_cast<const std::int32_t*>(data), nbytes / 4), time);
        break;
      default:
        on_data_(std::span(static_cast<const float*>(data), nbytes / 4), time);
        break;
    }
  }

  pa_threaded_mainloop* loop_;
  pa_context* ctx_;
  DataCallback on_data_;
  ErrorCallback on_error_;
  pa_stream* stream_ = nullptr;
  // The format asked for in connect(), which can differ from the device's own in byte order; frame
  // size and sample type follow it.
  pa_sample_spec spec_{};
  bool ready_ = false;  // set once connected; later failures go to on_error_
};

class PulseHost final : public AudioHost {
 public:
  // The context is disconnected under the lock, but the lock must be released before the loop is
  // stopped, because stopping joins its thread. After that the context is released, and then the
  // loop whose API it uses. The null checks cover a connect() that failed early.
  ~PulseHost() override {
    if (loop_) {
      if (ctx_) {
        Lock lock(loop_);
        pa_context_set_state_callback(ctx_, nullptr, nullptr);
        pa_context_disconnect(ctx_);
      }
      pa_threaded_mainloop_stop(loop_);
    }
    if (ctx_) pa_context_unref(ctx_);
    if (loop_) pa_threaded_mainloop_free(loop_);
  }

  // The connection is requested before the loop's thread starts, so no lock is needed up to there;
  // afterwards the state is read under it. NOAUTOSPAWN makes a missing server an error instead of
  // launching one.
  orv::Result<void> connect() {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return orv::fail("could not create the PulseAudio main loop");
    pa_threaded_mainloop_set_name(loop_, "orv-audio-pulse");
    ctx_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Lumivo");
    if (!ctx_) return orv::fail("could not create the PulseAudio context");
    pa_context_set_state_callback(
        ctx_, [](pa_context*, void* ud) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(ud), 0); },
        loop_);
    if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return orv::fail(pa_strerror(pa_context_errno(ctx_)));
    }
    if (pa_threaded_mainloop_start(loop_) < 0) return orv::fail("could not start the PulseAudio main loop");
    Lock lock(loop_);
    for (;;) {
      pa_context_state_t st = pa_context_get_state(ctx_);
      if (st == PA_CONTEXT_READY) return {};
      if (!PA_CONTEXT_IS_GOOD(st)) return orv::fail(pa_strerror(pa_context_errno(ctx_)));
      pa_threaded_mainloop_wait(loop_);
    }
  }

  // An empty result means that there is no usable default, a failure that the server could not
  // answer; pick_device() reports the two differently.
  orv::Result<std::optional<AudioDevice>> default_input() override {
    ORV_TRY(names, server_defaults());
    if (names.first.empty()) return std::optional<AudioDevice>{};
    ORV_TRY(src, source_info(names.first));
    if (!src || src->monitor) return std::optional<AudioDevice>{};
    return std::optional<AudioDevice>(AudioDevice{src->name, true, src->description});
  }

  orv::Result<std::optional<AudioDevice>> default_output() override {
    ORV_TRY(names, server_defaults());
    if (names.second.empty()) return std::optional<AudioDevice>{};
    ORV_TRY(sink, sink_info(names.second));
    if (!sink) return std::optional<AudioDevice>{};
    return std::optional<AudioDevice>(AudioDevice{sink->name, false, sink->description});
  }

  // The description serves as the name that list_inputs() returns and pick_device() compares,
  // while the id is the server's own name, used for later lookups. A source without a description
  // is in this list but cannot be chosen by name.
  orv::Result<std::vector<AudioDevice>> devices() override {
    std::vector<AudioDevice> out;
    ORV_TRY(sources, list<SourceInfo>(&pa_context_get_source_info_list));
    for (auto& s : sources) {
      if (!s.monitor) out.push_back(AudioDevice{s.name, true, s.description});
    }
    ORV_TRY(sinks, list<SinkInfo>(&pa_context_get_sink_info_list));
    for (auto& s : sinks) out.push_back(AudioDevice{s.name, false, s.description});
    return out;
  }

  orv::Result<StreamConfig> default_input_config(const AudioDevice& d) override {
    if (!d.capture) return orv::fail(fmt::format("{} is not a capture device", d.id));
    // Looked up again by id, so a device that went away after it was picked gives the no-entity
    // error.
    ORV_TRY(src, source_info(d.id));
    if (!src) return orv::fail(pa_strerror(PA_ERR_NOENTITY));
    return to_config(src->spec);
  }

  orv::Result<StreamConfig> default_output_config(const AudioDevice& d) override {
    if (d.capture) return orv::fail(fmt::format("{} is not an output device", d.id));
    ORV_TRY(sink, sink_info(d.id));
    if (!sink) return orv::fail(pa_strerror(PA_ERR_NOENTITY));
    return to_config(sink->spec);
  }

  // A source is opened under its own name, a sink through its monitor source but with the sink's
  // channel map. The byte order is native, which deliver() needs to read samples in place; the
  // server converts when the device differs.
  orv::Result<std::unique_ptr<AudioStream>> build_input_stream(const AudioDevice& d, const StreamConfig& config,
                                                               DataCallback on_data, ErrorCallback on_error) override {
    std::string source;
    pa_channel_map map{};
    if (d.capture) {
      ORV_TRY(src, source_info(d.id));
      if (!src) return orv::fail(pa_strerror(PA_ERR_NOENTITY));
      source = src->name;
      map = src->map;
    } else {
      ORV_TRY(sink, sink_info(d.id));
      if (!sink) return orv::fail(pa_strerror(PA_ERR_NOENTITY));
      source = sink->monitor_source;
      map = sink->map;
    }
    pa_sample_spec spec{};
    spec.rate = config.rate;
    spec.channels = static_cast<std::uint8_t>(config.channels);
    switch (config.format) {
      case SampleFormat::I16:
        spec.format = PA_SAMPLE_S16NE;
        break;
      case SampleFormat::I32:
        spec.format = PA_SAMPLE_S32NE;
        break;
      case SampleFormat::F32:
        spec.format = PA_SAMPLE_FLOAT32NE;
        break;
      default:
        return orv::fail(fmt::format("unsupported sample format {}", sample_format_name(config.format)));
    }
    if (!pa_sample_spec_valid(&spec)) return orv::fail(pa_strerror(PA_ERR_INVALID));
    // pa_stream_new() refuses a map whose channel count differs from the spec's, so a mismatch
    // gets a default layout.
    if (map.channels != spec.channels) pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    auto stream = std::make_unique<PulseStream>(loop_, ctx_, std::move(on_data), std::move(on_error));
    ORV_CHECK(stream->connect(source, spec, map));
    return std::unique_ptr<AudioStream>(std::move(stream));
  }

 private:
  // Runs one operation started under the lock and waits for it.
  template <class Start>
  orv::Result<void> run(Start start, bool& done) {
    // The caller must hold the lock from before this call until it has read its results, since the
    // wait needs it and the callback fills them on the loop's thread.
    pa_operation* op = start();
    if (!op) return orv::fail(pa_strerror(pa_context_errno(ctx_)));
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    pa_operation_unref(op);
    // An answered and a cancelled operation both end the wait; done, set by the callback, tells
    // them apart.
    if (!done) return orv::fail(pa_strerror(pa_context_errno(ctx_)));
    return {};
  }

  // (default source, default sink) names.
  orv::Result<std::pair<std::string, std::string>> server_defaults() {
    struct Data {
      pa_threaded_mainloop* loop;
      bool done = false;
      std::pair<std::string, std::string> names;
    } data{loop_, false, {}};
    Lock lock(loop_);
    ORV_CHECK(run(
        [&] {
          return pa_context_get_server_info(
              ctx_,
              [](pa_context*, const pa_server_info* i, void* ud) {
                auto* d = static_cast<Data*>(ud);
                // A null info leaves both names empty, and the callers treat that as having no
                // default.
                if (i) {
                  d->names = {i->default_source_name ? i->default_source_name : "",
                              i->default_sink_name ? i->default_sink_name : ""};
                }
                d->done = true;
                pa_threaded_mainloop_signal(d->loop, 0);
              },
              &data);
        },
        data.done));
    return data.names;
  }

  template <class Info, class Raw>
  struct ListData {
    pa_threaded_mainloop* loop;
    bool done = false;
    bool failed = false;
    std::vector<Info> items;
    // Called once per item with eol 0, then a last time with eol above 0, or below 0 on an error.
    // Both endings set done, so run() succeeds even after an error and the caller must look at
    // failed.
    static void cb(pa_context*, const Raw* i, int eol, void* ud) {
      auto* d = static_cast<ListData*>(ud);
      if (eol < 0) d->failed = true;
      if (eol != 0) {
        d->done = true;
        pa_threaded_mainloop_signal(d->loop, 0);
        return;
      }
      if constexpr (std::is_same_v<Raw, pa_source_info>) {
        d->items.push_back(to_source(*i));
      } else {
        d->items.push_back(to_sink(*i));
      }
    }
  };

  template <class Info>
  using RawOf = std::conditional_t<std::is_same_v<Info, SourceInfo>, pa_source_info, pa_sink_info>;

  template <class Info, class Fn>
  orv::Result<std::vector<Info>> list(Fn fn) {
    ListData<Info, RawOf<Info>> data{loop_, false, false, {}};
    Lock lock(loop_);
    ORV_CHECK(run([&] { return fn(ctx_, &ListData<Info, RawOf<Info>>::cb, &data); }, data.done));
    if (data.failed) return orv::fail(pa_strerror(pa_context_errno(ctx_)));
    return std::move(data.items);
  }

  // Nothing when no device has that name.
  template <class Info, class Fn>
  orv::Result<std::optional<Info>> by_name(Fn fn, const std::string& name) {
    ListData<Info, RawOf<Info>> data{loop_, false, false, {}};
    Lock lock(loop_);
    ORV_CHECK(run([&] { return fn(ctx_, name.c_str(), &ListData<Info, RawOf<Info>>::cb, &data); }, data.done));
    if (data.items.empty()) {
      // PulseAudio reports an unknown name as an error, so that one code becomes an empty result
      // while others stay failures.
      if (data.failed && pa_context_errno(ctx_) != PA_ERR_NOENTITY)
        return orv::fail(pa_strerror(pa_context_errno(ctx_)));
      return std::optional<Info>{};
    }
    return std::optional<Info>(std::move(data.items.front()));
  }

  orv::Result<std::optional<SourceInfo>> source_info(const std::string& name) {
    return by_name<SourceInfo>(&pa_context_get_source_info_by_name, name);
  }
  orv::Result<std::optional<SinkInfo>> sink_info(const std::string& name) {
    return by_name<SinkInfo>(&pa_context_get_sink_info_by_name, name);
  }

  // Both are owned here; streams keep plain copies of the pointers.
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
};

}  // namespace

orv::Result<std::unique_ptr<AudioHost>> connect_pulse() {
  auto host = std::make_unique<PulseHost>();
  // When this fails, the host's destructor releases whatever had been created by then.
  ORV_CHECK(host->connect());
  return std::unique_ptr<AudioHost>(std::move(host));
}

}  // namespace orv::capture
