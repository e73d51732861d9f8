// The indexed face sets of IFC4: index lists read from the tape, the PnIndex that maps them to
// coordinates, triangulated face sets and polygonal face sets with voids.
#include <spdlog/spdlog.h>

#include <cstdint>
#include <vector>

#include "brep_internal.h"

namespace meshing {
namespace {
using reader::TokenKind;
}  // namespace

// Clears `out` first, so a caller can pass the same vector for list after list, and a false return
// leaves it empty. An entry that is no integer still takes its place: (4,$,6) reads as 4, 0, 6, so
// later entries keep the positions that a PnIndex is looked up by.
bool ReadIndexList(reader::LineStore& store, std::vector<uint32_t>& out) {
  out.clear();
  reader::TokenTape& tape = store.Tape();
  if (tape.ReadTokenKind() != TokenKind::SET_BEGIN) {
    tape.UnreadByte();
    spdlog::error("[ReadIndexList()] expected an index list {}", store.GetCursorLineId());
    return false;
  }
  for (;;) {
    const TokenKind kind = store.PeekKind();
    if (kind == TokenKind::SET_END) {
      // PeekKind leaves the parenthesis unread. It has to be consumed here, or the loop of
      // ReadIndexTriples would take it for the end of the outer list.
      tape.ReadTokenKind();
      return true;
    }
    if (kind == TokenKind::INTEGER) {
      out.push_back(store.ReadIndex());
      continue;
    }
    // Anything else stands for an index no point has.
    if (!store.SkipArgument()) {
      spdlog::error("[ReadIndexList()] unterminated index list {}", store.GetCursorLineId());
      // The entries read so far are kept and count as a list; only a missing opening parenthesis
      // gives false.
      return true;
    }
    out.push_back(0);
  }
}

std::vector<uint32_t> ReadIndexTriples(reader::LineStore& store, ExpressID faceSetId) {
  std::vector<uint32_t> triples;
  reader::TokenTape& tape = store.Tape();
  if (tape.ReadTokenKind() != TokenKind::SET_BEGIN) {
    tape.UnreadByte();
    spdlog::error("[ReadIndexTriples()] expected a list of index lists {}", faceSetId);
    return triples;
  }
  std::vector<uint32_t> entries;
  size_t skipped = 0;
  for (;;) {
    const TokenKind kind = store.PeekKind();
    if (kind == TokenKind::SET_END) {
      tape.ReadTokenKind();
      break;
    }
    if (kind == TokenKind::SET_BEGIN) {
      (void)ReadIndexList(store, entries);
      // The count includes entries read as 0. So (1,2,3,4) is left out here, while (1,$,3) passes
      // as 1, 0, 3 and makes MeshTriangulatedFaceSet give up the whole set when 0 resolves to no
      // point.
      if (entries.size() == 3) {
        triples.insert(triples.end(), entries.begin(), entries.end());
      } else {
        ++skipped;
      }
      continue;
    }
    if (!store.SkipArgument()) {
      spdlog::error("[ReadIndexTriples()] unterminated list of index lists {}", faceSetId);
      break;
    }
    ++skipped;
  }
  if (skipped > 0) {
    spdlog::error("[ReadIndexTriples()] {} index lists without three entries left out in {}",
                  skipped, faceSetId);
  }
  return triples;
}

PointIndexSlot ReadPointIndexSlot(reader::LineStore& store, ExpressID faceSetId, uint32_t slot,
                                  std::optional<uint32_t> normalsSlot) {
  PointIndexSlot result;
  store.SeekLineArgument(faceSetId, slot);
  // Without a list in the slot the result keeps hasPnIndex false, and CoordIndex entries then name
  // coordinates directly.
  if (store.ReadTokenKind() != TokenKind::SET_BEGIN) return result;
  // An IFC4 NormalIndex is a list of lists; an empty list maps nothing.
  const TokenKind first = store.PeekKind();
  if (first == TokenKind::SET_BEGIN || first == TokenKind::SET_END) return result;
  // Steps back onto the opening parenthesis consumed above, since ReadIndexList expects to read it
  // itself.
  store.UnreadByte();
  std::vector<uint32_t> list;
  if (!ReadIndexList(store, list)) return result;
  if (normalsSlot) {
    store.SeekLineArgument(faceSetId, *normalsSlot);
    if (store.PeekKind() == TokenKind::SET_BEGIN) {
      const size_t normalCount = store.GetSetListArgument().size();
      // With 8 normals, a flat list of 36 entries is turned down and one of 8 is taken. When the
      // normals slot holds no list or an empty one, there is nothing to compare and the list is
      // taken.
      if (normalCount > 0 && normalCount != list.size()) return result;
    }
  }
  result.hasPnIndex = true;
  result.pnIndex = std::move(list);
  return result;
}

std::optional<uint32_t> ResolvePointIndex(uint32_t index, const PointIndexSlot& slot,
                                          size_t pointCount) {
  if (slot.hasPnIndex) {
    // Zero must be ruled out before the subtraction, which would wrap around. With a PnIndex of 5,
    // 7, 9, index 2 becomes 7 here and the function returns 6.
    if (index < 1 || index > slot.pnIndex.size()) return std::nullopt;
    index = slot.pnIndex[index - 1];
  }
  // Checked again after the mapping, because a PnIndex entry may itself be 0 or lie past the last
  // point.
  if (index < 1 || index > pointCount) return std::nullopt;
  return index - 1;
}

void FaceReader::ReadIndexedPolygonalFace(ExpressID faceId, std::vector<geometry::BoundLoop>& loops,
                                          const std::vector<glm::dvec3>& points,
                                          const PointIndexSlot& pointIndex) {
  spdlog::debug("[ReadIndexedPolygonalFace({})]", faceId);
  reader::LineStore& store = *store_;
  loops.clear();
  const reader::TypeCode type = store.GetLineType(faceId);
  if (type != ifc::IFCINDEXEDPOLYGONALFACE && type != ifc::IFCINDEXEDPOLYGONALFACEWITHVOIDS) {
    spdlog::error("[ReadIndexedPolygonalFace()] unexpected indexedface type {}", faceId);
    return;
  }
  // Turns whatever indices_ holds into one more loop, so each list must be read into indices_ just
  // before the call. A bad index only shortens the loop, where in a triangulated set it fails the
  // whole set.
  auto appendLoop = [&]() {
    geometry::BoundLoop& loop = loops.emplace_back();
    loop.kind = geometry::OuterBound;
    loop.orientation = false;
    loop.loop.points.reserve(indices_.size());
    for (uint32_t index : indices_) {
      if (auto point = ResolvePointIndex(index, pointIndex, points.size())) {
        loop.loop.points.push_back(points[*point]);
      }
    }
  };
  store.SeekLineArgument(faceId, 0);
  if (!ReadIndexList(store, indices_)) indices_.clear();
  // The outer loop goes in first, even when it is empty. All loops get the same kind, so position
  // alone sets it apart from the voids that follow.
  appendLoop();
  if (type != ifc::IFCINDEXEDPOLYGONALFACEWITHVOIDS) return;

  store.SeekLineArgument(faceId, 1);
  reader::TokenTape& tape = store.Tape();
  if (tape.ReadTokenKind() != TokenKind::SET_BEGIN) {
    tape.UnreadByte();
    return;
  }
  while (store.PeekKind() == TokenKind::SET_BEGIN) {
    (void)ReadIndexList(store, indices_);
    appendLoop();
  }
}

std::optional<geometry::ShapeMesh> FaceReader::MeshTriangulatedFaceSet(ExpressID faceSetId) {
  reader::LineStore& store = *store_;
  store.SeekLineArgument(faceSetId, 0);
  const std::vector<glm::dvec3> points =
      reader_->ReadIfcCartesianPointList3D(store.GetRefArgument());
  store.SeekLineArgument(faceSetId, 3);
  const std::vector<uint32_t> triples = ReadIndexTriples(store, faceSetId);
  const PointIndexSlot pointIndex = ReadPointIndexSlot(store, faceSetId, 4, 1u);

  geometry::ShapeMesh mesh;
  // Six values per corner, with no corner shared: two triangles have 6 indices and reserve room
  // for 36 values.
  mesh.vertexData.reserve(6 * triples.size());
  mesh.indexData.reserve(triples.size());
  for (size_t t = 0; t + 2 < triples.size(); t += 3) {
    const auto i = ResolvePointIndex(triples[t], pointIndex, points.size());
    const auto j = ResolvePointIndex(triples[t + 1], pointIndex, points.size());
    const auto k = ResolvePointIndex(triples[t + 2], pointIndex, points.size());
    if (!i || !j || !k) {
      spdlog::error("[GetMesh()] Invalid triangulated face index in {}", faceSetId);
      // Drops the triangles already added, so the caller gets a full mesh or none. A set without
      // any triples still returns an empty mesh.
      return std::nullopt;
    }
    mesh.AddFace(points[*i], points[*j], points[*k]);
  }
  return mesh;
}

geometry::ShapeMesh FaceReader::MeshPolygonalFaceSet(ExpressID faceSetId) {
  reader::LineStore& store = *store_;
  store.SeekLineArgument(faceSetId, 0);
  const std::vector<glm::dvec3> points =
      reader_->ReadIfcCartesianPointList3D(store.GetRefArgument());
  const PointIndexSlot pointIndex = ReadPointIndexSlot(store, faceSetId, 3, std::nullopt);
  store.SeekLineArgument(faceSetId, 2);
  std::vector<ExpressID> faceIds;
  // The ids are gathered before any face is read, because reading a face moves the cursor, and so
  // that AddFaces can reach face k directly.
  for (reader::TapePos position : store.GetSetArgument()) {
    faceIds.push_back(store.GetRefArgumentAt(position));
  }
  geometry::ShapeMesh mesh;
  // Every face weighs 1, so a set of under 1024 faces stays on this thread. With idle threads,
  // 2048 faces are cut into 32 runs of 64.
  AddFaces(
      faceIds.size(), [](size_t) { return 1u; },
      [&](FaceReader& faces, size_t k, geometry::MeshBuffer& part) {
        // Loops and scratch must come from `faces`, which on a lent run is another thread's
        // reader. The captured ids, points and PnIndex are shared by all runs and only read.
        faces.ReadIndexedPolygonalFace(faceIds[k], faces.polygonLoops_, points, pointIndex);
        tessellation::TriangulateBounds(part, faces.polygonLoops_, faceSetId, faces.planar_);
      },
      mesh);
  return mesh;
}

}  // namespace meshing
