// The parts of a running export or join job that the screens hold: progress, the cancel
// flag and the result slot, each shared with the job's thread (export_::ExportHandle).
#pragma once

#include "orv/app/export_job.hpp"

namespace lumivo {

// The outcome of a job: the output file, or the error text with its whole chain.
using JobOutcome = export_::JobResult;
using JobHandles = export_::ExportHandle;

}  // namespace lumivo
