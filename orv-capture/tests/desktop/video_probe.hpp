// Reads back an MP4 written by the capture code: codec, size, frame count and the luma
// plane of one decoded frame.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace orv::test {

struct VideoProbe {
  std::string codec;
  int width = 0, height = 0;
  int frames = 0;                  // decoded frames
  std::vector<std::uint8_t> luma;  // width * height of the frame asked for
  // Stays false when the stream ends before the wanted frame: with keep 10, a file of 10 frames
  // has only 0 to 9.
  bool have_frame = false;
};

// Decodes the whole first video stream; keeps the luma of frame `keep` (counting from 0).
inline std::optional<VideoProbe> probe_video(const std::filesystem::path& path, int keep) {
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
  VideoProbe out;
  // Filled only after the whole stream was read, so a failure in between leaves it empty and still
  // passes through the cleanup at the end.
  std::optional<VideoProbe> result;
  AVCodecContext* dec = nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int stream = -1;
  if (avformat_find_stream_info(fmt, nullptr) >= 0) {
    stream = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  }
  if (stream >= 0) {
    const AVCodecParameters* par = fmt->streams[stream]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    out.codec = avcodec_get_name(par->codec_id);
    out.width = par->width;
    out.height = par->height;
    dec = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (dec && avcodec_parameters_to_context(dec, par) >= 0 && avcodec_open2(dec, codec, nullptr) >= 0) {
      auto take = [&] {
        // One packet may yield no frame or several, so this drains the decoder until it asks for
        // more input or reports the end.
        while (avcodec_receive_frame(dec, frame) >= 0) {
          if (out.frames == keep) {
            out.luma.resize(static_cast<std::size_t>(frame->width) * frame->height);
            for (int y = 0; y < frame->height; ++y) {
              // Rows are copied one by one because linesize may exceed the width through padding;
              // luma holds the rows packed.
              std::copy_n(frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0], frame->width,
                          out.luma.begin() + static_cast<std::ptrdiff_t>(y) * frame->width);
            }
            out.have_frame = true;
          }
          ++out.frames;
          av_frame_unref(frame);
        }
      };
      while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == stream) {
          avcodec_send_packet(dec, pkt);
          take();
        }
        av_packet_unref(pkt);
      }
      // A null packet starts draining: the decoder hands out frames it held back for reordering or
      // threading. Without it the last frames would be missing from the count.
      avcodec_send_packet(dec, nullptr);
      take();
      // Reached even when nothing could be decoded, so a result with 0 frames differs from
      // nullopt, which means that the file, stream or decoder could not be opened.
      result = out;
    }
  }
  // These calls accept pointers that are still null, so one cleanup serves both the failed and the
  // successful path.
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&dec);
  avformat_close_input(&fmt);
  return result;
}

}  // namespace orv::test
