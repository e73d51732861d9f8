// The passes that run over the merged scene, in their order, each under the pipeline's guard.
#include <spdlog/spdlog.h>

#include <chrono>

#include "model_internal.h"

namespace model {

namespace {

// Each lap starts where the last one ended, the first at construction, so consecutive laps split
// the elapsed time without gaps.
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

}  // namespace

// Both are defined here because destroying the unique_ptr to TextureSet needs that type complete,
// as it is in this file.
MeshMaps::MeshMaps() = default;
MeshMaps::~MeshMaps() = default;

// Textures and colour maps are only collected here; ApplyMeshMaps puts them on the meshes later.
// For kPicture the remaining times are left as the caller passed them.
void RunScenePasses(reader::LineStore& store, std::u16string_view modelPath,
                    const ZipMemberMap& members, const reader::PassThreads& threads,
                    RenderScene& scene, ScenePassTimes& times, MeshMaps& maps, SceneUse use) {
  PassTimer timer;
  const std::string folder = platform::Utf16ToUtf8(platform::PathParent(modelPath));
  RunGuardedPass("textures", [&] {
    maps.textures = std::make_unique<TextureSet>(
        CollectTextureMappings(store, folder, members.empty() ? nullptr : &members));
  });
  times.textures = timer.Lap();
  RunGuardedPass("indexed colour maps",
                 [&] { maps.colourMaps = CollectIndexedColourMaps(store, scene); });
  times.colourMaps = timer.Lap();
  if (use == SceneUse::kPicture) return;
  // One failure abandons the rest of these four.
  RunGuardedPass("units, property sets, names and spatial tree", [&] {
    ReadProjectUnits(store, scene);
    ReadPropertySets(store, scene, threads);
    // This lap covers the units as well as the property sets.
    times.properties = timer.Lap();
    ReadElementInfo(store, scene);
    times.names = timer.Lap();
    BuildSpatialTree(store, scene);
    times.tree = timer.Lap();
  });
}

// Run this after RunScenePasses, which assigns the two times that are added to here. The maps are
// used up: both are released at the end.
void ApplyMeshMaps(MeshMaps& maps, RenderScene& scene, ScenePassTimes& times) {
  PassTimer timer;
  if (maps.textures)
    RunGuardedPass("textures", [&] { ApplyTextureMappings(*maps.textures, scene); });
  times.textures += timer.Lap();
  RunGuardedPass("indexed colour maps", [&] { ApplyIndexedColourMaps(maps.colourMaps, scene); });
  times.colourMaps += timer.Lap();
  maps.textures.reset();
  // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
  std::vector<IndexedColourMap>().swap(maps.colourMaps);
}

// The mesh boxes must be set before this, since the element boxes are joined from them and not
// from vertices.
void FinishScenePasses(RenderScene& scene, uint32_t threadCount, ScenePassTimes& times,
                       ifc_shared::WorkerCrew* crew) {
  PassTimer timer;
  RunGuardedPass("element boxes", [&scene] { ComputeElementBounds(scene); });
  times.elementBounds = timer.Lap();
  RunGuardedPass("feature edges",
                 [&scene, threadCount, crew] { ComputeFeatureEdges(scene, threadCount, crew); });
  times.featureEdges = timer.Lap();
}

}  // namespace model
