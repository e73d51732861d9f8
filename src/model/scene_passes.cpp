// The passes that run over the merged scene, in their order, each under the pipeline's guard,
// and the number and list readers they share.
#include <fast_float/fast_float.h>
#include <spdlog/spdlog.h>

#include <chrono>

#include "model_internal.h"

namespace model {

namespace {

using reader::TokenKind;

class PassTimer {
 public:
  double Lap() {
    const auto now = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - last_).count();
    last_ = now;
    return ms;
  }

 private:
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

bool IsNumberKind(TokenKind kind) { return kind == TokenKind::REAL || kind == TokenKind::INTEGER; }

// Reads the list of lists at the cursor, every inner list `width` tokens that `take` accepts.
// False for anything else; what was appended before stays.
template <typename Take>
bool ReadTuples(reader::LineStore& store, size_t width, const Take& take) {
  reader::TokenTape& tape = store.Tape();
  if (tape.ReadTokenKind() != TokenKind::SET_BEGIN) return false;
  for (;;) {
    const TokenKind outer = tape.ReadTokenKind();
    if (outer == TokenKind::SET_END) return true;
    if (outer != TokenKind::SET_BEGIN) return false;
    size_t count = 0;
    for (;;) {
      const TokenKind inner = tape.ReadTokenKind();
      if (inner == TokenKind::SET_END) break;
      if (count == width || !take(inner, tape)) return false;
      ++count;
    }
    if (count != width) return false;
  }
}

}  // namespace

std::optional<int64_t> ParseStepInteger(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  const uint64_t limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
}

double ParseStepReal(std::string_view text) {
  double value = 0.0;
  const auto result = fast_float::from_chars(text.data(), text.data() + text.size(), value,
                                             fast_float::chars_format::general);
  return result.ec == std::errc() ? value : 0.0;
}

bool ReadRealTuples(reader::LineStore& store, size_t width, std::vector<float>& out) {
  return ReadTuples(store, width, [&out](TokenKind kind, reader::TokenTape& tape) {
    if (!IsNumberKind(kind)) return false;
    out.push_back(static_cast<float>(ParseStepReal(tape.ReadText())));
    return true;
  });
}

bool ReadIndexTuples(reader::LineStore& store, size_t width, std::vector<uint32_t>& out) {
  return ReadTuples(store, width, [&out](TokenKind kind, reader::TokenTape& tape) {
    if (kind != TokenKind::INTEGER) return false;
    out.push_back(ToIndexNumber(ParseStepInteger(tape.ReadText())));
    return true;
  });
}

bool ReadIndexList(reader::LineStore& store, std::vector<uint32_t>& out) {
  reader::TokenTape& tape = store.Tape();
  if (tape.ReadTokenKind() != TokenKind::SET_BEGIN) return false;
  for (;;) {
    const TokenKind kind = tape.ReadTokenKind();
    if (kind == TokenKind::SET_END) return true;
    if (kind != TokenKind::INTEGER) return false;
    out.push_back(ToIndexNumber(ParseStepInteger(tape.ReadText())));
  }
}

uint32_t ToIndexNumber(std::optional<int64_t> value) {
  // 0 is never a valid 1-based number, so what does not fit reads as invalid.
  return value && *value > 0 && *value <= int64_t{UINT32_MAX} ? static_cast<uint32_t>(*value) : 0;
}

IdMap<std::vector<uint32_t>> MeshesByGeometry(const RenderScene& scene) {
  IdMap<std::vector<uint32_t>> meshes;
  for (size_t i = 0; i < scene.meshes.size(); ++i) {
    meshes[scene.meshes[i].geometryId].push_back(static_cast<uint32_t>(i));
  }
  return meshes;
}

void RunScenePasses(reader::LineStore& store, std::u16string_view modelPath,
                    const ZipMemberMap& members, const reader::PassThreads& threads,
                    RenderScene& scene, ScenePassTimes& times, SceneUse use) {
  PassTimer timer;
  const std::string folder = platform::Utf16ToUtf8(platform::PathParent(modelPath));
  RunGuardedPass("textures", [&] {
    TextureSet textures =
        CollectTextureMappings(store, folder, members.empty() ? nullptr : &members);
    ApplyTextureMappings(textures, scene);
  });
  times.textures = timer.Lap();
  RunGuardedPass("indexed colour maps", [&] { ApplyIndexedColourMaps(store, scene); });
  times.colourMaps = timer.Lap();
  if (use == SceneUse::kPicture) return;
  // One failure abandons the rest of these four.
  RunGuardedPass("units, property sets, names and spatial tree", [&] {
    ReadProjectUnits(store, scene);
    ReadPropertySets(store, scene, threads);
    times.properties = timer.Lap();
    ReadElementInfo(store, scene);
    times.names = timer.Lap();
    BuildSpatialTree(store, scene);
    times.tree = timer.Lap();
  });
}

void FinishScenePasses(RenderScene& scene, uint32_t hardwareThreads, ScenePassTimes& times) {
  PassTimer timer;
  RunGuardedPass("element boxes", [&scene] { ComputeElementBounds(scene); });
  times.elementBounds = timer.Lap();
  RunGuardedPass("feature edges",
                 [&scene, hardwareThreads] { ComputeFeatureEdges(scene, hardwareThreads); });
  times.featureEdges = timer.Lap();
}

}  // namespace model
