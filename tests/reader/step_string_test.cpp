// STEP string decoding: every escape form, bad escapes, truncation and the code-page tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "log_capture.h"
#include "reader.h"
#include "store_helpers.h"

namespace {

using reader::DecodeStepString;

// One row of a decoding table. The name doubles as the test's name through CaseName, so within one
// list the names must stay different even after blanks and punctuation have become underscores.
// BadCases leaves expected empty, and its test does not read it.
struct DecodeCase {
  const char* name;
  // A std::string, not a C string, because some rows hold a zero byte. Such rows give the length
  // explicitly: the six bytes of "AB\0\\Q\\" would otherwise end after AB.
  std::string raw;
  std::string expected;
};

// The code points of a UTF-8 text; an empty result for a text that is not well-formed.
std::u32string CodePoints(const std::string& text) {
  std::u32string points;
  for (size_t i = 0; i < text.size();) {
    uint8_t lead = static_cast<uint8_t>(text[i]);
    // The lead byte gives the sequence length: 0x41 is below 0x80, so 1; 0xC3 >> 5 is 6, so 2;
    // 0xE2 >> 4 is 0xE, so 3; what remains counts as 4.
    int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : 4;
    // Checked before any continuation byte is read, so a sequence cut off by the end of the text
    // gives the empty result and text[i + k] stays in range.
    if (i + length > text.size()) return {};
    // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. For C3 84 that is 0xC3 & 0x1F = 3, and the loop then makes (3 << 6) | 4 = 0xC4.
    char32_t point = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      uint8_t next = static_cast<uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return {};
      point = (point << 6) | (next & 0x3F);
    }
    points.push_back(point);
    i += length;
  }
  return points;
}

// Decodes from a heap copy of exactly the raw bytes, so the sanitizer build sees any read
// beyond the end.
std::string DecodeExact(const std::string& raw) {
  // The copy carries no terminating zero, so a decoder that looks one byte too far leaves the
  // block. An empty input gets a zero-length array, which new[] allows, and has nothing to copy.
  std::unique_ptr<char[]> copy(new char[raw.size()]);
  if (!raw.empty()) std::memcpy(copy.get(), raw.data(), raw.size());
  return DecodeStepString(std::string_view(copy.get(), raw.size()));
}

