// A control file of one record kind (FUZZ_RECORD_KIND: 0 corvaline, 1
// veltrane, 2 tessamar) through both readers: the command line's, which takes
// a file of exactly the record's size, and the plug-in's settings-file rule,
// which takes the first record's worth of a file at least that long. The
// record either takes then goes through the field listing and a tiny render
// and preview, as any record a file holds must.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "framework/host_entry.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/corvaline/cli.h"

namespace {

const char* const kKindNames[] = {"corvaline", "veltrane", "tessamar"};
int gFile = -1;
std::string gPath;

void RenderRecord(const uint8_t* record, FuzzedDataProvider& in) {
  fuzz::Frames frames;
  frames.width = 5;
  frames.height = 4;
  const std::vector<uint8_t> first = fuzz::FuzzedFrame(in, frames.width, frames.height);
  const std::vector<uint8_t> second = fuzz::FuzzedFrame(in, frames.width, frames.height);
  frames.first = first.data();
  frames.second = second.data();
  for (const bool preview : {false, true}) {
    switch (FUZZ_RECORD_KIND) {
      case 0:
        fuzz::RunComposite(*reinterpret_cast<const corvaline::CntrlRecord*>(record), frames, preview, true, 1);
        break;
      case 1:
        fuzz::RunDegrain(*reinterpret_cast<const veltrane::CntrlRecord*>(record), frames, preview, 1);
        break;
      default:
        FUZZ_CHECK(fuzz::Opaque(
            fuzz::RunCorrect(*reinterpret_cast<const tessamar::CntrlRecord*>(record), frames, preview, 1)[0]));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The control file lives in memory: rewriting a file on disk at every
  // input would make the disk, not the reader, the limit.
  gFile = memfd_create("control-file", 0);
  if (gFile < 0) std::abort();
  gPath = "/proc/self/fd/" + std::to_string(gFile);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const cli::RecordKind& kind = cli::KindNamed(kKindNames[FUZZ_RECORD_KIND]);
  FUZZ_CHECK(ftruncate(gFile, 0) == 0 && pwrite(gFile, data, size, 0) == static_cast<ssize_t>(size));

  bool taken = false;
  std::vector<uint8_t> fromCli;
  try {
    fromCli = cli::ReadRecordFile(kind, gPath);
    taken = true;
  } catch (const cli::RuntimeError&) {
  }
  FUZZ_CHECK(taken == (size == kind.size));
  if (taken) FUZZ_CHECK(std::equal(fromCli.begin(), fromCli.end(), data) && fromCli.size() == size);

  // The plug-in reads at most the record's size; a shorter read keeps the
  // factory record the dialog opened with.
  std::vector<uint8_t> record = cli::FactoryRecord(kind);
  const std::vector<uint8_t> factory = record;
  const bool whole = cv::TakeWholeRecord(data, std::min<size_t>(size, kind.size), kind.size, record.data());
  FUZZ_CHECK(whole == (size >= kind.size));
  FUZZ_CHECK(whole ? std::equal(record.begin(), record.end(), data) : record == factory);

  FUZZ_CHECK(!cli::ShowRecord(kind, record).empty());
  FuzzedDataProvider in(data, size);
  RenderRecord(record.data(), in);
  return 0;
}
