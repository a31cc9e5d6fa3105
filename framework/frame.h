// Frame layout shared with the host: 4 bytes per pixel in the order blue,
// green, red, fourth byte (alpha, 255 opaque); rows packed at width x 4 bytes
// and stored bottom-up (row 0 in memory is the bottom of the picture), as a
// 32-bit device-independent bitmap of positive height.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cv {

constexpr int kBytesPerPixel = 4;
enum PixelByte { kBlue = 0, kGreen = 1, kRed = 2, kFourth = 3 };

// Index of a colour channel in every red, green, blue triple (record groups,
// samples, per-channel tables): red first. It is not the byte of the channel
// in a pixel (see ChannelBytes).
enum Channel : int { kRedChannel = 0, kGreenChannel = 1, kBlueChannel = 2 };
constexpr int kChannelCount = 3;

// Order of the colour bytes in a pixel. The host's frames are BGRA (the bytes
// above); frei0r hosts such as MLT hand RGBA frames, which the pipelines read
// and write as they are, so that no frame is converted. The fourth byte is
// byte 3 in both orders.
enum class ChannelOrder : uint8_t { kBgra, kRgba };

// Byte of each colour channel within a pixel of the given order.
struct ChannelBytes {
  uint8_t red, green, blue;
};
constexpr ChannelBytes BytesOf(ChannelOrder order) {
  return order == ChannelOrder::kRgba ? ChannelBytes{0, 1, 2} : ChannelBytes{kRed, kGreen, kBlue};
}

// Widths and heights are bounded by the zone routines' signed 16-bit geometry.
constexpr int32_t kMaxFrameSide = 32767;

inline size_t FrameBytes(int32_t width, int32_t height) {
  return static_cast<size_t>(width) * static_cast<size_t>(height) * kBytesPerPixel;
}
inline size_t RowOffset(int32_t width, int32_t row) {
  return static_cast<size_t>(row) * static_cast<size_t>(width) * kBytesPerPixel;
}
inline bool FrameSizeSupported(int32_t width, int32_t height) {
  return width > 0 && height > 0 && width <= kMaxFrameSide && height <= kMaxFrameSide;
}

}  // namespace cv
