// What a loaded scene holds beyond its counts: the spatial tree, each mesh's edges and image,
// and one element's name, GUIDs and property sets.
#include <cstdio>
#include <string>
#include <vector>

#include "inspect.h"

namespace inspect {

namespace {

// Prints parts of a loaded scene to standard output, as the request asks for them.
// PrintSceneDetails is the entry: it runs the tree, the mesh list, the digests and the single
// element in that order, and its result depends only on whether the element was found. The tree
// and property printers call themselves for children and pass on a depth that sets the indent. The
// scene is taken by const reference throughout, so the parts don't depend on each other.
void PrintTreeNode(const vantrel::EntityTreeNode& node, int depth) {
  const std::string type = reader::GetTypeName(node.typeCode);
  // "%*s" with an empty string pads to 2 * depth blanks, four at depth 2. A node without a name
  // also drops the separating blank, so its line starts at '#'.
  std::printf("%*s%s%s#%u %s\n", 2 * depth, "", node.name.c_str(), node.name.empty() ? "" : " ",
              node.expressId, type.c_str());
  for (const vantrel::EntityTreeNode& child : node.children) PrintTreeNode(child, depth + 1);
}

void PrintProperty(const vantrel::IFCProperty& property, int depth) {
  // A property with children is printed as a heading only; its own value and unit don't appear.
  // Depth 0 is indented by two blanks, which puts it under its "PSet:" line.
  if (property.children.empty()) {
    std::printf("%*s%s: %s%s%s\n", 2 * depth + 2, "", property.name.c_str(), property.value.c_str(),
                property.unit.empty() ? "" : " ", property.unit.c_str());
    return;
  }
  std::printf("%*s%s\n", 2 * depth + 2, "", property.name.c_str());
  for (const vantrel::IFCProperty& child : property.children) PrintProperty(child, depth + 1);
}

void PrintMeshes(const model::RenderScene& scene) {
  for (size_t i = 0; i < scene.meshes.size(); ++i) {
    const model::RenderMesh& mesh = scene.meshes[i];
    // The buffers are flat: six numbers make a vertex, three indices a triangle and two entries an
    // edge, so 36 indices print as 12 triangles. The line is left open here for the image size.
    std::printf(
        "mesh %zu: #%u %s, geometry #%u, %zu vertices, %zu triangles, %zu sharp edges, "
        "%zu edges, colour (%.2f, %.2f, %.2f, %.2f)%s%s",
        i, mesh.elementId, mesh.typeName.c_str(), mesh.geometryId, mesh.vertices.size() / 6,
        mesh.indices.size() / 3, mesh.sharpEdges.size() / 2, mesh.allEdges.size() / 2,
        mesh.colour.r, mesh.colour.g, mesh.colour.b, mesh.colour.a,
        mesh.vertexColours.empty() ? "" : " + per-vertex",
        mesh.uvs.empty() ? "" : ", texture coordinates");
    if (!mesh.texturePixels.empty()) {
      std::printf(", image %d x %d\n", mesh.textureWidth, mesh.textureHeight);
    } else {
      std::printf("\n");
    }
  }
}

// FNV-1a over the bytes of `values`, continued from `hash`.
template <typename T>
uint64_t HashBytes(const std::vector<T>& values, uint64_t hash) {
  // Hashes the elements as they lie in memory, so the result depends on the byte order, and T must
  // have no padding. Values that compare equal can differ here, such as 0.0 and -0.0.
  const auto* bytes = reinterpret_cast<const unsigned char*>(values.data());
  for (size_t i = 0; i < values.size() * sizeof(T); ++i) {
    hash = (hash ^ bytes[i]) * 0x100000001b3ull;
  }
  // The length goes in as well, so that {1, 2} followed by {3} differs from {1} followed by {2,
  // 3}, and an empty vector still changes the hash.
  return (hash ^ values.size()) * 0x100000001b3ull;
}

// Bit-exact checksums, so that two builds' scenes can be compared without printing them whole.
void PrintDigests(const model::RenderScene& scene) {
  for (size_t i = 0; i < scene.meshes.size(); ++i) {
    const model::RenderMesh& mesh = scene.meshes[i];
    // Each mesh starts afresh, so a change in one mesh leaves the other digests as they were. The
    // order of the calls below is part of the result: reordering them changes every mesh's digest.
    uint64_t hash = 0xcbf29ce484222325ull;
    hash = HashBytes(mesh.vertices, hash);
    hash = HashBytes(mesh.indices, hash);
    hash = HashBytes(mesh.sharpEdges, hash);
    hash = HashBytes(mesh.allEdges, hash);
    hash = HashBytes(mesh.uvs, hash);
    hash = HashBytes(mesh.vertexColours, hash);
    hash = HashBytes(mesh.texturePixels, hash);
    const std::vector<double> box = {mesh.boxMin.x, mesh.boxMin.y, mesh.boxMin.z,
                                     mesh.boxMax.x, mesh.boxMax.y, mesh.boxMax.z};
    hash = HashBytes(box, hash);
    std::printf("digest mesh %zu: %016llx\n", i, static_cast<unsigned long long>(hash));
  }
  // This digest covers the frame only; a changed vertex that leaves the box, centre and radius
  // alone shows up in its mesh's digest, not here.
  const std::vector<double> frame = {scene.boxMin.x, scene.boxMin.y, scene.boxMin.z, scene.boxMax.x,
                                     scene.boxMax.y, scene.boxMax.z, scene.centre.x, scene.centre.y,
                                     scene.centre.z, scene.radius};
  std::printf("digest scene: %016llx\n",
              static_cast<unsigned long long>(HashBytes(frame, 0xcbf29ce484222325ull)));
}

// An element counts as found only if some mesh carries its id; the first such mesh supplies the
// type name. Id 0 is refused even if a mesh has it.
bool PrintElement(const model::RenderScene& scene, reader::ExpressID id) {
  const model::RenderMesh* first = nullptr;
  for (const model::RenderMesh& mesh : scene.meshes) {
    if (mesh.elementId == id && id != 0) {
      first = &mesh;
      break;
    }
  }
  if (first == nullptr) {
    std::fprintf(stderr, "element #%u has no mesh\n", id);
    return false;
  }
  std::printf("#%u %s\n", id, first->typeName.c_str());
  // Name and property sets are looked up separately. If either is absent its lines are left out,
  // and the element still counts as printed.
  if (const model::ElementInfo* info = scene.elementInfo.find(id)) {
    std::printf("Name: %s\n", info->name.c_str());
    if (!info->ifcGuid.empty()) std::printf("IFC GUID: %s\n", info->ifcGuid.c_str());
    if (!info->expandedGuid.empty()) std::printf("Original GUID: %s\n", info->expandedGuid.c_str());
  }
  if (const auto* sets = scene.propertySets.find(id)) {
    for (const model::PropertySetEntry& set : *sets) {
      std::printf("PSet: %s\n", set.name.c_str());
      for (const vantrel::IFCProperty& property : set.properties) PrintProperty(property, 0);
    }
  }
  return true;
}

}  // namespace

bool PrintSceneDetails(const model::RenderScene& scene, const LoadRequest& request) {
  if (request.tree) {
    std::printf("spatial tree:\n");
    for (const vantrel::EntityTreeNode& root : scene.spatialTree.roots) PrintTreeNode(root, 1);
    // The heading stands at the indent of a root, depth 1, so the unassigned nodes start one level
    // deeper.
    if (scene.spatialTree.hasUnassigned) {
      std::printf("  (Unassigned)\n");
      for (const vantrel::EntityTreeNode& node : scene.spatialTree.unassigned) {
        PrintTreeNode(node, 2);
      }
    }
  }
  if (request.meshes) PrintMeshes(scene);
  if (request.digest) PrintDigests(scene);
  // The optional is tested, not the id: an argument that ParseId turned into 0 still gets here and
  // ends in the "has no mesh" message.
  if (request.elementId) return PrintElement(scene, *request.elementId);
  return true;
}

}  // namespace inspect
