// The preference buttons 33 to 36 of Corvaline's dialog with the real Open
// and Save dialogs of Wine's common dialog library.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "framework/numeric.h"
#include "tests/windows/dialog_fixture.h"

using namespace winetest;

namespace {

class PreferenceButtons : public DialogTest {
 protected:
  // The name typed into a file dialog: the Windows form of a native path.
  std::string WindowsPath(const std::string& name) {
    std::string path = "Z:" + Path(name);
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  }
  std::string Preferences() { return session().folder() + "/Preference.orv"; }
};

const float kNudgedDensity = cv::Stored(51.0L * 0.02f);  // Matte Density one line right of 1.0

// Every byte but 4..7: the preview render rewrites the derived
// matteNormalizer there before every frame.
std::vector<uint8_t> WithoutNormalizer(std::vector<uint8_t> bytes) {
  if (bytes.size() >= 8) std::fill(bytes.begin() + 4, bytes.begin() + 8, 0);
  return bytes;
}

TEST_F(PreferenceButtons, SaveAndResetTheUserPreferences) {
  // 34 saves the edited record; 33 puts the factory defaults in the file and
  // leaves the record (and its sliders) as they are.
  Report r = Run("scroll 146 lineright; click 34; click 33; text 101; record; click 20");
  EXPECT_EQ(r.Get("text-101"), "51");
  EXPECT_EQ(RecordOf(r.Get("record")).matteDensity, kNudgedDensity);
  const corvaline::CntrlRecord reset = RecordOfBytes(ReadBytes(Preferences()));
  EXPECT_EQ(ReadBytes(Preferences()).size(), 312u);
  EXPECT_EQ(reset.matteDensity, 1.0f);
  EXPECT_TRUE(MessageBoxes(r).empty()) << r.output;
  // So the next new instance starts from the factory defaults...
  r = Run("record; scroll 146 lineright; click 34; click 20");
  EXPECT_EQ(RecordOf(r.Get("record")).matteDensity, 1.0f);
  // ... and after 34 from exactly the saved settings.
  r = Run("record; click 20");
  EXPECT_EQ(RecordOf(r.Get("record")).matteDensity, kNudgedDensity);
  EXPECT_EQ(HexBytes(r.Get("record")), ReadBytes(Preferences()));
}

TEST_F(PreferenceButtons, SaveControlFileNeverReplacesAFile) {
  WriteBytes(Path("taken.orv"), {'k', 'e', 'e', 'p'});
  const Report r = Run("scroll 146 lineright; post-click 35; filedialog " + WindowsPath("saved.orv") +
                       "; post-click 35; filedialog " + WindowsPath("taken.orv") + "; post-click 35; filedialog-cancel; record; click 20");
  const std::vector<std::string> calls = r.All("filedialog-call");
  ASSERT_EQ(calls.size(), 3u) << r.output;
  EXPECT_EQ(calls[0].rfind("save owner=dialog filter=\"Corvaline Compositing files {*.orv}\" ext=\"orv\" result=1", 0), 0u)
      << calls[0];
  EXPECT_NE(calls[2].find("result=0"), std::string::npos) << calls[2];
  // The saved file is the whole record as it was, derived bytes included.
  EXPECT_EQ(ReadBytes(Path("saved.orv")), HexBytes(r.Get("record")));
  EXPECT_EQ(MessageBoxes(r),
            std::vector<std::string>{"owner=dialog type=0x02040 caption=\"PROBLEM\" text=\"Unable to create file!\""});
  EXPECT_EQ(ReadBytes(Path("taken.orv")), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
}

TEST_F(PreferenceButtons, LoadControlFileShowsAndRendersOrRefusesAShortFile) {
  corvaline::CntrlRecord saved = FactoryRecord();
  saved.matteDensity = 2.0f;  // position 100
  saved.fgMatteInvert = 1;
  for (int i = 0; i < 100; ++i) saved.reserved[i] = uint8_t(i);
  WriteBytes(Path("good.orv"), BytesOf(saved));
  std::vector<uint8_t> longer = BytesOf(saved);
  longer.resize(400, 0xEE);
  WriteBytes(Path("longer.orv"), longer);
  WriteBytes(Path("short.orv"), std::vector<uint8_t>(100, 0x11));
  WriteBytes(Path("grain.vtr"), std::vector<uint8_t>(136, 0x22));  // another plug-in's record
  const Report r = Run("renders; post-click 36; filedialog " + WindowsPath("good.orv") +
                       "; record; text 101; thumb 146; checked 51; renders; post-click 36; filedialog " +
                       WindowsPath("short.orv") + "; record; post-click 36; filedialog " + WindowsPath("grain.vtr") +
                       "; record; post-click 36; filedialog " + WindowsPath("longer.orv") + "; record; click 19");
  const std::vector<std::string> records = r.All("record");
  ASSERT_EQ(records.size(), 4u) << r.output;
  EXPECT_EQ(WithoutNormalizer(HexBytes(records[0])), WithoutNormalizer(BytesOf(saved)));  // the whole file
  EXPECT_EQ(r.Get("text-101"), "100");
  EXPECT_EQ(r.Get("thumb-146"), "100");
  EXPECT_EQ(r.Get("checked-51"), "1");
  EXPECT_EQ(r.All("renders"), (std::vector<std::string>{"0", "1"}));
  // A file shorter than the record is refused and the record stays.
  const std::string refused = "owner=dialog type=0x02040 caption=\"PROBLEM\" text=\"Unable to read file!\"";
  EXPECT_EQ(MessageBoxes(r), (std::vector<std::string>{refused, refused}));
  EXPECT_EQ(records[1], records[0]);
  EXPECT_EQ(records[2], records[0]);
  // A longer file gives its first 312 bytes.
  EXPECT_EQ(WithoutNormalizer(HexBytes(records[3])),
            WithoutNormalizer(std::vector<uint8_t>(longer.begin(), longer.begin() + 312)));
  // Loading takes no snapshot of its own: Cancel returns to the opening.
  EXPECT_EQ(RecordOf(r.Get("record-after")).matteDensity, 1.0f);
}

}  // namespace
