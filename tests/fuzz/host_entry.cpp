// The portable entry logic on host records the fuzzer writes: the render
// plan for each plug-in's needs, the preference path in the host's folder,
// and, for tiny frames, the planned copy or render on frames allocated at
// exactly the size the record declares (so a read or write past a frame is
// an AddressSanitizer finding).
//
// Input: the 472 bytes of a HostRecord, then the host's memory: pointer
// fields name offsets into it (0 is a null pointer).
#include <climits>

#include "framework/host_entry.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Both the size of the joined path buffer and the cap on how much of the folder string is offered
// to the join.
constexpr size_t kMaxPath = 260;  // the Win32 path buffer
// 576 pixels, or 2304 bytes a frame. Plans for larger frames are still checked, but not carried
// out.
constexpr int32_t kLargestFramePixels = 24 * 24;

// `needs` goes to the planner; `keepsSecondSource` only decides whether RunPlan hands over a
// second frame. A plug-in can therefore accept a second source without requiring one, as the third
// entry below does.
struct PluginNeeds {
  const char* preferenceFile;
  cv::RenderNeeds needs;
  bool keepsSecondSource;
};

// The order is tied to the cases in RunPlan's switch and to the 0 to 2 range drawn for `which`;
// change all three together.
const PluginNeeds kPlugins[] = {
    {"Preference.orv", {sizeof(corvaline::CntrlRecord), true}, true},
    {"Preference.vtr", {sizeof(veltrane::CntrlRecord), false}, false},
    {"Preference.tmr", {sizeof(tessamar::CntrlRecord), false}, true},
};

void CheckFolderJoin(const cv::HostRecord& host, const std::vector<uint8_t>& memory, const char* fileName) {
  char path[kMaxPath];
  // An offset at or past the end of the memory is treated like the null pointer.
  const bool hasFolder = host.folderPath != 0 && host.folderPath < memory.size();
  const char* folder = hasFolder ? reinterpret_cast<const char*>(memory.data() + host.folderPath) : nullptr;
  // The folder string may have no NUL before the memory ends, so the capacity stops there: with
  // 300 bytes and offset 290, it is 10.
  const size_t capacity = hasFolder ? std::min(kMaxPath, memory.size() - host.folderPath) : 0;
  const bool joined = cv::JoinHostFolder(folder, capacity, fileName, path, sizeof path);
  if (!joined) {
    FUZZ_CHECK(path[0] == '\0');
    return;
  }
  const size_t folderLength = strnlen(folder, capacity);
  // The join adds no separator: a 10-character folder and a 14-character file name must give
  // exactly 24 characters.
  FUZZ_CHECK(std::strlen(path) == folderLength + std::strlen(fileName));
  FUZZ_CHECK(std::memcmp(path, folder, folderLength) == 0);
  FUZZ_CHECK(std::strcmp(path + folderLength, fileName) == 0);
}

void CheckPlan(const cv::HostRecord& host, size_t blockBytes, const PluginNeeds& plugin,
               unsigned long long addressLimit, const cv::RenderPlan& plan) {
  const bool framesExist = host.firstSource != 0 && host.destination != 0;
  // Widened before multiplying, so 40000 x 40000 gives 6,400,000,000 bytes and is seen to exceed
  // the 32-bit limit. A zero or negative side counts as 0 bytes.
  const unsigned long long declared =
      host.frameWidth > 0 && host.frameHeight > 0
          ? static_cast<unsigned long long>(host.frameWidth) * static_cast<unsigned long long>(host.frameHeight) * 4
          : 0;
  switch (plan.action) {
    case cv::RenderAction::kRunZones:
      FUZZ_CHECK(host.controlHandle != 0 && blockBytes >= plugin.needs.recordSize && framesExist);
      FUZZ_CHECK(cv::FrameSizeSupported(host.frameWidth, host.frameHeight));
      FUZZ_CHECK(!plugin.needs.needsSecondSource || host.secondSource != 0);
      FUZZ_CHECK(plan.frameBytes == declared);
      break;
    case cv::RenderAction::kCopyFirstSource:
      FUZZ_CHECK(framesExist && declared > 0 && declared <= addressLimit && plan.frameBytes == declared);
      break;
    case cv::RenderAction::kNothing:
      FUZZ_CHECK(plan.frameBytes == 0);
      // Doing nothing is accepted only when a copy is impossible too; a plan that gives up while
      // the first source could be copied fails here.
      FUZZ_CHECK(!framesExist || declared == 0 || declared > addressLimit);
      break;
  }
}

