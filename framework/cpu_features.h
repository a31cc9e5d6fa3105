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

}  // namespace cv
