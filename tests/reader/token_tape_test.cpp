/*
 * Checks the token tape, which turns STEP text into kind bytes and their payloads held in chunks.
 * Tables of texts with their tokens or their error message drive most tests. The usual pattern is
 * to build one plain tape as the reference and a second one with other chunk sizes, resident
 * limits, input styles or threads, and then to require the same tokens, and often the same bytes.
 * Chunks that were dropped have to be made again from the source, so several tests read a tape
 * twice or through a worker tape. The later tests cut the text into parts tokenised on several
 * threads, where a text that cannot be cut must end as the one-thread tape.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "log_capture.h"
#include "reader.h"
#include "reader_internal.h"
#include "store_helpers.h"
#include "tape_helpers.h"

namespace {

using reader::MemorySource;
using reader::TapeTestAccess;
using reader::TokenKind;
using reader::TokenTape;
using namespace reader_test;

// A text and the tokens expected from it. The texts are also joined into one long input by later
// tests, so each must be complete in itself, with no open string or comment.
struct TokenCase {
  const char* name;
  std::string text;
  std::vector<Token> tokens;
};

// Tokens that consist of the kind alone, with no text and no number.
const Token kOpen = Sym(TokenKind::SET_BEGIN);
const Token kClose = Sym(TokenKind::SET_END);
const Token kEnd = Sym(TokenKind::LINE_END);
const Token kEmpty = Sym(TokenKind::EMPTY);
const Token kDerived = Sym(TokenKind::DERIVED);

// The tape keeps strings raw: 'It''s' stays with both quotes, and decoding comes later. Numbers
// keep their spelling too, but instance numbers become values, so #0000000042 is 42. A minus sign
// counts only directly before a digit: "-7" is INTEGER -7, while "- 7" gives 7 and "-x" gives just
// the keyword x.
std::vector<TokenCase> TokenCases() {
  return {
      {"doubled quote kept", "'It''s'", {Str("It''s")}},
      {"empty string", "''", {Str("")}},
      {"quote after S escape does not close", "'A\\S\\'B'", {Str("A\\S\\'B")}},
      {"lower-case s escape", "'A\\s\\'B'", {Str("A\\s\\'B")}},
      {"only doubled quotes", "''''", {Str("''")}},
      {"string holding separators", "'a;b(#1)'", {Str("a;b(#1)")}},
      {"binary zero", "\"0\"", {Bin("0")}},
      {"binary upper-cased", "\"0af\"", {Bin("0AF")}},
      {"binary 3 with 1", "\"31\"", {Bin("31")}},
      {"binary long", "\"0123ABCDEF\"", {Bin("0123ABCDEF")}},
      {"binary 1 with 7", "\"17\"", {Bin("17")}},
      {"real with exponent", "-12.5E-3", {Real("-12.5E-3")}},
      {"lower e stays integer", "1e5", {Int("1e5")}},
      {"integer", "42", {Int("42")}},
      {"sign parted from digits is lost", "- 7", {Int("7")}},
      {"negative integer", "(-7)", {kOpen, Int("-7"), kClose}},
      {"real with trailing dot", "1.", {Real("1.")}},
      {"entity head", "#12=IFCWALL(", {Ref(12), Kw("IFCWALL"), kOpen}},
      {"hash alone", "#", {Ref(0)}},
      {"largest instance number", "#4294967295", {Ref(4294967295u)}},
      {"instance numbers of every length",
       "(#1,#12,#123,#1234,#12345,#123456,#1234567,#12345678,#123456789,#0000000042,#4294967295)",
       {kOpen, Ref(1), Ref(12), Ref(123), Ref(1234), Ref(12345), Ref(123456), Ref(1234567),
        Ref(12345678), Ref(123456789), Ref(42), Ref(4294967295u), kClose}},
      {"instance number ended by a letter",
       "#98765432X #7Y ",
       {Ref(98765432), Kw("X"), Ref(7), Kw("Y")}},
      {"comment", "/* a comment */", {}},
      {"empty comment", "/**/", {}},
      {"comment between tokens", "#1/* x */#2", {Ref(1), Ref(2)}},
      {"star comment body", "/* ** / */$", {kEmpty}},
      {"enumeration", ".T.", {Enum("T")}},
      {"derived and empty", "(*,$)", {kOpen, kDerived, kEmpty, kClose}},
      {"keyword with digits and underscore",
       "FILE_SCHEMA IFC2X3",
       {Kw("FILE_SCHEMA"), Kw("IFC2X3")}},
      {"junk skipped", "=,+!&\x01\x80\xff;", {kEnd}},
      {"typed value",
       "#5=IFCX(#1,(#2,#3),IFCLABEL('x'),$);",
       {Ref(5), Kw("IFCX"), kOpen, Ref(1), kOpen, Ref(2), Ref(3), kClose, Kw("IFCLABEL"), kOpen,
        Str("x"), kClose, kEmpty, kClose, kEnd}},
      // Line heads after line feeds, lists of signed numbers and runs of 32 bytes and more, with
      // room behind them for the steps that take them whole.
      {"lines as a model writes them",
       ";\n#12= IFCCARTESIANPOINT((-1.5,2.,-3,4E-2,- 5,-x));\n#13=IFCPOLYLOOP((#1,#2,#12));\n"
       "#14= IFCUNKNOWNENTITYNAMEDATLENGTHOFMORETHANTHIRTYTWO(1.,-0.123456789012345678901234567,"
       "-2);\n#0=IFCWALL(.T.);\n#9 =IFCSLAB();" +
           std::string(40, ' '),
       {kEnd,
        Ref(12),
        Kw("IFCCARTESIANPOINT"),
        kOpen,
        kOpen,
        Real("-1.5"),
        Real("2."),
        Int("-3"),
        Real("4E-2"),
        Int("5"),
        Kw("x"),
        kClose,
        kClose,
        kEnd,
        Ref(13),
        Kw("IFCPOLYLOOP"),
        kOpen,
        kOpen,
        Ref(1),
        Ref(2),
        Ref(12),
        kClose,
        kClose,
        kEnd,
        Ref(14),
        Kw("IFCUNKNOWNENTITYNAMEDATLENGTHOFMORETHANTHIRTYTWO"),
        kOpen,
        Real("1."),
        Real("-0.123456789012345678901234567"),
        Int("-2"),
        kClose,
        kEnd,
        Ref(0),
        Kw("IFCWALL"),
        kOpen,
        Enum("T"),
        kClose,
        kEnd,
        Ref(9),
        Kw("IFCSLAB"),
        kOpen,
        kClose,
        kEnd}},
  };
}