const std::vector<DecodeCase>& ValidCases() {
  // Built on the first call and then kept, so the parameterised test and the prefix test read the
  // same list.
  static const std::vector<DecodeCase> cases = {
      {"empty", "", ""},
      {"plain", "Wall 01", "Wall 01"},
      {"doubled quote", "It''s", "It's"},
      {"only a doubled quote", "''", "'"},
      {"doubled backslash", "A\\\\B", "A\\B"},
      {"raw utf8 passes through",
       "Gr\xC3\xBC\xC3\x9F"
       "e",
       "Gr\xC3\xBC\xC3\x9F"
       "e"},
      {"raw high byte passes through", "a\xE9z", "a\xE9z"},
      {"S latin1", "\\S\\D", "\xC3\x84"},
      {"S in a word", "\\S\\Drger", "\xC3\x84rger"},
      {"S lower half", "h\\S\\ttel", "h\xC3\xB4tel"},
      {"S quote is a character", "escape \\S\\'", "escape \xC2\xA7"},
      {"S backslash is a character", "\\S\\\\", "\xC3\x9C"},
      {"S blank is no-break space", "\\S\\ ", "\xC2\xA0"},
      {"S last row", "\\S\\\x7F", "\xC3\xBF"},
      {"PB then S", "\\PB\\\\S\\D", "\xC3\x84"},
      {"PB changes S", "\\PB\\\\S\\!", "\xC4\x84"},
      {"PE cyrillic", "\\PE\\\\S\\D", "\xD0\xA4"},
      {"PI turkish", "\\PI\\\\S\\P", "\xC4\x9E"},
      {"P lasts for the string", "\\PE\\\\S\\D\\S\\D", "\xD0\xA4\xD0\xA4"},
      {"P switched back", "\\PE\\\\S\\D\\PA\\\\S\\D", "\xD0\xA4\xC3\x84"},
      {"PC undefined is private use", "\\PC\\\\S\\%", "\xEF\x9F\xB5"},
      {"PG corrected quote marks", "\\PG\\\\S\\!\\S\\\"", "\xCA\xBD\xCA\xBC"},
      {"PH corrected overline", "\\PH\\\\S\\/", "\xE2\x80\xBE"},
      {"X latin1", "\\X\\E9", "\xC3\xA9"},
      {"X ascii", "\\X\\41\\X\\7A", "Az"},
      {"X then text", "caf\\X\\E9!", "caf\xC3\xA9!"},
      {"X switches to Mac Roman", "\\X\\80\\X\\E9", "\xC3\x84\xC3\x88"},
      {"X keeps earlier latin1", "\\X\\E9\\X\\80", "\xC3\xA9\xC3\x84"},
      {"X Mac Roman euro", "\\X\\9F\\X\\DB", "\xC3\xBC\xE2\x82\xAC"},
      {"X Mac Roman apple", "\\X\\90\\X\\F0", "\xC3\xAA\xEF\xA3\xBF"},
      {"X Mac Roman low bytes", "\\X\\85\\X\\41",
       "\xC3\x96"
       "A"},
      {"X Mac Roman does not touch S", "\\X\\85\\S\\D", "\xC3\x96\xC3\x84"},
      {"X2 one unit", "\\X2\\00E4\\X0\\", "\xC3\xA4"},
      {"X2 many units", "\\X2\\041A0440043E0432043B044F\\X0\\",
       "\xD0\x9A\xD1\x80\xD0\xBE\xD0\xB2\xD0\xBB\xD1\x8F"},
      {"X2 surrogate pair", "\\X2\\D83DDE00\\X0\\", "\xF0\x9F\x98\x80"},
      {"X2 ascii and last BMP", "\\X2\\0041FFFF\\X0\\", "A\xEF\xBF\xBF"},
      {"X2 between text", "a\\X2\\00E4\\X0\\b\\X2\\00F6\\X0\\c",
       "a\xC3\xA4"
       "b\xC3\xB6"
       "c"},
      {"X4 emoji", "\\X4\\0001F600\\X0\\", "\xF0\x9F\x98\x80"},
      {"X4 two points", "\\X4\\000000410010FFFF\\X0\\", "A\xF4\x8F\xBF\xBF"},
      {"trailing quote dropped", "It'", "It"},
      {"trailing backslash dropped", "A\\", "A"},
      {"trailing P ends silently", "A\\P", "A"},
      {"trailing X ends silently", "A\\X", "A"},
      {"zero byte ends the text", std::string("AB\0\\Q\\", 6), "AB"},
      {"zero byte first", std::string("\0A", 2), ""},
      {"all forms together",
       "It''s \\S\\D \\PE\\\\S\\D \\X\\E9 \\X2\\00E4\\X0\\ \\X4\\0001F600\\X0\\ \\\\",
       "It's \xC3\x84 \xD0\xA4 \xC3\xA9 \xC3\xA4 \xF0\x9F\x98\x80 \\"},
  };
  return cases;
}

// GoogleTest accepts only letters, digits and underscores in a parameter name and refuses
// duplicates within a suite. "X2 one unit" becomes X2_one_unit.
std::string CaseName(const ::testing::TestParamInfo<DecodeCase>& info) {
  std::string name;
  for (const char* p = info.param.name; *p != 0; ++p) {
    // The cast matters because std::isalnum is undefined for negative values, which a plain char
    // can hold.
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  }
  return name;
}

