/*
 * Pins the conversion between UTF-8 and UTF-16, above all for malformed text: a bad piece becomes
 * U+FFFD and the conversion goes on behind it. One table serves each direction, and a round trip
 * then checks that well-formed text comes back unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform.h"

namespace platform {
namespace {

struct Utf8Case {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

TEST(TextTest, Utf8ToUtf16ReplacesEachMaximalIllFormedSubpart) {
  // E2 9C is a valid start of a longer sequence, so it is replaced as one. After E0 only A0 to BF
  // may follow, so in E0 80 AF each byte fails alone and gives three replacements.
  const Utf8Case cases[] = {
      {"empty", "", u""},
      {"ascii", "IFCWALL", u"IFCWALL"},
      {"embedded nul kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"two-byte", "\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
      {"three-byte", "\xE2\x9C\x94", u"\u2714"},
      {"four-byte to a surrogate pair", "\xF0\x9F\x9B\x87", u"\U0001F6C7"},
      {"highest point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"lone continuation", "a\x80z", u"a\uFFFDz"},
      {"bad lead C0", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"bad lead F5", "\xF5\x80", u"\uFFFD\uFFFD"},
      {"overlong three-byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"truncated three-byte is one replacement", "\xE2\x9C", u"\uFFFD"},
      {"truncated four-byte then ascii", "\xF0\x9F\x9Bx", u"\uFFFDx"},
      {"cut by a new lead", "\xE2\xC3\xA9", u"\uFFFD\u00E9"},
  };
  for (const Utf8Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
  }
}

TEST(TextTest, Utf16ToUtf8ReplacesLoneSurrogates) {
  // Here utf16 is the input. In "high then high" D800 has no low half behind it and is replaced
  // alone, while D83D still pairs with DEC7.
  const Utf8Case cases[] = {
      {"empty", "", u""},
      {"mixed", "x\xC3\xA9\xE2\x9C\x94\xF0\x9F\x9B\x87", u"x\u00E9\u2714\U0001F6C7"},
      {"lone high at end", "a\xEF\xBF\xBD", std::u16string{u'a', char16_t(0xD83D)}},
      {"lone low",
       "\xEF\xBF\xBD"
       "b",
       std::u16string{char16_t(0xDC00), u'b'}},
      {"high then high", "\xEF\xBF\xBD\xF0\x9F\x9B\x87",
       std::u16string{char16_t(0xD800), char16_t(0xD83D), char16_t(0xDEC7)}},
      {"reversed pair", "\xEF\xBF\xBD\xEF\xBF\xBD",
       std::u16string{char16_t(0xDC00), char16_t(0xD800)}},
  };
  for (const Utf8Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
  }
}

TEST(TextTest, WellFormedTextRoundTrips) {
  std::u16string all;
  for (char32_t point = 1; point < 0x110000; point += 97) {
    // A lone surrogate would come back as U+FFFD and break the comparison.
    if (point >= 0xD800 && point <= 0xDFFF) continue;
    if (point < 0x10000) {
      all.push_back(static_cast<char16_t>(point));
    } else {
      // The 20 bits left after subtracting 0x10000 are split in two tens: U+1F6C7 leaves 0xF6C7,
      // which gives 0x3D and 0x2C7, so D83D DEC7.
      all.push_back(static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10)));
      all.push_back(static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF)));
    }
  }
  EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(all)), all);
}

}  // namespace
}  // namespace platform
