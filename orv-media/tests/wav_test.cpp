// WAV files and audio decoding: the reader against FFmpeg's decoder on every sample format,
// hand-made headers, bad and hostile files, and the writer read back.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <optional>
#include <orv/media/decoder.hpp>
#include <thread>

#include "media_support.hpp"

namespace orv::media {
namespace {

using test::TempDir;

// ---- hand-made WAV files ----

std::string le(std::uint32_t v, int bytes) {
  // Least significant byte first, so le(0x4000, 2) gives 00 40; bits above the asked width are
  // dropped. `bytes` must not exceed 4, as a shift by 32 or more is undefined for this type.
  std::string s;
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// `declared` goes into the size field whatever the body holds, which lets a case claim more bytes
// than it has. The pad byte after an odd body is not counted: "abc" declares 3 and takes 4.
std::string chunk(const std::string& id, const std::string& body, std::uint32_t declared) {
  std::string s = id + le(declared, 4) + body;
  if (body.size() % 2 == 1) s += '\0';
  return s;
}
// The honest form, whose declared size is the body's own length without the pad byte.
std::string chunk(const std::string& id, const std::string& body) {
  return chunk(id, body, static_cast<std::uint32_t>(body.size()));
}

// Gives the 16-byte body without an extension. Byte rate and block align are derived: 2 channels
// of 16 bits at 48000 make an align of 4 and 192000 bytes per second. Bits are divided as
// integers, so 12 bits count as one byte. Block align sits at offset 12, where one of the bad
// headers overwrites it.
std::string plain_fmt(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  const std::uint32_t align = channels * (bits / 8u);
  return le(tag, 2) + le(channels, 2) + le(rate, 4) + le(rate * align, 4) + le(align, 2) + le(bits, 2);
}

// The RIFF size covers the WAVE tag as well as the chunks, hence the 4; the first 8 bytes of the
// file are not counted.
std::string riff(const std::string& chunks) { return "RIFF" + le(4 + chunks.size(), 4) + "WAVE" + chunks; }

// Copies the bit pattern instead of converting the value, then writes it low byte first: 0.5f is
// 0x3F000000 and becomes 00 00 00 3F.
std::string floats32(std::initializer_list<float> v) {
  std::string s;
  for (float f : v) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    s += le(u, 4);
  }
  return s;
}

// Each call overwrites the same x.wav, so a folder serves one case at a time.
Result<core::DecodedAudio> read_bytes(const TempDir& dir, const std::string& bytes) {
  test::write_file(dir / "x.wav", bytes);
  return decoder::read_wav(dir / "x.wav");
}

TEST(ReadWav, EverySampleFormatMatchesFfmpegsDecoder) {
  // ffmpeg writes 8 and 16 bits with a plain fmt chunk and the rest as WAVE_FORMAT_EXTENSIBLE.
  TempDir dir;
  // The same file goes through both readers, with decode_audio_file as the reference. The two
  // channels carry different signals, a sine and noise, so swapped or shifted channels would show
  // as a mismatch.
  for (const char* codec : {"pcm_u8", "pcm_s16le", "pcm_s24le", "pcm_s32le", "pcm_f32le", "pcm_f64le"}) {
    SCOPED_TRACE(codec);
    const auto file = dir / (std::string(codec) + ".wav");
    ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=0.3", "-f", "lavfi",
                              "-i", "anoisesrc=sample_rate=44100:duration=0.3:amplitude=0.5", "-filter_complex",
                              "[0][1]amerge=inputs=2", "-c:a", codec, file.string()}));
    auto ours = decoder::read_wav(file);
    ASSERT_TRUE(ours) << ours.error().message();
    auto theirs = decoder::decode_audio_file(file);
    ASSERT_TRUE(theirs) << theirs.error().message();
    EXPECT_EQ(ours->rate, 44100u);
    EXPECT_EQ(ours->channels, 2u);
    ASSERT_EQ(ours->samples.size(), theirs->samples.size());
    // 0.3 seconds at 44100 is 13230 frames, or 26460 interleaved samples. This catches both
    // readers losing the same part of the file, which comparing them with each other would not.
    EXPECT_EQ(ours->samples.size(), std::size_t{44100 * 3 / 10 * 2});
    for (std::size_t i = 0; i < ours->samples.size(); ++i) {
      // Allows a few units in the last place, since 32-bit integers and doubles have to be rounded
      // to fit a float. The assert stops at the first mismatch instead of reporting thousands.
      ASSERT_FLOAT_EQ(ours->samples[i], theirs->samples[i]) << "sample " << i;
    }
  }
}

