// The representation-map cache: one meshing per IfcRepresentationMap and processor, later
// placements restored from copies, bounded to 32 MiB and 4096 entries, emptied whole.
#include <algorithm>
#include <cstdint>

#include "meshing.h"
#include "meshing_internal.h"

namespace meshing {

uint64_t CacheGeometrySize(const geometry::MeshBuffer& mesh) {
  return 360 + 40 * uint64_t{mesh.planes.size()} + 8 * uint64_t{mesh.vertexData.size()} +
         4 * uint64_t{mesh.indexData.size()} + 4 * uint64_t{mesh.planeIds.size()};
}

bool MeasureCacheEntry(const MeshNode& node, const GeometryMap& geometryMap, uint64_t& size,
                       std::vector<ExpressID>& geometryIds) {
  size += 192;
  if (node.hasGeometry) {
    const geometry::ShapeMesh* mesh = geometryMap.find(node.expressID);
    if (!mesh) return false;
    // Parts and sweep data are not charged, so such geometries are never kept.
    if (!mesh->parts.empty() || !mesh->sweptProfiles.empty() || !mesh->sweptCurves.empty()) {
      return false;
    }
    size += CacheGeometrySize(*mesh);
    if (size > kCacheByteLimit) return false;
    geometryIds.push_back(node.expressID);
  }
  for (const MeshNode& child : node.children) {
    if (!MeasureCacheEntry(child, geometryMap, size, geometryIds)) return false;
  }
  return true;
}

void ShapeProcessor::SetCacheByteLimit(uint64_t bytes) {
  cacheByteLimit_ = std::clamp<uint64_t>(bytes, uint64_t{1} << 20, kCacheByteLimit);
  // Entries past the new limit are emptied whole, as the cache always empties.
  if (cacheBytes_ > cacheByteLimit_) {
    representationMapCache_.clear();
    cacheBytes_ = 0;
  }
}

MeshNode ShapeProcessor::GetMeshCached(ExpressID id, bool keepMiss) {
  const TypeCode type = lineStore_->GetLineType(id);
  if (type != ifc::IFCREPRESENTATIONMAP) return GetMesh(id, type);

  // The line store has no parse counter; the index it reads through stands for the parse.
  const uint64_t generation = reinterpret_cast<uintptr_t>(&lineStore_->Index());
  if (generation != cacheGeneration_) {
    representationMapCache_.clear();
    cacheBytes_ = 0;
    cacheGeneration_ = generation;
  }
  if (const RepresentationMapCacheEntry* entry = representationMapCache_.find(id)) {
    for (const auto& [geometryId, mesh] : entry->geometries) {
      reader_.Buffers().Copy(mesh, geometryMap[geometryId]);
    }
    return entry->node;
  }

  MeshNode node = GetMesh(id, type);
  if (!keepMiss) return node;
  uint64_t size = 0;
  // Filled and read below with no GetMesh in between, so one list of the scratch serves.
  std::vector<ExpressID>& geometryIds = scratch_->geometryIds;
  geometryIds.clear();
  if (!MeasureCacheEntry(node, geometryMap, size, geometryIds) || size > cacheByteLimit_) {
    return node;
  }
  if (cacheBytes_ + size > cacheByteLimit_ || representationMapCache_.size() >= kCacheEntryLimit) {
    representationMapCache_.clear();
    cacheBytes_ = 0;
  }
  RepresentationMapCacheEntry entry;
  entry.node = node;
  entry.geometries.reserve(geometryIds.size());
  for (ExpressID geometryId : geometryIds) {
    entry.geometries.emplace_back(geometryId, *geometryMap.find(geometryId));
  }
  representationMapCache_.insert(id, std::move(entry));
  cacheBytes_ += size;
  return node;
}

}  // namespace meshing
