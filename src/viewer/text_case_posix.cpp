// Case and word rules of the search off Windows: a stand-in for CharLowerBuffW and iswalnum
// that agrees with them on ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic.
// Limit: other scripts keep their case, and every unit above U+00FF outside the punctuation and
// symbol blocks counts as a word unit.
#include "viewer.h"

namespace viewer {

namespace {

char16_t LowerUnit(char16_t unit) {
  if (unit >= u'A' && unit <= u'Z') return unit + 0x20;
  if (unit < 0xC0) return unit;
  if (unit <= 0xDE) return unit == 0xD7 ? unit : unit + 0x20;
  if (unit >= 0x100 && unit <= 0x17F) {
    // Pairs start even up to U+0137 and from U+014A, odd from U+0139 to U+0148 and from U+0179.
    if (unit == 0x130) return u'i';
    if (unit == 0x178) return 0xFF;
    const bool oddPairs = (unit >= 0x139 && unit <= 0x148) || unit >= 0x179;
    if (unit == 0x138 || unit == 0x149 || unit == 0x17F) return unit;
    const bool upper = oddPairs ? (unit & 1) != 0 : (unit & 1) == 0;
    return upper ? unit + 1 : unit;
  }
  if (unit >= 0x391 && unit <= 0x3AB && unit != 0x3A2) return unit + 0x20;
  if (unit >= 0x410 && unit <= 0x42F) return unit + 0x20;
  if (unit >= 0x400 && unit <= 0x40F) return unit + 0x50;
  return unit;
}

}  // namespace

void LowerCaseText(std::u16string& text) {
  for (char16_t& unit : text) unit = LowerUnit(unit);
}

bool IsWordUnit(char16_t unit) {
  if (unit == u'_') return true;
  if (unit < 0x80) {
    return (unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'z') ||
           (unit >= u'A' && unit <= u'Z');
  }
  if (unit < 0x100) {
    return unit == 0xAA || unit == 0xB5 || unit == 0xBA ||
           (unit >= 0xC0 && unit != 0xD7 && unit != 0xF7);
  }
  const bool symbols = (unit >= 0x2000 && unit <= 0x2BFF) || (unit >= 0x3000 && unit <= 0x303F) ||
                       (unit >= 0xFE30 && unit <= 0xFE4F) || (unit >= 0xFF00 && unit <= 0xFF0F) ||
                       (unit >= 0xFF1A && unit <= 0xFF20);
  return !symbols;
}

}  // namespace viewer