TEST(ReadWav, HandMadeHeaders) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    std::uint32_t rate;
    std::uint16_t channels;
    std::vector<float> samples;
  };
  // 16 plain bytes, then an extension size of 22: 2 bytes of valid bits, 4 of channel mask and a
  // 16-byte sub format that starts with the real format tag, 3. That makes 40 in all. The explicit
  // length 14 keeps the zero bytes, at which a plain literal would end.
  const std::string ext_float =  // extensible fmt with the IEEE float sub format
      plain_fmt(0xFFFE, 1, 8000, 32) + le(22, 2) + le(32, 2) + le(4, 4) + le(3, 2) +
      std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  // Integer samples are scaled by half their range: 8-bit 0x00, 0x80 and 0xFF become (v - 128) /
  // 128, that is -1, 0 and 127/128, and 16-bit 0x4000 becomes 16384 / 32768 = 0.5. Float samples
  // beyond 1 come back unclamped. The odd LIST chunk is followed by a pad byte, which the reader
  // has to step over to find the data. The partial frame case has 6 bytes at 4 per frame, so one
  // frame remains and the last 2 bytes are dropped.
  const Case cases[] = {
      {"plain float, odd LIST chunk before the data",
       riff(chunk("fmt ", plain_fmt(3, 2, 22050, 32)) + chunk("LIST", "abc") +
            chunk("data", floats32({0.5f, -0.25f, 1.5f, -2.0f}))),
       22050,
       2,
       {0.5f, -0.25f, 1.5f, -2.0f}},
      {"extensible float", riff(chunk("fmt ", ext_float) + chunk("data", floats32({0.125f}))), 8000, 1, {0.125f}},
      {"8-bit is unsigned",
       riff(chunk("fmt ", plain_fmt(1, 1, 8000, 8)) + chunk("data", std::string("\x00\x80\xFF", 3))),
       8000,
       1,
       {-1.0f, 0.0f, 127.0f / 128.0f}},
      {"24-bit sign",
       riff(chunk("fmt ", plain_fmt(1, 1, 8000, 24)) + chunk("data", le(0x800000, 3) + le(0x7FFFFF, 3))),
       8000,
       1,
       {-1.0f, 8388607.0f / 8388608.0f}},
      {"a partial last frame is left out",
       riff(chunk("fmt ", plain_fmt(1, 2, 8000, 16)) + chunk("data", le(0x4000, 2) + le(0xC000, 2) + le(1, 2))),
       8000,
       2,
       {0.5f, -0.5f}},
      {"an 18-byte fmt chunk",
       riff(chunk("fmt ", plain_fmt(1, 1, 16000, 16) + le(0, 2)) + chunk("data", le(0x8000, 2))),
       16000,
       1,
       {-1.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_bytes(dir, c.bytes);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->rate, c.rate);
    EXPECT_EQ(r->channels, c.channels);
    // Exact comparison works because every expected value has an exact float form, even 8388607 /
    // 8388608.
    EXPECT_EQ(r->samples, c.samples);
  }
}

