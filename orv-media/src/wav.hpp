// The WAV reader over an open stream (read_wav opens the file; the fuzz target hands it
// memory streams).
#pragma once

#include <orv/core/audio.hpp>
#include <orv/media/media_error.hpp>

#include <cstdio>

namespace orv::media::decoder {

// Reads a RIFF/WAVE file from the stream's current position to its data chunk.
Result<core::DecodedAudio> read_wav_stream(std::FILE* f);

}  // namespace orv::media::decoder
