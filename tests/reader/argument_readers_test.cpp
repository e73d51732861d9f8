/*
 * Feeds short STEP texts to a LineStore and checks how its readers take arguments off the token
 * tape. A test builds a Model from the text, seeks a line and slot, calls a reader, and compares
 * the value, the cursor position and the captured log. The store has one cursor that reads move
 * on, so most checks seek again before the next reader. The Get readers mostly log a token of the
 * wrong kind, while the peeking, skipping and cursor readers stay silent about it. A LogCapture
 * sees what is logged from its creation on, so where it stands among the other lines matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "log_capture.h"
#include "reader.h"
#include "store_helpers.h"

namespace {

using reader::ExpressID;
using reader::TapePos;
using reader::TokenKind;
using reader_test::Model;

const char* kLine5 = "#5=IFCX(#1,(#2,#3),IFCLABEL('x'),$);\n#6=IFCY();\n";

// What stands at a tape position, as "kind:text" or "#n", without disturbing the caller.
std::string TokenAt(reader::LineStore& store, TapePos position) {
  // This is the store's own tape, so the seek moves the shared cursor. Tests read what they need
  // at the cursor first, or seek again afterwards.
  reader::TokenTape& tape = store.Tape();
  tape.SeekTo(position);
  TokenKind kind = tape.ReadTokenKind();
  // The payload has to be read in the form its kind was stored in: a number for REF, text for the
  // six kinds below. Other kinds are named by their enum value, so $ comes out as "kind6" in the
  // list tests.
  switch (kind) {
    case TokenKind::REF:
      return "#" + std::to_string(tape.ReadUInt32());
    case TokenKind::STRING:
    case TokenKind::KEYWORD:
    case TokenKind::ENUMERATION:
    case TokenKind::REAL:
    case TokenKind::INTEGER:
    case TokenKind::BINARY:
      return std::string(tape.ReadText());
    default:
      return "kind" + std::to_string(static_cast<int>(kind));
  }
}

std::vector<std::string> TokensAt(reader::LineStore& store, const std::vector<TapePos>& positions) {
  std::vector<std::string> out;
  for (TapePos p : positions) out.push_back(TokenAt(store, p));
  return out;
}

// A list counts as one slot whatever it holds, but a typed value counts as two: its keyword, then
// its parenthesis, which can be read as a list of its own.
TEST(ArgumentReadersTest, SlotRule) {
  struct Case {
    uint32_t slot;
    TokenKind kind;
  };
  const Case cases[] = {{0, TokenKind::REF},     {1, TokenKind::SET_BEGIN},
                        {2, TokenKind::KEYWORD}, {3, TokenKind::SET_BEGIN},
                        {4, TokenKind::EMPTY},   {5, TokenKind::SET_END}};
  Model m(kLine5);
  test_support::LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    m.store.SeekLineArgument(5, c.slot);
    EXPECT_EQ(m.store.ReadTokenKind(), c.kind);
  }
  m.store.SeekLineArgument(5, 2);
  EXPECT_EQ(m.store.GetTextArgument(), "IFCLABEL");
  m.store.SeekLineArgument(5, 3);
  EXPECT_EQ(TokensAt(m.store, m.store.GetSetArgument()), std::vector<std::string>{"x"});
  EXPECT_EQ(log.ErrorCount(), 0u);

  // Past the last slot the cursor stops after the closing parenthesis, on the line end; the
  // message names the line of that line end, not the line after it.
  m.store.SeekLineArgument(5, 9);
  EXPECT_EQ(m.store.GetRefArgument(), 0u);
  EXPECT_EQ(log.Texts(),
            std::vector<std::string>{"[GetRefArgument()] unexpected token type, expected REF 5"});
}

TEST(ArgumentReadersTest, ArgumentOffsetStopsAtTheLineEnd) {
  Model m("#1=IFCX(#2;\n#3=IFCY();\n");
  test_support::LogCapture log;
  // The line lacks its closing parenthesis, so the walk to slot 4 meets the line end after slot 0
  // and logs that. On a properly closed line, as in SlotRule, a slot too far is not logged by the
  // seek itself.
  m.store.SeekLineArgument(1, 4);
  EXPECT_EQ(log.Texts(), std::vector<std::string>{"[ArgumentOffset()] unexpected line end 1"});
  EXPECT_EQ(m.store.ReadTokenKind(), TokenKind::LINE_END);  // still on this line's end
}

TEST(ArgumentReadersTest, ArgumentOffsetStopsAtTheEndOfTheTape) {
  // Captured before the model is built, so messages from tokenizing would show up as well.
  test_support::LogCapture log;
  Model m("#1=IFCX(#2,(#3");
  // The walk starts at the head of the tape instead of through SeekLineArgument, since the line
  // never ends. For the same reason the messages below carry 0 instead of the line number 1.
  m.store.Tape().SeekTo(0);
  m.store.ArgumentOffset(1);
  EXPECT_TRUE(log.Texts().empty());
  std::vector<TapePos> positions = m.store.GetSetArgument();
  // The list breaks off after #3, yet what was collected up to there is still returned.
  EXPECT_EQ(TokensAt(m.store, positions), std::vector<std::string>{"#3"});
  m.store.Tape().SeekTo(0);
  m.store.ArgumentOffset(7);
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{"[GetSetArgument()] unexpected end of file 0",
                                                   "[ArgumentOffset()] unexpected end of file 0"}));
}

TEST(ArgumentReadersTest, SeekOfAnUnknownIdLeavesTheCursor) {
  Model m(kLine5);
  test_support::LogCapture log;
  m.store.SeekLineArgument(5, 1);
  uint64_t before = m.store.Tape().Position();
  m.store.SeekLineArgument(4, 0);
  m.store.SeekLineArgument(0, 0);
  EXPECT_EQ(m.store.Tape().Position(), before);
  EXPECT_TRUE(log.Texts().empty());
}

TEST(ArgumentReadersTest, RefReaders) {
  Model m("#1=IFCX(#7,$,'s',*);\n");
  test_support::LogCapture log;
  m.store.SeekLineArgument(1, 0);
  EXPECT_EQ(m.store.GetRefArgument(), 7u);
  m.store.SeekLineArgument(1, 0);
  EXPECT_EQ(m.store.GetOptionalRefArgument(), 7u);
  // $ is a valid absence for the optional reader and gives 0 without a message. A string also
  // gives 0 but is logged, and that message, unlike the one of GetRefArgument, has no line number.
  m.store.SeekLineArgument(1, 1);
  EXPECT_EQ(m.store.GetOptionalRefArgument(), 0u);
  EXPECT_TRUE(log.Texts().empty());
  m.store.SeekLineArgument(1, 2);
  EXPECT_EQ(m.store.GetOptionalRefArgument(), 0u);
  m.store.SeekLineArgument(1, 3);
  EXPECT_EQ(m.store.GetRefArgument(), 0u);
  EXPECT_EQ(log.Texts(),
            (std::vector<std::string>{
                "[GetOptionalRefArgument()] unexpected token type, expected REF or EMPTY",
                "[GetRefArgument()] unexpected token type, expected REF 1"}));
}

// The typed readers take the kinds listed; any other kind (and a slot past the line's end)
// gives the neutral value, one err line with the line's id, and leaves the token unread.
TEST(ArgumentReadersTest, TypedReadersByKind) {
  // Slots 0 to 15 in order of writing; a keyword without a parenthesis takes a single slot. The
  // last four, 12 to 15, are left out of the table because they overflow or sit at the limit,
  // which NumbersOutOfRange covers.
  Model m(
      "#1=IFCX('it''s',IFCLABEL,.T.,1.5E-3,-42,$,*,#3,(1),\"0F\",1.,1e5,1E400,-1E400,"
      "99999999999999999999,-9223372036854775808);\n");
  // The three flags say which of the text, real and integer readers accept the token. Where a flag
  // is false, the value beside it is the neutral one that the reader must return.
  struct Case {
    uint32_t slot;
    bool text, real, integer;
    std::string textValue;
    double realValue;
    int64_t integerValue;
  };
  // 1e5 has no decimal point and so is an INTEGER token: the real reader gives 100000, while the
  // integer reader takes the digits before the e and gives 1. The doubled apostrophe of 'it''s' is
  // returned as written.
  const Case cases[] = {
      {0, true, false, false, "it''s", 0, 0},   {1, true, false, false, "IFCLABEL", 0, 0},
      {2, true, false, false, "T", 0, 0},       {3, true, true, false, "1.5E-3", 0.0015, 0},
      {4, true, true, true, "-42", -42.0, -42}, {5, false, false, false, "", 0, 0},
      {6, false, false, false, "", 0, 0},       {7, false, false, false, "", 0, 0},
      {8, false, false, false, "", 0, 0},       {9, false, false, false, "", 0, 0},
      {10, true, true, false, "1.", 1.0, 0},    {11, true, true, true, "1e5", 1e5, 1},
      {17, false, false, false, "", 0, 0},  // past the line's end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    test_support::LogCapture log;
    m.store.SeekLineArgument(1, c.slot);
    // Serves all three readers below, since the seek before each of them comes back to this
    // position.
    uint64_t start = m.store.Tape().Position();
    EXPECT_EQ(m.store.GetTextArgument(), c.textValue);
    EXPECT_EQ(log.ErrorCount(), c.text ? 0u : 1u);
    if (!c.text) {
      EXPECT_EQ(m.store.Tape().Position(), start);
    }

    // Cleared before each reader, so the error count belongs to that reader alone.
    log.Clear();
    m.store.SeekLineArgument(1, c.slot);
    EXPECT_DOUBLE_EQ(m.store.GetRealArgument(), c.realValue);
    EXPECT_EQ(log.ErrorCount(), c.real ? 0u : 1u);
    if (!c.real) {
      EXPECT_EQ(m.store.Tape().Position(), start);
    }

    log.Clear();
    m.store.SeekLineArgument(1, c.slot);
    EXPECT_EQ(m.store.GetIntegerArgument(), c.integerValue);
    EXPECT_EQ(log.ErrorCount(), c.integer ? 0u : 1u);
    if (!c.integer) {
      EXPECT_EQ(m.store.Tape().Position(), start);
      EXPECT_EQ(log.Texts().back(),
                "[GetIntegerArgument()] unexpected token type, expected INTEGER 1");
    }
  }
}

// Overflow is handled in two ways: a real gives 0.0 and one message, an integer throws.
// -9223372036854775808 is exactly INT64_MIN and passes, while the same digits without the sign are
// one above INT64_MAX and throw.
TEST(ArgumentReadersTest, NumbersOutOfRange) {
  Model m("#1=IFCX(1E400,-1E400,99999999999999999999,-9223372036854775808,9223372036854775808);\n");
  for (uint32_t slot : {0u, 1u}) {
    SCOPED_TRACE(slot);
    test_support::LogCapture log;
    m.store.SeekLineArgument(1, slot);
    EXPECT_EQ(m.store.GetRealArgument(), 0.0);
    EXPECT_EQ(log.Texts(),
              std::vector<std::string>{"[GetRealArgument()] value out of range or not finite 1"});
  }
  m.store.SeekLineArgument(1, 2);
  EXPECT_THROW(m.store.GetIntegerArgument(), std::out_of_range);
  m.store.SeekLineArgument(1, 3);
  EXPECT_EQ(m.store.GetIntegerArgument(), INT64_MIN);
  m.store.SeekLineArgument(1, 4);
  EXPECT_THROW(m.store.GetIntegerArgument(), std::out_of_range);
  // The default stands in for tokens that are no number, not for an integer that overflows: that
  // throws here too. The try block is used instead of EXPECT_THROW to compare the message.
  m.store.SeekLineArgument(1, 4);
  try {
    m.store.GetNumberArgumentOr(0.0);
    ADD_FAILURE() << "no throw";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "stoll argument out of range");
  }
  m.store.SeekLineArgument(1, 2);
  EXPECT_DOUBLE_EQ(m.store.GetRealArgument(), 1e20);  // an integer read as a real is fine
}

TEST(ArgumentReadersTest, NumberOrDefault) {
  Model m("#1=IFCX(.T.,2.5,3,$);\n");
  test_support::LogCapture log;
  // 7.0 stands nowhere in the line, so it can only come from the default. The enumeration and $
  // both fall back to it without a message.
  const std::pair<uint32_t, double> cases[] = {{0, 7.0}, {1, 2.5}, {2, 3.0}, {3, 7.0}};
  for (auto [slot, expected] : cases) {
    m.store.SeekLineArgument(1, slot);
    EXPECT_EQ(m.store.GetNumberArgumentOr(7.0), expected) << slot;
  }
  EXPECT_TRUE(log.Texts().empty());
}

TEST(ArgumentReadersTest, ReadersAtPositions) {
  Model m("#1=IFCX((#4,2.5,7));\n");
  m.store.SeekLineArgument(1, 0);
  std::vector<TapePos> positions = m.store.GetSetArgument();
  ASSERT_EQ(positions.size(), 3u);
  // These readers go to the given position themselves, so no seek is needed between them and one
  // position can be read twice, as the 7 is: once as an integer and once as a real.
  EXPECT_EQ(m.store.GetRefArgumentAt(positions[0]), 4u);
  EXPECT_EQ(m.store.GetRealArgumentAt(positions[1]), 2.5);
  EXPECT_EQ(m.store.GetIntegerArgumentAt(positions[2]), 7);
  EXPECT_EQ(m.store.GetRealArgumentAt(positions[2]), 7.0);
}

// One argument read in two ways: flat is what GetSetArgument collects through all levels, nested
// is what GetSetListArgument returns as separate lists. Each way has its own expected messages.
struct ListCase {
  const char* name;
  std::string argument;
  std::vector<std::string> flat;
  std::vector<std::vector<std::string>> nested;
  std::vector<std::string> flatErrors;
  std::vector<std::string> nestedErrors;
};

TEST(ArgumentReadersTest, ListReaders) {
  const std::string setToken = "[GetSetArgument[]) unexpected token";
  const std::string listToken = "[GetSetListArgument()] unexpected token";
  // In the nested form an opening parenthesis starts a new list and drops what was collected
  // before it. In (IFCLABEL('a'),'b') the keyword is dropped at the second parenthesis, 'a' closes
  // as one list and 'b' as another. For $ both readers log, but the flat one leaves it out and the
  // nested one keeps its position.
  const ListCase cases[] = {
      {"flat", "(#1,#2)", {"#1", "#2"}, {{"#1", "#2"}}, {}, {}},
      {"list of lists",
       "((#1,#2),(#3,#4))",
       {"#1", "#2", "#3", "#4"},
       {{"#1", "#2"}, {"#3", "#4"}},
       {},
       {}},
      {"outer element dropped by an inner list",
       "(#1,(#2,#3))",
       {"#1", "#2", "#3"},
       {{"#2", "#3"}},
       {},
       {}},
      {"three levels", "(((1,2),(3,4)))", {"1", "2", "3", "4"}, {{"1", "2"}, {"3", "4"}}, {}, {}},
      {"empty lists are not kept", "((),(#1),())", {"#1"}, {{"#1"}}, {}, {}},
      {"empty list", "()", {}, {}, {}, {}},
      {"typed value gives two positions",
       "(IFCLABEL('a'),'b')",
       {"IFCLABEL", "a", "b"},
       {{"a"}, {"b"}},
       {},
       {}},
      {"empty element",
       "(#1,$,#2)",
       {"#1", "#2"},
       {{"#1", "kind6", "#2"}},
       {setToken},
       {listToken}},
      {"every text kind",
       "(.A.,1.5,2,\"0F\",'s',K)",
       {"A", "1.5", "2", "0F", "s", "K"},
       {{"A", "1.5", "2", "0F", "s", "K"}},
       {},
       {}},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    // #9 behind the list is the marker: reading it right after a list reader shows that the cursor
    // stands just past the closing parenthesis.
    Model m("#1=IFCX(" + c.argument + ",#9);\n");
    test_support::LogCapture log;
    m.store.SeekLineArgument(1, 0);
    std::vector<TapePos> flat;
    m.store.GetSetArgument(flat);
    EXPECT_EQ(m.store.GetRefArgument(), 9u);  // the cursor left the list behind its end
    // Comes after the read of #9 because TokensAt moves the cursor.
    EXPECT_EQ(TokensAt(m.store, flat), c.flat);
    EXPECT_EQ(log.Texts(), c.flatErrors);

    log.Clear();
    m.store.SeekLineArgument(1, 0);
    std::vector<std::vector<TapePos>> lists = m.store.GetSetListArgument();
    EXPECT_EQ(m.store.GetRefArgument(), 9u);
    std::vector<std::vector<std::string>> nested;
    for (const auto& inner : lists) nested.push_back(TokensAt(m.store, inner));
    EXPECT_EQ(nested, c.nested);
    EXPECT_EQ(log.Texts(), c.nestedErrors);
  }
}

TEST(ArgumentReadersTest, ListReadersOnBrokenLists) {
  Model m("#1=IFCX((#1,#2;\n#2=IFCX(#5,((#6);\n#3=IFCX(#7);\n");
  test_support::LogCapture log;
  m.store.SeekLineArgument(1, 0);
  EXPECT_EQ(TokensAt(m.store, m.store.GetSetArgument()), (std::vector<std::string>{"#1", "#2"}));
  m.store.SeekLineArgument(1, 0);
  m.store.GetSetArgument();
  EXPECT_EQ(m.store.ReadTokenKind(), TokenKind::LINE_END);  // left on the line end
  m.store.SeekLineArgument(2, 1);
  EXPECT_EQ(m.store.GetSetListArgument().size(), 1u);  // the lists closed before the line end
  m.store.SeekLineArgument(3, 0);
  EXPECT_TRUE(m.store.GetSetArgument().empty());
  EXPECT_EQ(m.store.GetRefArgument(), 7u);  // not a list: the cursor stays on the token
  m.store.SeekLineArgument(3, 0);
  EXPECT_TRUE(m.store.GetSetListArgument().empty());
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{"[GetSetArgument()] unterminated list 1",
                                                   "[GetSetArgument()] unterminated list 1",
                                                   "[GetSetListArgument()] unterminated list 2",
                                                   "[GetSetArgument()] expected set begin 3",
                                                   "[GetSetListArgument()] expected set begin 3"}));
}

// Deep nesting is counted, never recursed into.
TEST(ArgumentReadersTest, DeepNesting) {
  // Far deeper than a call stack could be relied on to hold with a call per level. The walk to
  // slot 1, both list readers and the skip each pass over the whole nest.
  const int depth = 100000;
  std::string line =
      "#1=IFCX(" + std::string(depth, '(') + "#2" + std::string(depth, ')') + ",#3);\n";
  Model m(line);
  test_support::LogCapture log;
  m.store.SeekLineArgument(1, 1);
  EXPECT_EQ(m.store.GetRefArgument(), 3u);
  m.store.SeekLineArgument(1, 0);
  EXPECT_EQ(TokensAt(m.store, m.store.GetSetArgument()), std::vector<std::string>{"#2"});
  m.store.SeekLineArgument(1, 0);
  auto lists = m.store.GetSetListArgument();
  // The 100,000 levels hold one innermost list; the levels around it are empty once it closes and
  // add nothing.
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_TRUE(log.Texts().empty());
  m.store.SeekLineArgument(1, 0);
  EXPECT_TRUE(m.store.SkipArgument());
  EXPECT_EQ(m.store.PeekKind(), TokenKind::REF);
}

// One argument of each shape at slot 0, then #9: the peek leaves the cursor where it is, the
// skip takes the whole argument and stops on #9. Small chunks put chunk ends inside them.
TEST(ArgumentCursorTest, PeekAndSkipOneArgumentOfEveryShape) {
  struct Case {
    const char* argument;
    TokenKind kind;
  };
  const Case cases[] = {
      {"#4", TokenKind::REF},
      {"$", TokenKind::EMPTY},
      {"*", TokenKind::DERIVED},
      {"'a,b)(;'", TokenKind::STRING},
      {".T.", TokenKind::ENUMERATION},
      {"-2.5E-3", TokenKind::REAL},
      {"-42", TokenKind::INTEGER},
      {"\"0F\"", TokenKind::BINARY},
      {"IFCLABEL", TokenKind::KEYWORD},
      {"()", TokenKind::SET_BEGIN},
      {"(#1,$,'x')", TokenKind::SET_BEGIN},
      {"((1,2),((3),(4,(5,6))),())", TokenKind::SET_BEGIN},
      {"IFCLENGTHMEASURE(2.5)", TokenKind::KEYWORD},
      {"IFCPARAMETERVALUE((1.,(2.)),'x')", TokenKind::KEYWORD},
      {"IFCLABEL(IFCTEXT('a'))", TokenKind::KEYWORD},
  };
  for (uint64_t chunkSize : {reader_test::kTestChunkSize, uint64_t{16}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.argument) + " in chunks of " + std::to_string(chunkSize));
      Model m("#1=IFCX(" + std::string(c.argument) + ",#9);\n", chunkSize);
      ASSERT_TRUE(m.tokenized);
      test_support::LogCapture log;
      m.store.SeekLineArgument(1, 0);
      const uint64_t start = m.store.Tape().Position();
      EXPECT_EQ(m.store.PeekKind(), c.kind);
      // A second peek must give the same kind, which it would not if the first had consumed the
      // token.
      EXPECT_EQ(m.store.PeekKind(), c.kind);
      EXPECT_EQ(m.store.Tape().Position(), start);
      EXPECT_TRUE(m.store.SkipArgument());
      const uint64_t end = m.store.Tape().Position();
      // A typed value is two slots but one argument.
      const bool typed = std::string(c.argument).find("IFC") == 0 &&
                         std::string(c.argument).find('(') != std::string::npos;
      // #9 is at slot 2 after a typed value and at slot 1 otherwise. The test for a parenthesis
      // keeps the bare IFCLABEL, which takes one slot, out of the typed ones. The skip has to end
      // exactly where this seek arrives.
      m.store.SeekLineArgument(1, typed ? 2 : 1);
      EXPECT_EQ(end, m.store.Tape().Position());
      EXPECT_EQ(m.store.GetRefArgument(), 9u);
      EXPECT_EQ(m.store.PeekKind(), TokenKind::SET_END);
      EXPECT_TRUE(log.Texts().empty());
    }
  }
}

// Where no argument stands the skip takes nothing; a list the line or the tape ends in is
// left on its end. None of it logs.
TEST(ArgumentCursorTest, SkipStopsAtTheEndsOfListsLinesAndTape) {
  // skipped is the return value and moved says whether the cursor changed. They are separate
  // because a list cut off by the line end returns false and still moves the cursor up to that
  // end.
  struct Case {
    const char* name;
    std::string text;
    uint32_t slot;
    bool skipped;
    TokenKind after;  // PeekKind after the skip
    bool moved;
  };
  // A bare keyword or number counts as a complete argument even when the line or tape ends right
  // behind it, so those rows return true. An open parenthesis must be closed for that, so the
  // broken lists and the broken typed value return false.
  const Case cases[] = {
      {"closing parenthesis", "#1=IFCX(#2);\n", 1, false, TokenKind::SET_END, false},
      {"empty arguments", "#1=IFCX();\n", 0, false, TokenKind::SET_END, false},
      {"line end", "#1=IFCX(#2;\n#3=IFCY();\n", 1, false, TokenKind::LINE_END, false},
      {"line ends in a list", "#1=IFCX((1,(2);\n#3=IFCY();\n", 0, false, TokenKind::LINE_END, true},
      {"line ends in a typed value", "#1=IFCX(IFCLABEL('a';\n#3=IFCY();\n", 0, false,
       TokenKind::LINE_END, true},
      {"keyword at the line end", "#1=IFCX(IFCLABEL;\n#3=IFCY();\n", 0, true, TokenKind::LINE_END,
       true},
      {"tape ends in a list", "#1=IFCX((1,(2", 0, false, TokenKind::LINE_END, true},
      {"tape ends after a token", "#1=IFCX(7", 0, true, TokenKind::LINE_END, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Model m(c.text);
    ASSERT_TRUE(m.tokenized);
    // A line the tape ends in is not indexed: its slots are walked to from the tape's start.
    m.store.Tape().SeekTo(0);
    m.store.ArgumentOffset(c.slot);
    // Starts after the walk to the slot, so that messages of ArgumentOffset don't count: silence
    // is asked of the skip, the peeks and the read.
    test_support::LogCapture log;
    const uint64_t start = m.store.Tape().Position();
    EXPECT_EQ(m.store.SkipArgument(), c.skipped);
    EXPECT_EQ(m.store.Tape().Position() != start, c.moved);
    EXPECT_EQ(m.store.PeekKind(), c.after);
    // The read must agree with the peek, and it consumes the token. The block below therefore
    // applies to the rows that have nothing left on the tape.
    EXPECT_EQ(m.store.ReadTokenKind(), c.after);
    if (m.store.Tape().AtEnd()) {
      // At the end of the tape the peek is a line end that never moves.
      const uint64_t end = m.store.Tape().Position();
      EXPECT_EQ(m.store.PeekKind(), TokenKind::LINE_END);
      EXPECT_FALSE(m.store.SkipArgument());
      EXPECT_EQ(m.store.Tape().Position(), end);
    }
    EXPECT_TRUE(log.Texts().empty());
  }
}

// The number texts every reader shares. The integer scan is std::stoll's rule (the digits at
// the start, blanks skipped); the exact parse takes only a whole text in range, the index only
// 1 .. 2^32 - 1.
TEST(ArgumentCursorTest, IntegerTextsAgainstStoll) {
  // exact is what ParseStepInteger gives, index what ParseStepIndex gives, and whole whether the
  // scan found the entire text to be an integer. An index of 0 covers both the text "0" and all
  // refused texts.
  struct Case {
    std::string text;
    std::optional<int64_t> exact;
    uint32_t index;
    bool whole;
  };
  // whole is about form, not range: 99999999999999999999 is whole but has no exact value.
  // 4294967296 has an exact value but is one above the largest index. " 7" and "1e5" give 7 and 1
  // by std::stoll, yet have no exact value because they are not whole.
  const Case cases[] = {
      {"12", 12, 12, true},
      {"-42", -42, 0, true},
      {"0", 0, 0, true},
      {"-0", 0, 0, true},
      {"+7", 7, 7, true},
      {"007", 7, 7, true},
      {"4294967295", 4294967295, 4294967295u, true},
      {"4294967296", 4294967296, 0, true},
      {"9223372036854775807", INT64_MAX, 0, true},
      {"9223372036854775808", std::nullopt, 0, true},
      {"-9223372036854775808", INT64_MIN, 0, true},
      {"-9223372036854775809", std::nullopt, 0, true},
      {"99999999999999999999", std::nullopt, 0, true},
      {"99999999999999999999e", std::nullopt, 0, false},
      {"1e5", std::nullopt, 0, false},
      {"1-2", std::nullopt, 0, false},
      {" 7", std::nullopt, 0, false},
      {"", std::nullopt, 0, false},
      {"-", std::nullopt, 0, false},
      {"--5", std::nullopt, 0, false},
      {"x", std::nullopt, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    const reader::IntegerText scanned = reader::ScanIntegerText(c.text);
    EXPECT_EQ(scanned.whole, c.whole);
    EXPECT_EQ(reader::ParseStepInteger(c.text), c.exact);
    EXPECT_EQ(reader::ParseStepIndex(c.text), c.index);
    // std::stoll itself supplies the expectation, and its three outcomes map to the fields of the
    // scan: a value, no digits, or out of range.
    try {
      const long long expected = std::stoll(c.text);
      EXPECT_TRUE(scanned.hasDigits);
      EXPECT_FALSE(scanned.outOfRange);
      EXPECT_EQ(scanned.value, expected);
    } catch (const std::invalid_argument&) {
      EXPECT_FALSE(scanned.hasDigits);
      EXPECT_EQ(scanned.value, 0);
    } catch (const std::out_of_range&) {
      EXPECT_TRUE(scanned.outOfRange);
      // The sign at the front picks the limit: -9223372036854775809 becomes INT64_MIN and
      // 9223372036854775808 becomes INT64_MAX.
      EXPECT_EQ(scanned.value, c.text[0] == '-' ? INT64_MIN : INT64_MAX);  // saturated
    }
  }
  EXPECT_EQ(reader::ParseStepReal("1.5E-3"), 0.0015);
  EXPECT_EQ(reader::ParseStepReal("-2."), -2.0);
  // The bare parse lets an overflow through as infinity; turning it into 0.0 with a message is
  // done by GetRealArgument.
  EXPECT_TRUE(std::isinf(reader::ParseStepReal("1E400")));
  EXPECT_EQ(reader::ParseStepReal("x"), 0.0);
}

// The cursor's integer readers take an INTEGER token only, and never throw where the
// throwing reader does.
TEST(ArgumentCursorTest, IntegerAndIndexAtTheCursor) {
  // consumed is about the kind of the token, not its value: an INTEGER token is taken even when no
  // usable number comes out of it.
  struct Case {
    uint32_t slot;
    std::optional<int64_t> integer;
    uint32_t index;
    bool consumed;
  };
  Model m("#1=IFCX(12,-3,1e5,99999999999999999999,4294967296,2.,$,#4,'5');\n");
  // 1e5 is an INTEGER token but not a whole integer, so ReadInteger takes it and gives no value,
  // where GetIntegerArgument gives 1. 4294967296 is a valid integer but too large for an index.
  const Case cases[] = {
      {0, 12, 12, true},           {1, -3, 0, true},
      {2, std::nullopt, 0, true},  {3, std::nullopt, 0, true},
      {4, 4294967296, 0, true},    {5, std::nullopt, 0, false},
      {6, std::nullopt, 0, false}, {7, std::nullopt, 0, false},
      {8, std::nullopt, 0, false},
  };
  test_support::LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    m.store.SeekLineArgument(1, c.slot);
    const uint64_t start = m.store.Tape().Position();
    EXPECT_EQ(m.store.ReadInteger(), c.integer);
    const uint64_t afterInteger = m.store.Tape().Position();
    // The index reader starts from the same slot and must move the cursor just as far as the
    // integer reader, whether or not it has a value to give.
    m.store.SeekLineArgument(1, c.slot);
    EXPECT_EQ(m.store.ReadIndex(), c.index);
    EXPECT_EQ(m.store.Tape().Position(), afterInteger);
    EXPECT_EQ(afterInteger != start, c.consumed);
    if (c.consumed) {
      // The next slot begins where the reader stopped, so exactly one token was taken.
      m.store.SeekLineArgument(1, c.slot + 1);
      EXPECT_EQ(m.store.Tape().Position(), afterInteger);
    }
  }
  EXPECT_TRUE(log.Texts().empty());
}

// The slot readers every area shares: each kind at each slot, a line that is not indexed, and
// which of them log (GetRefAt for a token that is no reference, any number reader for an
// overflowing real).
TEST(ArgumentCursorTest, SlotReadersByKind) {
  // Slot 11, the overflowing 1E400, is not in the table because reading it as a number logs, and
  // the loop must stay silent. It is read on its own at the end.
  Model m(
      "#1=IFCX(#4,$,2.5,-7,.T.,.F.,'s',(#2,3,#3),(),IFCLABEL('x'),1E400);\n"
      "#2=IFCY();\n#3=IFCY();\n#4=IFCY();\n");
  // refs holds just the references of a list, while listSize counts all its elements: (#2,3,#3)
  // gives {2, 3} and 3.
  struct Case {
    uint32_t slot;
    ExpressID ref;
    std::optional<double> number;
    std::string_view enumeration;
    std::vector<ExpressID> refs;
    size_t listSize;
  };
  // clang-format off
  const Case cases[] = {
      {0, 4, std::nullopt, "", {}, 0},
      {1, 0, std::nullopt, "", {}, 0},
      {2, 0, 2.5, "", {}, 0},
      {3, 0, -7.0, "", {}, 0},
      {4, 0, std::nullopt, "T", {}, 0},
      {5, 0, std::nullopt, "F", {}, 0},
      {6, 0, std::nullopt, "", {}, 0},
      {7, 0, std::nullopt, "", {2, 3}, 3},
      {8, 0, std::nullopt, "", {}, 0},
      {9, 0, std::nullopt, "", {}, 0},      // a typed value's keyword ...
      {10, 0, std::nullopt, "", {}, 1},     // ... and its value are two slots
      {12, 0, std::nullopt, "", {}, 0},     // past the last slot
  };
  // clang-format on
  test_support::LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    EXPECT_EQ(m.store.RefAt(1, c.slot), c.ref);
    EXPECT_EQ(m.store.NumberAt(1, c.slot), c.number);
    EXPECT_EQ(m.store.EnumerationAt(1, c.slot), c.enumeration);
    // The flag is true for .T. alone; .F. and tokens that are no enumeration are false alike, so a
    // missing flag can't be told from a false one.
    EXPECT_EQ(m.store.FlagAt(1, c.slot), c.enumeration == "T");
    EXPECT_EQ(m.store.RefListAt(1, c.slot), c.refs);
    // Starts with an entry so that ListAt is seen to replace the content instead of adding to it,
    // also at slots that hold no list, where the size must become 0.
    std::vector<TapePos> positions{7};
    m.store.ListAt(1, c.slot, positions);
    EXPECT_EQ(positions.size(), c.listSize);
  }
  // SeekKind reports the kind and leaves the token unread, so the text can be read right after it.
  EXPECT_EQ(m.store.SeekKind(1, 6), TokenKind::STRING);
  EXPECT_EQ(m.store.ReadEnumText(), "s");  // a STRING's text too
  EXPECT_EQ(m.store.SeekKind(1, 9), TokenKind::KEYWORD);
  EXPECT_EQ(m.store.ReadKeywordText(), "IFCLABEL");
  for (uint32_t slot = 0; slot < 3; ++slot) {  // a line that is not indexed: nothing moves
    EXPECT_EQ(m.store.SeekKind(99, slot), TokenKind::LINE_END);
    EXPECT_EQ(m.store.RefAt(99, slot), 0u);
    EXPECT_EQ(m.store.GetRefAt(99, slot), 0u);
    EXPECT_FALSE(m.store.NumberAt(99, slot).has_value());
    EXPECT_TRUE(m.store.RefListAt(99, slot).empty());
  }
  // Everything up to here must have been silent; adding each message as a failure shows its text,
  // which a plain check for emptiness would not.
  for (const std::string& text : log.Texts()) ADD_FAILURE() << text;
  EXPECT_EQ(m.store.GetRefAt(1, 0), 4u);
  EXPECT_TRUE(log.Texts().empty());
  // RefAt gave 0 for this same slot without a message in the loop; GetRefAt gives the same 0 but
  // logs it.
  EXPECT_EQ(m.store.GetRefAt(1, 2), 0u);
  EXPECT_EQ(log.Texts().size(), 1u);
  EXPECT_EQ(m.store.NumberAt(1, 11), 0.0);  // an overflowing real, as the real reader has it
  EXPECT_EQ(log.Texts().size(), 2u);
}

// The readers at the cursor take their kind and leave any other unread.
TEST(ArgumentCursorTest, CursorReadersTakeOnlyTheirKind) {
  // The line is read in one pass without a seek in between, so each successful read also proves
  // that the refused ones before it left the cursor alone.
  Model m("#1=IFCX(#4,2,.E.,IFCREAL(1.5));\n#4=IFCY();\n");
  m.store.SeekLineArgument(1, 0);
  double number = -1.0;
  EXPECT_FALSE(m.store.ReadNumber(number));
  EXPECT_EQ(m.store.ReadEnumText(), "");
  EXPECT_EQ(m.store.ReadKeywordText(), "");
  EXPECT_EQ(m.store.ReadRef(), 4u);
  // The cursor now stands on the 2, which is no reference. It gives 0 and stays, and ReadNumber
  // then takes it.
  EXPECT_EQ(m.store.ReadRef(), 0u);
  EXPECT_TRUE(m.store.ReadNumber(number));
  EXPECT_EQ(number, 2.0);
  EXPECT_EQ(m.store.ReadEnumText(), "E");
  EXPECT_EQ(m.store.ReadKeywordText(), "IFCREAL");
  // ReadKeywordText takes the keyword and not the value, so the cursor stops before the
  // parenthesis of 1.5.
  EXPECT_EQ(m.store.PeekKind(), TokenKind::SET_BEGIN);
  EXPECT_EQ(number, 2.0);
}

}  // namespace