// Adds nothing to its base. It exists as a type of its own because the suite is named after it,
// which lets both tables be instantiated under the same prefix.
class DecodeValidTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeValidTest, GivesUtf8) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(DecodeExact(c.raw), c.expected);
  // The buffer starts with other text, so a decoder that appended to it instead of replacing its
  // content would fail the comparison below.
  std::string buffer = "left over";
  EXPECT_TRUE(DecodeStepString(c.raw, buffer));
  EXPECT_EQ(buffer, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Escapes, DecodeValidTest, ::testing::ValuesIn(ValidCases()), CaseName);

const std::vector<DecodeCase>& BadCases() {
  static const std::vector<DecodeCase> cases = {
      {"single quote then letter", "It's", ""},
      {"unknown escape", "\\Q\\", ""},
      {"lower-case s", "\\s\\D", ""},
      {"lower-case p", "\\pa\\", ""},
      {"lower-case x", "\\x\\E9", ""},
      {"X lower-case hex", "\\X\\e9", ""},
      {"X non-hex digit", "\\X\\G0", ""},
      {"X one digit then end", "\\X\\E", ""},
      {"X no digits", "\\X\\", ""},
      {"X unknown form", "\\X3\\00E4\\X0\\", ""},
      {"X0 outside a group", "\\X0\\", ""},
      {"P beyond I", "\\PJ\\", ""},
      {"P without closing backslash", "\\PBx", ""},
      {"P letter then end", "\\PB", ""},
      {"S without backslash", "\\SD", ""},
      {"S then end", "\\S", ""},
      {"S backslash then end", "\\S\\", ""},
      {"S control character", "\\S\\\x1F", ""},
      {"S high byte", "\\S\\\xC4", ""},
      {"X2 odd digit count", "\\X2\\00E\\X0\\", ""},
      {"X2 two bytes short of a unit", "\\X2\\00E4E4\\X0\\", ""},
      {"X2 empty group", "\\X2\\\\X0\\", ""},
      {"X2 lower-case hex", "\\X2\\00e4\\X0\\", ""},
      {"X2 no opening backslash", "\\X200E4\\X0\\", ""},
      {"X2 wrong close", "\\X2\\00E4\\X1\\", ""},
      {"X2 close without backslash", "\\X2\\00E4\\X0", ""},
      {"X2 unclosed", "\\X2\\00E4", ""},
      {"X2 unclosed after backslash", "\\X2\\00E4\\", ""},
      {"X2 unpaired high surrogate", "\\X2\\D83D\\X0\\", ""},
      {"X2 high surrogate then letter", "\\X2\\D83D0041\\X0\\", ""},
      {"X2 two high surrogates", "\\X2\\D83DD83D\\X0\\", ""},
      {"X2 lone low surrogate", "\\X2\\DE00\\X0\\", ""},
      {"X2 reversed pair", "\\X2\\DE00D83D\\X0\\", ""},
      {"X2 pair split over groups", "\\X2\\D83D\\X0\\\\X2\\DE00\\X0\\", ""},
      {"X4 beyond unicode", "\\X4\\00110000\\X0\\", ""},
      {"X4 surrogate", "\\X4\\0000D800\\X0\\", ""},
      {"X4 all ones", "\\X4\\FFFFFFFF\\X0\\", ""},
      {"X4 not a whole point", "\\X4\\0001F6\\X0\\", ""},
      {"X4 empty group", "\\X4\\\\X0\\", ""},
      {"bad escape after good text", "Wall \\S\\D and \\Q\\", ""},
  };
  return cases;
}

class DecodeBadTest : public ::testing::TestWithParam<DecodeCase> {};

