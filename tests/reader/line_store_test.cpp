#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "log_capture.h"
#include "reader.h"
#include "reader_internal.h"
#include "store_helpers.h"
#include "tape_helpers.h"

namespace {

using reader::ExpressID;
using reader::TokenKind;
using reader::TypeCodeOf;
using reader_test::DataSection;
using reader_test::Model;

TEST(LineStoreTest, IndexesDataLinesOnly) {
  test_support::LogCapture log;
  Model m(DataSection("#1=IFCPROJECT('a',$);\n#2=IFCWALL('b',#1);\n"));
  ASSERT_TRUE(m.tokenized);
  EXPECT_EQ(m.store.GetLineType(1), reader::ifc::IFCPROJECT);
  EXPECT_EQ(m.store.GetLineType(2), reader::ifc::IFCWALL);
  EXPECT_EQ(m.store.GetIdsOfType(reader::ifc::IFCWALL), std::vector<ExpressID>{2});
  EXPECT_FALSE(m.store.HasLine(3));
  EXPECT_TRUE(m.store.HasLine(2));
  EXPECT_EQ(m.store.MaxId(), 2u);
  EXPECT_EQ(m.store.LineCount(), 2u);  // header lines are not indexed
  EXPECT_TRUE(m.store.GetIdsOfType(reader::ifc::FILE_NAME).empty());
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
       {{7, reader::ifc::IFCWALL}},
       {"[ParseLines()] unbalanced parentheses in entity #7 (net 1 open) at offset 24 - set will "
        "be treated as terminated by line end"}},
      {"more closing than opening",
       "#7=IFCWALL());\n",
       {{7, reader::ifc::IFCWALL}},
       {"[ParseLines()] unbalanced parentheses in entity #7 (net -1 open) at offset 14 - set will "
        "be treated as terminated by line end"}},
      {"line without type", "#8=;\n#9=IFCWALL();\n", {{9, reader::ifc::IFCWALL}}, {}},
      {"type without id", "IFCWALL();\n#9=IFCWALL();\n", {{9, reader::ifc::IFCWALL}}, {}},
      {"first keyword gives the type",
       "#5=(IFCSLAB() IFCWALL());\n",
       {{5, reader::ifc::IFCSLAB}},
       {}},
      {"zero id takes no later reference", "#0=IFCWALL(#4);\n", {}, {}},
      {"repeated id keeps the first line",
       "#3=IFCWALL();\n#3=IFCSLAB();\n",
       {{3, reader::ifc::IFCWALL}},
       {"[ParseLines()] duplicate entity #3 ignored"}},
      {"last line without semicolon is lost",
       "#1=IFCWALL();\n#2=IFCSLAB()",
       {{1, reader::ifc::IFCWALL}},
       {}},
      {"comments and blanks between lines",
       "/* c */ #1 = IFCWALL ( ) ; /* d */\n",
       {{1, reader::ifc::IFCWALL}},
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
  EXPECT_EQ(m.store.GetIdsOfType(reader::ifc::IFCWALL), (std::vector<ExpressID>{3, 4}));
  EXPECT_EQ(m.store.GetIdsOfType(reader::ifc::IFCSLAB), std::vector<ExpressID>{9});
  EXPECT_EQ(m.store.GetLineType(3), reader::ifc::IFCWALL);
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

// Rising dense ids are held in a table by id, with gaps, others in the hashed map: each finds
// the line that holds the cursor, also before the first line and when that line is at 0.
TEST(LineStoreTest, CursorLineIdOverTableAndHashedLines) {
  const char* texts[] = {
      "#1=IFCWALL(#1);\n#2=IFCWALL(#1);\n#4=IFCWALL(#2);\n",
      "DATA;\n#1=IFCWALL(#1);\n#3=IFCWALL(#1);\n#4=IFCWALL(#2);\n#5=IFCSLAB();\n",
      "#4=IFCWALL(#1);\n#2=IFCWALL(#1);\n#1=IFCWALL(#2);\n",
      ("#1=IFCWALL(#1);\n#9=IFCWALL(#1);\n#2=IFCWALL(#2);\n#3=IFCSLAB();\n#4=IFCSLAB();\n"
       "#5=IFCSLAB();\n#6=IFCSLAB();\n#7=IFCSLAB();\n#8=IFCSLAB();\n#0=IFCSLAB();\n"),
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    Model m(text);
    reader::TokenTape& tape = m.store.Tape();
    reader::ExpressID before = 0;
    for (const auto& [id, line] : m.store.Index().lines) {
      if (line.position > 0) {
        tape.SeekTo(line.position - 1);
        EXPECT_EQ(m.store.GetCursorLineId(), before) << id;
      }
      tape.SeekTo(line.position);
      EXPECT_EQ(m.store.GetCursorLineId(), id);
      before = id;
    }
    tape.SkipBytes(1u << 20);
    EXPECT_EQ(m.store.GetCursorLineId(), before);
  }
}

TEST(LineStoreTest, CopySharesTheIndexOverAWorkerTape) {
  Model m("#1=IFCWALL(#2);\n#2=IFCSLAB(#1);\n", 16);
  reader::LineStore copy = reader::CopyLineStore(
      m.store, reader::TokenTape::MakeWorkerTape(m.store.Tape(), reader::MemorySource(m.text)));
  EXPECT_EQ(&copy.Index(), &m.store.Index());
  EXPECT_EQ(copy.GetLineType(2), reader::ifc::IFCSLAB);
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
  VANTREL_FIXTURES_OR_SKIP();
  const size_t models = test_support::ForEachSharedIfcText([](const std::string& text) {
    Model m(text);
    ASSERT_TRUE(m.tokenized);
    std::map<std::string, size_t> expected = CountEntityLines(text);
    size_t total = 0;
    for (const auto& [keyword, count] : expected) {
      EXPECT_EQ(m.store.IdsOfType(TypeCodeOf(keyword)).size(), count) << keyword;
      total += count;
    }
    EXPECT_EQ(m.store.LineCount(), total);
  });
  EXPECT_GE(models, 30u);
}

// ---- Indexing over ranges of chunks ----

// `count` point lines from id `first` on, each about 40 bytes.
std::string PointLines(int first, int count) {
  std::string text;
  for (int i = first; i < first + count; ++i) {
    text += "#" + std::to_string(i) + "=IFCCARTESIANPOINT((" + std::to_string(i) + ".,0.));\n";
  }
  return text;
}

struct RangeCase {
  const char* name;
  std::string text;
  uint64_t chunkSize = 256;
  uint64_t residentLimit = 0;
  bool ranged = true;  // the ranges make the index
};

std::vector<RangeCase> RangeCases() {
  const std::string unbalanced = "#9001=IFCWALL((#1,#2);\n";
  std::string everyKind;
  for (int i = 1; i <= 300; ++i) {
    everyKind += "#" + std::to_string(i) +
                 (i % 3 == 0   ? "=IFCWALL('w',$,(#1,#2));\n"
                  : i % 3 == 1 ? "=IFCSLAB(.T.,1.5);\n"
                               : "=IFCDOOR(#3);\n");
  }
  std::string longLine = "#5000=IFCPOLYLINE((";
  for (int i = 0; i < 400; ++i) longLine += "#" + std::to_string(i + 1) + ",";
  longLine += "#1));\n";
  std::string noiseLines;
  for (int i = 1; i <= 200; ++i) {
    noiseLines += "#" + std::to_string(i) + "=IFCWALL();\n";
    if (i % 7 == 0)
      noiseLines += "IFCWALL(#4);\n#0=IFCSLAB(#5);\n;\n#" + std::to_string(i) + "0000=;\n";
    if (i % 11 == 0) noiseLines += "FILE_NAME('x');\n/* ; */\n";
  }
  std::string lateTypes = PointLines(1, 250);
  for (int i = 251; i <= 260; ++i)
    lateTypes += "#" + std::to_string(i) + "=IFCLATE" + std::to_string(i % 4) + "();\n";
  std::string sparse;
  for (uint32_t i = 1; i <= 200; ++i) {
    sparse += "#" + std::to_string(4000000000u - 19000000u * (i % 200) - i) + "=IFCWALL(#" +
              std::to_string(i) + ");\n";
  }
  // A range that starts inside one of these lines meets a reference and then a keyword, so
  // the tail it must drop looks like a line of its own.
  std::string typedValues;
  for (int i = 1; i <= 250; ++i) {
    typedValues += "#" + std::to_string(i) + "=IFCPROPERTYSINGLEVALUE('p',$,#" +
                   std::to_string(i % 50 + 1) + ",IFCLABEL('x'),#" + std::to_string(i % 40 + 300) +
                   ",IFCREAL(1.));\n";
  }
  // Dense ids out of file order, as some exporters write them: a block of high ids early, a
  // falling run, and the ids the others skipped at the end; the table leaves them out.
  const std::string outOfOrder = PointLines(1, 20) + PointLines(290, 11) + PointLines(21, 29) +
                                 [] {
                                   std::string falling;
                                   for (int i = 209; i >= 200; --i) falling += PointLines(i, 1);
                                   return falling;
                                 }() +
                                 PointLines(60, 140) + PointLines(210, 80) + PointLines(50, 10);
  return {
      {"point lines", DataSection(PointLines(1, 300))},
      {"dense ids out of file order", DataSection(outOfOrder)},
      {"an early id repeated by a late one", outOfOrder + PointLines(295, 1)},
      {"a late id repeated by a later one", outOfOrder + PointLines(55, 1) + PointLines(301, 4)},
      {"out-of-order ids repeating a rising one", outOfOrder + PointLines(100, 1), 64},
      {"typed values after references", typedValues, 64},
      {"repeated ids within and across ranges",
       PointLines(1, 120) + "#5=IFCWALL();\n" + PointLines(121, 100) +
           "#200=IFCSLAB();\n#200=IFCDOOR();\n" + PointLines(221, 80) +
           "#5=IFCSLAB();\n#300=IFCWALL();\n"},
      {"unbalanced lines in every range",
       [&] {
         std::string text;
         for (int k = 0; k < 12; ++k) {
           text += PointLines(k * 30 + 1, 30) + "#" + std::to_string(9000 + k) +
                   "=IFCWALL((#1,#2);\n" + "IFCSLAB((;\n#0=IFCDOOR(((;\n";
         }
         return text + unbalanced + unbalanced;  // the repeat: its err line, then its duplicate's
       }()},
      {"a line across many chunks and ranges", PointLines(1, 100) + longLine + PointLines(101, 100),
       64},
      {"three kinds of line", everyKind, 128},
      {"lines without ids or types, header lines, text after the last line",
       DataSection(noiseLines) + "#77777=IFCWALL("},
      {"types first met in the last range", lateTypes},
      {"ids too sparse for a bitmap", sparse},
      {"sparse repeated ids", sparse + "#3981000000=IFCSLAB();\n" + sparse.substr(0, 300)},
      {"line ends only", std::string(3000, ';'), 64},
      {"short lines without line feeds",
       [] {
         std::string text;
         for (int i = 1; i <= 3000; ++i) text += "#" + std::to_string(i) + "=IFCWALL();";
         return text;
       }()},
      {"evicted chunks", PointLines(1, 300), 64, 32, false},
      {"one chunk", PointLines(1, 300), 1 << 20, 0, false},
  };
}

struct IndexRun {
  std::unique_ptr<reader::LineStore> store;
  std::vector<std::string> errors;
};

// Tokenises `text` on one thread, or in parts on `threads` when `parted`, and indexes it on
// one thread or on `threads`, or line by line as the builder the others fall back on.
IndexRun IndexText(const std::string& text, const reader::SchemaRegistry& registry,
                   const RangeCase& c, const reader::PassThreads* threads, bool parted = false,
                   bool lineByLine = false) {
  IndexRun run;
  run.store = std::make_unique<reader::LineStore>(registry,
                                                  reader::TokenTape(c.chunkSize, c.residentLimit));
  if (parted) {
    reader::TapeTestAccess::SetPartSizes(run.store->Tape(), 0, 1);
    EXPECT_TRUE(run.store->Tape().TokenizeInput(reader_test::ViewOf(text), *threads));
  } else {
    EXPECT_TRUE(run.store->Tape().TokenizeInput(reader::MemorySource(text)));
  }
  test_support::LogCapture log;
  if (lineByLine) {
    reader::LineStoreTestAccess::ParseLinesLineByLine(*run.store);
  } else if (threads) {
    run.store->ParseLines(*threads);
  } else {
    run.store->ParseLines();
  }
  run.errors = log.Texts(spdlog::level::err);
  return run;
}

// `got` holds the index of `want`: lines in file order with their types and positions, the
// type lists in order, the largest id, the err lines.
void ExpectSameIndex(const IndexRun& got, const IndexRun& want) {
  EXPECT_EQ(got.errors, want.errors);
  const reader::LineIndex& wantIndex = want.store->Index();
  const reader::LineIndex& gotIndex = got.store->Index();
  EXPECT_EQ(gotIndex.maxId, wantIndex.maxId);
  ASSERT_EQ(gotIndex.lines.size(), wantIndex.lines.size());
  const std::vector<reader::LineMap::Entry> wantLines = wantIndex.lines.Entries();
  const std::vector<reader::LineMap::Entry> gotLines = gotIndex.lines.Entries();
  ASSERT_EQ(gotLines.size(), wantLines.size());
  for (size_t i = 0; i < wantLines.size(); ++i) {
    const auto& [wantId, wantEntry] = wantLines[i];
    const auto& [gotId, gotEntry] = gotLines[i];
    ASSERT_EQ(gotId, wantId) << i;
    EXPECT_EQ(gotEntry.type, wantEntry.type) << i;
    EXPECT_EQ(gotEntry.position, wantEntry.position) << i;
    EXPECT_EQ(got.store->GetLineType(wantId), wantEntry.type) << wantId;
  }
  EXPECT_EQ(gotIndex.typeLists.entries(), wantIndex.typeLists.entries());
  EXPECT_FALSE(got.store->HasLine(wantIndex.maxId + 1));
}

// The index of `c` built over ranges equals the one built line by line, and so does the
// one-thread index. So does the index over the ranges of a tape tokenised in parts, whose
// chunks start on lines.
void ExpectOneThreadIndex(const RangeCase& c, const reader::PassThreads& threads,
                          bool parted = false) {
  const reader::SchemaRegistry registry;
  const IndexRun lineByLine = IndexText(c.text, registry, c, nullptr, false, true);
  const IndexRun serial = IndexText(c.text, registry, c, nullptr);
  const IndexRun ranged = IndexText(c.text, registry, c, &threads, parted);
  if (!parted) {
    EXPECT_EQ(ranged.store->IndexThreadCount() > 1, c.ranged);
  }
  {
    SCOPED_TRACE("one thread");
    ExpectSameIndex(serial, lineByLine);
  }
  SCOPED_TRACE("ranges");
  ExpectSameIndex(ranged, lineByLine);
}

TEST(LineStoreTest, RangesGiveTheOneThreadIndex) {
  for (const RangeCase& c : RangeCases()) {
    SCOPED_TRACE(c.name);
    {
      SCOPED_TRACE("8 threads");
      ExpectOneThreadIndex(c, reader_test::Threads(8));
    }
    {
      SCOPED_TRACE("3 threads, last range first");
      ExpectOneThreadIndex(c, reader_test::LastFirst(3));
    }
    {
      SCOPED_TRACE("8 threads over 8 parts");
      ExpectOneThreadIndex(c, reader_test::Threads(8), true);
    }
  }
}

// Chunk ends moved over every byte of lines holding each hazard: a range may start anywhere
// in a line, or right on a line's start.
TEST(LineStoreTest, RangesGiveTheOneThreadIndexWhereverTheChunksEnd) {
  const std::string text = PointLines(1, 40) + "#3=IFCWALL((#1);\n" + PointLines(41, 30) +
                           "#7000=IFCSLAB('a;b',(#1,(#2)),$);\n" + PointLines(71, 30) +
                           "#7001=IFCX(#4,IFCLABEL('x'),#330,IFCREAL(1.));\n";
  // The same with ids dense enough for the table, a few of them out of file order, alone and
  // repeated by a later line.
  const std::string outOfOrder = PointLines(1, 40) + PointLines(200, 1) + PointLines(41, 60) +
                                 PointLines(150, 1) + PointLines(101, 40) + PointLines(180, 1) +
                                 PointLines(141, 5);
  const std::string tables[] = {outOfOrder, outOfOrder + "#150=IFCWALL();\n",
                                outOfOrder + "#3=IFCWALL();\n"};
  for (uint64_t chunkSize = 30; chunkSize <= 90; ++chunkSize) {
    SCOPED_TRACE(chunkSize);
    ExpectOneThreadIndex(RangeCase{"sweep", text, chunkSize}, reader_test::Threads(5));
    for (const std::string& table : tables) {
      ExpectOneThreadIndex(RangeCase{"out of order", table, chunkSize}, reader_test::Threads(5));
    }
  }
}

// Dense ids with a few out of file order take the table, the few beside it; a file of more
// types than the table numbers is indexed in the hashed map, as on one thread, with the same
// err lines.
TEST(LineStoreTest, TableHoldsDenseIdsAndLeavesOutTheFewOutOfOrder) {
  const std::string outOfOrder = PointLines(1, 40) + PointLines(200, 1) + PointLines(41, 159) +
                                 PointLines(250, 1) + PointLines(201, 49);
  std::string manyTypes;
  for (size_t i = 1; i <= reader::LineMap::kMaxTableTypes + 1; ++i) {
    manyTypes += "#" + std::to_string(i) + "=IFCT" + std::to_string(i) + "();\n";
  }
  // Its err line is written once, though the table is given up after the lines are entered.
  manyTypes += "#" + std::to_string(reader::LineMap::kMaxTableTypes + 2) + "=IFCWALL((#1);\n";
  struct Case {
    const char* name;
    std::string text;
    bool table;
    size_t strays;
  };
  const Case cases[] = {
      {"dense ids out of order", outOfOrder, true, 2},
      {"more types than numbers", manyTypes, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const reader::SchemaRegistry registry;
    const RangeCase range{c.name, c.text, 256, 0, c.table};
    const reader::PassThreads threads = reader_test::Threads(4);
    const IndexRun ranged = IndexText(c.text, registry, range, &threads);
    EXPECT_EQ(ranged.store->Index().lines.IsTable(), c.table);
    EXPECT_EQ(ranged.store->Index().lines.StrayCount(), c.strays);
    ExpectOneThreadIndex(range, threads);
  }
}

// The shared models index alike on one thread and on eight, over chunks of 256 bytes.
TEST(LineStoreTest, FixturesIndexAlikeOnOneAndEightThreads) {
  VANTREL_FIXTURES_OR_SKIP();
  const size_t models = test_support::ForEachSharedIfcText([](const std::string& text) {
    ExpectOneThreadIndex(RangeCase{"fixture", text, 256}, reader_test::Threads(8));
  });
  EXPECT_GE(models, 30u);
}

}  // namespace
