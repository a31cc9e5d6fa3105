#include "hosts/windows/shell/settings_files.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "framework/host_entry.h"
#include "hosts/windows/shell/host_callbacks.h"
#include "hosts/windows/shell/module_state.h"

namespace cv {
namespace {

constexpr size_t kLargestRecord = 512;

// Owns a file handle.
class FileHandle {
 public:
  explicit FileHandle(HANDLE h) : handle_(h) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { Close(); }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  void Close() {
    if (valid()) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

void Problem(HWND owner, const char* text) {
  MessageBoxA(owner, text, "PROBLEM", MB_OK | MB_ICONINFORMATION | MB_TASKMODAL);
}

uint32_t RecordSize() { return ThePlugin().recordSize; }
uint8_t* Record() { return static_cast<uint8_t*>(gControls); }

bool PreferencePath(char (&path)[MAX_PATH]) {
  return gHostSetup && HostFolderPath(*gHostSetup, ThePlugin().preferenceFileName, path);
}

// Reads a whole record from `file` into `record`. A file shorter than the
// record is refused: taking it would leave the record half from the file and
// half from whatever the block held before.
bool ReadWholeRecord(HANDLE file, uint8_t* record) {
  std::array<uint8_t, kLargestRecord> buffer{};
  DWORD read = 0;
  if (!ReadFile(file, buffer.data(), RecordSize(), &read, nullptr)) return false;
  return TakeWholeRecord(buffer.data(), read, RecordSize(), record);
}

bool WriteWholeRecord(HANDLE file, const uint8_t* record) {
  DWORD written = 0;
  return WriteFile(file, record, RecordSize(), &written, nullptr) && written == RecordSize();
}

void ApplyFactoryDefaultsAndSave() {
  ThePlugin().setDefaults(Record());
  SavePreferences();
}

// Shows a file dialog with the plug-in's one filter entry; false when cancelled.
bool AskFileName(HWND owner, bool save, char (&path)[MAX_PATH]) {
  const PluginDescriptor& plugin = ThePlugin();
  std::string filter = plugin.fileTypeEntry;
  filter.push_back('\0');
  filter += plugin.filePattern;
  filter.push_back('\0');
  filter.push_back('\0');
  path[0] = '\0';
  OPENFILENAMEA dialog;
  std::memset(&dialog, 0, sizeof dialog);
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = filter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = path;
  dialog.nMaxFile = MAX_PATH;
  dialog.lpstrDefExt = plugin.defaultExtension;
  dialog.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | (save ? OFN_PATHMUSTEXIST : (OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST));
  return save ? GetSaveFileNameA(&dialog) != FALSE : GetOpenFileNameA(&dialog) != FALSE;
}

}  // namespace

void LoadPreferences() {
  char path[MAX_PATH];
  if (!PreferencePath(path)) {
    ApplyFactoryDefaultsAndSave();
    return;
  }
  FileHandle file(CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    ApplyFactoryDefaultsAndSave();
    return;
  }
  if (!ReadWholeRecord(file.get(), Record())) {
    file.Close();
    ApplyFactoryDefaultsAndSave();
  }
}

void SavePreferences() {
  char path[MAX_PATH];
  // A folder too long for the buffer cannot be created either.
  if (!PreferencePath(path)) {
    Problem(nullptr, "Unable to create Preference file!");
    return;
  }
  FileHandle file(CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    Problem(nullptr, "Unable to create Preference file!");
    return;
  }
  if (!WriteWholeRecord(file.get(), Record())) Problem(nullptr, "Unable to write Preference file!");
}

void ResetPreferences() {
  // Put the settings aside in a buffer of our own, so that a later Cancel
  // still returns to the settings the dialog opened with.
  std::array<uint8_t, kLargestRecord> aside{};
  ThePlugin().copyRecord(Record(), aside.data());
  ThePlugin().setDefaults(Record());
  SavePreferences();
  ThePlugin().copyRecord(aside.data(), Record());
}

void SaveControlFile(HWND owner) {
  char path[MAX_PATH];
  if (!AskFileName(owner, true, path)) return;
  FileHandle file(CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    Problem(owner, "Unable to create file!");
    return;
  }
  if (!WriteWholeRecord(file.get(), Record())) Problem(owner, "Unable to write file!");
}

bool LoadControlFile(HWND owner) {
  char path[MAX_PATH];
  if (!AskFileName(owner, false, path)) return false;
  FileHandle file(CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    Problem(owner, "Unable to OPEN file!");
    return false;
  }
  if (!ReadWholeRecord(file.get(), Record())) {
    Problem(owner, "Unable to read file!");
    return false;
  }
  return true;
}

}  // namespace cv
