// The choice of a pass's row routine from its table of kernels: the best
// kernel the CPU runs, not above the cap, that the table has; the scalar
// routine where no vector one qualifies.
#include <gtest/gtest.h>

#include "framework/cpu_features.h"

namespace {

// Distinct bodies, so that no two routines share an address.
struct Job {
  mutable int calls[3] = {};
};
void Scalar(const Job& job, int32_t) { ++job.calls[0]; }
void Sse2(const Job& job, int32_t) { ++job.calls[1]; }
void Avx2(const Job& job, int32_t) { ++job.calls[2]; }

using Routine = cv::RowRoutine<Job>;

TEST(KernelChoice, TheBestKernelTheTableHasUpToTheCap) {
  const bool sse2 = cv::KernelAvailable(cv::Kernel::kSse2);
  const bool avx2 = cv::KernelAvailable(cv::Kernel::kAvx2);
  const cv::KernelRows<Job> full = {{Scalar, Sse2, Avx2}};
  const cv::KernelRows<Job> noAvx2 = {{Scalar, Sse2, nullptr}};
  const cv::KernelRows<Job> scalarOnly = {{Scalar, nullptr, nullptr}};
  struct Case {
    const cv::KernelRows<Job>* rows;
    cv::Kernel cap;
    Routine routine;
    cv::Kernel kernel;
  } cases[] = {
      {&full, cv::Kernel::kScalar, Scalar, cv::Kernel::kScalar},
      {&full, cv::Kernel::kSse2, sse2 ? Sse2 : Scalar, sse2 ? cv::Kernel::kSse2 : cv::Kernel::kScalar},
      {&full, cv::Kernel::kAvx2, avx2 ? Avx2 : (sse2 ? Sse2 : Scalar),
       avx2 ? cv::Kernel::kAvx2 : (sse2 ? cv::Kernel::kSse2 : cv::Kernel::kScalar)},
      // A table without the AVX2 form falls back to its SSE2 one.
      {&noAvx2, cv::Kernel::kAvx2, sse2 ? Sse2 : Scalar, sse2 ? cv::Kernel::kSse2 : cv::Kernel::kScalar},
      {&scalarOnly, cv::Kernel::kAvx2, Scalar, cv::Kernel::kScalar},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(cv::KernelName(c.cap));
    cv::Kernel chosen = cv::Kernel::kAvx2;
    EXPECT_EQ(cv::ChooseRow(*c.rows, c.cap, chosen), c.routine);
    EXPECT_EQ(chosen, c.kernel);
  }
}

}  // namespace
