// UTF-8 and UTF-16 conversion with U+FFFD for ill-formed input (Unicode's maximal-subpart rule).
#include "platform.h"

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Expects a point of at most U+10FFFF. Above U+FFFF it becomes two surrogates: U+1F600 less
// 0x10000 is 0xF600, which gives 0xD83D and 0xDE00.
void AppendUtf16(std::u16string& out, char32_t point) {
  if (point < 0x10000) {
    out.push_back(static_cast<char16_t>(point));
  } else {
    point -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (point >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
  }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // Enough for any input, since no sequence yields more units than it has bytes.
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    uint8_t lead = static_cast<uint8_t>(text[i]);
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    // The range of the second byte narrows for E0, ED, F0 and F4 so that overlong forms,
    // surrogates and points above U+10FFFF are ill-formed at the second byte already.
    int length = 0;
    uint8_t low = 0x80, high = 0xBF;
    char32_t point = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      point = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      point = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      // A stray continuation byte, C0, C1 or F5 and above cannot start a sequence, so each gets a
      // U+FFFD of its own.
      out.push_back(static_cast<char16_t>(kReplacement));
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool complete = true;
    for (int k = 1; k < length; ++k, ++j) {
      if (j >= text.size()) {
        complete = false;
        break;
      }
      uint8_t next = static_cast<uint8_t>(text[j]);
      if (next < low || next > high) {
        complete = false;
        break;
      }
      // Only the second byte has a narrowed range; later ones may be any continuation byte.
      low = 0x80;
      high = 0xBF;
      point = (point << 6) | (next & 0x3F);
    }
    AppendUtf16(out, complete ? point : kReplacement);
    // After a failure j is at the byte that did not fit, which is then read as a lead: E2 82 41
    // gives one U+FFFD, then 'A'.
    i = j;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view units) {
  std::string out;
  // Only a lower bound: one unit can take three bytes, so the string may still grow.
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      // The low surrogate is already used; read again, it would add a U+FFFD.
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

}  // namespace platform
