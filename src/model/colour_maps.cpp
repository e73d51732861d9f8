// Indexed colour maps: per-vertex colours of the meshes of a triangulated face set, one colour
// number per triangle.
#include "model_internal.h"

namespace model {

namespace {

using reader::TokenKind;

}  // namespace

// Keeps only maps whose face set has meshes in the scene. Each `continue` drops the map being read
// whole, so a half-read one never reaches ApplyIndexedColourMaps.
std::vector<IndexedColourMap> CollectIndexedColourMaps(reader::LineStore& store,
                                                       const RenderScene& scene) {
  std::vector<IndexedColourMap> collected;
  const reader::IdList& maps = store.IdsOfType(ifc::IFCINDEXEDCOLOURMAP);
  if (maps.empty()) return collected;
  const IdMap<std::vector<uint32_t>> meshesByGeometry = MeshesByGeometry(scene);
  for (ExpressID map : maps) {
    IndexedColourMap read;
    store.SeekLineArgument(map, 0);
    if (store.ReadTokenKind() != TokenKind::REF) continue;
    read.faceSetId = store.Tape().ReadUInt32();
    if (!meshesByGeometry.contains(read.faceSetId)) continue;

    store.SeekLineArgument(map, 1);
    if (store.ReadTokenKind() == TokenKind::REAL) {
      // When the argument is not a REAL, the opacity keeps the default of IndexedColourMap.
      read.opacity = static_cast<float>(reader::ParseStepReal(store.Tape().ReadText()));
    }

    // A colour number that is no INTEGER, or a colour of other than three numbers, drops the
    // whole map.
    store.SeekLineArgument(map, 3);
    if (!ReadIndexList(store, read.numbers)) continue;
    store.SeekLineArgument(map, 2);
    if (store.ReadTokenKind() != TokenKind::REF) continue;
    const ExpressID list = store.Tape().ReadUInt32();
    if (!store.HasLine(list)) continue;
    store.SeekLineArgument(list, 0);
    // Colours are stored flat, three floats each, so two colours make six entries.
    if (!ReadRealTuples(store, 3, read.colours)) continue;
    if (read.numbers.empty() || read.colours.empty()) continue;
    collected.push_back(std::move(read));
  }
  return collected;
}

void ApplyIndexedColourMaps(const std::vector<IndexedColourMap>& maps, RenderScene& scene) {
  if (maps.empty()) return;
  const IdMap<std::vector<uint32_t>> meshesByGeometry = MeshesByGeometry(scene);
  for (const IndexedColourMap& map : maps) {
    const std::vector<uint32_t>* meshes = meshesByGeometry.find(map.faceSetId);
    if (meshes == nullptr) continue;
    const std::vector<uint32_t>& numbers = map.numbers;
    const size_t colourCount = map.colours.size() / 3;
    for (uint32_t meshIndex : *meshes) {
      RenderMesh& mesh = scene.meshes[meshIndex];
      // Numbers pair with triangles by position, so the counts must agree: 12 indices are 4
      // triangles and need 4 numbers. Other meshes of the face set stay as they are.
      if (mesh.indices.size() / 3 != numbers.size()) continue;
      const size_t vertexCount = mesh.vertices.size() / 6;
      // Four floats per vertex; newly added entries stay zero, alpha included, for vertices that
      // no triangle uses.
      mesh.vertexColours.resize(4 * vertexCount, 0.0f);
      for (size_t t = 0; t < numbers.size(); ++t) {
        // Numbers are 1-based; 0 and those past the colours take the first colour.
        size_t number = numbers[t] - size_t{1};
        if (numbers[t] == 0 || number >= colourCount) number = 0;
        // Number 3 becomes index 2 and reads floats 6 to 8.
        const float* colour = &map.colours[3 * number];
        for (size_t c = 0; c < 3; ++c) {
          const uint32_t vertex = mesh.indices[3 * t + c];
          if (vertex >= vertexCount) continue;
          // A vertex shared by several triangles ends up with the colour of the last one, and a
          // later map for the same face set overwrites an earlier one.
          float* out = &mesh.vertexColours[4 * size_t{vertex}];
          out[0] = colour[0];
          out[1] = colour[1];
          out[2] = colour[2];
          out[3] = map.opacity;
        }
      }
    }
  }
}

}  // namespace model