// An empty result alone cannot tell a refused text from one that is really empty. The overload
// with a buffer makes that difference through its return value, so both overloads are checked.
TEST_P(DecodeBadTest, GivesEmptyTextSilently) {
  const DecodeCase& c = GetParam();
  // Trace is spdlog's lowest level, so a debug line from the decoder would fail the last check
  // just as an error would.
  test_support::LogCapture log(spdlog::level::trace);
  EXPECT_EQ(DecodeExact(c.raw), "");
  std::string buffer = "left over";
  EXPECT_FALSE(DecodeStepString(c.raw, buffer));
  // A failed decode must clear what the caller's buffer held before. A caller that ignores the
  // return value then sees an empty text and not the previous string.
  EXPECT_EQ(buffer, "");
  EXPECT_TRUE(log.Lines().empty());
}

INSTANTIATE_TEST_SUITE_P(Escapes, DecodeBadTest, ::testing::ValuesIn(BadCases()), CaseName);

// A cut-off escape either ends the text silently or empties it; it never yields characters
// the whole text would not, and never reads past the cut (each prefix has its own buffer).
TEST(DecodeStepStringTest, EveryPrefixGivesEmptyOrAPrefixOfTheWhole) {
  for (const DecodeCase& c : ValidCases()) {
    // The bound is inclusive, so the uncut text is tried as well as the empty one.
    for (size_t length = 0; length <= c.raw.size(); ++length) {
      SCOPED_TRACE(c.raw.substr(0, length));
      std::string part = DecodeExact(c.raw.substr(0, length));
      if (!part.empty()) {
        // compare clamps the range to the end of expected, so a part that is longer than the whole
        // result counts as a mismatch too.
        EXPECT_EQ(c.expected.compare(0, part.size(), part), 0) << "whole: " << c.expected;
      }
    }
  }
  // Only the reads are under test here, not the results, since cutting a bad text can make it a
  // good one: "It's" cut after three bytes is "It'", which decodes to "It".
  for (const DecodeCase& c : BadCases()) {
    for (size_t length = 0; length <= c.raw.size(); ++length) {
      DecodeExact(c.raw.substr(0, length));
    }
  }
}

// The printable half of each ISO 8859 page, written the way \S\ reaches it.
std::u32string PageCharacters(int page) {
  // The page counts from 0, so 4 gives the letter E and the text opens with \PE\, the switch to
  // ISO 8859-5. One switch is enough because it holds until the string ends.
  std::string raw = "\\P" + std::string(1, static_cast<char>('A' + page)) + "\\";
  for (int ch = 0x21; ch <= 0x7F; ++ch) raw += "\\S\\" + std::string(1, static_cast<char>(ch));
  return CodePoints(DecodeStepString(raw));
}

// Takes the page counted from 0 like PageCharacters, while the case labels are ISO 8859 part
// numbers. The ranges include both ends and must stay in ascending order, since the numbering test
// walks the result in step with a counter. Pages without a case have no undefined position and
// give an empty list.
std::vector<int> UndefinedPositions(int page) {
  std::vector<std::pair<int, int>> ranges;
  switch (page + 1) {
    case 3:
      ranges = {{0xA5, 0xA5}, {0xAE, 0xAE}, {0xBE, 0xBE}, {0xC3, 0xC3},
                {0xD0, 0xD0}, {0xE3, 0xE3}, {0xF0, 0xF0}};
      break;
    case 6:
      ranges = {{0xA1, 0xA3}, {0xA5, 0xAB}, {0xAE, 0xBA}, {0xBC, 0xBE},
                {0xC0, 0xC0}, {0xDB, 0xDF}, {0xF3, 0xFF}};
      break;
    case 7:
      ranges = {{0xA4, 0xA5}, {0xAA, 0xAA}, {0xAE, 0xAE}, {0xD2, 0xD2}, {0xFF, 0xFF}};
      break;
    case 8:
      ranges = {{0xA1, 0xA1}, {0xBF, 0xDE}, {0xFB, 0xFF}};
      break;
    default:
      break;
  }
  std::vector<int> bytes;
  for (auto [first, last] : ranges) {
    for (int b = first; b <= last; ++b) bytes.push_back(b);
  }
  return bytes;
}

