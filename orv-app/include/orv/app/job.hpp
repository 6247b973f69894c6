// The parts of a running export or join job that the screens hold: progress, the cancel
// flag and the result slot, each shared with the job's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace lumivo {

// The outcome of a job: the output file, or the error text with its whole chain.
using JobOutcome = std::expected<std::filesystem::path, std::string>;

struct JobResult {
  std::mutex mutex;                 // guards value
  std::optional<JobOutcome> value;  // none while the job runs
};

struct JobHandles {
  std::shared_ptr<std::atomic<std::uint32_t>> progress;  // 0..10000
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<JobResult> result;
};

}  // namespace lumivo
