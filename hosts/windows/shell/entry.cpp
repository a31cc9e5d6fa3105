/*
 * Receives the host's commands through one exported function and carries each out on the record
 * the host passes in. A call sets the floating-point state, refreshes the zone count and frees the
 * last info blocks before the command number picks a handler. The info command leaves its block
 * handles in gInfoBlocks, so the host can read the blocks after the return. Rendering plans first,
 * then either copies the first source or locks the control record, publishes the frames in module
 * globals and runs the zones. Exceptions from a handler end in the exported function.
 */
#include "hosts/windows/shell/entry.h"

#include <windows.h>

#include <cstring>
#include <string>

#include "framework/frame.h"
#include "framework/host_entry.h"
#include "hosts/windows/shell/fp_environment.h"
#include "hosts/windows/shell/host_callbacks.h"
#include "hosts/windows/shell/module_state.h"
#include "hosts/windows/shell/run_zones.h"
#include "hosts/windows/shell/setup.h"
#include "hosts/windows/shell/unique_handle.h"

namespace cv {
namespace {

// Blocks handed to the host by the last info command.
struct InfoBlocks {
  HGLOBAL name = nullptr;
  HGLOBAL description = nullptr;
  HGLOBAL icon = nullptr;
  HGLOBAL iconResource = nullptr;
} gInfoBlocks;

// Each block is held with exactly one lock, so one unlock precedes the free. The handle is nulled
// so that a second release does nothing.
void FreeBlock(HGLOBAL& block) {
  if (!block) return;
  GlobalUnlock(block);
  GlobalFree(block);
  block = nullptr;
}

// The icon resource comes from LoadResource, not GlobalAlloc, so it goes through FreeResource
// instead of FreeBlock. Handles left null by an info command that stopped early are skipped.
void ReleaseInfoBlocks() {
  if (gInfoBlocks.iconResource) {
    FreeResource(gInfoBlocks.iconResource);
    gInfoBlocks.iconResource = nullptr;
  }
  FreeBlock(gInfoBlocks.name);
  FreeBlock(gInfoBlocks.description);
  FreeBlock(gInfoBlocks.icon);
}

void RefreshZoneCount() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  int32_t processors = static_cast<int32_t>(info.dwNumberOfProcessors);
  if (processors < 1) processors = 1;
  // The thread-handle table has kMaxZoneThreads entries: more processors than
  // that share the zones (the render does not depend on the zone count).
  gZoneCount = processors > kMaxZoneThreads ? kMaxZoneThreads : processors;
}

// Records carry addresses as 32-bit numbers: the upper half of a wider pointer would be lost here,
// and Pointer could not bring it back.
uint32_t Address(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
template <typename T>
T* Pointer(uint32_t address) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(address));
}

// A movable block of `bytes`, locked; null when memory runs out.
void* AllocateLockedBlock(HGLOBAL& block, SIZE_T bytes) {
  block = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (!block) return nullptr;
  void* p = GlobalLock(block);
  // Handle and pointer exist together or not at all; FreeBlock could otherwise unlock a block that
  // was never locked.
  if (!p) {
    GlobalFree(block);
    block = nullptr;
  }
  return p;
}

int32_t OutOfMemory() {
  MessageBoxA(nullptr, "Not enough Ram to complete this operation.", "ZERIV Library",
              MB_OK | MB_ICONEXCLAMATION | MB_TASKMODAL);
  return 1;
}

int32_t About() {
  const PluginDescriptor& plugin = ThePlugin();
  const std::string text = std::string(plugin.aboutLine) + "\r\r" + plugin.credits;
  MessageBoxA(nullptr, text.c_str(), plugin.copyright, MB_OK | MB_TASKMODAL);
  return 0;
}

int32_t InitInstance(HostRecord& host) {
  host.controlHandle = 0;
  return 1;
}

int32_t NameAndIcon(InfoRecord& info) {
  const PluginDescriptor& plugin = ThePlugin();
  info.sourceCount = plugin.sourceCount;
  info.sourceCount2 = plugin.sourceCount;

  char* name = static_cast<char*>(AllocateLockedBlock(gInfoBlocks.name, kNameBlockBytes));
  // Running out of memory leaves the blocks made so far in gInfoBlocks, where the next command
  // frees them.
  if (!name) return OutOfMemory();
  info.name = Address(name);
  std::strncpy(name, plugin.name, kNameBlockBytes - 1);
  name[kNameBlockBytes - 1] = '\0';

  char* description = static_cast<char*>(AllocateLockedBlock(gInfoBlocks.description, kDescriptionBlockBytes));
  if (!description) return OutOfMemory();
  info.description = Address(description);
  std::string text = std::string(plugin.name) + ".";
  std::strncpy(description, text.c_str(), kDescriptionBlockBytes - 1);
  description[kDescriptionBlockBytes - 1] = '\0';

  info.field16 = 2;
  info.field20 = 0;

  HRSRC resource = FindResourceA(gModule, "_1PICON1", reinterpret_cast<LPCSTR>(RT_BITMAP));
  HGLOBAL loaded = resource ? LoadResource(gModule, resource) : nullptr;
  const uint8_t* bitmap = loaded ? static_cast<const uint8_t*>(LockResource(loaded)) : nullptr;
  // The copy below reads kIconBytes after the bitmap header, so a shorter resource counts as no
  // icon; that is not an error and the command still returns 0.
  const bool complete = bitmap && SizeofResource(gModule, resource) >= DWORD(kBitmapInfoHeaderBytes + kIconBytes);
  if (!complete) {
    if (loaded) FreeResource(loaded);
    info.hasIcon = 0;
    info.iconPixels = 0;
    std::memset(info.zero32, 0, sizeof info.zero32);
    return 0;
  }
  gInfoBlocks.iconResource = loaded;
  info.hasIcon = 1;
  void* pixels = AllocateLockedBlock(gInfoBlocks.icon, kIconBytes);
  if (!pixels) return OutOfMemory();
  info.iconPixels = Address(pixels);
  std::memcpy(pixels, bitmap + kBitmapInfoHeaderBytes, kIconBytes);
  std::memset(info.zero32, 0, sizeof info.zero32);
  return 0;
}