TEST(CodePageTableTest, UndefinedPositionsAreNumberedFromF79CToF7FB) {
  // Carried over from page to page and not reset, so the pages share one unbroken run of
  // private-use numbers.
  char32_t next = 0xF79C;
  // The page order is part of what is tested. ISO 8859-8 has 38 undefined positions and takes F79C
  // to F7C1, -7 has 6 up to F7C7, -6 has 45 up to F7F4, and -3 has 7 up to F7FB. That is why byte
  // 0xA5 of the third page decodes to U+F7F5 in ValidCases.
  for (int page : {7, 6, 5, 2}) {  // ISO 8859-8, -7, -6, -3
    SCOPED_TRACE(page + 1);
    std::u32string points = PageCharacters(page);
    // An assertion and not an expectation, because the lookups below index the text without a
    // check of their own.
    ASSERT_EQ(points.size(), 95u);
    for (int b : UndefinedPositions(page)) {
      SCOPED_TRACE(b);
      EXPECT_EQ(points[b - 0xA1], next);
      ++next;
    }
  }
  // The counter stands one past the last number given out: 0xF79C plus 96 positions is 0xF7FC.
  EXPECT_EQ(next - 1, 0xF7FBu);
}

TEST(CodePageTableTest, DefinedPositionsHoldNoPrivateUseAndNoDuplicates) {
  for (int page = 0; page < 9; ++page) {
    SCOPED_TRACE(page + 1);
    std::u32string points = PageCharacters(page);
    ASSERT_EQ(points.size(), 95u);
    std::vector<int> undefined = UndefinedPositions(page);
    std::set<char32_t> seen;
    for (int b = 0xA1; b <= 0xFF; ++b) {
      SCOPED_TRACE(b);
      char32_t point = points[b - 0xA1];
      bool isUndefined = std::find(undefined.begin(), undefined.end(), b) != undefined.end();
      if (!isUndefined) {
        // U+E000 to U+F8FF is Unicode's private use area of the first plane. A defined position
        // that lands there has taken a number meant for an undefined one.
        EXPECT_FALSE(point >= 0xE000 && point <= 0xF8FF);
        EXPECT_GE(point, 0xA0u);
      }
      // insert reports false for a character already seen. Undefined positions go into the set as
      // well, so their private-use numbers must differ from each other within the page.
      EXPECT_TRUE(seen.insert(point).second);
    }
  }
}

TEST(CodePageTableTest, KnownCharactersOfEveryPage) {
  struct Known {
    int page;  // 1 to 9
    int byte;
    char32_t point;
  };
  const Known known[] = {
      {1, 0xA1, 0x00A1}, {1, 0xFF, 0x00FF}, {2, 0xA1, 0x0104}, {2, 0xFF, 0x02D9}, {3, 0xA1, 0x0126},
      {3, 0xFF, 0x02D9}, {4, 0xA2, 0x0138}, {4, 0xFF, 0x02D9}, {5, 0xA1, 0x0401}, {5, 0xF0, 0x2116},
      {5, 0xFF, 0x045F}, {6, 0xA4, 0x00A4}, {6, 0xC1, 0x0621}, {6, 0xF2, 0x0652}, {7, 0xA1, 0x02BD},
      {7, 0xA2, 0x02BC}, {7, 0xC1, 0x0391}, {7, 0xFE, 0x03CE}, {8, 0xAF, 0x203E}, {8, 0xDF, 0x2017},
      {8, 0xE0, 0x05D0}, {8, 0xFA, 0x05EA}, {9, 0xD0, 0x011E}, {9, 0xFE, 0x015F},
  };
  for (const Known& k : known) {
    SCOPED_TRACE(testing::Message() << "ISO 8859-" << k.page << " byte " << k.byte);
    // The table counts pages from 1 and PageCharacters from 0. For page 5, byte 0xF0, the lookup
    // is index 0xF0 - 0xA1 = 79 of the text written with \PE\.
    EXPECT_EQ(PageCharacters(k.page - 1)[k.byte - 0xA1], k.point);
  }
}

