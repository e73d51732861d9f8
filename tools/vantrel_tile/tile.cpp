// Tiling of a STEP model: statements are split at semicolons outside strings and comments.
#include "tile.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <unordered_map>
#include <vector>

namespace tile {

namespace {

// Turns one STEP text into a larger one with its entity lines repeated and the copies set out in a
// grid. SplitStatements records statements as offsets into the text, which must therefore outlive
// them. TileModel keeps the project and whatever it references once, and repeats the other lines
// with ids shifted by a multiple of the largest id. Each copy's root placements are hung on a new
// placement written after the last copy. The checks that can refuse a model come before the first
// write, so a refusal leaves the output stream untouched.
struct Ref {
  size_t begin;  // the '#', as an offset in the text
  size_t end;    // one past the last digit
  uint64_t id;
};

struct Statement {
  size_t begin = 0;  // first byte after the blanks, in the text
  size_t end = 0;    // the semicolon
  uint64_t id = 0;   // 0: not an entity line
  std::string keyword;
  std::vector<Ref> refs;  // every reference of the statement, its own id first
  // The '$' of an IfcLocalPlacement placed relative to nothing, as an offset in the text.
  size_t rootMark = std::string_view::npos;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A quote ends a string unless it is doubled or it is the character of an \S\ escape.
size_t SkipString(std::string_view s, size_t i) {
  // Starts at the opening quote and returns the offset after the closing one, or the text's size
  // if the string never ends.
  size_t start = i++;
  while (i < s.size()) {
    if (s[i] != '\'') {
      ++i;
      continue;
    }
    // The distance of 4 makes sure that the escape lies inside this string. In '\S\'' the quote at
    // offset 4 is the escaped character, and the one at offset 5 ends the string.
    if (i - start >= 4 && s[i - 1] == '\\' && (s[i - 2] == 'S' || s[i - 2] == 's') &&
        s[i - 3] == '\\') {
      ++i;
      continue;
    }
    if (i + 1 < s.size() && s[i + 1] == '\'') {
      i += 2;
      continue;
    }
    return i + 1;
  }
  return s.size();
}

std::vector<Statement> SplitStatements(std::string_view text) {
  std::vector<Statement> statements;
  Statement current;
  // Separates a statement's own id from the references after the '='. It must be reset with
  // `current` at each semicolon.
  bool afterEquals = false;
  size_t begin = 0;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '\'') {
      i = SkipString(text, i);
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      size_t close = text.find("*/", i + 2);
      i = close == std::string_view::npos ? text.size() : close + 2;
    } else if (c == '#') {
      size_t j = i + 1;
      uint64_t id = 0;
      while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) {
        // Stops growing at 2^40, so a long run of digits can't wrap round to a small id, and the
        // result stays above every 32-bit id.
        id = std::min<uint64_t>(id * 10 + static_cast<uint64_t>(text[j] - '0'), uint64_t{1} << 40);
        ++j;
      }
      // "#12=IFCWALL(#5)" gets id 12 and the references 12 and 5. The id is provisional: without
      // an '=' before the semicolon it goes back to 0.
      if (!afterEquals && current.refs.empty()) current.id = id;
      current.refs.push_back({i, j, id});
      i = j;
    } else if (c == '=' && current.id != 0 && !afterEquals) {
      afterEquals = true;
      size_t k = i + 1;
      while (k < text.size() && IsBlank(text[k])) ++k;
      size_t e = k;
      while (e < text.size() &&
             (std::isalnum(static_cast<unsigned char>(text[e])) || text[e] == '_')) {
        ++e;
      }
      current.keyword.assign(text.substr(k, e - k));
      // Upper case, so that the keyword comparisons also match a file that writes its keywords in
      // lower case.
      for (char& ch : current.keyword) {
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      }
      i = e;
      if (current.keyword == "IFCLOCALPLACEMENT") {
        while (i < text.size() && IsBlank(text[i])) ++i;
        size_t first = i + 1;
        while (first < text.size() && IsBlank(text[first])) ++first;
        if (i < text.size() && text[i] == '(' && first < text.size() && text[first] == '$') {
          // Only the position is stored; the scan goes on from the parenthesis, so the references
          // among the arguments are still collected.
          current.rootMark = first;
        }
      }
    } else if (c == ';') {
      while (begin < i && IsBlank(text[begin])) ++begin;
      current.begin = begin;
      current.end = i;
      if (!afterEquals) current.id = 0;
      // A statement is stored only at its semicolon; text after the last one yields none.
      statements.push_back(std::move(current));
      current = Statement();
      afterEquals = false;
      begin = ++i;
    } else {
      ++i;
    }
  }
  return statements;
}

