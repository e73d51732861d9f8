// Decoding of the string escapes of ISO 10303-21 (clause 6.4.3: \S\, \P?\, \X\, \X2\, \X4\ and
// doubled quotes) into UTF-8.
#include <stdexcept>
#include <string>
#include <string_view>

#include "reader.h"

namespace reader {
namespace {

#include "code_page_tables.inc"

constexpr char32_t kMaxCodePoint = 0x10FFFF;

// Appends the UTF-8 form of `point`, which must be at most U+10FFFF and no surrogate.
inline void AppendUtf8(std::string& out, char32_t point) {
  if (point < 0x80) {
    out.push_back(static_cast<char>(point));
  } else if (point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (point >> 6)));
    out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
  } else if (point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
  }
}

bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

enum class UtfError { None, UnpairedHigh, UnpairedLow, Surrogate, BeyondRange };

// Converts `count` UTF-16 units given by `unitAt(i)` and appends them to `out`; stops at the
// first unit that cannot be converted.
template <typename UnitAt>
UtfError AppendUtf16(size_t count, UnitAt unitAt, std::string& out) {
  for (size_t i = 0; i < count; ++i) {
    char32_t unit = unitAt(i);
    if (IsHighSurrogate(unit)) {
      if (i + 1 == count || !IsLowSurrogate(unitAt(i + 1))) return UtfError::UnpairedHigh;
      char32_t low = unitAt(++i);
      AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    } else if (IsLowSurrogate(unit)) {
      return UtfError::UnpairedLow;
    } else {
      AppendUtf8(out, unit);
    }
  }
  return UtfError::None;
}

template <typename PointAt>
UtfError AppendUtf32(size_t count, PointAt pointAt, std::string& out) {
  for (size_t i = 0; i < count; ++i) {
    char32_t point = pointAt(i);
    if (point >= 0xD800 && point <= 0xDFFF) return UtfError::Surrogate;
    if (point > kMaxCodePoint) return UtfError::BeyondRange;
    AppendUtf8(out, point);
  }
  return UtfError::None;
}