TEST(MacRomanTest, MapsEveryHighByteToADistinctCharacter) {
  std::set<char32_t> seen;
  for (int b = 0; b < 256; ++b) {
    char32_t point = reader::MacRomanToUnicode(static_cast<uint8_t>(b));
    if (b < 0x80) {
      EXPECT_EQ(point, static_cast<char32_t>(b));
    }
    // The low half is put into the same set, so a high byte that mapped to an ASCII character
    // would be caught as a duplicate.
    EXPECT_TRUE(seen.insert(point).second) << b;
  }
  EXPECT_EQ(reader::MacRomanToUnicode(0x80), 0x00C4u);
  EXPECT_EQ(reader::MacRomanToUnicode(0xA5), 0x2022u);
  EXPECT_EQ(reader::MacRomanToUnicode(0xCA), 0x00A0u);
  EXPECT_EQ(reader::MacRomanToUnicode(0xDB), 0x20ACu);
  EXPECT_EQ(reader::MacRomanToUnicode(0xE9), 0x00C8u);
  EXPECT_EQ(reader::MacRomanToUnicode(0xF0), 0xF8FFu);
  EXPECT_EQ(reader::MacRomanToUnicode(0xFF), 0x02C7u);
}

// Every \X\ byte of 0x80 to 0x9F turns Mac OS Roman on; every other byte keeps ISO 8859-1.
TEST(MacRomanTest, OnlyBytes80To9FSwitch) {
  for (int b = 0x00; b <= 0xFF; ++b) {
    char hex[8];
    // Two upper-case digits are needed, because the decoder refuses both "\X\e9" and a single
    // digit. The result is five characters and a zero, which fits the eight bytes of hex.
    std::snprintf(hex, sizeof hex, "\\X\\%02X", b);
    // The appended \X\E9 is the probe: it reads as U+00C8 in Mac OS Roman and as U+00E9 in ISO
    // 8859-1.
    std::u32string points = CodePoints(DecodeStepString(std::string(hex) + "\\X\\E9"));
    // Holds for b = 0 too: an escaped zero is a character like the others, whereas a raw zero byte
    // ends the text.
    ASSERT_EQ(points.size(), 2u) << b;
    bool switches = b >= 0x80 && b <= 0x9F;
    // The byte that turns Mac OS Roman on is itself already read in it, so \X\80 gives U+00C4 and
    // not U+0080.
    EXPECT_EQ(points[0], switches ? reader::MacRomanToUnicode(b) : static_cast<char32_t>(b)) << b;
    EXPECT_EQ(points[1], switches ? 0x00C8u : 0x00E9u) << b;
  }
}

TEST(UtfConversionTest, Utf16PairsSurrogatesAndNamesEachFault) {
  EXPECT_EQ(reader::Utf16ToUtf8(u""), "");
  EXPECT_EQ(reader::Utf16ToUtf8(u"A\u00E4\u20AC"), "A\xC3\xA4\xE2\x82\xAC");
  EXPECT_EQ(reader::Utf16ToUtf8(std::u16string{0xD83D, 0xDE00, 0x41}),
            "\xF0\x9F\x98\x80"
            "A");
  // The highest pair: both halves contribute ten one-bits, and 0xFFFFF + 0x10000 is 0x10FFFF, the
  // last code point.
  EXPECT_EQ(reader::Utf16ToUtf8(std::u16string{0xDBFF, 0xDFFF}), "\xF4\x8F\xBF\xBF");
  struct Fault {
    std::u16string units;
    const char* message;
  };
  const Fault faults[] = {
      {{0xD83D}, "Unpaired UTF-16 high surrogate"},
      {{0x41, 0xD83D, 0x41}, "Unpaired UTF-16 high surrogate"},
      {{0xD83D, 0xD83D, 0xDE00}, "Unpaired UTF-16 high surrogate"},
      {{0xDE00}, "Unpaired UTF-16 low surrogate"},
      {{0x41, 0xDFFF, 0xD83D}, "Unpaired UTF-16 low surrogate"},
  };
  for (const Fault& f : faults) {
    try {
      reader::Utf16ToUtf8(f.units);
      // Reached only if the call returns. Without it a conversion that accepts the faulty units
      // would pass unnoticed.
      ADD_FAILURE() << "no exception for " << f.message;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), f.message);
    }
  }
}

