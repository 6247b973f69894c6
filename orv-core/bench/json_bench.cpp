// Parse and write throughput of the JSON engine on a synthetic 20 MB document shaped
// like a long take's input log, with a plain byte scan of the same text as the peer.
#include <orv/core/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "bench_support.hpp"

namespace json = orv::core::json;
using orv::bench::best_seconds;

namespace {

// Generates one compact document from a fixed seed, then times a byte scan, a parse and a write
// over it. The parse leaves its last value tree behind, and the write turns that tree back into
// text, so the parse has to come first. Rates use the real document size, since the generator only
// estimates how much it has written.
std::string make_document(std::size_t target_bytes) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> step(0.001, 0.02);
  std::uniform_int_distribution<int> px(0, 2559);
  json::Writer w(false);
  w.begin_object();
  w.key("moves");
  w.begin_array();
  double t = 0.0;
  std::size_t approx = 0;
  // Each move counts as 40 bytes, so a 20,000,000 byte target gives 18,000,000 / 40 = 450,000
  // moves.
  while (approx < target_bytes * 9 / 10) {
    t += step(rng);
    w.begin_object();
    w.key("t");
    w.f64(t);
    w.key("x");
    w.f32(static_cast<float>(px(rng)));
    w.key("y");
    w.f32(static_cast<float>(px(rng) % 1440));
    w.end_object();
    approx += 40;
  }
  w.end_array();
  w.key("clicks");
  w.begin_array();
  for (int i = 0; i < 5000; ++i) {
    w.begin_object();
    w.key("t");
    w.f64(i * 0.7);
    w.key("x");
    w.f32(static_cast<float>(px(rng)));
    w.key("y");
    w.f32(static_cast<float>(px(rng)));
    w.key("button");
    w.string("Left");
    w.end_object();
  }
  w.end_array();
  w.key("typing");
  w.begin_array();
  // The stamps fill the last tenth at 19 bytes each, about 105,000 for 20 MB. The clicks are not
  // in the estimate.
  while (approx < target_bytes) {
    t += step(rng);
    w.f64(t);
    approx += 19;
  }
  w.end_array();
  w.end_object();
  return w.take();
}

}  // namespace

int main() {
  const std::string doc = make_document(20'000'000);
  const double mb = static_cast<double>(doc.size()) / 1e6;

  std::size_t structural = 0;
  const double scan = best_seconds(5, [&] {
    std::size_t n = 0;
    for (char c : doc) n += (c == '{' || c == '[' || c == ',' || c == ':');
    // Storing the count outside the lambda, where it is printed later, keeps the scan's result in
    // use.
    structural = n;
  });

  json::Value value;
  const double parse = best_seconds(5, [&] {
    auto v = json::parse(doc);
    if (!v) std::abort();
    // Assigning over the previous run's tree frees it inside the timed call.
    value = std::move(*v);
  });

  std::string out;
  const double write = best_seconds(5, [&] {
    json::Writer w(false);
    w.value(value);
    out = w.take();
  });
  // Both writers are compact, so equal sizes are expected; the contents are not compared.
  if (out.size() != doc.size()) std::printf("warning: written size differs (%zu vs %zu)\n", out.size(), doc.size());

  std::printf("document: %.1f MB, %zu structural bytes\n", mb, structural);
  std::printf("byte scan (peer): %8.1f MB/s\n", mb / scan);
  std::printf("parse to value:   %8.1f MB/s  (%.3f s, %.2fx the scan's time)\n", mb / parse, parse, parse / scan);
  std::printf("write compact:    %8.1f MB/s  (%.3f s, %.2fx the scan's time)\n", mb / write, write, write / scan);
  return 0;
}