std::vector<Token> Tokenize(const std::string& text, uint64_t chunkSize = kTestChunkSize) {
  TokenTape tape(chunkSize);
  // A failure here is recorded and the function goes on, so the caller's comparison shows what
  // tokens there were. The read after it depends on TokenizeInput leaving the cursor at the start
  // of the tape.
  EXPECT_TRUE(tape.TokenizeInput(MemorySource(text)));
  return ReadAll(tape);
}

TEST(TokenTapeTest, TokenKindsAndTexts) {
  for (const TokenCase& c : TokenCases()) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture log;
    std::vector<Token> tokens = Tokenize(c.text);
    // Must hold before the loop, which indexes both lists by the same counter.
    ASSERT_EQ(tokens.size(), c.tokens.size());
    for (size_t i = 0; i < tokens.size(); ++i) {
      EXPECT_EQ(tokens[i], c.tokens[i]) << Describe(tokens[i]) << " vs " << Describe(c.tokens[i]);
    }
    EXPECT_EQ(log.ErrorCount(), 0u);
  }
}

// Every chunk size from 1 byte up moves the chunk and block ends over every byte of the text,
// so every scanner meets a block end inside its token.
TEST(TokenTapeTest, SameTokensWhateverTheChunkSize) {
  std::string text;
  // The line feed keeps neighbours apart. Without it the real -12.5E-3 and the following 1e5 would
  // run together into one number.
  for (const TokenCase& c : TokenCases()) text += c.text + "\n";
  // The default test chunk of 1 MiB holds the whole text, so this run meets no block end and
  // serves as the reference.
  std::vector<Token> expected = Tokenize(text);
  for (uint64_t chunkSize = 1; chunkSize <= 40; ++chunkSize) {
    SCOPED_TRACE(chunkSize);
    EXPECT_EQ(Tokenize(text, chunkSize), expected);
  }
}

// A text that must be refused, with the single err line that the refusal logs.
struct ErrorCase {
  const char* name;
  std::string text;
  const char* message;
};

std::vector<ErrorCase> ErrorCases() {
  return {
      {"open string", "#1=X('abc);", reader::kUnterminatedString},
      {"string quote at end", "'", reader::kUnterminatedString},
      {"open comment", "#1=X(); /* never closed", reader::kUnterminatedComment},
      {"comment closed by its own star", "/*/", reader::kUnterminatedComment},
      {"open enumeration", "#1=X(.ABC", reader::kUnterminatedEnumeration},
      {"binary second digit too big", "\"2F\"", reader::kBadBinaryValue},
      {"binary first digit too big", "\"4A\"", reader::kBadBinaryValue},
      {"binary 3 leaves one bit", "\"3F\"", reader::kBadBinaryValue},
      {"empty binary", "\"\"", reader::kBadBinaryValue},
      {"lone binary 1", "\"1\"", reader::kBadBinaryValue},
      {"lone binary 3", "\"3\"", reader::kBadBinaryValue},
      {"open binary", "\"0A", reader::kBadBinaryValue},
      {"bad binary digit", "\"0G\"", reader::kBadBinaryDigit},
      {"instance number past 32 bits", "#4294967298=IFCWALL();", reader::kBadInstanceNumber},
      {"instance number past 32 bits in a list", "(#42949672960,#1);", reader::kBadInstanceNumber},
      {"huge instance number", "#99999999999999999999999=X();", reader::kBadInstanceNumber},
  };
}

TEST(TokenTapeTest, MalformedTextFailsWithItsMessage) {
  for (const ErrorCase& c : ErrorCases()) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture log;
    TokenTape tape(kTestChunkSize);
    EXPECT_FALSE(tape.TokenizeInput(MemorySource(c.text)));
    // Compares the whole list, so a second message for the same fault would fail as well.
    EXPECT_EQ(log.Texts(spdlog::level::err), std::vector<std::string>{c.message});
    EXPECT_EQ(tape.ChunkCount(), 0u);  // no partial tape
    EXPECT_TRUE(tape.AtEnd());
    // A tape without chunks answers a kind read with LINE_END, so a reader that goes on after a
    // failure sees the end of a line.
    EXPECT_EQ(tape.ReadTokenKind(), TokenKind::LINE_END);
  }
}

