// Which zone-routine kernel runs: the plain scalar routines (the reference),
// or vector forms of the same arithmetic for SSE2 and AVX2, chosen once per
// process from the CPU's features (cpuid) and what this build contains.
//
// CORVALINE_KERNEL=scalar|sse2|avx2 in the environment caps the choice (for
// tests and benchmarks): a kernel the CPU or the build lacks is never chosen,
// the best one present at or below the request is. Every vector kernel gives
// the scalar routine's bytes; a pipeline that can prove that only for some
// records decides per frame and takes the scalar routine otherwise.
#pragma once

#include <cstdint>

namespace cv {

enum class Kernel : uint8_t { kScalar, kSse2, kAvx2 };
constexpr int kKernelCount = 3;

const char* KernelName(Kernel kernel);

// True when this build contains the kernel and this CPU can run it.
bool KernelAvailable(Kernel kernel);

// The kernel of this process: the best available one, capped by
// CORVALINE_KERNEL. Read once, on the first call.
Kernel ActiveKernel();

// The best available kernel not above `cap`.
Kernel BestKernelUpTo(Kernel cap);

// A row routine of a pipeline pass over jobs of type Job. A pipeline with
// several sample types has one job type, and so one routine type, per
// sample type.
template <class Job>
using RowRoutine = void (*)(const Job& job, int32_t row);

// One pass's row routines by kernel (kScalar, kSse2, kAvx2); null where
// the build has no such form (CORVALINE_AVX2_ROW names the AVX2 one).
template <class Job>
struct KernelRows {
  RowRoutine<Job> byKernel[kKernelCount];
};

// The routine of the best available kernel not above `cap` that the pass
// has (the scalar one at least); `chosen` receives that kernel.
template <class Job>
RowRoutine<Job> ChooseRow(const KernelRows<Job>& rows, Kernel cap, Kernel& chosen) {
  for (int k = static_cast<int>(BestKernelUpTo(cap)); k > 0; --k)
    if (rows.byKernel[k] && KernelAvailable(static_cast<Kernel>(k))) {
      chosen = static_cast<Kernel>(k);
      return rows.byKernel[k];
    }
  chosen = Kernel::kScalar;
  return rows.byKernel[0];
}

// The zone driver's row call (cv::ZonePass::processRow) of a job that holds
// its routine in the member `routine`.
template <class Job, RowRoutine<Job> Job::*routine>
void CallRowRoutine(const void* job, int32_t row) {
  const Job& held = *static_cast<const Job*>(job);
  (held.*routine)(held, row);
}

}  // namespace cv

// The AVX2 entry of a KernelRows table: the routine in builds with AVX2
// forms (x86-64, native), none elsewhere.
#if CORVALINE_HAVE_AVX2
#define CORVALINE_AVX2_ROW(routine) routine
#else
#define CORVALINE_AVX2_ROW(routine) nullptr
#endif
