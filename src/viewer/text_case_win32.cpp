// Case and word rules of the search on Windows: the system's own.
#include <windows.h>

#include <algorithm>
#include <cwctype>

#include "viewer.h"

namespace viewer {

void LowerCaseText(std::u16string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const DWORD count = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1u << 30));
    CharLowerBuffW(reinterpret_cast<wchar_t*>(text.data() + done), count);
    done += count;
  }
}

bool IsWordUnit(char16_t unit) { return unit == u'_' || std::iswalnum(unit) != 0; }

}  // namespace viewer