// Tokens and lines longer than the source's blocks, whose ends every block size from one byte
// up moves over every byte: the same tokens and index lines as one block, and the same refusal.
TEST(TokenTapeTest, TokensAndLinesAcrossBlockEnds) {
  // The token is named so the test can prove that the reference run really produced it, and the
  // line count is what the index must hold.
  struct StraddleCase {
    const char* name;
    std::string text;
    Token longest;  // the token that crosses the most block ends
    size_t lines;   // indexed
  };
  std::string refs;
  // Gives the references #0, #37, #74 and so on up to #1073: thirty short tokens in one long line,
  // so block ends fall between tokens as well as inside them.
  for (int i = 0; i < 30; ++i) refs += "#" + std::to_string(i * 37) + ",";
  const StraddleCase cases[] = {
      {"string with a line feed, a doubled quote and an escape",
       "#1=IFCLABEL('it''s a string\nthat runs over \\S\\' blocks; (#2)');\n#2=IFCWALL();\n",
       Str("it''s a string\nthat runs over \\S\\' blocks; (#2)"), 2},
      {"long signed numbers in a list",
       "#3=IFCCARTESIANPOINT((-12345678901234567890.123456789E-12,-7,1.5,-0.25));\n",
       Real("-12345678901234567890.123456789E-12"), 1},
      {"comment longer than a block",
       "/* a comment, with * and / and ; inside */#4=IFCWALL(*,$);/**/\n#5=IFCSLAB();\n", kDerived,
       2},
      {"binary and enumeration",
       "#6=IFCX(\"0123456789abcdef0123\",.AN_ENUMERATION_LONGER_THAN_A_BLOCK.);\n",
       Bin("0123456789ABCDEF0123"), 1},
      {"line of short tokens longer than a block", "#7=IFCPOLYLOOP((" + refs + "#8));\n", Ref(8),
       1},
      {"signs and comments before digits",
       "#9=IFCX(#4294967295,- 3,-/*c*/4,--5);\r\n#10=IFCSLAB('a;b')\n;", Int("-5"), 2},
      {"no line feed at all", "#11=IFCWALL();#12=IFCX(1.,'s',#11);#13=IFCSLAB(.T.);", Enum("T"), 3},
  };
  for (const StraddleCase& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture log;
    Model whole(c.text);
    ASSERT_TRUE(whole.tokenized);
    EXPECT_EQ(whole.store.LineCount(), c.lines);
    // Building the model has already read the tape for its index, so the cursor goes back to the
    // start before the tokens are listed.
    whole.store.Tape().SeekTo(0);
    const std::vector<Token> expected = ReadAll(whole.store.Tape());
    // Checks the table itself: a misspelt token would otherwise leave the case testing something
    // other than it says.
    EXPECT_NE(std::find(expected.begin(), expected.end(), c.longest), expected.end());
    // Runs from one byte to one more than the text, so the last sizes take the text in a single
    // block, exactly filled and with room to spare.
    for (uint64_t chunkSize = 1; chunkSize <= c.text.size() + 1; ++chunkSize) {
      SCOPED_TRACE(chunkSize);
      Model small(c.text, chunkSize);
      ASSERT_TRUE(small.tokenized);
      small.store.Tape().SeekTo(0);
      EXPECT_EQ(ReadAll(small.store.Tape()), expected);
      ASSERT_EQ(small.store.LineCount(), c.lines);
      for (auto [id, line] : whole.store.Index().lines) {
        EXPECT_EQ(small.store.GetLineType(id), line.type) << id;
        // Positions count bytes from the start of the tape, not within a chunk, so they may not
        // change with the chunk size.
        EXPECT_EQ(small.store.Index().lines.at(id).position, line.position) << id;
      }
    }
    EXPECT_EQ(log.ErrorCount(), 0u);
  }
  for (const ErrorCase& c : ErrorCases()) {
    SCOPED_TRACE(c.name);
    // The refusals go through the same sizes, since a scanner that meets a block end inside an
    // open string or comment must fetch more text before it may call the token unterminated.
    for (uint64_t chunkSize = 1; chunkSize <= c.text.size() + 1; ++chunkSize) {
      SCOPED_TRACE(chunkSize);
      test_support::LogCapture log;
      TokenTape tape(chunkSize);
      EXPECT_FALSE(tape.TokenizeInput(MemorySource(c.text)));
      // One entry is expected, so meeting the fault across several blocks may not report it more
      // than once.
      EXPECT_EQ(log.Texts(spdlog::level::err), std::vector<std::string>{c.message});
    }
  }
}

TEST(TokenTapeTest, EmptyAndBlankInputs) {
  test_support::LogCapture log;
  TokenTape empty;
  // An empty input is refused, yet without an err line, as the count at the end of the test shows.
  // Blank input is different: it succeeds with one chunk that holds no bytes.
  EXPECT_FALSE(empty.TokenizeInput(MemorySource("")));
  EXPECT_EQ(empty.ChunkCount(), 0u);
  TokenTape blanks;
  EXPECT_TRUE(blanks.TokenizeInput(MemorySource(" \r\n\t \n")));
  EXPECT_EQ(blanks.ChunkCount(), 1u);
  EXPECT_EQ(blanks.TotalLength(), 0u);
  // Counts the line feeds of the source, of which this text has two. The carriage return adds
  // none.
  EXPECT_EQ(blanks.SourceLineCount(), 2u);
  EXPECT_TRUE(blanks.AtEnd());
  EXPECT_EQ(log.ErrorCount(), 0u);
}

// Texts longer than a 16-bit count occur in real files and must survive whole.
TEST(TokenTapeTest, LongTokensKeepTheirLength) {
  // The three texts have 70000, 66003 and 65602 characters, all above 65535. A 16-bit length would
  // turn 70000 into 4464 and leave the cursor in the middle of the string.
  std::string longString(70000, 'a');
  std::string longKeyword = "IFC" + std::string(66000, 'X');
  std::string longNumber = "1." + std::string(65600, '5');
  std::string text = "'" + longString + "' " + longKeyword + " " + longNumber + " #3";
  // With 1000 bytes per chunk the string alone is seventy times the chunk size, while the default
  // size takes the text with room to spare.
  for (uint64_t chunkSize : {uint64_t{1000}, TokenTape::kDefaultChunkSize}) {
    SCOPED_TRACE(chunkSize);
    std::vector<Token> tokens = Tokenize(text, chunkSize);
    ASSERT_EQ(tokens.size(), 4u);
    EXPECT_EQ(tokens[0], Str(longString));
    EXPECT_EQ(tokens[1], Kw(longKeyword));
    EXPECT_EQ(tokens[2], Real(longNumber));
    // The short token at the end shows that the three lengths before it brought the cursor to the
    // right place.
    EXPECT_EQ(tokens[3], Ref(3));
  }
}

TEST(TokenTapeTest, TapePastItsLimitIsRefused) {
  test_support::LogCapture log;
  std::string text = "#1=IFCWALL('abc',1.5);\n#2=IFCWALL('abc',1.5);\n";
  TokenTape fits;
  // Far above what the two lines need. This tape is there to measure the exact length, from which
  // the failing limit is derived below.
  TapeTestAccess::SetMaxTapeLength(fits, 1000);
  ASSERT_TRUE(fits.TokenizeInput(MemorySource(text)));
  EXPECT_LE(fits.TotalLength(), 1000u);
  for (uint64_t chunkSize : {uint64_t{8}, TokenTape::kDefaultChunkSize}) {
    TokenTape tape(chunkSize);
    // One byte less than the text needs, so the limit is passed at the very end of the tape. The
    // small chunk size puts that point in a late chunk, the default size in the first.
    TapeTestAccess::SetMaxTapeLength(tape, fits.TotalLength() - 1);
    EXPECT_FALSE(tape.TokenizeInput(MemorySource(text)));
    EXPECT_EQ(tape.ChunkCount(), 0u);
  }
  EXPECT_EQ(log.Texts(spdlog::level::err),
            (std::vector<std::string>{reader::kTapeTooLarge, reader::kTapeTooLarge}));
}

// Writes count instances numbered from 1, one to a line. The number of line feeds, of LINE_END
// tokens and of instances is therefore the same, which later tests use as the expected line count.
// The first coordinate changes from line to line, so bytes from the wrong line do not compare
// equal.
std::string ManyLines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    text += "#" + std::to_string(i) + "=IFCCARTESIANPOINT((" + std::to_string(i) + ".5,0.,-2.));\n";
  }
  return text;
}

