/*
 * Checks how qrngen.ini on disk becomes a TSettings: three extensions and two output switches,
 * with defaults when the file or its [system] section is missing. Per the rows, each value loses a
 * ';' comment, its quotes and blanks, and control characters at its ends, and is cut to 255
 * characters. OutPCH and OutOBJ must then split at the first comma into an extension and ON or OFF
 * in any case; otherwise that setting keeps its defaults.
 */
#include "driver/settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/disk.h"
#include "support/scratch.h"

namespace {

// One case: the file's text and the five fields LoadSettings should give from it.
struct SettingsRow {
  const char* name;
  std::optional<std::string> ini;  // nothing: no settings file at all
  // Where nothing sets them, the rows expect ".err", ".pch" and ".obj", with both switches off.
  std::string extErr, extPch, extObj;
  bool pch, obj;
};

// Every example of the settings, read from a settings file on disk.
TEST(Settings, ExamplesTable) {
  // 300 characters, past the 255 limit, so the rows can show the cut.
  const std::string longExt(300, 'x');
  const SettingsRow rows[] = {
      {"no settings file", std::nullopt, ".err", ".pch", ".obj", false, false},
      {"no system section", "[other]\r\nOutPCH=.pch, ON\r\n", ".err", ".pch", ".obj", false, false},
      {"both on", "[system]\r\nOutPCH=.pch, ON\r\nOutOBJ=.obj, ON\r\n", ".err", ".pch", ".obj",
       true, true},
      {"comment cut", "[system]\nOutPCH=.pch, ON ; stack map\n", ".err", ".pch", ".obj", true,
       false},
      {"blanks and case", "[system]\nOutPCH = .pch , on\n", ".err", ".pch", ".obj", true, false},
      {"inner blank", "[system]\nOutPCH=.p ch, ON\n", ".err", ".pch", ".obj", true, false},
      {"explicit off", "[system]\nOutOBJ=.out, OFF\n", ".err", ".pch", ".out", false, false},
      {"word not ON or OFF", "[system]\nOutOBJ=.out, YES\n", ".err", ".pch", ".obj", false, false},
      {"no comma", "[system]\nOutOBJ=.out\n", ".err", ".pch", ".obj", false, false},
      {"empty extension", "[system]\nOutPCH=, ON\n", ".err", "", ".obj", true, false},
      {"extension without point", "[system]\nOutPCH=pch, ON\n", ".err", "pch", ".obj", true, false},
      {"empty ErrExt", "[system]\nErrExt=\n", "", ".pch", ".obj", false, false},
      {"quoted ErrExt", "[system]\nErrExt=\".log\"\n", ".log", ".pch", ".obj", false, false},
      {"ErrExt takes no switch", "[system]\nErrExt=.log, ON\n", ".log,ON", ".pch", ".obj", false,
       false},
      {"OutOBJ takes nothing from OutPCH", "[system]\nOutPCH=.map, ON\n", ".err", ".map", ".obj",
       true, false},
      {"names in any case", "[SYSTEM]\r\nerrext=.log\r\noutobj=.o, On\r\n", ".log", ".pch", ".o",
       false, true},
      {"comment before quotes", "[system]\nErrExt=\".l;og\"\n", ".l", ".pch", ".obj", false, false},
      {"single quotes", "[system]\nOutPCH='.pch, ON'\n", ".err", ".pch", ".obj", true, false},
      {"control characters at the ends", "[system]\nErrExt=\x01.log\x02\n", ".log", ".pch", ".obj",
       false, false},
      {"cut to 255 characters", "[system]\nErrExt=" + longExt + "\n", longExt.substr(0, 255),
       ".pch", ".obj", false, false},
      // The word is cut off by the 255-character limit, so the switch stays off.
      {"switch word beyond 255", "[system]\nOutPCH=" + std::string(253, 'p') + ",ON\n", ".err",
       ".pch", ".obj", false, false},
  };
  for (const SettingsRow& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDir dir;
    // Without an ini no file is written, yet the load still runs on that path and must give the
    // defaults.
    if (row.ini) WriteText(dir.File("qrngen.ini"), *row.ini);
    TSettings s = LoadSettings(RealDisk(), dir.File("qrngen.ini"));
    EXPECT_EQ(s.ExtErr, row.extErr);
    EXPECT_EQ(s.ExtPch, row.extPch);
    EXPECT_EQ(s.ExtObj, row.extObj);
    EXPECT_EQ(s.OutPchEnabled, row.pch);
    EXPECT_EQ(s.OutObjEnabled, row.obj);
  }
}

TEST(Settings, CleanSettingSteps) {
  // Worked example: the quotes, every blank and the comment go, so " \".p ch\" , ON ; note..."
  // becomes ".pch,ON".
  EXPECT_EQ(CleanSetting(" \".p ch\" , ON ; note \"x\""), ".pch,ON");
  EXPECT_EQ(CleanSetting("\t.log\r\n"), ".log");
  EXPECT_EQ(CleanSetting("a\tb"), "a\tb");  // only blanks go from inside
  // A value that is all comment leaves an empty string.
  EXPECT_EQ(CleanSetting(";all comment"), "");
}

TEST(Settings, ParseSwitchLeavesTheRecordAloneWhenItFails) {
  // Starting as enabled with "keep" makes any change by a failed parse visible.
  TDbgInfo info{true, "keep"};
  EXPECT_FALSE(ParseSwitch(".pch", info));
  EXPECT_FALSE(ParseSwitch(".pch,YES", info));
  EXPECT_FALSE(ParseSwitch(".pch,", info));
  EXPECT_TRUE(info.Enabled);
  EXPECT_EQ(info.Ext, "keep");

  // Tabs around both parts go, and "off" in lower case is accepted.
  EXPECT_TRUE(ParseSwitch("\t.pch\t,\toff\t", info));
  EXPECT_FALSE(info.Enabled);
  EXPECT_EQ(info.Ext, ".pch");
  // Only the first comma splits.
  EXPECT_FALSE(ParseSwitch("a,b,ON", info));
  // An empty extension is allowed: ",oN" gives Ext "" and Enabled true.
  EXPECT_TRUE(ParseSwitch(",oN", info));
  EXPECT_TRUE(info.Enabled);
  EXPECT_EQ(info.Ext, "");
}

}  // namespace
