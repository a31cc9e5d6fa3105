// The entry point of each plug-in under Wine: exports, About, init, info,
// unknown commands and the render of an instance without a control record.
#include <gtest/gtest.h>

#include "tests/windows/wine_harness.h"

using namespace winetest;

// Drives each plug-in's binary from outside and checks what comes back. The export test reads the
// file with objdump; the others go through Host, which starts the host program under Wine with the
// plug-in and a command, and hands back a Report of keyed lines. Tests compare those lines with
// values built from the plug-in's parameter entry, so one body serves the whole list. No state
// passes between tests: every Host call is a run of its own.
class EntryTest : public ::testing::TestWithParam<PluginName> {
 protected:
  // The ledger check is an EXPECT, so a failure marks the test but the report still comes back.
  // The exit code is left to the caller.
  Report Host(const std::vector<std::string>& args) {
    std::vector<std::string> all = {HostPath(), PluginPath(GetParam())};
    all.insert(all.end(), args.begin(), args.end());
    const Report r = RunWine(all);
    EXPECT_TRUE(LedgerClean(r));
    return r;
  }
};

TEST_P(EntryTest, ExportsOnlyTheEntryPoint) {
  const Report r = RunNative({"i686-w64-mingw32-objdump", "-p", PluginPath(GetParam())});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const size_t table = r.output.find("[Ordinal/Name Pointer] Table");
  ASSERT_NE(table, std::string::npos);
  // The name table runs up to the next blank line. Without one, the huge count is clamped by
  // substr and the rest of the output is taken.
  const std::string names = r.output.substr(table, r.output.find("\n\n", table) - table);
  EXPECT_NE(names.find("ENTRYPOINT"), std::string::npos) << names;
  // The count of names stands outside the table cut out above, so the whole output is searched.
  // One name in total, with ENTRYPOINT found, rules out a second named export.
  EXPECT_NE(r.output.find("Name Pointer/Ordinal] Table\t00000001"), std::string::npos) << names;
  // Statically linked runtime: only system libraries are imported.
  for (const char* dll : {"libstdc++", "libgcc", "libwinpthread"}) EXPECT_EQ(r.output.find(dll), std::string::npos) << dll;
}