// A text lent in place tokenises to the same chunks as the same text copied block by block,
// the source is asked for the same blocks, and a chunk the tape dropped is read back in place.
TEST(TokenTapeTest, SchemaNamesTakeNoTextOnTheTape) {
  // Only an upper-case schema name is held by its number; the others keep their text.
  const std::string text = "#1=IFCWALL();#2=IfcWall();#3=IFCNOTANAME();#4=IFCLABEL('a');";
  // The second argument limits how many chunks stay loaded, and 0 means no limit.
  TokenTape tape(kTestChunkSize, 0);
  ASSERT_TRUE(tape.TokenizeInput(MemorySource(text)));
  tape.SeekTo(0);
  const std::vector<Token> expected = {Ref(1),
                                       Kw("IFCWALL"),
                                       Sym(TokenKind::SET_BEGIN),
                                       Sym(TokenKind::SET_END),
                                       Sym(TokenKind::LINE_END),
                                       Ref(2),
                                       Kw("IfcWall"),
                                       Sym(TokenKind::SET_BEGIN),
                                       Sym(TokenKind::SET_END),
                                       Sym(TokenKind::LINE_END),
                                       Ref(3),
                                       Kw("IFCNOTANAME"),
                                       Sym(TokenKind::SET_BEGIN),
                                       Sym(TokenKind::SET_END),
                                       Sym(TokenKind::LINE_END),
                                       Ref(4),
                                       Kw("IFCLABEL"),
                                       Sym(TokenKind::SET_BEGIN),
                                       Str("a"),
                                       Sym(TokenKind::SET_END),
                                       Sym(TokenKind::LINE_END)};
  // A token that keeps its text costs its kind byte, four bytes of length and the characters. The
  // second line is thus 5 for the reference, 5 + 7 for IfcWall and 3 for the brackets and the line
  // end, 20 together. With the eleven letters of IFCNOTANAME it is 24.
  EXPECT_EQ(ReadAll(tape), expected);
  // Lines of 13 bytes with a schema name (REF 5, KEYWORD 5, two brackets, LINE_END), 20 and
  // 24 with the text of the others, 19 for the typed string.
  EXPECT_EQ(tape.TotalLength(), 13u + 20u + 24u + 19u);
}

TEST(TokenTapeTest, InPlaceInputGivesTheSameTape) {
  std::string text;
  for (const TokenCase& c : TokenCases()) text += c.text + "\n";
  text += ManyLines(40);
  for (uint64_t chunkSize : {1, 7, 40, 64, 1 << 20}) {
    SCOPED_TRACE(chunkSize);
    // The two lists record each request as offset and size, in the order the tape made them.
    std::vector<std::pair<uint64_t, uint64_t>> copied;
    std::vector<std::pair<uint64_t, uint64_t>> lent;
    const reader::SourceCallback copy = MemorySource(text);
    TokenTape reference(chunkSize, 0);
    ASSERT_TRUE(reference.TokenizeInput(
        reader::SourceCallback([&](uint8_t* dest, uint64_t offset, uint64_t maxCount) {
          copied.emplace_back(offset, maxCount);
          return copy(dest, offset, maxCount);
        })));
    TokenTape tape(chunkSize, 32);
    ASSERT_TRUE(tape.TokenizeInput(reader::SourceView([&](uint64_t offset, uint64_t maxCount) {
      lent.emplace_back(offset, maxCount);
      // A request at or past the end is answered with an empty view, which tells the tape that the
      // text is over. It also keeps substr from throwing on an offset beyond the size.
      if (offset >= text.size()) return std::string_view();
      return std::string_view(text).substr(offset, maxCount);
    })));
    // Has to come before the tokens are read. The source is kept for reloading dropped chunks, so
    // reading the limited tape back can add further requests to the lent list.
    EXPECT_EQ(lent, copied);
    ASSERT_EQ(tape.ChunkCount(), reference.ChunkCount());
    EXPECT_EQ(tape.SourceLineCount(), reference.SourceLineCount());
    // A whole pass over a tape past its resident limit loads its dropped chunks again.
    tape.SeekTo(0);
    EXPECT_EQ(ReadAll(tape), ReadAll(reference));
    for (size_t i = 0; i < tape.ChunkCount(); ++i) {
      // Under the limit of 32 most small-chunk runs have dropped chunks, which hold no bytes to
      // compare. The token comparison above has already covered their content.
      if (!tape.IsChunkLoaded(i)) continue;
      EXPECT_EQ(TapeTestAccess::ChunkBytes(tape, i), TapeTestAccess::ChunkBytes(reference, i)) << i;
    }
  }
}

TEST(TokenTapeTest, EvictionKeepsTheLimitAndReadsBackTheSameBytes) {
  std::string text = ManyLines(80);
  const uint64_t chunkSize = 64;
  TokenTape reference(chunkSize, 0);  // limit 0: nothing is ever evicted
  ASSERT_TRUE(reference.TokenizeInput(MemorySource(text)));
  // One more than the limit used below, so at least one chunk must be dropped.
  ASSERT_GE(reference.ChunkCount(), 33u);

  TokenTape tape(chunkSize, 32);
  ASSERT_TRUE(tape.TokenizeInput(MemorySource(text)));
  ASSERT_EQ(tape.ChunkCount(), reference.ChunkCount());
  EXPECT_EQ(tape.ResidentCount(), 32u);
  // Tokenising fills the chunks in order and drops from the front, so what is left is the last 32.
  // With 40 chunks, for example, 0 to 7 are out and 8 to 39 are loaded.
  size_t evicted = tape.ChunkCount() - 32;
  for (size_t i = 0; i < tape.ChunkCount(); ++i) {
    EXPECT_EQ(tape.IsChunkLoaded(i), i >= evicted) << i;
  }

  // Reading chunk 0 again drops the first loaded chunk in list order.
  tape.SeekTo(0);
  EXPECT_EQ(tape.ReadTokenKind(), TokenKind::REF);
  EXPECT_TRUE(tape.IsChunkLoaded(0));
  // In the example of 40 chunks, loading chunk 0 pushes out chunk 8.
  EXPECT_FALSE(tape.IsChunkLoaded(evicted));
  EXPECT_EQ(tape.ResidentCount(), 32u);
  EXPECT_EQ(TapeTestAccess::ChunkBytes(tape, 0), TapeTestAccess::ChunkBytes(reference, 0));

  // List order, not recency: loading chunk 1 next drops chunk 0, loaded last but first in
  // the list.
  ASSERT_GE(evicted, 2u);
  // Chunk 1 begins where chunk 0 ends, so the length of chunk 0 is its tape position.
  tape.SeekTo(static_cast<reader::TapePos>(TapeTestAccess::ChunkLength(tape, 0)));
  EXPECT_NE(tape.ReadTokenKind(), TokenKind::LINE_END);
  EXPECT_TRUE(tape.IsChunkLoaded(1));
  EXPECT_FALSE(tape.IsChunkLoaded(0));
  // In the example, chunks 1 and 9 to 39 are loaded now, again 32. Dropping by age of use would
  // have pushed out chunk 9 and kept chunk 0.
  EXPECT_TRUE(tape.IsChunkLoaded(evicted + 1));
  EXPECT_EQ(tape.ResidentCount(), 32u);

  // A whole pass re-tokenises every chunk it meets, to the same tokens.
  tape.SeekTo(0);
  reference.SeekTo(0);
  EXPECT_EQ(ReadAll(tape), ReadAll(reference));
  for (size_t i = 0; i < tape.ChunkCount(); ++i) {
    if (tape.IsChunkLoaded(i)) {
      EXPECT_EQ(TapeTestAccess::ChunkBytes(tape, i), TapeTestAccess::ChunkBytes(reference, i)) << i;
    }
  }
  EXPECT_EQ(tape.ResidentCount(), 32u);
}

