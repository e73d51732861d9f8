// Element names and GUIDs: the Name and GlobalId of every meshed element, with the GlobalId
// expanded from the 22-character IFC base-64 form (ISO 16739) to the 8-4-4-4-12 text.
#include <array>

#include "model_internal.h"

namespace model {

namespace {

// The IFC GlobalId alphabet: "0"-"9", "A"-"Z", "a"-"z", "_", "$" for 0 to 63; -1 for any other.
constexpr std::array<int8_t, 256> MakeGlobalIdValues() {
  std::array<int8_t, 256> values{};
  for (size_t i = 0; i < values.size(); ++i) values[i] = -1;
  for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<int8_t>(i);
  for (int i = 0; i < 26; ++i) values['A' + i] = static_cast<int8_t>(10 + i);
  for (int i = 0; i < 26; ++i) values['a' + i] = static_cast<int8_t>(36 + i);
  values['_'] = 62;
  values['$'] = 63;
  return values;
}

constexpr std::array<int8_t, 256> kGlobalIdValues = MakeGlobalIdValues();

}  // namespace

std::string ConvertGlobalIdToUuid(std::string_view globalId) {
  constexpr size_t kGlobalIdLength = 22;
  if (globalId.size() != kGlobalIdLength) return std::string();
  // Eleven pairs of characters give 33 hex digits; the first holds the bits above the 128,
  // so of the first character only its low two bits count.
  static constexpr char kHex[] = "0123456789ABCDEF";
  char digits[33];
  for (size_t pair = 0; pair < 11; ++pair) {
    const int high = kGlobalIdValues[static_cast<uint8_t>(globalId[2 * pair])];
    const int low = kGlobalIdValues[static_cast<uint8_t>(globalId[2 * pair + 1])];
    if (high < 0 || low < 0) return std::string();
    const int value = high * 64 + low;
    digits[3 * pair] = kHex[(value >> 8) & 15];
    digits[3 * pair + 1] = kHex[(value >> 4) & 15];
    digits[3 * pair + 2] = kHex[value & 15];
  }
  std::string uuid;
  uuid.reserve(36);
  for (size_t i = 1; i < 33; ++i) {
    if (i == 9 || i == 13 || i == 17 || i == 21) uuid.push_back('-');
    uuid.push_back(digits[i]);
  }
  return uuid;
}

void ReadElementInfo(reader::LineStore& store, RenderScene& scene) {
  scene.elementInfo.clear();
  std::string globalId;
  for (const RenderMesh& mesh : scene.meshes) {
    const ExpressID id = mesh.elementId;
    if (id == 0 || scene.elementInfo.contains(id) || !store.HasLine(id)) continue;
    ElementInfo info;
    globalId = ReadLineStringArgument(store, id, 0);
    info.expandedGuid = ConvertGlobalIdToUuid(globalId);
    if (!info.expandedGuid.empty()) info.ifcGuid = globalId;
    info.name = ReadLineStringArgument(store, id, 2);
    if (info.name.empty() && info.ifcGuid.empty()) continue;
    scene.elementInfo.insert(id, std::move(info));
  }
}

}  // namespace model