// A frame the host declared, filled from its memory at `address`.
std::vector<uint8_t> HostFrame(const std::vector<uint8_t>& memory, uint32_t address, size_t bytes) {
  std::vector<uint8_t> frame(bytes, fuzz::kUnwritten);
  // Reading wraps round, so any address works: with 10 bytes of memory, address 8 yields bytes 8,
  // 9, 0, 1. Empty memory leaves the fill pattern.
  for (size_t i = 0; i < bytes && !memory.empty(); ++i) frame[i] = memory[(address + i) % memory.size()];
  return frame;
}

// Expects a plan other than kNothing, with a frame small enough to allocate. The plug-in's record
// is drawn from what remains of `in`, not from the host's control block.
void RunPlan(size_t which, const cv::HostRecord& host, const std::vector<uint8_t>& memory, FuzzedDataProvider& in,
             const cv::RenderPlan& plan) {
  const size_t bytes = plan.frameBytes;
  const std::vector<uint8_t> first = HostFrame(memory, host.firstSource, bytes);
  const std::vector<uint8_t> second = HostFrame(memory, host.secondSource, bytes);
  std::vector<uint8_t> destination(bytes, fuzz::kUnwritten);
  if (plan.action == cv::RenderAction::kCopyFirstSource) {
    std::memmove(destination.data(), first.data(), bytes);
    return;
  }
  fuzz::Frames frames;
  frames.width = host.frameWidth;
  frames.height = host.frameHeight;
  frames.first = first.data();
  // The second frame is built even for address 0, so absence has to be passed on as a null pointer
  // here.
  frames.second = kPlugins[which].keepsSecondSource && host.secondSource != 0 ? second.data() : nullptr;
  switch (which) {
    case 0:
      fuzz::RunComposite(fuzz::FuzzedRecord(in, corvaline::SetCompositorDefaults, corvaline::CompositorFieldTable()),
                         frames, false, false, 1);
      break;
    case 1:
      fuzz::RunDegrain(fuzz::FuzzedRecord(in, veltrane::SetGrainDefaults, veltrane::GrainFieldTable()), frames, false,
                       1);
      break;
    default: {
      const fuzz::Outputs out = fuzz::RunCorrect(
          fuzz::FuzzedRecord(in, tessamar::SetScreenDefaults, tessamar::ScreenFieldTable()), frames, false, 1);
      FUZZ_CHECK(fuzz::Opaque(out[0]));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < sizeof(cv::HostRecord)) return 0;
  cv::HostRecord host;
  std::memcpy(&host, data, sizeof host);
  // The provider takes integers from the end of the input and byte runs from the front, so
  // `memory` starts right after the record. Changing the order of the draws changes what saved
  // inputs mean.
  FuzzedDataProvider in(data + sizeof host, size - sizeof host);
  const size_t which = in.ConsumeIntegralInRange<size_t>(0, 2);
  const size_t blockBytes = in.ConsumeIntegralInRange<size_t>(0, 1024);
  // A 32-bit plug-in addresses at most 4 GB; the native build more.
  const unsigned long long addressLimit = in.ConsumeBool() ? 0xffffffffull : ULLONG_MAX;
  const std::vector<uint8_t> memory = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 4096));

  const PluginNeeds& plugin = kPlugins[which];
  CheckFolderJoin(host, memory, plugin.preferenceFile);
  const cv::RenderPlan plan = cv::PlanRender(host, blockBytes, plugin.needs, addressLimit);
  CheckPlan(host, blockBytes, plugin, addressLimit, plan);
  // The product is taken in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and slip under the
  // limit.
  if (plan.action != cv::RenderAction::kNothing &&
      static_cast<long long>(host.frameWidth) * host.frameHeight <= kLargestFramePixels)
    RunPlan(which, host, memory, in, plan);
  return 0;
}