TEST(TokenTapeTest, CursorMovesAcrossChunkEnds) {
  std::string text = ManyLines(5);
  // Chunks of 16 bytes are shorter than one of these lines, so the five lines give several chunk
  // ends to cross.
  TokenTape tape(16, 0);
  ASSERT_TRUE(tape.TokenizeInput(MemorySource(text)));
  ASSERT_GE(tape.ChunkCount(), 3u);
  uint64_t firstLength = TapeTestAccess::ChunkLength(tape, 0);
  std::vector<uint8_t> chunk0 = TapeTestAccess::ChunkBytes(tape, 0);
  std::vector<uint8_t> chunk1 = TapeTestAccess::ChunkBytes(tape, 1);

  tape.SeekTo(0);
  tape.SkipBytes(firstLength);  // lands on offset 0 of chunk 1
  EXPECT_EQ(tape.Position(), firstLength);
  // A kind read is a read of one byte, so its value can be compared directly with the first byte
  // of the chunk.
  EXPECT_EQ(static_cast<uint8_t>(tape.ReadTokenKind()), chunk1[0]);
  tape.UnreadByte();
  // The first step back undoes the read, and the second has to load its position from the chunk
  // before.
  tape.UnreadByte();  // back over the chunk end onto the last byte of chunk 0
  EXPECT_EQ(tape.Position(), firstLength - 1);
  EXPECT_EQ(static_cast<uint8_t>(tape.ReadTokenKind()), chunk0.back());

  tape.SeekTo(static_cast<reader::TapePos>(firstLength));
  EXPECT_EQ(tape.Position(), firstLength);
  // A skip may ask for far more than is left, for example when a length is wrong. It must stop at
  // the end and not go past it.
  tape.SkipBytes(1u << 30);  // clamped to the end of the tape
  EXPECT_TRUE(tape.AtEnd());
  EXPECT_EQ(tape.Position(), tape.TotalLength());
  // At the end a kind read gives LINE_END, and its unread keeps the cursor there.
  EXPECT_EQ(tape.ReadTokenKind(), TokenKind::LINE_END);
  // The read at the end consumed nothing, so stepping back must not move either. Otherwise a read
  // and unread pair, as used for looking ahead, would drift back into the last token.
  tape.UnreadByte();
  EXPECT_EQ(tape.Position(), tape.TotalLength());
  // Payload reads at the end give an empty text and zero, so a reader that has run off the tape
  // gets harmless values and no exception.
  EXPECT_EQ(tape.ReadText(), "");
  EXPECT_EQ(tape.ReadUInt32(), 0u);
}

TEST(TokenTapeTest, WorkerTapeSharesLoadedChunksAndTokenisesTheOthers) {
  std::string text = ManyLines(80);
  TokenTape main(64, 32);
  ASSERT_TRUE(main.TokenizeInput(MemorySource(text)));
  size_t evicted = main.ChunkCount() - 32;
  // Without dropped chunks the worker would share them all and would have nothing to tokenise
  // itself.
  ASSERT_GT(evicted, 0u);
  TokenTape reference(64, 0);
  ASSERT_TRUE(reference.TokenizeInput(MemorySource(text)));

  reader::SourceCallback source = MemorySource(text);
  uint64_t largestAsk = 0;
  // The worker gets a source of its own and does not read through the main tape's. The wrapper
  // notes the largest size requested, and what it refers to is declared earlier and so outlives
  // the worker.
  TokenTape worker =
      TokenTape::MakeWorkerTape(main, [&](uint8_t* dest, uint64_t offset, uint64_t maxCount) {
        largestAsk = std::max(largestAsk, maxCount);
        return source(dest, offset, maxCount);
      });
  for (size_t i = 0; i < main.ChunkCount(); ++i) {
    // The loaded chunks are taken over by sharing, not by copying. Those the main tape had dropped
    // stay empty until the worker reaches them.
    EXPECT_EQ(TapeTestAccess::SharesChunk(worker, main, i), i >= evicted) << i;
  }
  EXPECT_EQ(ReadAll(worker), ReadAll(reference));
  // Its private reader's block (the size it asks for) is no larger than the input.
  EXPECT_GT(largestAsk, 0u);
  EXPECT_LE(largestAsk, text.size());
  // The main tape is untouched: its evicted chunks stay out, the others stay shared.
  for (size_t i = 0; i < main.ChunkCount(); ++i) {
    EXPECT_EQ(main.IsChunkLoaded(i), i >= evicted) << i;
    EXPECT_EQ(TapeTestAccess::SharesChunk(worker, main, i), i >= evicted) << i;
  }
  // The worker has not read the whole source itself, so the count has to come from the main tape.
  EXPECT_EQ(worker.SourceLineCount(), 80u);
  // Two worker private chunks are never held at once.
  int privateLoaded = 0;
  for (size_t i = 0; i < evicted; ++i) privateLoaded += worker.IsChunkLoaded(i) ? 1 : 0;
  // The pass went through the whole dropped range, and what remains is one chunk of it: loading
  // the next private chunk releases the one before. The shared chunks are not counted here.
  EXPECT_EQ(privateLoaded, 1);
}