// A STEP real in fixed notation: its digits, and a point where it has none.
std::string Real(double value) {
  // Room enough for fixed notation, where the largest double takes 309 digits. to_chars ignores
  // the locale, so the point never becomes a comma; 12.0 comes out as "12" and gets its point
  // below.
  char digits[400];
  const auto result =
      std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed);
  std::string real(digits, result.ptr);
  if (real.find('.') == std::string::npos) real += '.';
  return real;
}

}  // namespace

bool TileModel(std::string_view text, uint32_t copies, const Grid& grid, std::ostream& out,
               TileStats& stats, std::string& error) {
  std::vector<Statement> statements = SplitStatements(text);
  auto textOf = [&](const Statement& s) { return text.substr(s.begin, s.end - s.begin); };
  // statements.size() stands for "not found" here and for `project` below. Without an ENDSEC the
  // data runs to the last statement.
  size_t dataBegin = statements.size();
  size_t dataEnd = statements.size();
  for (size_t i = 0; i < statements.size(); ++i) {
    if (dataBegin == statements.size()) {
      if (textOf(statements[i]) == "DATA") dataBegin = i + 1;
    } else if (textOf(statements[i]) == "ENDSEC") {
      dataEnd = i;
      break;
    }
  }
  if (dataBegin == statements.size()) {
    error = "no DATA section";
    return false;
  }
  std::unordered_map<uint64_t, size_t> lineOf;
  uint64_t maxId = 0;
  size_t project = statements.size();
  for (size_t i = dataBegin; i < dataEnd; ++i) {
    const Statement& s = statements[i];
    if (s.id == 0) continue;
    lineOf.emplace(s.id, i);
    maxId = std::max(maxId, s.id);
    if (project == statements.size() && s.keyword == "IFCPROJECT") project = i;
  }
  if (project == statements.size()) {
    error = "no IFCPROJECT line";
    return false;
  }
  // Each copy's own placement, its axis placement and its point follow the last copy.
  constexpr uint64_t kLinesPerCopy = 3;
  // The left side is the highest id that gets written. With maxId 100 and 4 copies, the lines
  // reach 400 and the placements take 401 to 412, which is 103 * 4.
  if (copies == 0 || (maxId + kLinesPerCopy) * copies > 0xFFFFFFFFull) {
    error = "the renumbered ids would pass 32 bits";
    return false;
  }

  // The project and every line it reaches through its references (units, contexts, owner
  // history); elements point at the project, never the other way round.
  std::vector<bool> kept(statements.size(), false);
  // Lines are marked when they are pushed, not when popped, so each is visited once and circular
  // references come to an end.
  std::vector<size_t> pending{project};
  kept[project] = true;
  while (!pending.empty()) {
    const Statement& s = statements[pending.back()];
    pending.pop_back();
    // Starts at 1 because the first reference is the line's own id.
    for (size_t r = 1; r < s.refs.size(); ++r) {
      auto it = lineOf.find(s.refs[r].id);
      if (it != lineOf.end() && !kept[it->second]) {
        kept[it->second] = true;
        pending.push_back(it->second);
      }
    }
  }
  // `kept` goes by statement, this by id, which is what writeStatement has at hand for a
  // reference.
  std::vector<bool> keptId(maxId + 1, false);
  uint64_t roots = 0;
  for (size_t i = dataBegin; i < dataEnd; ++i) {
    const Statement& s = statements[i];
    if (s.id == 0) continue;
    if (kept[i]) {
      keptId[s.id] = true;
      ++stats.keptLines;
    } else {
      ++stats.repeatedLines;
    }
    if (s.rootMark == std::string_view::npos) continue;
    if (kept[i]) {
      error = "a root placement is reached from the IfcProject, so the copies would share it";
      return false;
    }
    ++roots;
  }
  if (roots == 0) {
    error = "no root IfcLocalPlacement to place the copies by";
    return false;
  }
  stats.idShift = maxId;

  std::string line;
  auto write = [&](std::string_view s) {
    out.write(s.data(), static_cast<std::streamsize>(s.size()));
    stats.bytesWritten += s.size();
  };
  // A root placement's '$' becomes a reference to `placementId`, its copy's own placement.
  auto writeStatement = [&](const Statement& s, uint64_t shift, uint64_t placementId) {
    line.clear();
    size_t cursor = s.begin;
    // A placementId of 0 turns the rewiring off, as for the statements before and after the data.
    bool rootPending = placementId != 0 && s.rootMark != std::string_view::npos;
    auto writeRoot = [&](size_t before) {
      // Writes the replacement once, just before the first reference behind the '$', so that the
      // pieces stay in text order.
      if (!rootPending || s.rootMark >= before) return;
      line.append(text.substr(cursor, s.rootMark - cursor));
      line.append("#").append(std::to_string(placementId));
      cursor = s.rootMark + 1;
      rootPending = false;
    };
    for (const Ref& ref : s.refs) {
      writeRoot(ref.begin);
      line.append(text.substr(cursor, ref.begin - cursor));
      // With maxId 100, the third copy's shift is 200: #7 becomes #207, while a kept #1 stays #1.
      // The bound is tested first because keptId ends at maxId.
      bool keep = ref.id <= maxId && keptId[ref.id];
      line.append("#").append(std::to_string(keep ? ref.id : ref.id + shift));
      cursor = ref.end;
    }
    // Catches a '$' with no reference after it, as in "#7=IFCLOCALPLACEMENT($,$)".
    writeRoot(s.end);
    line.append(text.substr(cursor, s.end - cursor)).append(";\n");
    write(line);
  };
  // With maxId 100 and 4 copies the first is 401; copy 1 then has 404 for its placement, 405 for
  // the axes and 406 for the point.
  const uint64_t firstPlacementId = uint64_t{copies} * maxId + 1;
  auto placementOf = [&](uint32_t copy) { return firstPlacementId + kLinesPerCopy * copy; };

  for (size_t i = 0; i < dataBegin; ++i) writeStatement(statements[i], 0, 0);
  for (uint32_t copy = 0; copy < copies; ++copy) {
    uint64_t shift = uint64_t{copy} * maxId;
    for (size_t i = dataBegin; i < dataEnd; ++i) {
      // Copy 0 writes everything with a shift of 0; later copies leave out the kept lines, which
      // would otherwise appear twice under one id.
      if (copy > 0 && (kept[i] || statements[i].id == 0)) continue;
      writeStatement(statements[i], shift, placementOf(copy));
    }
  }
  // Finds the smallest square that holds the copies: 5 copies give 3 columns. The 64-bit product
  // can't overflow for large counts.
  uint32_t columns = 1;
  while (uint64_t{columns} * columns < copies) ++columns;
  for (uint32_t copy = 0; copy < copies; ++copy) {
    const uint64_t id = placementOf(copy);
    // Copies fill the grid row by row: with 3 columns, copy 4 lands in column 1 of row 1.
    const std::string x = Real((copy % columns) * grid.stepX);
    const std::string y = Real((copy / columns) * grid.stepY);
    write("#" + std::to_string(id) + "= IFCLOCALPLACEMENT($,#" + std::to_string(id + 1) + ");\n#" +
          std::to_string(id + 1) + "= IFCAXIS2PLACEMENT3D(#" + std::to_string(id + 2) +
          ",$,$);\n#" + std::to_string(id + 2) + "= IFCCARTESIANPOINT((" + x + "," + y +
          ",0.));\n");
  }
  // Starts with the ENDSEC that closed the data, so the new placements above still lie inside the
  // section.
  for (size_t i = dataEnd; i < statements.size(); ++i) writeStatement(statements[i], 0, 0);
  return true;
}

}  // namespace tile