TEST(ReadWav, BadAndHostileFilesGiveWavErrors) {
  TempDir dir;
  // A valid header for the cases whose trouble comes after it, so that the error cannot stem from
  // the fmt chunk itself.
  const std::string fmt16 = chunk("fmt ", plain_fmt(1, 2, 48000, 16));
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;
  };
  // The messages are compared in full, so they also pin down which check reports first. Declared
  // sizes must not be believed: a data chunk claiming 4000 bytes with 4 present ends in an error,
  // as does one claiming nearly 4 GiB. The huge fmt chunk fails in the chunk when 16 bytes follow,
  // but with 16 + 24 = 40 its fields are read and the complaint moves on to the absent data chunk.
  // The block align case writes 3 where 2 channels of 2 bytes need 4.
  const Case cases[] = {
      {"empty", "", "audio file error: no RIFF tag found"},
      {"text", "just some text, not a sound at all\n", "audio file error: no RIFF tag found"},
      {"not WAVE", "RIFF" + le(4, 4) + "AVI ", "audio file error: no WAVE tag found"},
      {"no fmt chunk", riff(chunk("data", le(0, 4))), "audio file error: no fmt chunk found"},
      {"no data chunk", riff(fmt16), "audio file error: no data chunk found"},
      {"truncated data", riff(fmt16 + chunk("data", le(0, 4), 4000)), "audio file error: unexpected end of the file"},
      {"data size far beyond the file", riff(fmt16 + chunk("data", le(0, 4), 0xFFFFFFF0u)),
       "audio file error: unexpected end of the file"},
      {"huge chunk to skip", riff(fmt16 + chunk("junk", "", 0xFFFFFFF0u)), "audio file error: no data chunk found"},
      {"huge fmt chunk", riff(chunk("fmt ", plain_fmt(1, 2, 48000, 16), 0xFFFFFFF0u)),
       "audio file error: unexpected end of the fmt chunk"},
      {"huge fmt chunk with room for its fields",
       riff(chunk("fmt ", plain_fmt(1, 2, 48000, 16) + std::string(24, '\0'), 0xFFFFFFF0u)),
       "audio file error: no data chunk found"},
      {"short fmt chunk", riff(chunk("fmt ", le(1, 2) + le(2, 2))), "audio file error: invalid fmt chunk size"},
      {"no channels", riff(chunk("fmt ", plain_fmt(1, 0, 48000, 16)) + chunk("data", "")),
       "audio file error: invalid number of channels"},
      {"no rate", riff(chunk("fmt ", plain_fmt(1, 1, 0, 16)) + chunk("data", "")),
       "audio file error: invalid sample rate"},
      {"12-bit", riff(chunk("fmt ", plain_fmt(1, 1, 8000, 12)) + chunk("data", "")),
       "audio file error: unsupported bits per sample 12"},
      {"16-bit float", riff(chunk("fmt ", plain_fmt(3, 1, 8000, 16)) + chunk("data", "")),
       "audio file error: unsupported bits per sample 16"},
      {"A-law", riff(chunk("fmt ", plain_fmt(6, 1, 8000, 8)) + chunk("data", "")),
       "audio file error: unsupported format tag 6"},
      {"block align off", riff(chunk("fmt ", plain_fmt(1, 2, 8000, 16).replace(12, 2, le(3, 2))) + chunk("data", "")),
       "audio file error: invalid block align"},
      {"extensible too short", riff(chunk("fmt ", plain_fmt(0xFFFE, 1, 8000, 16)) + chunk("data", "")),
       "audio file error: invalid extensible fmt chunk"},
      {"two fmt chunks", riff(fmt16 + fmt16 + chunk("data", "")), "audio file error: duplicate fmt chunk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_bytes(dir, c.bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), MediaErrorKind::Wav);
    EXPECT_EQ(r.error().message(), c.message);
  }
  auto missing = decoder::read_wav(dir / "missing.wav");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "audio file error: No such file or directory");
  // The payload carries the finer kind, which sets a file that cannot be opened apart from one
  // whose content is bad.
  EXPECT_EQ(std::get<WavError>(missing.error().payload()).kind, WavErrorKind::Io);
}

