// File name and extension of a path by the Windows rules, computed the same on every target.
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

}  // namespace

std::string_view PathFileName(std::string_view path) { return FileNameOf(path); }
std::u16string_view PathFileName(std::u16string_view path) { return FileNameOf(path); }
std::string_view PathExtension(std::string_view path) { return ExtensionOf(path); }
std::u16string_view PathExtension(std::u16string_view path) { return ExtensionOf(path); }

}  // namespace platform
