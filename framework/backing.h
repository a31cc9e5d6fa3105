// The backing colour that all three plug-ins' records carry: its dominant
// channel and the factory values.
#pragma once

#include <cstdint>

namespace cv {

// `screenColor`: the dominant channel of the backing colour.
enum ScreenColor : int16_t { kRedScreen = 0, kGreenScreen = 1, kBlueScreen = 2 };

// The rule of the backing-colour pick: the strictly largest channel, red
// tested first, then green; every tie gives blue.
inline int16_t ScreenColorFor(int32_t red, int32_t green, int32_t blue) {
  if (red > green && red > blue) return kRedScreen;
  if (green > red && green > blue) return kGreenScreen;
  return kBlueScreen;
}

// The record part of the backing-colour pick: the sample becomes the backing
// colour and screenColor its dominant channel.
template <class Record>
void StoreBackingColor(Record& record, int32_t red, int32_t green, int32_t blue) {
  record.backingRed = static_cast<int16_t>(red);
  record.backingGreen = static_cast<int16_t>(green);
  record.backingBlue = static_cast<int16_t>(blue);
  record.screenColor = ScreenColorFor(red, green, blue);
}

// Factory defaults shared by the three records: the leading value (written
// only by the defaults, never read) and a blue backing.
constexpr float kFactoryLeadingValue = 200.0f;
constexpr int16_t kFactoryBackingRed = 50;
constexpr int16_t kFactoryBackingGreen = 100;
constexpr int16_t kFactoryBackingBlue = 200;
constexpr int16_t kFactoryScreenColor = kBlueScreen;

}  // namespace cv

// The backing-colour fields that end every record's settings, from byte
// `offset` on, as entries of a record's field list
// (framework/record_fields.h): the sampled colour and its dominant
// channel (0 red, 1 green, 2 blue).
#define CV_BACKING_COLOR_FIELDS(FIELD, offset)                              \
  FIELD(int16_t, backingRed, (offset), ::cv::kFactoryBackingRed)            \
  FIELD(int16_t, backingGreen, (offset) + 2, ::cv::kFactoryBackingGreen)    \
  FIELD(int16_t, backingBlue, (offset) + 4, ::cv::kFactoryBackingBlue)      \
  FIELD(int16_t, screenColor, (offset) + 6, ::cv::kFactoryScreenColor)
