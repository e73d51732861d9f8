#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "log_capture.h"
#include "reader.h"
#include "store_helpers.h"

namespace {

using reader::ExpressID;
using reader::TokenKind;
using reader::TypeCodeOf;
using reader_test::DataSection;
using reader_test::Model;

const reader::TypeCode kWall = TypeCodeOf("IFCWALL");
const reader::TypeCode kSlab = TypeCodeOf("IFCSLAB");
const reader::TypeCode kProject = TypeCodeOf("IFCPROJECT");

TEST(LineStoreTest, IndexesDataLinesOnly) {
  test_support::LogCapture log;
  Model m(DataSection("#1=IFCPROJECT('a',$);\n#2=IFCWALL('b',#1);\n"));
  ASSERT_TRUE(m.tokenized);
  EXPECT_EQ(m.store.GetLineType(1), kProject);
  EXPECT_EQ(m.store.GetLineType(2), kWall);
  EXPECT_EQ(m.store.GetIdsOfType(kWall), std::vector<ExpressID>{2});
  EXPECT_FALSE(m.store.HasLine(3));
  EXPECT_TRUE(m.store.HasLine(2));
  EXPECT_EQ(m.store.MaxId(), 2u);
  EXPECT_EQ(m.store.LineCount(), 2u);  // header lines are not indexed
  EXPECT_TRUE(m.store.GetIdsOfType(TypeCodeOf("FILE_NAME")).empty());
  for (ExpressID id : {1u, 2u}) {
    m.store.Tape().SeekTo(m.store.Index().lines.at(id).position);
    EXPECT_EQ(m.store.ReadTokenKind(), TokenKind::REF);
    EXPECT_EQ(m.store.Tape().ReadUInt32(), id);
  }
  EXPECT_EQ(log.ErrorCount(), 0u);
}

struct IndexCase {
  const char* name;
  std::string lines;
  std::vector<std::pair<ExpressID, reader::TypeCode>> indexed;
  std::vector<std::string> errors;
};

TEST(LineStoreTest, LineRules) {
  const IndexCase cases[] = {
      {"unbalanced line is still indexed",
       "#7=IFCWALL((#1,#2);\n",
       {{7, kWall}},
       {"[ParseLines()] unbalanced parentheses in entity #7 (net 1 open) at offset 31 - set will "
        "be treated as terminated by line end"}},
      {"more closing than opening",
       "#7=IFCWALL());\n",
       {{7, kWall}},
       {"[ParseLines()] unbalanced parentheses in entity #7 (net -1 open) at offset 21 - set will "
        "be treated as terminated by line end"}},
      {"line without type", "#8=;\n#9=IFCWALL();\n", {{9, kWall}}, {}},
      {"type without id", "IFCWALL();\n#9=IFCWALL();\n", {{9, kWall}}, {}},
      {"first keyword gives the type", "#5=(IFCSLAB() IFCWALL());\n", {{5, kSlab}}, {}},
      {"zero id takes no later reference", "#0=IFCWALL(#4);\n", {}, {}},
      {"repeated id keeps the first line",
       "#3=IFCWALL();\n#3=IFCSLAB();\n",
       {{3, kWall}},
       {"[ParseLines()] duplicate entity #3 ignored"}},
      {"last line without semicolon is lost", "#1=IFCWALL();\n#2=IFCSLAB()", {{1, kWall}}, {}},
      {"comments and blanks between lines",
       "/* c */ #1 = IFCWALL ( ) ; /* d */\n",
       {{1, kWall}},
       {}},
  };
  for (const IndexCase& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture log;
    Model m(c.lines);  // no header: offsets in messages count from the first byte
    ASSERT_TRUE(m.tokenized);
    EXPECT_EQ(m.store.LineCount(), c.indexed.size());
    for (auto [id, type] : c.indexed) EXPECT_EQ(m.store.GetLineType(id), type) << id;
    EXPECT_EQ(log.Texts(spdlog::level::err), c.errors);
  }
}

TEST(LineStoreTest, RepeatedIdEntersNoTypeList) {
  test_support::LogCapture log;
  Model m("#3=IFCWALL();\n#4=IFCWALL();\n#3=IFCSLAB();\n#9=IFCSLAB();\n");
  EXPECT_EQ(m.store.GetIdsOfType(kWall), (std::vector<ExpressID>{3, 4}));
  EXPECT_EQ(m.store.GetIdsOfType(kSlab), std::vector<ExpressID>{9});
  EXPECT_EQ(m.store.GetLineType(3), kWall);
  // The id map keeps file order, so the cursor's line is still found on the lines after it.
  m.store.Tape().SeekTo(m.store.Index().lines.at(9).position + 3);
  EXPECT_EQ(m.store.GetCursorLineId(), 9u);
}

TEST(LineStoreTest, InvalidIdsAreReported) {
  Model m("#2=IFCWALL();\n#5=IFCWALL();\n");
  for (ExpressID id : {0u, 3u, 6u, 4294967295u}) {
    SCOPED_TRACE(id);
    test_support::LogCapture log;
    EXPECT_EQ(m.store.GetLineType(id), 0u);
    EXPECT_EQ(log.Texts(),
              std::vector<std::string>{"[GetLineType()] Attempt to Access Invalid ExpressID " +
                                       std::to_string(id)});
    EXPECT_FALSE(m.store.HasLine(id));
  }
}

TEST(LineStoreTest, CursorLineId) {
  Model m("DATA;\n#2=IFCWALL(#1);\n#5=IFCWALL(#2);\n");
  reader::TokenTape& tape = m.store.Tape();
  tape.SeekTo(0);
  EXPECT_EQ(m.store.GetCursorLineId(), 0u);  // before the first indexed line... (DATA line)
  tape.SeekTo(m.store.Index().lines.at(2).position);
  EXPECT_EQ(m.store.GetCursorLineId(), 2u);
  tape.SeekTo(m.store.Index().lines.at(5).position - 1);
  EXPECT_EQ(m.store.GetCursorLineId(), 2u);
  tape.SkipBytes(1u << 20);
  EXPECT_EQ(m.store.GetCursorLineId(), 5u);
}

TEST(LineStoreTest, CopySharesTheIndexOverAWorkerTape) {
  Model m("#1=IFCWALL(#2);\n#2=IFCSLAB(#1);\n", 16);
  reader::LineStore copy = reader::CopyLineStore(
      m.store, reader::TokenTape::MakeWorkerTape(m.store.Tape(), reader::MemorySource(m.text)));
  EXPECT_EQ(&copy.Index(), &m.store.Index());
  EXPECT_EQ(copy.GetLineType(2), kSlab);
  copy.SeekLineArgument(2, 0);
  EXPECT_EQ(copy.GetRefArgument(), 1u);
  m.store.SeekLineArgument(1, 0);
  EXPECT_EQ(m.store.GetRefArgument(), 2u);
}

// An independent count of the #n= lines of each keyword, one entity per text line.
std::map<std::string, size_t> CountEntityLines(const std::string& text) {
  std::map<std::string, size_t> counts;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] != '#') continue;
    size_t eq = line.find('=', i);
    if (eq == std::string::npos) continue;
    size_t k = line.find_first_not_of(" \t", eq + 1);
    size_t e = k;
    while (e < line.size() && (std::isalnum(static_cast<unsigned char>(line[e])) || line[e] == '_'))
      ++e;
    if (k == std::string::npos || e == k) continue;
    ++counts[line.substr(k, e - k)];
  }
  return counts;
}

TEST(LineStoreTest, FixtureCountsMatchTheirEntityLines) {
  if (!std::filesystem::is_directory(VANTREL_FIXTURES_DIR)) {
    GTEST_SKIP() << "shared test models not found: " << VANTREL_FIXTURES_DIR;
  }
  size_t models = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(VANTREL_FIXTURES_DIR)) {
    if (entry.path().extension() != ".ifc") continue;
    SCOPED_TRACE(entry.path().string());
    std::ifstream file(entry.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    Model m(text);
    ASSERT_TRUE(m.tokenized);
    std::map<std::string, size_t> expected = CountEntityLines(text);
    size_t total = 0;
    for (const auto& [keyword, count] : expected) {
      EXPECT_EQ(m.store.IdsOfType(TypeCodeOf(keyword)).size(), count) << keyword;
      total += count;
    }
    EXPECT_EQ(m.store.LineCount(), total);
    ++models;
  }
  EXPECT_GE(models, 30u);
}

}  // namespace
