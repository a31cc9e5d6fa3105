// One setup session of the web page: the control record being edited, its
// undo and redo steps, the frame, the preview resolution and view, the
// dropper's sample sets and the fits' retained references, and the preview
// pictures rendered from them. Messages from the page (JSON) change the
// state; a render thread turns the latest state into pictures, so a burst of
// changes while a slider is dragged gives one render of the newest values,
// never a queue of stale ones. Nothing here knows the server or any path:
// the command hands in the footage reader and the record writer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/image.h"
#include "hosts/web/effects_bridge.h"

namespace web {

struct SetupSource {
  std::string kind;                 // "corvaline", "veltrane", "tessamar"
  std::string controlsName;         // shown on the page (the file's name, not its folder)
  std::vector<int64_t> frames;      // the frame numbers the frame slider runs over
  int32_t width = 0, height = 0;    // of the footage
  // Reads frame `number` of each input (inputCount images, full size). Called
  // from the render thread only. Throws on failure.
  std::function<void(int64_t number, std::vector<cv::Image>& inputs)> readFrame;
  // Whether the footage is keyed at 16 bits: then readDeepFrame reads the
  // frames (readFrame is not called), the previews are the 16-bit renders
  // narrowed to 8 bits for the page, and the dropper samples the 16-bit
  // inputs.
  bool deep = false;
  std::function<void(int64_t number, std::vector<cv::DeepImage>& inputs)> readDeepFrame;
  // Writes the record to the control file (atomically). Throws on failure.
  std::function<void(const std::vector<uint8_t>& record)> save;
  // The user preferences (a record file of the same kind): read into
  // `record` (false when there is none or it is not a whole record), and
  // written. Either may be empty: the page then has no preferences.
  std::function<bool(std::vector<uint8_t>& record)> loadPreferences;
  std::function<void(const std::vector<uint8_t>& record)> savePreferences;
  std::string preferencesName;      // shown on the page
  std::vector<uint8_t> record;      // as read, or the factory record for a new file
  bool backingKnown = false;        // the control file existed
  bool savedOnDisk = false;         // the record is what the file holds
};

// A picture: a 32-byte header (magic "CVP1", then little-endian
// uint32 generation, width, height, view, frame index, render microseconds,
// resolution index) and width x height RGBA pixels, rows top-down.
constexpr size_t kPictureHeaderBytes = 32;

class Session {
 public:
  explicit Session(SetupSource source);
  ~Session();

  // Applies one message from the page. Returns the replies to send: to this
  // client only (`reply`, e.g. an error or a readout) and to every client
  // (`broadcast`, the new state), either may be empty. Sets `quit` on Quit.
  // Malformed messages get an error reply and change nothing.
  void Handle(const std::string& text, std::string& reply, std::string& broadcast, bool& quit);

  std::string LayoutJson() const;
  std::string StateJson();

  // Render thread: waits until the state differs from the last picture (or
  // Stop), renders it and fills `picture`; false when stopped.
  bool NextPicture(std::vector<uint8_t>& picture, std::string& state);
  void Stop();

  // Whether the record differs from what the control file holds.
  bool Unsaved();

  // The threads a render uses (the processors this process may run on).
  int Threads() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The preview resolutions the footage allows: full size first, then the
// dialog's sizes that fit inside it.
struct Resolution {
  int32_t width, height;
  std::string name;
};
std::vector<Resolution> ResolutionsFor(int32_t width, int32_t height);

// The image scaled to width x height by picking pixels (nearest, no blending).
cv::Image ScaleNearest(const cv::Image& image, int32_t width, int32_t height);
cv::DeepImage ScaleNearest(const cv::DeepImage& image, int32_t width, int32_t height);

}  // namespace web