// ---- Tokenising in parts ----

struct PartCase {
  // Describes one text for ExpectSerialTape. The defaults mean a chunk larger than these texts, no
  // resident limit and no expectation about parting; a false in parted means the tape must come
  // from the one-thread run even when eight threads are offered.
  const char* name;
  std::string text;
  uint64_t chunkSize = kTestChunkSize;
  uint64_t residentLimit = 0;
  std::optional<bool> parted;  // the parts make the tape; none: the cuts decide
  uint64_t maxTape = 0;        // 0: the 4 GiB limit
};

// `inner` repeated until the text holds `bytes`.
std::string Repeat(const std::string& inner, size_t bytes) {
  // Adds whole copies, so the result can be a little longer than asked: 19 characters repeated for
  // 6000 bytes make 316 copies, 6004 bytes. The inner text must not be empty, or the loop would
  // not end.
  std::string text;
  while (text.size() < bytes) text += inner;
  return text;
}

// The lines of ManyLines(count) with `middle` put in after line count / 3.
std::string WithMiddle(int count, const std::string& middle) {
  // For 200 lines the head holds 1 to 66 and the tail 67 to 200, so the instance numbers run on
  // past the middle.
  std::string head = ManyLines(count / 3);
  std::string tail;
  for (int i = count / 3 + 1; i <= count; ++i) {
    tail += "#" + std::to_string(i) + "=IFCCARTESIANPOINT((" + std::to_string(i) + ".,1.));\n";
  }
  return head + middle + tail;
}

// A text whose last part, on eight threads, holds only the blank tail: the last guessed cut
// lands on the final line, so its part begins after the final line end.
std::string WithBlankLastPart() {
  const std::string body = ManyLines(150) + "END-ISO-10303-21;\n";
  // The guess 7/8 of the length moves by at most one byte for each blank added, so it cannot jump
  // over the 18 bytes of the final line. The loop therefore ends, after adding about a seventh of
  // the body's length.
  for (size_t blanks = 1;; ++blanks) {
    const size_t length = body.size() + blanks;
    const size_t guess = 7 * length / 8;
    if (guess >= body.size() - 18 && guess < body.size()) {
      return body + std::string(blanks, '\n');
    }
  }
}

