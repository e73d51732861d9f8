/*
 * Checks how a model file on disk becomes model text plus a map of the other archive members kept
 * for textures. The first tests run archives from the zip test data through ReadZippedModel and
 * compare the text, the members and the number of logged errors and warnings with what is
 * expected. The later tests go through ReadModelFile, which takes the archive path or the plain
 * path by the file's extension alone. Where outputs start with stale contents, the test shows that
 * the readers replace them even when they fail.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "fixtures.h"
#include "log_capture.h"
#include "model.h"
#include "model_internal.h"
#include "temp_files.h"

namespace model {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends and zero bytes as they are, so the result can be compared byte for
// byte. A file that cannot be opened gives an empty string, not an exception.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string ZipData(const std::string& name) { return test_support::TestDataPath("zip/" + name); }

std::string Content(const std::string& name) { return ReadBytes(ZipData(name)); }

std::vector<uint8_t> ContentBytes(const std::string& name) {
  std::string text = Content(name);
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// What one archive must give: the return value, the text, the exact set of kept members and the
// exact number of log entries at both levels.
struct ArchiveCase {
  const char* file;
  bool read;
  const char* model;  // content file of the model text, or "" for none
  // Keyed as the reader keys them. Empty bytes mean that the member must be present but its
  // contents are not compared, as for noise.png.
  std::map<std::string, std::vector<uint8_t>> members;
  size_t errors;
  size_t warnings;
};

TEST(ReadZippedModelTest, ModelMemberAndTextureMembersPerArchive) {
  const std::map<std::string, std::vector<uint8_t>> basic = {
      {"wall.png", ContentBytes("wall.png")}, {"other.ifc", ContentBytes("model_b.ifc")}};
  const std::vector<uint8_t> png = ContentBytes("wall.png");
  // The keys show the naming rule: the member stored as deep/er/mixed\Nested.JPG is expected under
  // nested.jpg, so folders written with either slash are dropped and the case is lowered. A
  // skipped member costs a warning and leaves the read successful; lying_members.ifczip still
  // gives its model after nine of them.
  const ArchiveCase cases[] = {
      {"stored.ifczip", true, "model_a.ifc", basic, 0, 0},
      {"deflated.ifczip", true, "model_a.ifc", basic, 0, 0},
      {"zip64_local.ifczip", true, "model_a.ifc", basic, 0, 0},
      {"zip64_full.ifczip", true, "model_a.ifc", {{"wall.png", png}}, 0, 0},
      {"descriptors.ifczip", true, "model_a.ifc", basic, 0, 0},
      // A recovered directory is worth one warning.
      {"descriptors_no_directory.ifczip", true, "model_a.ifc", basic, 0, 1},
      {"truncated_directory.ifczip", true, "model_a.ifc", basic, 0, 1},
      {"handsplit.ifczip", true, "model_a.ifc", {{"wall.png", png}}, 0, 0},
      {"zipsplit.ifczip", true, "model_a.ifc", {{"noise.png", {}}}, 0, 0},
      {"corrupt_crc.ifczip", true, "model_a.ifc", {{"tex.png", png}}, 0, 2},
      {"directories.ifczip",
       true,
       "model_a.ifc",
       {{"unixfile.png", png}, {"amiga.png", png}},
       0,
       0},
      {"names.ifczip",
       true,
       "model_a.ifc",
       {{"wall.png", png},
        {"other.ifc", ContentBytes("model_b.ifc")},
        {"a.png", png},
        {"nested.jpg", ContentBytes("nested.jpg")},
        {"escape.png", png},
        {"root.png", png},
        {"d.png", png},
        {"noext", Bytes("plain")},
        {"tex.png", Bytes("second")}},  // the later member of the same key replaces the first
       0,
       0},
      {"empty_first_ifc.ifczip", true, "model_a.ifc", {{"tex.png", png}}, 0, 0},
      {"lying_members.ifczip", true, "model_a.ifc", {}, 0, 9},
      {"overlapping.ifczip", true, "model_a.ifc", {{"tex.png", png}}, 0, 1},
      // A failed read keeps no members.
      {"only_empty_ifc.ifczip", false, "", {}, 1, 0},
      {"no_model.ifczip", false, "", {}, 1, 0},
      {"empty_archive.ifczip", false, "", {}, 1, 0},
      {"missingpart.ifczip", false, "", {}, 1, 0},
  };
  for (const ArchiveCase& c : cases) {
    SCOPED_TRACE(c.file);
    test_support::LogCapture log;
    // Stale outputs show that a failed read clears both, since those cases expect an empty text
    // and no members.
    std::string text = "stale";
    ZipMemberMap members = {{"stale", {1}}};
    EXPECT_EQ(ReadZippedModel(ZipData(c.file), text, members), c.read);
    EXPECT_EQ(text, *c.model ? Content(c.model) : "");
    // Equal sizes together with the presence of every expected key below prove that no other
    // member was kept.
    ASSERT_EQ(members.size(), c.members.size());
    for (const auto& [key, bytes] : c.members) {
      SCOPED_TRACE(key);
      ASSERT_TRUE(members.count(key));
      if (!bytes.empty()) {
        EXPECT_EQ(members[key], bytes);
      }
    }
    EXPECT_EQ(log.Count(spdlog::level::err), c.errors);
    EXPECT_EQ(log.Count(spdlog::level::warn), c.warnings);
  }
}

TEST(ReadZippedModelTest, SkippedMembersAndFailuresNameTheirReason) {
  test_support::LogCapture log;
  std::string text;
  ZipMemberMap members;
  // Two members fail their checksum here, yet the call succeeds because a later model member is
  // intact.
  EXPECT_TRUE(ReadZippedModel(ZipData("corrupt_crc.ifczip"), text, members));
  EXPECT_TRUE(log.Contains("[ReadZippedModel] member bad.ifc skipped: CRC-32 mismatch"));
  EXPECT_TRUE(log.Contains("[ReadZippedModel] member badtex.png skipped: CRC-32 mismatch"));

  // Cleared so that the next message can come only from the next call.
  log.Clear();
  std::string path = ZipData("no_model.ifczip");
  EXPECT_FALSE(ReadZippedModel(path, text, members));
  EXPECT_TRUE(log.Contains("[ReadZippedModel] no model member in " + path));

  log.Clear();
  path = ZipData("missingpart.ifczip");
  EXPECT_FALSE(ReadZippedModel(path, text, members));
  EXPECT_TRUE(log.Contains("[ReadZippedModel] cannot read the archive " + path +
                           ": missing part missingpart.z01"));
}

TEST(ReadZippedModelTest, TextureMembersStopAtTheCapWithOneWarningEach) {
  // names.ifczip holds after its model 338 + 200 * 5 + 164 + 5 + 5 + 6 bytes of members.
  test_support::LogCapture log;
  std::string text;
  ZipMemberMap members;
  // A member that does not fit does not end the reading: smaller ones after it are still taken.
  // The replacement is charged by its difference, 748 - 5 + 6 = 749; adding 6 to 748 without
  // giving back the 5 would pass 750 and keep "first".
  ASSERT_TRUE(ReadZippedModelWithCap(ZipData("names.ifczip"), text, members, 750));
  // wall.png 200, other.ifc 338, a.png 200: 738; then nested.jpg (164) and three more
  // pictures do not fit; noext (5) and tex.png (5) do, and "second" replaces "first" at 749.
  std::map<std::string, size_t> expected = {
      {"wall.png", 200}, {"other.ifc", 338}, {"a.png", 200}, {"noext", 5}, {"tex.png", 6}};
  ASSERT_EQ(members.size(), expected.size());
  for (const auto& [key, size] : expected) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(members.count(key));
    EXPECT_EQ(members[key].size(), size);
  }
  // One for nested.jpg and one for each of escape.png, root.png and d.png.
  EXPECT_EQ(log.Count(spdlog::level::warn), 4u);
  EXPECT_TRUE(
      log.Contains("[ReadZippedModel] member deep/er/mixed\\Nested.JPG skipped: the "
                   "members kept for textures would pass 750 bytes"));
  EXPECT_EQ(text, Content("model_a.ifc"));  // the model does not count
}

TEST(ReadZippedModelTest, ArchivesThatCannotBeOpenedLogOnlyWhenTheyExist) {
  const test_support::TempFolder temp("read_zipped_model");
  const fs::path& folder = temp.Path();
  struct Case {
    const char* name;
    std::string bytes;
    size_t errors;
  };
  // An empty file, plain model text under an archive name, and 5000 filler bytes that end in a zip
  // local header signature with nothing behind it.
  const Case cases[] = {
      {"empty.ifczip", "", 1},
      {"text.ifczip", "ISO-10303-21;\nDATA;\n#1=IFCWALL($);\nENDSEC;\n", 1},
      {"garbage.ifczip", std::string(5000, '\xA5') + "PK\x03\x04", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the reader opens the file.
    std::ofstream(folder / c.name, std::ios::binary) << c.bytes;
    test_support::LogCapture log;
    std::string text;
    ZipMemberMap members;
    EXPECT_FALSE(ReadZippedModel((folder / c.name).string(), text, members));
    EXPECT_EQ(log.ErrorCount(), c.errors);
    EXPECT_TRUE(text.empty());
  }
  test_support::LogCapture log;
  std::string text;
  ZipMemberMap members;
  EXPECT_FALSE(ReadZippedModel((folder / "missing.ifczip").string(), text, members));
  // Default views have a null data pointer and no length; both overloads must take them as a path
  // that cannot be opened, without logging.
  EXPECT_FALSE(ReadZippedModel(std::string_view(), text, members));
  EXPECT_FALSE(ReadZippedModel(std::u16string_view(), text, members));
  EXPECT_TRUE(log.Lines().empty());
}

TEST(ReadZippedModelTest, SharedModelReadsToItsUnzippedText) {
  VANTREL_FIXTURE_OR_SKIP(path, "ifc/xbim/SmallModelIfc2x3.ifczip");
  std::string text;
  ZipMemberMap members;
  // Goes through ReadModelFile, so the choice by extension is tested together with the unzipping.
  ASSERT_TRUE(ReadModelFile(path, text, members));
  // Size and CRC-32 of SmallModelIfc2x3.ifc as the zip tools list them.
  EXPECT_EQ(text.size(), 39721u);
  EXPECT_EQ(crc32_z(0, reinterpret_cast<const Bytef*>(text.data()), text.size()), 0xFFC9DD5Cu);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(text.rfind("ISO-10303-21;", 0), 0u);
  EXPECT_TRUE(members.empty());
}

class ReadModelFileTest : public ::testing::Test {
 protected:
  // A folder of the process's own: the presets run these tests side by side.
  test_support::TempFolder temp_{"read_model_file"};
  // Initialised from temp_, so it has to stay declared after it.
  const fs::path folder_ = temp_.Path();

  // Puts a zip fixture into the test's folder under another name and returns the full path.
  // Overwriting is needed because model.ifczip, model.IFCZIP and model.IfcZip are one file where
  // the file system ignores case, and the copy would otherwise fail.
  std::u16string CopyAs(const std::string& file, const std::u16string& name) {
    fs::path target = folder_ / fs::path(name);
    fs::copy_file(ZipData(file), target, fs::copy_options::overwrite_existing);
    return target.u16string();
  }
};

TEST_F(ReadModelFileTest, OnlyTheIfczipExtensionReadsAnArchive) {
  struct Case {
    const char16_t* name;
    bool archive;
  };
  // Just the last extension counts, in any case of letters. A name that is nothing but .ifczip has
  // no extension, and model.zip is not taken as an archive although its bytes are one.
  const Case cases[] = {
      {u"model.ifczip", true}, {u"model.IFCZIP", true},
      {u"model.IfcZip", true}, {u"B\u00E2timent \U0001F3E0.ifczip", true},
      {u"model.ifc", false},   {u"model.zip", false},
      {u".ifczip", false},     {u"model.ifczip.ifc", false},
  };
  std::string raw = Content("deflated.ifczip");
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.name));
    std::u16string path = CopyAs("deflated.ifczip", c.name);
    // Both overloads must agree, also for a name outside ASCII, which the narrow one receives as
    // UTF-8.
    for (bool wide : {true, false}) {
      std::string text;
      ZipMemberMap members;
      bool read = wide ? ReadModelFile(std::u16string_view(path), text, members)
                       : ReadModelFile(platform::Utf16ToUtf8(path), text, members);
      ASSERT_TRUE(read);
      // Without the archive extension the zip's own bytes come back as the text, with no look at
      // what they contain.
      EXPECT_EQ(text, c.archive ? Content("model_a.ifc") : raw);
      EXPECT_EQ(members.size(), c.archive ? 2u : 0u);
    }
  }
}

TEST_F(ReadModelFileTest, PlainFilesThatCannotBeReadFailSilently) {
  // Creates a file of no bytes, which counts as a failed read and not as an empty model.
  std::ofstream(folder_ / "empty.ifc", std::ios::binary).flush();
  fs::create_directories(folder_ / "folder.ifc");
  for (const char* name : {"missing.ifc", "empty.ifc", "folder.ifc"}) {
    SCOPED_TRACE(name);
    test_support::LogCapture log;
    std::string text = "stale";
    ZipMemberMap members = {{"stale", {1}}};
    EXPECT_FALSE(ReadModelFile((folder_ / name).string(), text, members));
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(members.empty());
    // Unlike an existing archive that cannot be opened, a plain file that fails leaves no log
    // line.
    EXPECT_TRUE(log.Lines().empty());
  }
}

TEST_F(ReadModelFileTest, PlainTextIsKeptByteForByte) {
  // The length is given because the text holds a zero byte, where a plain literal would stop after
  // 18 characters: 3 for the mark, 13 for the header, 2 for the line end, then 1 + 6 + 3 more make
  // 28.
  std::string content("\xEF\xBB\xBFISO-10303-21;\r\n\0binary\r\r\n", 28);
  std::ofstream(folder_ / "m.ifc", std::ios::binary) << content;
  std::string text;
  ZipMemberMap members;
  ASSERT_TRUE(ReadModelFile((folder_ / "m.ifc").string(), text, members));
  EXPECT_EQ(text, content);
}

}  // namespace
}  // namespace model
