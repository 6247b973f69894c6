// The one reading rule of the shell's small settings files (settings.json,
// analytics.json): a record is an object whose known keys may come in any order, each at
// most once, unknown keys skipped with their value; or the same values as an array in key
// order, missing trailing values keeping their defaults.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include <orv/core/json.hpp>

namespace lumivo::json_record {

// Reads one record from r. read_field(r, i) reads the value of keys[i] into the record.
// In object form every field of required_mask (bit i: keys[i]) must be present; an array
// must hold at least min_elements values. False with r's error on any failure.
template <std::size_t N, class ReadField>
bool read(orv::core::json::Reader& r, std::string_view what, const std::array<std::string_view, N>& keys,
          unsigned required_mask, std::size_t min_elements, ReadField&& read_field) {
  static_assert(N <= 32);
  if (r.peek() == '[') {
    if (!r.begin_array(what)) return false;
    for (std::size_t i = 0; i < N; ++i) {
      if (!r.next_element()) {
        if (!r.ok()) return false;
        if (i < min_elements) return r.fail_in_array("invalid length");
        return r.end_array();
      }
      if (!read_field(r, i)) return false;
    }
    if (r.next_element()) return r.fail("invalid length, expected fewer elements in array");
    return r.end_array();
  }
  if (!r.begin_object(what)) return false;
  unsigned seen = 0;
  std::string key;
  while (r.next_key(key)) {
    if (!r.colon()) return false;
    std::size_t i = 0;
    while (i < N && keys[i] != key) ++i;
    if (i == N) {
      if (!r.skip_value()) return false;
      continue;
    }
    if (seen & (1u << i)) return r.fail("duplicate field");
    seen |= 1u << i;
    if (!read_field(r, i)) return false;
  }
  if (!r.end_object()) return false;
  return (seen & required_mask) == required_mask || r.fail("missing field");
}

}  // namespace lumivo::json_record