// Only upper-case hex digits are valid in STEP escapes.
int HexValue(uint8_t ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// One decoding run. Every index is checked against `size_` before the byte is read, so a
// truncated escape can never read past the raw text.
class StepStringDecoder {
 public:
  StepStringDecoder(std::string_view raw, std::string& out)
      : in_(reinterpret_cast<const uint8_t*>(raw.data())), size_(raw.size()), out_(out) {}

  // False when an escape was malformed; the output is then incomplete.
  bool DecodeStepEscapes() {
    while (pos_ < size_ && !error_ && !done_) {
      uint8_t ch = in_[pos_];
      if (ch == 0) break;
      if (ch == '\'') {
        DecodeQuote();
      } else if (ch == '\\') {
        DecodeEscape();
      } else {
        out_.push_back(static_cast<char>(ch));
        ++pos_;
      }
    }
    return !error_;
  }

 private:
  bool Has(size_t index) const { return index < size_; }

  void DecodeQuote() {
    if (!Has(pos_ + 1)) {  // a closing quote kept by the tokenizer is dropped
      done_ = true;
      return;
    }
    if (in_[pos_ + 1] != '\'') {
      error_ = true;
      return;
    }
    out_.push_back('\'');
    pos_ += 2;
  }

  void DecodeEscape() {
    if (!Has(pos_ + 1)) {  // a lone backslash at the end is dropped
      done_ = true;
      return;
    }
    switch (in_[pos_ + 1]) {
      case '\\':
        out_.push_back('\\');
        pos_ += 2;
        return;
      case 'P':
        DecodeCodePage();
        return;
      case 'S':
        DecodeCodePageCharacter();
        return;
      case 'X':
        DecodeX();
        return;
      default:
        error_ = true;
        return;
    }
  }

  // \PA\ to \PI\ select ISO 8859-1 to 8859-9 for the rest of the string.
  void DecodeCodePage() {
    if (!Has(pos_ + 2)) {
      done_ = true;
      return;
    }
    uint8_t page = in_[pos_ + 2];
    if (page < 'A' || page > 'I' || !Has(pos_ + 3) || in_[pos_ + 3] != '\\') {
      error_ = true;
      return;
    }
    codePage_ = page - 'A';
    pos_ += 4;
  }

  // \S\c is the character c + 0x80 of the current code page.
  void DecodeCodePageCharacter() {
    if (!Has(pos_ + 3) || in_[pos_ + 2] != '\\') {
      error_ = true;
      return;
    }
    uint8_t ch = in_[pos_ + 3];
    if (ch == ' ') {
      AppendUtf8(out_, 0xA0);
    } else if (ch >= 0x21 && ch <= 0x7F) {
      const uint8_t* utf8 = kCodePageUtf8[codePage_][ch - 0x21];
      for (int i = 0; i < 3 && utf8[i] != 0; ++i) out_.push_back(static_cast<char>(utf8[i]));
    } else {
      error_ = true;
      return;
    }
    pos_ += 4;
  }

  void DecodeX() {
    if (!Has(pos_ + 2)) {
      done_ = true;
      return;
    }
    switch (in_[pos_ + 2]) {
      case '\\':
        DecodeXByte();
        return;
      case '2':
        pos_ += 3;
        DecodeX2Group();
        return;
      case '4':
        pos_ += 3;
        DecodeX4Group();
        return;
      default:
        error_ = true;
        return;
    }
  }

  // \X\HH: one byte, ISO 8859-1 until a byte of 0x80 to 0x9F switches the rest of the string
  // to Mac OS Roman (those bytes are control characters in ISO 8859-1).
  void DecodeXByte() {
    int high = Has(pos_ + 3) ? HexValue(in_[pos_ + 3]) : -1;
    int low = Has(pos_ + 4) ? HexValue(in_[pos_ + 4]) : -1;
    if (high < 0 || low < 0) {
      error_ = true;
      return;
    }
    uint8_t byte = static_cast<uint8_t>(high * 16 + low);
    if (byte >= 0x80 && byte <= 0x9F) macRoman_ = true;
    AppendUtf8(out_, macRoman_ ? MacRomanToUnicode(byte) : byte);
    pos_ += 5;
  }

  // Checks the group at the cursor (a backslash, hex digits, then \X0\) and returns the count
  // of its hex digits, or 0 for a malformed group. `digitsPerUnit` is 4 or 8.
  size_t ScanGroup(size_t digitsPerUnit) {
    if (!Has(pos_) || in_[pos_] != '\\') return 0;
    size_t first = pos_ + 1;
    size_t end = first;
    while (Has(end) && in_[end] != '\\') {
      if (HexValue(in_[end]) < 0) return 0;
      ++end;
    }
    size_t digits = end - first;
    if (digits == 0 || digits % digitsPerUnit != 0) return 0;
    if (!Has(end + 3) || in_[end + 1] != 'X' || in_[end + 2] != '0' || in_[end + 3] != '\\') {
      return 0;
    }
    return digits;
  }

  uint32_t HexUnit(size_t first, size_t digitCount) const {
    uint32_t value = 0;
    for (size_t i = 0; i < digitCount; ++i) value = value * 16 + HexValue(in_[first + i]);
    return value;
  }

  // \X2\ then big-endian UTF-16 units as hex, closed by \X0\.
  void DecodeX2Group() {
    size_t digits = ScanGroup(4);
    if (digits == 0) {
      error_ = true;
      return;
    }
    size_t first = pos_ + 1;
    auto unitAt = [&](size_t i) -> char32_t { return HexUnit(first + 4 * i, 4); };
    if (AppendUtf16(digits / 4, unitAt, out_) != UtfError::None) {
      error_ = true;
      return;
    }
    pos_ = first + digits + 4;
  }

  // \X4\ then big-endian UTF-32 code points as hex, closed by \X0\.
  void DecodeX4Group() {
    size_t digits = ScanGroup(8);
    if (digits == 0) {
      error_ = true;
      return;
    }
    size_t first = pos_ + 1;
    auto pointAt = [&](size_t i) -> char32_t { return HexUnit(first + 8 * i, 8); };
    if (AppendUtf32(digits / 8, pointAt, out_) != UtfError::None) {
      error_ = true;
      return;
    }
    pos_ = first + digits + 4;
  }

  const uint8_t* in_;
  size_t size_;
  size_t pos_ = 0;
  int codePage_ = 0;  // 0 to 8 for ISO 8859-1 to 8859-9
  bool macRoman_ = false;
  bool error_ = false;
  bool done_ = false;  // a trailing quote, backslash, \P or \X ends the text silently
  std::string& out_;
};

}  // namespace

bool DecodeStepString(std::string_view raw, std::string& out) {
  out.clear();
  // No escape yields more bytes than it is written with, so one reservation covers the output.
  out.reserve(raw.size());
  StepStringDecoder decoder(raw, out);
  if (!decoder.DecodeStepEscapes()) {
    out.clear();
    return false;
  }
  return true;
}

std::string DecodeStepString(std::string_view raw) {
  std::string out;
  (void)DecodeStepString(raw, out);
  return out;
}

std::string Utf16ToUtf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size() * 3);
  UtfError error = AppendUtf16(
      units.size(), [&](size_t i) -> char32_t { return units[i]; }, out);
  if (error == UtfError::UnpairedHigh) throw std::runtime_error("Unpaired UTF-16 high surrogate");
  if (error == UtfError::UnpairedLow) throw std::runtime_error("Unpaired UTF-16 low surrogate");
  return out;
}

std::string Utf32ToUtf8(std::u32string_view points) {
  std::string out;
  out.reserve(points.size() * 4);
  UtfError error = AppendUtf32(
      points.size(), [&](size_t i) -> char32_t { return points[i]; }, out);
  if (error == UtfError::Surrogate) throw std::runtime_error("Invalid UTF-32 surrogate");
  if (error == UtfError::BeyondRange) throw std::runtime_error("Invalid UTF-32 code point");
  return out;
}

char32_t MacRomanToUnicode(uint8_t byte) {
  return byte < 0x80 ? char32_t{byte} : char32_t{kMacRomanHigh[byte - 0x80]};
}

}  // namespace reader