TEST(UtfConversionTest, Utf32EncodesEveryLengthAndNamesEachFault) {
  // The points lie on either side of each change in length: 7F is the last of one byte, 80 and 7FF
  // bound the two-byte range, 800 and FFFF the three-byte one.
  EXPECT_EQ(reader::Utf32ToUtf8(U"\u007F\u0080\u07FF\u0800\uFFFF"),
            "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF");
  EXPECT_EQ(reader::Utf32ToUtf8(std::u32string{0x10000, 0x10FFFF}),
            "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF");
  struct Fault {
    char32_t point;
    const char* message;
  };
  const Fault faults[] = {
      {0xD800, "Invalid UTF-32 surrogate"},
      {0xDFFF, "Invalid UTF-32 surrogate"},
      {0x110000, "Invalid UTF-32 code point"},
      {0xFFFFFFFF, "Invalid UTF-32 code point"},
  };
  for (const Fault& f : faults) {
    try {
      // A good character comes first, so the fault is met after some output has already been made.
      reader::Utf32ToUtf8(std::u32string{0x41, f.point});
      ADD_FAILURE() << "no exception for " << f.message;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), f.message);
    }
  }
}

// ---- Strings of real files, read through the tokenizer and the argument readers ----

// Several chunks for the larger models, so their strings are read across chunk ends too; and
// far less to map than the default chunk, which the sanitizer build pays for in seconds.
constexpr uint64_t kFixtureChunkSize = 1u << 20;

std::string ReadFixture(const char* name) {
  std::ifstream file(std::filesystem::path(VANTREL_FIXTURES_DIR) / "ifc" / "xbim" / name,
                     std::ios::binary);
  // Read in binary mode, so the bytes arrive unchanged. A file that cannot be opened gives an
  // empty text, which the tape refuses, and the caller's check of tokenized then fails. The extra
  // parentheses keep the line from being parsed as a function declaration.
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Every STRING token of the tape in file order, raw.
std::vector<std::string> RawStrings(reader::TokenTape& tape) {
  using reader::TokenKind;
  std::vector<std::string> strings;
  // Building the index has moved the cursor, so the walk sets it back first. That also brings in
  // the header's strings, which stand before the data lines.
  tape.SeekTo(0);
  while (!tape.AtEnd()) {
    switch (tape.ReadTokenKind()) {
      case TokenKind::STRING:
        // emplace_back makes an owned string, so the entries do not depend on the tape's chunks
        // staying loaded.
        strings.emplace_back(tape.ReadText());
        break;
      case TokenKind::KEYWORD:
      case TokenKind::ENUMERATION:
      case TokenKind::REAL:
      case TokenKind::INTEGER:
        // The text is read just to move past it. Left unread, its length and characters would be
        // taken for the next token kinds. The same holds for the REF and BINARY cases; the kinds
        // under default carry nothing after the kind byte.
        tape.ReadText();
        break;
      case TokenKind::REF:
        tape.ReadUInt32();
        break;
      case TokenKind::BINARY:
        tape.SkipBytes(tape.ReadUInt32());
        break;
      default:
        break;
    }
  }
  return strings;
}

std::string DecodedArgument(reader::LineStore& store, reader::ExpressID id, uint32_t slot) {
  store.SeekLineArgument(id, slot);
  EXPECT_EQ(store.ReadTokenKind(), reader::TokenKind::STRING);
  // Puts the kind byte back after the check, so that GetTextArgument finds the cursor at the start
  // of the argument again.
  store.UnreadByte();
  return DecodeStepString(store.GetTextArgument());
}

class FixtureStringsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::is_directory(VANTREL_FIXTURES_DIR)) {
      // A skip raised in SetUp also keeps the test body from running, so a checkout without the
      // shared models reports these tests as skipped and not as failed.
      GTEST_SKIP() << "shared test models not found: " << VANTREL_FIXTURES_DIR;
    }
  }
};