// Parts begin after line ends, so the cases turn on what a line end in the text means. One inside
// a string, comment, enumeration or binary looks like a place to cut but is not, and such texts
// are expected to fall back to one thread. A long string without line ends does no harm, because
// the cut moves on to a real one. A text on one line offers no cut, and a tape with more chunks
// than its resident limit is not made in parts.
std::vector<PartCase> PartCases() {
  const std::string lines = ManyLines(200);
  std::vector<PartCase> cases = {
      {"plain lines", lines, kTestChunkSize, 0, true},
      {"chunks of 1 KiB, many per part", ManyLines(2000), 1024, 0, true},
      {"chunks shorter than a line", lines, 16, 0, true},
      {"line ends after carriage returns",
       [] {
         std::string crlf;
         // Puts a carriage return before each line feed. Cuts must be found in such a text as
         // well.
         for (char c : ManyLines(200)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return crlf;
       }(),
       kTestChunkSize, 0, true},
      {"line ends only", Repeat(";\n", 6000), 64, 0, true},
      {"string holding line ends and lines at the cuts",
       WithMiddle(200, "#5000=IFCLABEL('" + Repeat("x;\n#12=IFCWALL($);\n", 6000) + "');\n"),
       kTestChunkSize, 0, false},
      {"comment holding line ends and lines at the cuts",
       WithMiddle(200, "/* " + Repeat("x;\n#12=IFCWALL($);\n", 6000) + " */\n"), kTestChunkSize, 0,
       false},
      {"enumeration holding line ends at the cuts",
       WithMiddle(200, "#5000=IFCX(." + Repeat("X;\n#12=IFCWALL($);\n", 6000) + ".);\n"),
       kTestChunkSize, 0, false},
      {"long string without line ends across the cuts",
       WithMiddle(200, "#5000=IFCLABEL('" + std::string(6000, 'x') + "');\n"), kTestChunkSize, 0,
       true},
      {"long string across chunk ends",
       WithMiddle(200, "#5000=IFCLABEL('" + std::string(6000, 'x') + "');\n"), 256, 0, true},
      {"strings ending in a line end everywhere", Repeat("#7=IFCLABEL('a;\n');\n", 8000),
       kTestChunkSize, 0, std::nullopt},
      // The byte before a part is a line feed: neither opens a comment nor signs a number.
      {"lines opening with a star or a digit", Repeat("#1=X(*);\n*,5;\n7.5,/;\n", 8000), 64, 0,
       true},
      {"comment opening after each cut", Repeat("#1=X(1);\n/* c; */#2=X(-2.);\n", 8000), 128, 0,
       true},
      {"unterminated string near a guessed cut", WithMiddle(200, "#5000=IFCLABEL('open);\n"),
       kTestChunkSize, 0, false},
      {"binary holding a line end", WithMiddle(200, "#5000=IFCX(\"0;\n\");\n"), kTestChunkSize, 0,
       false},
      {"instance number past 32 bits in the last part",
       lines + "#99999999999=IFCWALL($);\n" + ManyLines(5), kTestChunkSize, 0, false},
      {"blank last part", WithBlankLastPart(), kTestChunkSize, 0, true},
      {"text on one line", Repeat("#1=IFCWALL($); ", 8000), kTestChunkSize, 0, false},
      {"blank text", Repeat(" \n", 8000), kTestChunkSize, 0, false},
      {"more chunks than the resident limit", ManyLines(2000), 1024, 32, false},
      {"parts within the resident limit", ManyLines(200), 1024, 32, true},
      {"tape past its limit", lines, kTestChunkSize, 0, false, 5000},
      {"empty text", "", kTestChunkSize, 0, false},
  };
  return cases;
}

// How the parts read the text: lent in place, or copied into each part's own buffer.
enum class PartedInput { kLent, kCopied };

// Tokenises `c` on one thread and in parts, and expects the same result from both: the tape
// bytes by position, the tokens, the line count and the err lines. Every chunk of the parted
// tape reads back alone, dropped from the tape or tokenised by a worker.
void ExpectSerialTape(const PartCase& c, const reader::PassThreads& threads,
                      PartedInput input = PartedInput::kLent) {
  TokenTape serial(c.chunkSize, c.residentLimit);
  TokenTape parted(c.chunkSize, c.residentLimit);
  // Set on both tapes, so that the limit stops them alike and the error lists can be compared.
  if (c.maxTape != 0) {
    TapeTestAccess::SetMaxTapeLength(serial, c.maxTape);
    TapeTestAccess::SetMaxTapeLength(parted, c.maxTape);
  }
  // The texts here are a few kilobytes, far below the size from which input is normally divided.
  // Lowering the part sizes makes them eligible.
  TapeTestAccess::SetPartSizes(parted, 0, 1);
  bool serialOk = false;
  std::vector<std::string> serialErrors;
  {
    // The capture ends with this block, before the second one starts, so the messages of the two
    // runs are kept apart.
    test_support::LogCapture log;
    serialOk = serial.TokenizeInput(ViewOf(c.text));
    serialErrors = log.Texts(spdlog::level::err);
  }
  test_support::LogCapture log;
  const bool partedOk =
      input == PartedInput::kLent
          ? parted.TokenizeInput(reader::TapeSource(ViewOf(c.text), c.text.size()), threads)
          : parted.TokenizeInput(reader::TapeSource(MemorySource(c.text), c.text.size()), threads);
  EXPECT_EQ(partedOk, serialOk);
  EXPECT_EQ(log.Texts(spdlog::level::err), serialErrors);
  const bool wasParted = parted.PartCount() > 1;
  if (c.parted) {
    // With one thread the result must be a single part whatever the case says.
    EXPECT_EQ(wasParted, *c.parted && threads.count > 1);
  }
  EXPECT_EQ(parted.TotalLength(), serial.TotalLength());
  EXPECT_EQ(parted.SourceLineCount(), serial.SourceLineCount());
  if (wasParted) {
    // Parts keep all their chunks loaded, which is why a tape above its resident limit is not made
    // this way.
    EXPECT_EQ(parted.ResidentCount(), parted.ChunkCount());
    // A part without tokens makes no chunk: the one before it stops where the part begins.
    for (size_t i = 0; i < parted.ChunkCount(); ++i) {
      EXPECT_GT(TapeTestAccess::ChunkLength(parted, i), 0u) << i;
    }
  }
  // A tape with a limit may have dropped chunks, which count as empty in TapeBytes. Such cases are
  // compared by their tokens alone.
  if (c.residentLimit == 0) {
    EXPECT_EQ(TapeBytes(parted), TapeBytes(serial));
  }
  serial.SeekTo(0);
  const std::vector<Token> tokens = ReadAll(serial);
  EXPECT_EQ(ReadAll(parted), tokens);
  // A refused input leaves no chunks, so there is nothing to drop and load again.
  if (!serialOk) return;

  const std::vector<uint8_t> bytes = TapeBytes(parted);
  // Empties the tape while keeping its record of where each chunk starts in the source. For parted
  // tapes this shows that the record of each part is right, since the bytes must now come from it.
  for (size_t i = 0; i < parted.ChunkCount(); ++i) TapeTestAccess::DropChunk(parted, i);
  {
    // With all chunks dropped the worker shares nothing and tokenises the whole tape from its own
    // source. It does not load them into the parted tape, so the pass below starts from an empty
    // one.
    TokenTape worker = TokenTape::MakeWorkerTape(parted, MemorySource(c.text));
    EXPECT_EQ(ReadAll(worker), tokens);
  }
  parted.SeekTo(0);
  EXPECT_EQ(ReadAll(parted), tokens);
  EXPECT_EQ(TapeBytes(parted), bytes);
  EXPECT_EQ(log.Texts(spdlog::level::err), serialErrors);  // every chunk matched its source
}

TEST(TokenTapeTest, PartsGiveTheOneThreadTape) {
  // Six runs for each case: lent and copied input, both with eight real threads, with three tasks
  // run in reverse order, and with one thread.
  for (const PartCase& c : PartCases()) {
    SCOPED_TRACE(c.name);
    for (const PartedInput input : {PartedInput::kLent, PartedInput::kCopied}) {
      SCOPED_TRACE(input == PartedInput::kLent ? "lent" : "copied");
      {
        SCOPED_TRACE("8 threads");
        ExpectSerialTape(c, Threads(8), input);
      }
      {
        SCOPED_TRACE("3 threads, last part first");
        ExpectSerialTape(c, LastFirst(3), input);
      }
      {
        SCOPED_TRACE("one thread");
        ExpectSerialTape(c, Threads(1), input);
      }
    }
  }
}

TEST(TokenTapeTest, PartsCountTheirLinesAndStopWhereTheNextBegins) {
  const std::string text = ManyLines(400);
  TokenTape tape(kTestChunkSize, 0);
  TapeTestAccess::SetPartSizes(tape, 0, 1);
  ASSERT_TRUE(tape.TokenizeInput(ViewOf(text), Threads(4)));
  ASSERT_EQ(tape.PartCount(), 4u);
  // A chunk of 1 MiB is larger than any part of this text, so each part makes exactly one. That
  // lets the loop below treat chunks and parts as the same thing.
  ASSERT_EQ(tape.ChunkCount(), 4u);
  EXPECT_EQ(tape.SourceLineCount(), 400u);
  uint64_t lineEnds = 0;
  for (size_t i = 0; i < tape.ChunkCount(); ++i) {
    SCOPED_TRACE(i);
    // Each part begins after a line end and ends with the LINE_END of its last line.
    const uint64_t offset = TapeTestAccess::ChunkSourceOffset(tape, i);
    // A part either opens the text or follows the two bytes that end a line, which is what makes
    // it possible to tokenise it without knowing the text before it.
    EXPECT_TRUE(offset == 0 || text.compare(offset - 2, 2, ";\n") == 0);
    EXPECT_EQ(TapeTestAccess::ChunkBytes(tape, i).back(),
              static_cast<uint8_t>(TokenKind::LINE_END));
    if (i > 0) {
      // The parts are tokenised independently, but their chunks must line up on the tape without a
      // gap or an overlap, as if written one after the other.
      EXPECT_EQ(tape.ChunkStart(i),
                tape.ChunkStart(i - 1) + TapeTestAccess::ChunkLength(tape, i - 1));
    }
    lineEnds += tape.ChunkLineEnds(i);
  }
  // The counts of the four chunks must add up to the 400 lines, so no line is lost or counted
  // twice at a cut.
  EXPECT_EQ(lineEnds, 400u);
}

// An input of known length, lent in place or copied, tokenises to the tape of the copying reader
// of unknown length, on one thread and in parts, and counts the same lines.
TEST(TokenTapeTest, InputOfKnownLengthGivesTheSameTape) {
  std::string text;
  for (const TokenCase& c : TokenCases()) text += c.text + "\n";
  text += ManyLines(300);
  struct Run {
    const char* name;
    uint64_t chunkSize;
    uint64_t residentLimit;
    reader::PassThreads threads;
  };
  const Run runs[] = {
      {"one thread", 64, 0, Threads(1)},
      {"one thread past the resident limit", 64, 32, Threads(1)},
      {"eight parts", 256, 0, Threads(8)},
      {"parts from the last", 256, 0, LastFirst(5)},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    TokenTape reference(run.chunkSize, 0);
    // A copying source without a length is the plainest way in, and the runs below are measured
    // against it.
    ASSERT_TRUE(reference.TokenizeInput(MemorySource(text)));
    const std::vector<Token> tokens = ReadAll(reference);
    for (const PartedInput input : {PartedInput::kLent, PartedInput::kCopied}) {
      SCOPED_TRACE(input == PartedInput::kLent ? "lent" : "copied");
      const reader::TapeSource source = input == PartedInput::kLent
                                            ? reader::TapeSource(ViewOf(text), text.size())
                                            : reader::TapeSource(MemorySource(text), text.size());
      TokenTape tape(run.chunkSize, run.residentLimit);
      TapeTestAccess::SetPartSizes(tape, 0, 1);
      ASSERT_TRUE(tape.TokenizeInput(source, run.threads));
      // More than one thread has to lead to real parts. Otherwise the comparison would quietly
      // test the one-thread path again.
      EXPECT_EQ(tape.PartCount() > 1, run.threads.count > 1);
      EXPECT_EQ(tape.SourceLineCount(), reference.SourceLineCount());
      tape.SeekTo(0);
      EXPECT_EQ(ReadAll(tape), tokens);
      // Chunks are compared for one thread only. A part starts a new chunk at its cut, so a parted
      // tape can divide the same bytes differently, and its tokens are what must agree.
      if (run.threads.count == 1) {
        EXPECT_EQ(tape.ChunkCount(), reference.ChunkCount());
        for (size_t i = 0; i < tape.ChunkCount(); ++i) {
          if (!tape.IsChunkLoaded(i)) continue;
          EXPECT_EQ(TapeTestAccess::ChunkBytes(tape, i), TapeTestAccess::ChunkBytes(reference, i))
              << i;
        }
      }
    }
  }
}

// Small inputs, one thread and no runner keep the one-thread run: the view is asked for the
// same blocks as without threads.
TEST(TokenTapeTest, SmallInputsAndOneThreadTokeniseAsWithoutThreads) {
  const std::string text = ManyLines(200);
  // Asks for eight threads but gives nothing to run them with. The tape must treat this like one
  // thread and not call the empty function.
  const reader::PassThreads noRunner{8, nullptr};
  struct Run {
    const char* name;
    bool smallSizes;
    reader::PassThreads threads;
  };
  // Each run has one reason not to divide the text. The first keeps the normal part sizes, so the
  // size of the input decides; the other two lower the sizes, so that the thread count or the
  // absent runner is what decides.
  const Run runs[] = {
      {"below 4 MiB", false, Threads(8)},
      {"one thread", true, Threads(1)},
      {"no runner", true, noRunner},
  };
  std::vector<std::pair<uint64_t, uint64_t>> reference;
  TokenTape serial(64, 0);
  ASSERT_TRUE(serial.TokenizeInput(reader::SourceView([&](uint64_t offset, uint64_t maxCount) {
    reference.emplace_back(offset, maxCount);
    // Answers through ViewOf, which refers to text without copying it, so the view handed back
    // stays valid after this temporary is gone.
    return ViewOf(text)(offset, maxCount);
  })));
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    std::vector<std::pair<uint64_t, uint64_t>> asked;
    TokenTape tape(64, 0);
    if (run.smallSizes) TapeTestAccess::SetPartSizes(tape, 0, 1);
    ASSERT_TRUE(tape.TokenizeInput(reader::SourceView([&](uint64_t offset, uint64_t maxCount) {
                                     asked.emplace_back(offset, maxCount);
                                     return ViewOf(text)(offset, maxCount);
                                   }),
                                   run.threads));
    EXPECT_EQ(tape.PartCount(), 1u);
    // The same requests in the same order show that no time went into looking for cuts first,
    // which the tape bytes alone would not reveal.
    EXPECT_EQ(asked, reference);
    EXPECT_EQ(tape.ChunkCount(), serial.ChunkCount());
    EXPECT_EQ(TapeBytes(tape), TapeBytes(serial));
  }
}

