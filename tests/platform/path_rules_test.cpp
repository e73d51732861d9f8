/*
 * Checks how a path is split into file name and extension, running one table through the narrow
 * and the UTF-16 overloads so that both must give the same answers. The extension is looked for in
 * the file name alone and keeps its dot.
 */
#include <gtest/gtest.h>

#include "platform.h"

namespace platform {
namespace {

struct PathCase {
  const char* path;
  const char* fileName;
  const char* extension;
};

TEST(PathRulesTest, FileNameAndExtensionFollowWindowsRules) {
  // In "C:\a:b.ifczip" the part after the last separator is cut at ':' to "a", so the later dot no
  // longer counts. In "..ifczip" the last dot is the second character, not the leading one, so it
  // does start an extension.
  const PathCase cases[] = {
      {"model.ifczip", "model.ifczip", ".ifczip"},
      {"C:\\models\\Model.IFCZIP", "Model.IFCZIP", ".IFCZIP"},
      {"/home/u/models/a.b.ifc", "a.b.ifc", ".ifc"},
      {"dir\\sub/mixed.IfcZip", "mixed.IfcZip", ".IfcZip"},
      {"C:model.ifczip", "model.ifczip", ".ifczip"},  // drive-relative: the root name goes
      {"C:", "", ""},
      {"\\\\server", "", ""},  // a network host is a root name, not a file
      {"\\\\server\\share\\m.ifc", "m.ifc", ".ifc"},
      {"C:\\m.ifczip:stream", "m.ifczip", ".ifczip"},  // ':' ends the file name
      {"C:\\a:b.ifczip", "a", ""},
      {".ifczip", ".ifczip", ""},  // a leading '.' does not start an extension
      {"dir/.ifczip", ".ifczip", ""},
      {"..ifczip", "..ifczip", ".ifczip"},
      {".", ".", ""},
      {"..", "..", ""},
      {"dir/..", "..", ""},
      {"noext", "noext", ""},
      {"trailing.", "trailing.", "."},
      {"folder.d/", "", ""},
      {"", "", ""},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(PathFileName(std::string_view(c.path)), c.fileName);
    EXPECT_EQ(PathExtension(std::string_view(c.path)), c.extension);
    std::u16string wide = Utf8ToUtf16(c.path);
    EXPECT_EQ(PathFileName(std::u16string_view(wide)), Utf8ToUtf16(c.fileName));
    EXPECT_EQ(PathExtension(std::u16string_view(wide)), Utf8ToUtf16(c.extension));
  }
}

TEST(PathRulesTest, NonAsciiNamesKeepTheirUnits) {
  // U+1F3E0 just before the dot is a surrogate pair, and both of its units must survive the cut.
  std::u16string path = u"C:\\Mod\u00E8les\\B\u00E2timent \U0001F3E0.ifczip";
  EXPECT_EQ(PathFileName(std::u16string_view(path)), u"B\u00E2timent \U0001F3E0.ifczip");
  EXPECT_EQ(PathExtension(std::u16string_view(path)), u".ifczip");
}

}  // namespace
}  // namespace platform
