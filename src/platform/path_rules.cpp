// File name, extension and folder of a path by the Windows rules, and where a file that a
// model names may be read, computed the same on every target.
#include <algorithm>
#include <array>
#include <vector>

#include "platform.h"

namespace platform {
namespace {

template <typename Char>
bool IsSeparator(Char ch) {
  return ch == Char('\\') || ch == Char('/');
}

// Length of the root name: a drive ("C:") or a network host ("\\server").
template <typename Char>
size_t RootNameLength(std::basic_string_view<Char> path) {
  if (path.size() >= 2 && path[1] == Char(':') &&
      ((path[0] >= Char('A') && path[0] <= Char('Z')) ||
       (path[0] >= Char('a') && path[0] <= Char('z')))) {
    return 2;
  }
  if (path.size() >= 3 && IsSeparator(path[0]) && IsSeparator(path[1]) && !IsSeparator(path[2])) {
    size_t end = 2;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    return end;
  }
  return 0;
}

template <typename Char>
std::basic_string_view<Char> FileNameOf(std::basic_string_view<Char> path) {
  path.remove_prefix(RootNameLength(path));
  size_t last = path.size();
  while (last > 0 && !IsSeparator(path[last - 1])) --last;
  path.remove_prefix(last);
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == Char(':')) return path.substr(0, i);
  }
  return path;
}

template <typename Char>
std::basic_string_view<Char> ExtensionOf(std::basic_string_view<Char> path) {
  std::basic_string_view<Char> name = FileNameOf(path);
  size_t dot = name.rfind(Char('.'));
  if (dot == std::basic_string_view<Char>::npos || dot == 0) return {};
  // ".." has its last '.' past the first character but is no name with an extension.
  if (name.size() == 2 && name[0] == Char('.') && name[1] == Char('.')) return {};
  return name.substr(dot);
}

template <typename Char>
std::basic_string_view<Char> ParentOf(std::basic_string_view<Char> path) {
  size_t root = RootNameLength(path);
  while (root < path.size() && IsSeparator(path[root])) ++root;
  size_t end = path.size();
  while (end > root && !IsSeparator(path[end - 1])) --end;
  while (end > root && IsSeparator(path[end - 1])) --end;
  return path.substr(0, std::max(end, root));
}

// ---- Names a model gives for files beside it ----

bool IsAsciiLetter(char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); }

char LowerAscii(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch; }

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// "scheme:" at the start (RFC 3986 letters), which also takes a drive letter ("C:").
bool StartsWithScheme(std::string_view reference) {
  if (reference.empty() || !IsAsciiLetter(reference[0])) return false;
  for (size_t i = 1; i < reference.size(); ++i) {
    const char ch = reference[i];
    if (ch == ':') return true;
    if (!IsAsciiLetter(ch) && !(ch >= '0' && ch <= '9') && ch != '+' && ch != '-' && ch != '.') {
      return false;
    }
  }
  return false;
}

// Windows opens a device for these names whatever the extension, and also with spaces before
// the extension ("NUL .png").
bool IsDeviceName(std::string_view component) {
  std::string_view stem = component.substr(0, component.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  static constexpr std::array<std::string_view, 6> kPlain = {"CON", "PRN",    "AUX",
                                                             "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view name : kPlain) {
    if (EqualsIgnoringAsciiCase(stem, name)) return true;
  }
  if (stem.size() < 4) return false;
  const std::string_view head = stem.substr(0, 3);
  if (!EqualsIgnoringAsciiCase(head, "COM") && !EqualsIgnoringAsciiCase(head, "LPT")) {
    return false;
  }
  const std::string_view number = stem.substr(3);
  if (number.size() == 1) return number[0] >= '0' && number[0] <= '9';
  // The superscript digits one, two and three in UTF-8.
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

// A component Windows would open as named: no colon (a stream or a drive), no control or
// wildcard character, no trailing dot or space (which Windows strips), no device.
bool IsPlainComponent(std::string_view component) {
  if (component.empty() || component == "." || component == "..") return false;
  for (char ch : component) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x20) return false;
    if (ch == ':' || ch == '<' || ch == '>' || ch == '"' || ch == '|' || ch == '?' || ch == '*') {
      return false;
    }
  }
  if (component.back() == '.' || component.back() == ' ') return false;
  return !IsDeviceName(component);
}

}  // namespace

std::string_view PathParent(std::string_view path) { return ParentOf(path); }
std::u16string_view PathParent(std::u16string_view path) { return ParentOf(path); }

std::optional<std::string> ResolvePathInFolder(std::string_view folder,
                                               std::string_view reference) {
  if (folder.empty() || reference.empty()) return std::nullopt;
  std::vector<std::string_view> components;
  if (IsSeparator(reference[0]) || StartsWithScheme(reference)) {
    // Anything that names a place of its own is looked for only by its base name.
    size_t start = reference.size();
    while (start > 0 && !IsSeparator(reference[start - 1])) --start;
    const std::string_view baseName = reference.substr(start);
    if (!IsPlainComponent(baseName)) return std::nullopt;
    components.push_back(baseName);
  } else {
    size_t start = 0;
    while (start <= reference.size()) {
      size_t end = start;
      while (end < reference.size() && !IsSeparator(reference[end])) ++end;
      const std::string_view component = reference.substr(start, end - start);
      start = end + 1;
      if (component.empty() || component == ".") continue;
      if (component == "..") {
        // At the folder itself ".." stays there.
        if (!components.empty()) components.pop_back();
        continue;
      }
      if (!IsPlainComponent(component)) return std::nullopt;
      components.push_back(component);
    }
  }
  if (components.empty()) return std::nullopt;
  const char separator = folder.find('\\') != std::string_view::npos ? '\\' : '/';
  std::string path(folder);
  for (std::string_view component : components) {
    if (!IsSeparator(path.back())) path.push_back(separator);
    path.append(component);
  }
  return path;
}

std::string_view PathFileName(std::string_view path) { return FileNameOf(path); }
std::u16string_view PathFileName(std::u16string_view path) { return FileNameOf(path); }
std::string_view PathExtension(std::string_view path) { return ExtensionOf(path); }
std::u16string_view PathExtension(std::u16string_view path) { return ExtensionOf(path); }

}  // namespace platform