// Through a pipe, which cannot tell its size: the samples that arrive are read, and a header
// that claims more than arrives ends in "unexpected end of the file".
TEST(ReadWav, ThroughAPipe) {
  // The reader may close the pipe before everything is written, and the default action of SIGPIPE
  // would then end the whole test process. The setting stays in force after this test.
  std::signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  const std::string fmt = chunk("fmt ", plain_fmt(3, 1, 8000, 32));
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::vector<float>> samples;  // none: refused
  };
  const Case cases[] = {
      {"whole", riff(fmt + chunk("data", floats32({0.5f, -0.75f}))), std::vector<float>{0.5f, -0.75f}},
      {"data size far beyond what arrives", riff(fmt + chunk("data", floats32({0.5f}), 0xFFFFFFF0u)), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "pipe.wav";
    // mkfifo fails when the path exists, so the pipe of the case before has to go first. Removing
    // a path that is not there is no error.
    std::filesystem::remove(path);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // Opening a pipe for writing waits until someone opens it for reading, and the other way
    // round, so the writer needs a thread of its own.
    std::thread writer([&] {
      std::ofstream out(path, std::ios::binary);
      out << c.bytes;
    });
    // Reading comes before the join: joined first, the writer would wait for a reader that has yet
    // to open the pipe.
    auto r = decoder::read_wav(path);
    // The join comes before any assert on the result, because a failed assert returns from the
    // test and destroying a thread still joinable ends the process.
    writer.join();
    if (c.samples) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->samples, *c.samples);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "audio file error: unexpected end of the file");
    }
  }
}

TEST(WriteWav, ReadsBackAndFfmpegAgrees) {
  TempDir dir;
  for (std::size_t channels : {1u, 2u}) {
    SCOPED_TRACE(channels);
    core::AudioTrack track;
    track.channels = channels;
    // Spreads the samples over the whole 16-bit range: i = 0 gives -32768, i = 9 gives 71271 %
    // 65536 - 32768 = -27033. 7919 is odd, so no value repeats within 65536 steps. 30000 is even,
    // so stereo gets whole frames.
    for (int i = 0; i < 30000; ++i) track.samples.push_back(static_cast<std::int16_t>((i * 7919) % 65536 - 32768));
    const auto file = dir / "track.wav";
    ASSERT_TRUE(decoder::write_wav(file, track));
    // The header is 44 bytes: 12 for RIFF, size and WAVE, 24 for the fmt chunk and 8 for the data
    // chunk's id and size. Each sample adds 2.
    EXPECT_EQ(std::filesystem::file_size(file), 44u + 2 * track.samples.size());
    auto back = decoder::read_wav(file);
    ASSERT_TRUE(back) << back.error().message();
    // The test gives the track no rate; 48000 is what the writer puts in the header.
    EXPECT_EQ(back->rate, 48000u);
    EXPECT_EQ(back->channels, channels);
    ASSERT_EQ(back->samples.size(), track.samples.size());
    for (std::size_t i = 0; i < track.samples.size(); ++i) {
      // Division by 32768, a power of two, loses nothing in a float, so the round trip can be held
      // to exact equality.
      ASSERT_EQ(back->samples[i], static_cast<float>(track.samples[i]) / 32768.0f);
    }
    auto theirs = decoder::decode_audio_file(file);
    ASSERT_TRUE(theirs) << theirs.error().message();
    EXPECT_EQ(theirs->samples, back->samples);
  }
  // The writer does not create missing folders; the system's error comes back instead.
  auto bad = decoder::write_wav(dir / "no" / "such" / "folder.wav", core::AudioTrack{});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "audio file error: No such file or directory");
}

