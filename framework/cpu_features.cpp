/*
 * Finds which kernels this machine can run by querying cpuid, then settles on one for the process.
 * KernelAvailable caches the probes in a static table; BestKernelUpTo walks down it from a cap,
 * and ActiveKernel passes in the cap taken from the environment and keeps the answer. Names, table
 * and walk all index by the Kernel value, so the enum must stay ordered from scalar upward.
 */
#include "framework/cpu_features.h"

#include <cstdlib>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#define CORVALINE_X86 1
#endif

namespace cv {

namespace {

constexpr const char* kKernelNames[kKernelCount] = {"scalar", "sse2", "avx2"};

#if CORVALINE_X86
constexpr unsigned kSse2Bit = 1u << 26;     // leaf 1, edx
constexpr unsigned kOsxsaveBit = 1u << 27;  // leaf 1, ecx: xgetbv usable
constexpr unsigned kAvxBit = 1u << 28;      // leaf 1, ecx
constexpr unsigned kAvx2Bit = 1u << 5;      // leaf 7, ebx
constexpr unsigned kYmmStateBits = 0x6;     // XCR0: the OS saves xmm and ymm state

bool CpuHasSse2() {
  unsigned a, b, c, d;
  return __get_cpuid(1, &a, &b, &c, &d) && (d & kSse2Bit);
}

bool CpuHasAvx2() {
  unsigned a, b, c, d;
  // The OSXSAVE test must precede xgetbv, which raises an invalid-opcode fault where the OS has
  // not enabled it.
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & kOsxsaveBit) || !(c & kAvxBit)) return false;
  unsigned xcr0Low, xcr0High;
  asm volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
  // Both bits are required: a value of 0x2 (xmm state only) masks to 0x2, not 0x6, and is refused.
  if ((xcr0Low & kYmmStateBits) != kYmmStateBits) return false;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & kAvx2Bit);
}
#endif

bool Supported(Kernel kernel) {
  switch (kernel) {
    case Kernel::kScalar: return true;
#if CORVALINE_X86
    case Kernel::kSse2: return CpuHasSse2();
#if CORVALINE_HAVE_AVX2
    case Kernel::kAvx2: return CpuHasAvx2();
#endif
#endif
    default: return false;
  }
}

Kernel RequestedCap() {
  const char* requested = std::getenv("CORVALINE_KERNEL");
  if (requested)
    for (int k = 0; k < kKernelCount; ++k)
      if (std::strcmp(requested, kKernelNames[k]) == 0) return static_cast<Kernel>(k);
  // An unset variable or an unmatched name, including one in different case, leaves the choice
  // uncapped.
  return Kernel::kAvx2;
}

}  // namespace

const char* KernelName(Kernel kernel) {
  const int k = static_cast<int>(kernel);
  return k >= 0 && k < kKernelCount ? kKernelNames[k] : "unknown";
}

bool KernelAvailable(Kernel kernel) {
  static const bool available[kKernelCount] = {Supported(Kernel::kScalar), Supported(Kernel::kSse2),
                                               Supported(Kernel::kAvx2)};
  const int k = static_cast<int>(kernel);
  return k >= 0 && k < kKernelCount && available[k];
}

Kernel BestKernelUpTo(Kernel cap) {
  for (int k = static_cast<int>(cap); k > 0; --k)
    if (KernelAvailable(static_cast<Kernel>(k))) return static_cast<Kernel>(k);
  return Kernel::kScalar;
}

Kernel ActiveKernel() {
  static const Kernel active = BestKernelUpTo(RequestedCap());
  return active;
}

}  // namespace cv