// The shared models tokenise alike on one thread and on eight, each cut into parts of about
// a kilobyte.
TEST(TokenTapeTest, FixturesTokeniseAlikeOnOneAndEightThreads) {
  VANTREL_FIXTURES_OR_SKIP();
  size_t parted = 0;
  const size_t models = test_support::ForEachSharedIfcText([&parted](const std::string& text) {
    // Whether a real model can be divided depends on its content, so the case states no
    // expectation. How many were divided is counted separately below.
    PartCase c{"fixture", text, 1024, 0, std::nullopt};
    ExpectSerialTape(c, Threads(8));
    ExpectSerialTape(c, Threads(8), PartedInput::kCopied);
    TokenTape tape(1024, 0);
    TapeTestAccess::SetPartSizes(tape, 0, 1);
    // ExpectSerialTape does not report whether it got parts, so the text is tokenised once more to
    // find out. A model that is refused does not count as divided.
    if (tape.TokenizeInput(ViewOf(text), Threads(8)) && tape.PartCount() > 1) {
      ++parted;
    }
  });
  // Guards against a fixture directory that is nearly empty, where the loop would pass with little
  // tested.
  EXPECT_GE(models, 30u);
  // Allows two models to fall back to one thread. If more did, the comparison would hardly
  // exercise the parts.
  EXPECT_GE(parted, models - 2);
}

}  // namespace
