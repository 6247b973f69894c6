/*
 * Decodes a recording on its own thread and hands out the frame showing at a given time. Frames
 * and errors travel as messages through a bounded channel, so a slow reader holds the decoder
 * back. The reading side moves forwards only, so times must be asked for in ascending order.
 */
#include "orv/app/export_feed.hpp"

#include <fmt/format.h>

#include <bit>
#include <system_error>
#include <thread>

namespace lumivo::export_ {

namespace media = orv::media;

void decoder_thread(orv::Sender<FeedMessage> sender, std::filesystem::path video) {
  auto decoder = media::VideoDecoder::open_nv12(video);
  if (!decoder) {
    sender.send(std::unexpected(decoder.error().to_error().add_context("open recording")));
    return;
  }
  for (;;) {
    auto next = decoder->next_frame();
    if (!next) {
      sender.send(std::unexpected(next.error().to_error()));
      return;
    }
    // No frame means the end of the video; returning drops the sender, which the reader sees as a
    // closed channel.
    if (!*next) return;
    if (!sender.send(std::move(**next))) return;  // the feed is gone
  }
}

FrameFeed start_decoder(const std::filesystem::path& video) {
  auto [sender, receiver] = orv::bounded_channel<FeedMessage>(kFeedFrames);
  try {
    // Nobody joins the thread: it ends with the video, on an error, or when a send fails because
    // the receiver has gone.
    std::thread(decoder_thread, std::move(sender), video).detach();
  } catch (const std::system_error& e) {
    // The failure is kept in the feed and comes out of the first frame_at call.
    return FrameFeed(orv::Error(fmt::format("start decoder thread: {}", e.what())));
  }
  return FrameFeed(std::move(receiver));
}

orv::Result<std::optional<media::VideoFrame>> FrameFeed::frame_at(double t, std::optional<media::VideoFrame> current) {
  if (start_error_) {
    orv::Error e = std::move(*start_error_);
    start_error_.reset();
    return std::unexpected(std::move(e));
  }
  const auto read = [this]() -> orv::Result<std::optional<media::VideoFrame>> {
    // A frame that was read too early and handed back goes out before anything new from the
    // channel, which keeps the order.
    if (pending_) {
      std::optional<media::VideoFrame> f = std::move(pending_);
      pending_.reset();
      return f;
    }
    std::optional<FeedMessage> m = receiver_.recv();
    if (!m) return std::nullopt;  // the thread has ended
    if (!*m) return std::unexpected(std::move(*m).error());
    return std::move(**m);
  };
  return media::decoder::frame_showing_at(t, std::move(current), read,
                                          [this](media::VideoFrame f) { pending_ = std::move(f); });
}

orv::Result<SharedImage> FrameFeed::image_at(double t) {
  // The comparison is false for NaN too, so NaN and negative times become 0.
  const double at = t > 0 ? t : 0.0;
  auto frame = frame_at(at, std::move(current_));
  current_.reset();
  if (!frame) return std::unexpected(std::move(frame).error());
  current_ = std::move(*frame);
  // The bits of the frame's time are the cache key: while the same frame shows, the same shared
  // image is returned without another conversion. With no frame the last image stays.
  const std::uint64_t key = current_ ? std::bit_cast<std::uint64_t>(current_->t) : kNoFrameKey;
  if (key == image_key_ || !current_) {
    image_key_ = key;
    return image_;
  }
  image_key_ = key;
  auto pixmap = orv::render::pixmap_from_rgba(current_->width, current_->height, current_->rgba);
  // A failed conversion gives a null image, not an error.
  image_ = pixmap ? std::make_shared<const orv::render::Pixmap>(std::move(*pixmap)) : nullptr;
  return image_;
}

}  // namespace lumivo::export_