// Copies the first source to the destination as the plan says.
void CopyFrame(const HostRecord& host, const RenderPlan& plan) {
  if (plan.action != RenderAction::kCopyFirstSource) return;
  // memmove stays correct even when the two frames overlap or are the same.
  std::memmove(Pointer<uint8_t>(host.destination), Pointer<const uint8_t>(host.firstSource), plan.frameBytes);
}

// The render's lock of the control record: gRenderControls, and the frames in
// gRenderInputs, for as long as it stands.
class RenderRecordLock {
 public:
  explicit RenderRecordLock(HGLOBAL block) : lock_(block) { gRenderControls = lock_.data(); }
  RenderRecordLock(const RenderRecordLock&) = delete;
  RenderRecordLock& operator=(const RenderRecordLock&) = delete;
  // The body runs before lock_ is destroyed, so the globals stop pointing at the record while it
  // is still locked.
  ~RenderRecordLock() {
    gRenderInputs = RenderInputs{};
    gRenderControls = nullptr;
  }
  explicit operator bool() const { return bool(lock_); }

 private:
  LockedGlobal lock_;
};

int32_t Render(HostRecord& host) {
  gHostRender = &host;
  const PluginDescriptor& plugin = ThePlugin();
  RenderNeeds needs;
  needs.recordSize = plugin.recordSize;
  needs.needsSecondSource = plugin.needsSecondSource;
  HGLOBAL handle = reinterpret_cast<HGLOBAL>(static_cast<uintptr_t>(host.controlHandle));
  // A block smaller than the record (a foreign host's) would be read past its end.
  const RenderPlan plan = PlanRender(host, handle ? GlobalSize(handle) : 0, needs);
  CallbackLibrary library;  // declared first: released after the record is unlocked
  // Only a plan to run zones asks for the lock; any other plan passes null and takes the branch
  // below.
  const RenderRecordLock record(plan.action == RenderAction::kRunZones ? handle : nullptr);
  if (!record) {
    // If the lock fails, planning again with a block size of 0 decides as if the host had no
    // control record; CopyFrame then copies or does nothing.
    CopyFrame(host, plan.action == RenderAction::kRunZones ? PlanRender(host, 0, needs) : plan);
    return 0;
  }
  library.Bind(host, false);  // rendering goes on without progress and abort
  gRenderInputs.firstSource = Pointer<const uint8_t>(host.firstSource);
  gRenderInputs.secondSource = plugin.keepsSecondSource ? Pointer<const uint8_t>(host.secondSource) : nullptr;
  gRenderInputs.destination = Pointer<uint8_t>(host.destination);
  gRenderInputs.width = host.frameWidth;
  gRenderInputs.height = host.frameHeight;
  RunZones(library.ZoneCalls());
  return 0;
}

int32_t Dispatch(int32_t command, void* record) {
  // A missing record skips the handler but still returns the command's usual result: 1 for init, 0
  // for the others.
  switch (command) {
    case kCommandAbout:
      return About();
    case kCommandInit:
      return record ? InitInstance(*static_cast<HostRecord*>(record)) : 1;
    case kCommandInfo:
      return record ? NameAndIcon(*static_cast<InfoRecord*>(record)) : 0;
    case kCommandSetup:
      if (record) RunSetupCommand(*static_cast<HostRecord*>(record));
      return 0;
    case kCommandRender:
      return record ? Render(*static_cast<HostRecord*>(record)) : 0;
    default:
      return 0;
  }
}

}  // namespace
}  // namespace cv

extern "C" int32_t __stdcall ENTRYPOINT(int32_t /*reserved*/, int32_t command, void* record) {
  using namespace cv;
  ExactFloatEnvironment environment;  // the host's settings are restored on return
  RefreshZoneCount();
  ReleaseInfoBlocks();
  gCommand = command;
  int32_t result = 0;
  try {
    result = Dispatch(command, record);
  } catch (...) {
    // Nothing may cross into the host; the command simply ends.
    result = command == kCommandInit ? 1 : 0;
  }
  // Reached after a caught exception too, so gCommand never keeps the number of a finished
  // command.
  gCommand = EngineState::kIdleCommand;
  return result;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  // The instance handle is needed later to find the icon resource and to install the keyboard
  // hook.
  if (reason == DLL_PROCESS_ATTACH) cv::gModule = instance;
  return TRUE;
}
