#include "effects/corvaline/shared_tables.h"

#include <deque>
#include <mutex>
#include <utility>

namespace corvaline {

std::shared_ptr<const DeepCompositorTables> SharedDeepTables(const std::vector<uint8_t>& record) {
  // A render with a matte output uses two records (its own and the "Matte
  // Only" twin), the setup page one per undo step it goes back and forth on.
  constexpr size_t kKept = 4;
  static std::mutex mutex;
  static std::deque<std::pair<std::vector<uint8_t>, std::shared_ptr<const DeepCompositorTables>>> built;
  std::lock_guard<std::mutex> lock(mutex);
  for (const auto& entry : built)
    if (entry.first == record) return entry.second;
  auto tables = std::make_shared<DeepCompositorTables>();
  BuildCompositorTables(*reinterpret_cast<const CntrlRecord*>(record.data()), *tables);
  built.emplace_front(record, tables);
  if (built.size() > kKept) built.pop_back();
  return tables;
}

int PrepareSharedDeepCompositorPasses(void* plugin, cv::EngineState& state, cv::ZonePass* passes) {
  auto* run = static_cast<SharedDeepCompositorRun*>(plugin);
  const auto* record = static_cast<const CntrlRecord*>(state.controls);
  if (!run || !record) return 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(record);
  run->tables = SharedDeepTables(std::vector<uint8_t>(bytes, bytes + sizeof *record));
  PrepareCompositeJob(*record, *run->tables, run->images, run->mode, *run->job);
  passes[0] = CompositePass(*run->job);
  return 1;
}

}  // namespace corvaline