TEST_P(EntryTest, AboutIsATaskModalBoxWithoutIconOrOwner) {
  const Report r = Host({"about"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.Get("result"), "0");
  const auto boxes = r.All("messagebox");
  ASSERT_EQ(boxes.size(), 1u) << r.output;
  const std::string& box = boxes[0];
  // MB_TASKMODAL | MB_OK: no icon bits.
  EXPECT_NE(box.find("owner=none type=0x02000 "), std::string::npos) << box;
  const std::string first = std::string(GetParam().name) == "Corvaline"   ? "Blue & Green screen image compositor."
                            : std::string(GetParam().name) == "Veltrane" ? "Blue & Green screen noise reducer."
                                                                          : "Correct screen imperfections.";
  // The doubled backslashes match a literal backslash and r, the form in which the report shows
  // carriage returns.
  EXPECT_NE(box.find("text=\"" + first + "\\r\\r"), std::string::npos) << box;
  // No closing quote in the needle: the caption need only begin with the plug-in's name.
  EXPECT_NE(box.find(std::string("caption=\"") + GetParam().name), std::string::npos) << box;
}

TEST_P(EntryTest, InitClearsTheRecordHandle) {
  // Success is 1 here, whereas info returns 0 on success and 1 when an allocation fails.
  const Report r = Host({"init"});
  EXPECT_EQ(r.Get("result"), "1");
  EXPECT_EQ(r.Get("handle"), "0");
}

TEST_P(EntryTest, InfoFillsTheRecordAndTheNextCallFreesItsBlocks) {
  const Report r = Host({"info", "--twice"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::string n = std::to_string(GetParam().sourceCount);
  // Both calls report the same; check every line of both.
  const std::pair<const char*, std::string> expected[] = {
      {"result", "0"},
      {"sources", n + " " + n},
      {"name", std::string("\"") + GetParam().name + "\""},
      {"description", std::string("\"") + GetParam().name + ".\""},
      {"name-block", "20"},
      {"description-block", "300"},
      {"icon-block", "14400"},
      {"field16", "2"},
      {"field20", "0"},
      {"has-icon", "1"},
      {"fields32to56-zero", "1"},
      {"live-blocks", "3"},
  };
  for (const auto& e : expected) {
    const auto values = r.All(e.first);
    // A line missing from either call fails here, before values are compared.
    ASSERT_EQ(values.size(), 2u) << e.first;
    for (const auto& v : values) EXPECT_EQ(v, e.second) << e.first;
  }
  // Three live blocks after the second call could be any three; this line shows that the first
  // call's were the ones released.
  EXPECT_EQ(r.Get("first-blocks-freed-by-second"), "3 of 3");
}

TEST_P(EntryTest, InfoOutOfMemoryKeepsWhatWasWrittenAndReturnsOne) {
  // The name, description and icon blocks are the plug-in's 1st, 2nd and 3rd
  // allocations of the call.
  struct Case {
    const char* failing;
    const char* name;
    const char* description;
    // Stays 1 when the third allocation fails, so the flag is set before the icon block is
    // obtained.
    const char* hasIcon;
  };
  // Named strings, because the cases keep only their c_str() pointers, which must stay valid
  // through the loop.
  const std::string quotedName = std::string("\"") + GetParam().name + "\"";
  const std::string quotedDescription = std::string("\"") + GetParam().name + ".\"";
  const Case cases[] = {
      {"1", "<unwritten>", "<unwritten>", "-1414812757"},  // 0xABABABAB: not reached
      {"2", quotedName.c_str(), "<unwritten>", "-1414812757"},
      {"3", quotedName.c_str(), quotedDescription.c_str(), "1"},
  };
  for (const Case& c : cases) {
    // A fresh run per case, so the allocation count starts again at one.
    const Report r = Host({"info", "--fail-allocation", c.failing});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.Get("result"), "1") << c.failing;
    EXPECT_EQ(r.Get("name"), c.name) << c.failing;
    EXPECT_EQ(r.Get("description"), c.description) << c.failing;
    EXPECT_EQ(r.Get("has-icon"), c.hasIcon) << c.failing;
    const auto boxes = r.All("messagebox");
    ASSERT_EQ(boxes.size(), 1u) << r.output;
    // MB_TASKMODAL | MB_ICONEXCLAMATION, no owner.
    EXPECT_EQ(boxes[0], "owner=none type=0x02030 caption=\"ZERIV Library\" text=\"Not enough Ram to complete this operation.\"");
  }
}

TEST_P(EntryTest, UnknownCommandsReturnZeroAndTouchNothing) {
  for (const char* command : {"-1", "5", "1000"}) {
    const Report r = Host({"call", command});
    EXPECT_EQ(r.Get("result"), "0") << command;
    EXPECT_EQ(r.Get("host-record-unchanged"), "1") << command;
  }
}

TEST_P(EntryTest, RenderWithoutRecordCopiesTheFirstSourceAndCallsNothing) {
  // The plug-in's name keeps the parameterised runs from sharing image files.
  const std::string dir = FreshFolder(std::string("entry-copy-") + GetParam().name);
  const cv::Image source = RandomImage(13, 7, 5);  // random alpha too
  WriteImage(dir + "/fg.png", source);
  // A different seed from the foreground's, so copying the second source would fail the
  // comparison.
  WriteImage(dir + "/bg.png", RandomImage(13, 7, 6));
  const Report r = Host({"--folder", dir, "--no-preload", "render", "--fg", dir + "/fg.png", "--bg", dir + "/bg.png",
                         "-o", dir + "/out.png"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.Get("result"), "0");
  EXPECT_EQ(r.Get("callback-loads"), "0");
  const cv::Image out = ReadImage(dir + "/out.png");
  EXPECT_EQ(out.pixels, source.pixels);
}

// The name becomes the test's suffix, as in InitClearsTheRecordHandle/Veltrane; GoogleTest needs
// it unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Plugins, EntryTest, ::testing::ValuesIn(kPlugins),
                         [](const ::testing::TestParamInfo<PluginName>& info) { return std::string(info.param.name); });
