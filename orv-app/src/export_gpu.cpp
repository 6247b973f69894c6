/*
 * Creates the GPU compositor through a replaceable factory; with none set, creation fails with an
 * error of kind GpuErrorKind, which is_gpu_error recognises.
 */
#include "orv/app/export_gpu.hpp"

#include <mutex>
#include <utility>

namespace lumivo::export_ {

namespace {

std::mutex g_factory_mutex;
GpuFactory g_factory;  // empty: the built-in compositor

}  // namespace

orv::Error gpu_error(std::string text) { return orv::Error(GpuErrorKind::Gpu, "graphics card: " + text); }

bool gpu::is_gpu_error(const orv::Error& e) { return e.has_kind<GpuErrorKind>(); }

orv::Result<std::unique_ptr<GpuCompose>> create_gpu_compositor(std::uint32_t width, std::uint32_t height) {
  GpuFactory factory;
  {
    // The factory is copied under the lock and called after its release, so a slow one does not
    // block set_gpu_factory_for_test.
    std::lock_guard lock(g_factory_mutex);
    factory = g_factory;
  }
  if (factory) return factory(width, height);
  return std::unexpected(gpu_error("no GPU compositor in this build"));
}

void set_gpu_factory_for_test(GpuFactory factory) {
  std::lock_guard lock(g_factory_mutex);
  g_factory = std::move(factory);
}

}  // namespace lumivo::export_