TEST(DecodeAudioFile, ReadsTheFirstAudioStreamAtItsOwnRate) {
  TempDir dir;
  const auto wav = dir / "tone.wav";
  ASSERT_TRUE(test::ffmpeg(
      {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=22050:duration=0.5", "-c:a", "pcm_s16le", wav.string()}));
  auto r = decoder::decode_audio_file(wav);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->rate, 22050u);
  EXPECT_EQ(r->channels, 1u);
  // Half a second at 22050 is 11025 samples: nothing was resampled to a common rate or spread to
  // two channels.
  EXPECT_EQ(r->samples.size(), 11025u);

  // The sound of a video; a video without sound.
  const auto with_sound = dir / "with.mp4";
  // The lavfi sources have no end of their own, so "-t 1" is what stops the output after a second.
  ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=30", "-f", "lavfi", "-i",
                            "sine=frequency=500:sample_rate=48000", "-t", "1", "-c:v", "libx264", "-preset",
                            "ultrafast", "-c:a", "aac", "-ac", "2", with_sound.string()}));
  auto sound = decoder::decode_audio_file(with_sound);
  ASSERT_TRUE(sound) << sound.error().message();
  EXPECT_EQ(sound->rate, 48000u);
  EXPECT_EQ(sound->channels, 2u);
  // Counted per channel. The margin is a little over one AAC block of 1024 samples, as the coded
  // length need not match the source exactly.
  EXPECT_NEAR(static_cast<double>(sound->samples.size()) / 2, 48000.0, 1100.0);

  // A file that opens and decodes well but has no audio stream is reported as unsupported, not as
  // a platform error.
  const auto silent = dir / "silent.mp4";
  ASSERT_TRUE(test::make_video(silent, 64, 64, 10));
  auto none = decoder::decode_audio_file(silent);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), MediaError::unsupported("no sound in this file"));
}

TEST(DecodeAudioFile, FilesItCannotReadGivePlatformErrors) {
  TempDir dir;
  // The names promise sound while the contents hold text, nothing or junk, so a familiar extension
  // must not be enough for success.
  test::write_file(dir / "text.mp3", "this is not a sound file, only some words of text\n");
  test::write_file(dir / "empty.m4a", "");
  std::string junk(4096, '\0');
  // Scrambled bytes from a fixed formula instead of a random source, so every run tests the same
  // file.
  for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 2654435761u) >> 13);
  test::write_file(dir / "junk.aac", junk);
  for (const char* name : {"text.mp3", "empty.m4a", "junk.aac", "missing.wav"}) {
    SCOPED_TRACE(name);
    auto r = decoder::decode_audio_file(dir / name);
    ASSERT_FALSE(r);
    // Both kinds are accepted, since FFmpeg may refuse the content outright or take it for some
    // format in which no sound is then found. The message has to fit one of the two as well.
    EXPECT_TRUE(r.error().kind() == MediaErrorKind::Platform || r.error().kind() == MediaErrorKind::Unsupported)
        << r.error().debug();
    EXPECT_TRUE(r.error().message().starts_with("media error: ") ||
                r.error().message() == "unsupported media: no sound in this file");
  }
  auto missing = decoder::decode_audio_file(dir / "missing.wav");
  EXPECT_EQ(missing.error().message(), "media error: No such file or directory");
}

TEST(MediaError, DisplayAndDebugForms) {
  struct Case {
    MediaError error;
    MediaErrorKind kind;
    const char* display;
    const char* debug;
  };
  // The display form keeps quotes as they are, while the debug form escapes them and names the
  // nesting. Code -2 is the negated ENOENT that AVERROR makes on Linux.
  const Case cases[] = {
      {MediaError::from_av(AVERROR(ENOENT)), MediaErrorKind::Platform, "media error: No such file or directory",
       "Platform(PlatformError { code: -2, text: \"No such file or directory\" })"},
      {MediaError::encoder("Failed to send frame: \"gone\""), MediaErrorKind::Encoder,
       "encoder error: Failed to send frame: \"gone\"", "Encoder(\"Failed to send frame: \\\"gone\\\"\")"},
      {MediaError::wav(WavErrorKind::Format, "no fmt chunk found"), MediaErrorKind::Wav,
       "audio file error: no fmt chunk found", "Wav(Format(\"no fmt chunk found\"))"},
      {MediaError::unsupported("NV12 layout"), MediaErrorKind::Unsupported, "unsupported media: NV12 layout",
       "Unsupported(\"NV12 layout\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.message(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
    // Passed up as an orv::Error: the display text, the kind kept, contexts outside it.
    orv::Error e = c.error;
    e.add_context("open recording");
    EXPECT_EQ(e.to_string(), std::string("open recording: ") + c.display);
    EXPECT_TRUE(e.is(c.kind));
  }
}

}  // namespace
}  // namespace orv::media
