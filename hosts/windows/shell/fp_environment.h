// The floating-point environment the pixel arithmetic is defined in.
//
// Results are exact to the bit only with x87 extended precision (long double
// is the 80-bit x87 type) and the default SSE state (round to nearest, no
// flush-to-zero, no denormals-are-zero). A host may run with other settings
// (53-bit x87 precision is common for Windows programs and is what new
// threads may start with), so every command and every worker thread sets the
// environment it needs and gives the caller's back when it ends.
#pragma once

#include <cstdint>

namespace cv {

class ExactFloatEnvironment {
 public:
  ExactFloatEnvironment() {
    asm volatile("fnstcw %0" : "=m"(savedX87_));
    asm volatile("stmxcsr %0" : "=m"(savedMxcsr_));
    const uint16_t x87 = kX87Extended;
    const uint32_t mxcsr = kMxcsrDefault;
    asm volatile("fldcw %0" : : "m"(x87));
    asm volatile("ldmxcsr %0" : : "m"(mxcsr));
  }
  ~ExactFloatEnvironment() {
    asm volatile("fldcw %0" : : "m"(savedX87_));
    asm volatile("ldmxcsr %0" : : "m"(savedMxcsr_));
  }
  ExactFloatEnvironment(const ExactFloatEnvironment&) = delete;
  ExactFloatEnvironment& operator=(const ExactFloatEnvironment&) = delete;

 private:
  // x87: all exceptions masked, 64-bit precision, round to nearest.
  static constexpr uint16_t kX87Extended = 0x037F;
  // SSE: all exceptions masked, round to nearest, no FTZ/DAZ.
  static constexpr uint32_t kMxcsrDefault = 0x1F80;
  uint16_t savedX87_ = 0;
  uint32_t savedMxcsr_ = 0;
};

}  // namespace cv
