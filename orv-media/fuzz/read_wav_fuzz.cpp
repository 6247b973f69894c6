// The WAV reader on arbitrary bytes: a WAV error or decoded audio, never a crash, and
// never more samples than the bytes could hold.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "wav.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (f == nullptr) return 0;
  auto r = orv::media::decoder::read_wav_stream(f);
  std::fclose(f);
  if (r && r->samples.size() > size) std::abort();
  if (!r && r.error().kind() != orv::media::MediaErrorKind::Wav) std::abort();
  return 0;
}
