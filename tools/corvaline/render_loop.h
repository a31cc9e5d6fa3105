// The frame loop of the render commands: opens the inputs (stills, sequences,
// clips, "-"), works out the frames, checks sizes, lengths and existing
// outputs before anything is rendered, then renders with several frames in
// flight and writes every output in frame order, all or nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/image.h"
#include "tools/corvaline/cli.h"

namespace cli {

// What one render command is, for the loop.
struct Pipeline {
  const char* recordKind;                 // "corvaline", "veltrane", "tessamar"
  std::vector<std::string> previewOnly;   // extra outputs that need --preview
  // Which of the outputs (0: -o, then the extras in RenderOptions order) the
  // frame routine needs buffers for, whether written or not.
  std::function<std::vector<bool>(const RenderOptions&)> buffers;
  // Renders one frame: `inputs` of one size, `outputs` zero-filled at that
  // size where `buffers` asked for them, null elsewhere.
  std::function<void(const RenderOptions&, const std::vector<uint8_t>& record, const std::vector<const cv::Image*>& inputs,
                     const std::vector<cv::Image*>& outputs, int zones)>
      render;
};

int RunRender(const Pipeline& pipeline, const RenderOptions& options);

}  // namespace cli