TEST_F(FixtureStringsTest, SolidusEscapeNamesDecode) {
  reader_test::Model m(ReadFixture("solidus-escape.ifc"), kFixtureChunkSize);
  ASSERT_TRUE(m.tokenized);
  test_support::LogCapture log;
  const std::pair<reader::ExpressID, std::string> names[] = {
      {1001, "Don't"},
      {1002, "'"},
      {1003, ""},
      {1004, "\xC3\x84rger"},
      {1005, "h\xC3\xB4tel"},
      {1006, "This string ends with as special case of solidus escape \xC2\xA7"},
  };
  for (const auto& [id, expected] : names) {
    SCOPED_TRACE(id);
    EXPECT_EQ(DecodedArgument(m.store, id, 2), expected);  // IfcGroup.Name
  }
  EXPECT_EQ(log.ErrorCount(), 0u);
}

TEST_F(FixtureStringsTest, BadlyFormedFileStringsDecode) {
  reader_test::Model m(ReadFixture("badly-formed.ifc"), kFixtureChunkSize);
  ASSERT_TRUE(m.tokenized);
  // IfcBuildingStorey.Name, written as UTF-16 units.
  EXPECT_EQ(DecodedArgument(m.store, 42, 2), "\xD0\x9A\xD1\x80\xD0\xBE\xD0\xB2\xD0\xBB\xD1\x8F");
  // The header's file name: doubled backslashes and \S\ escapes of text that was UTF-8 once.
  std::vector<std::string> strings = RawStrings(m.store.Tape());
  // Finds the file name by how it starts, not by its place among the header's strings.
  auto fileName = std::find_if(strings.begin(), strings.end(),
                               [](const std::string& raw) { return raw.rfind("F:", 0) == 0; });
  ASSERT_NE(fileName, strings.end());
  EXPECT_EQ(DecodeStepString(*fileName),
            "F:\\Dropbox\\00 - ndBIM_Coordena\xC3\x83\xC2\xA7\xC3\x83\xC2\xA3o\\01 - Parcerias "
            "Comerciais\\YellowBox\\2015-09-24\\Edalco_Fabiano Alves\\IFC\\ARQ.ifc");
}

// No string of these files holds a malformed escape, so none may decode to "" unless it is "".
TEST_F(FixtureStringsTest, EveryStringOfTheEscapeFixturesDecodes) {
  for (const char* name : {"solidus-escape.ifc", "badly-formed.ifc", "SampleHouse4.ifc"}) {
    SCOPED_TRACE(name);
    reader_test::Model m(ReadFixture(name), kFixtureChunkSize);
    ASSERT_TRUE(m.tokenized);
    std::vector<std::string> strings = RawStrings(m.store.Tape());
    // Guards against a loop that passes because it found next to nothing to decode.
    EXPECT_GT(strings.size(), 5u);
    // One buffer serves the whole loop, so text left from the string before would show up as a
    // non-empty result for an empty one.
    std::string decoded;
    for (const std::string& raw : strings) {
      SCOPED_TRACE(raw);
      EXPECT_TRUE(DecodeStepString(raw, decoded));
      EXPECT_EQ(decoded.empty(), raw.empty());
    }
  }
}

}  // namespace
