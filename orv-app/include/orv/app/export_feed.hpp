// The export frame feed: one video decoded on a thread of its own, a few frames ahead of
// the exporter, answering which frame shows at a time t (the last frame not later than t).
//
//   auto feed = export_::start_decoder(project::video_path(dir, project));
//   std::optional<media::VideoFrame> frame;
//   frame = *feed.frame_at(t, std::move(frame));       // screen video
//   auto image = *webcam.image_at(webcam_time);          // webcam: a shared pixmap or none
//
// The decoder thread (unnamed, detached) sends frames through a channel of 6; dropping the
// feed makes its next send fail, and the thread then ends and closes the file.
#pragma once

#include <orv/base/channel.hpp>
#include <orv/base/error.hpp>
#include <orv/media/decoder.hpp>
#include <orv/render/render.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace lumivo::export_ {

inline constexpr std::size_t kFeedFrames = 6;
// The bit pattern of the quiet NaN: the image key while no frame exists.
inline constexpr std::uint64_t kNoFrameKey = 0x7FF8000000000000ull;

using FeedMessage = orv::Result<orv::media::VideoFrame>;
using SharedImage = std::shared_ptr<const orv::render::Pixmap>;

class FrameFeed {
 public:
  explicit FrameFeed(orv::Receiver<FeedMessage> receiver) : receiver_(std::move(receiver)) {}
  // A feed whose decoder thread could not be started: the first call returns `error`.
  explicit FrameFeed(orv::Error error) : start_error_(std::move(error)) {}

  // The frame showing at t (seconds of source time), reading on from `current`, the
  // caller's result of the previous call. None when the video has no frame; the decoder
  // thread's error when it sent one (the current frame is then dropped).
  orv::Result<std::optional<orv::media::VideoFrame>> frame_at(double t, std::optional<orv::media::VideoFrame> current);

  // The same for the webcam (a negative or NaN t reads as 0), as a shared image that is
  // made anew only when the frame changes; none without a frame or for a frame of
  // impossible size.
  orv::Result<SharedImage> image_at(double t);

 private:
  orv::Receiver<FeedMessage> receiver_;
  std::optional<orv::Error> start_error_;
  std::optional<orv::media::VideoFrame> pending_;
  // image_at only
  std::optional<orv::media::VideoFrame> current_;
  SharedImage image_;
  std::uint64_t image_key_ = kNoFrameKey;
};

// Starts the decoder thread for `video` and returns its feed.
FrameFeed start_decoder(const std::filesystem::path& video);

// The decoder thread's body: opens the video in NV12 mode ("open recording" is the context
// of a failed open) and sends every frame, then an error if one comes, and ends at the end
// of the stream or when the receiver is gone.
void decoder_thread(orv::Sender<FeedMessage> sender, std::filesystem::path video);

}  // namespace lumivo::export_
