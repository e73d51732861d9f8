// The CRC-32 type codes, the element-type set and the type-name table of the IFC2X3, IFC4 and
// IFC4X3 schemas, which share one code space.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "reader.h"
#include "reader_internal.h"

namespace reader {

namespace {

// Maps type codes to schema names and back by way of one table sorted by code. A keyword's text is
// hashed to its code, the code is found by binary search, and the row's position then serves as
// the schema index that the tape stores in place of the text. Row order therefore matters twice:
// for the search, and for the upper-case names, which are built in the same order and looked up by
// the same index.
struct TypeNameRow {
  TypeCode code;
  const char* name;
};

#include "type_names.inc"

static_assert(std::size(kTypeNameRows) == 1146);
static_assert(std::size(kElementTypeCodes) == 235);
// The named codes come from the same list; a stale type_codes.h fails here.
static_assert(ifc::IFCWALL == TypeCodeOf("IFCWALL") &&
              ifc::FILE_SCHEMA == TypeCodeOf("FILE_SCHEMA"));
static_assert(ifc::IFCZSHAPEPROFILEDEF == TypeCodeOf("IFCZSHAPEPROFILEDEF"));

// Needs the rows in ascending code order; null when no row has exactly this code.
const TypeNameRow* FindRow(TypeCode code) {
  auto row = std::lower_bound(std::begin(kTypeNameRows), std::end(kTypeNameRows), code,
                              [](const TypeNameRow& r, TypeCode c) { return r.code < c; });
  // lower_bound stops at the first code not below the one sought, so a missing code lands on a
  // larger neighbour or the end.
  if (row == std::end(kTypeNameRows) || row->code != code) return nullptr;
  return row;
}

struct CrcTable {
  uint32_t entries[256] = {};
  constexpr CrcTable() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t crc = i;
      // The subtraction makes a mask of all ones when the low bit is set, else zero, so the
      // polynomial is applied without a branch. For i = 128, seven shifts leave 1 and the eighth
      // gives 0xEDB88320.
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
      entries[i] = crc;
    }
  }
};
constexpr CrcTable kCrc;

// Case counts, as the bytes are hashed unchanged. Empty text gives 0, the code IsIndexed takes as
// no type.
TypeCode Crc32(std::string_view text) {
  uint32_t crc = 0xFFFFFFFFu;
  for (char ch : text) crc = kCrc.entries[(crc ^ static_cast<uint8_t>(ch)) & 0xFFu] ^ (crc >> 8);
  return ~crc;
}

// The upper-case names in the order of kTypeNameRows, made once.
const std::vector<std::string>& UpperNames() {
  // Initialised once even when several threads arrive together, and not changed afterwards, so the
  // views SchemaKeyword returns stay valid.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> upper;
    upper.reserve(std::size(kTypeNameRows));
    for (const TypeNameRow& row : kTypeNameRows) {
      std::string name(row.name);
      for (char& ch : name) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
      }
      upper.push_back(std::move(name));
    }
    return upper;
  }();
  return names;
}

}  // namespace

KeywordInfo FindKeyword(std::string_view keyword) {
  const TypeCode code = Crc32(keyword);
  const TypeNameRow* row = FindRow(code);
  if (row == nullptr) return {kNoSchemaKeyword, code};
  const uint32_t index = static_cast<uint32_t>(row - std::begin(kTypeNameRows));
  // Codes are unique among the names, but another text may share a name's code.
  return {UpperNames()[index] == keyword ? index : kNoSchemaKeyword, code};
}

std::string_view SchemaKeyword(uint32_t index) {
  const std::vector<std::string>& names = UpperNames();
  // kNoSchemaKeyword is past the names too, so it yields an empty view.
  return index < names.size() ? std::string_view(names[index]) : std::string_view();
}

TypeCode SchemaKeywordCode(uint32_t index) {
  return index < std::size(kTypeNameRows) ? kTypeNameRows[index].code : 0;
}

SchemaRegistry::SchemaRegistry() {
  std::copy(std::begin(kCrc.entries), std::end(kCrc.entries), crcTable_);
  elementTypes_.reserve(std::size(kElementTypeCodes));
  for (TypeCode code : kElementTypeCodes) elementTypes_.insert(code);
}

TypeCode SchemaRegistry::ComputeTypeCode(std::string_view keyword) const { return Crc32(keyword); }

bool SchemaRegistry::IsElementType(TypeCode code) const { return elementTypes_.contains(code); }

SchemaRegistry MakeSchemaRegistry() { return SchemaRegistry(); }

std::string GetTypeName(TypeCode code) {
  const TypeNameRow* row = FindRow(code);
  return row ? std::string(row->name) : std::string("<stravo-type-unknown>");
}

std::string GetUpperTypeName(TypeCode code) {
  const TypeNameRow* row = FindRow(code);
  // Unlike GetTypeName, an unknown code gives an empty string, not a placeholder.
  if (!row) return std::string();
  std::string name(row->name);
  for (char& ch : name) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
  }
  return name;
}

}  // namespace reader
