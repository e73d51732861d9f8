// The spatial tree above the meshed elements (aggregation before containment, one parent per
// child, the first in file order) and each element's box.
#include <algorithm>

#include "model_internal.h"

namespace model {

namespace {

using vantrel::EntityTreeNode;

// The upward walk from an element ends after this many parents, so a cycle ends too.
constexpr size_t kMaxParentChain = 201;
// Nodes at this depth get no children.
constexpr uint32_t kMaxTreeDepth = 64;

// Empty text counts as blank too.
bool IsBlank(std::string_view text) {
  return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

// Good for one Build: the sets and maps fill up as it runs and are never cleared. Parent links are
// read first, then walked upward from the meshed elements to find which ancestors matter, and the
// nodes are built downward from the roots.
class SpatialTreeBuilder {
 public:
  SpatialTreeBuilder(reader::LineStore& store, const RenderScene& scene)
      : store_(store), scene_(scene) {}

  SpatialTree Build() {
    SpatialTree tree;
    // An element with several meshes enters once, at its first mesh; id 0 stands for no element
    // and is skipped.
    for (const RenderMesh& mesh : scene_.meshes) {
      if (mesh.elementId != 0 && meshed_.insert(mesh.elementId)) {
        meshedOrder_.push_back(mesh.elementId);
      }
    }
    if (meshedOrder_.empty()) return tree;

    // The order decides the parent: the first link stored for a child stays, so aggregation wins
    // over containment. The slots are swapped between the calls because the two relations hold the
    // parent and the children in opposite order.
    CollectParentRelations(ifc::IFCRELAGGREGATES, 4, 5);
    CollectParentRelations(ifc::IFCRELCONTAINEDINSPATIALSTRUCTURE, 5, 4);

    std::vector<ExpressID> loose;
    for (ExpressID element : meshedOrder_) {
      ExpressID current = element;
      size_t chain = 0;
      // With parents #20 to #10 to #1, a mesh on #20 makes #10 and #1 ancestors, and the walk ends
      // at #1, which has no parent.
      while (chain < kMaxParentChain) {
        const ExpressID* parent = parents_.find(current);
        if (parent == nullptr) break;
        if (ancestors_.insert(*parent)) ancestorOrder_.push_back(*parent);
        current = *parent;
        ++chain;
      }
      if (chain == 0) loose.push_back(element);
    }

    // Only branches leading to a mesh are kept. If #10 contains #20 with a mesh and #21 without
    // one, #21 is dropped unless it is itself an ancestor of a meshed element.
    for (const auto& [child, parent] : parents_) {
      if (!ancestors_.contains(parent)) continue;
      if (ancestors_.contains(child) || meshed_.contains(child)) children_[parent].push_back(child);
    }

    for (ExpressID ancestor : ancestorOrder_) {
      const ExpressID* parent = parents_.find(ancestor);
      // An ancestor whose parent lies beyond the walk's limit also becomes a root, so what hangs
      // below it still has a top.
      if (parent == nullptr || !ancestors_.contains(*parent)) {
        tree.roots.push_back(BuildTreeNode(ancestor, 0));
      }
    }
    std::sort(tree.roots.begin(), tree.roots.end(), CompareTreeNodes);
    tree.unassigned.reserve(loose.size());
    for (ExpressID element : loose) tree.unassigned.push_back(MakeLeafTreeNode(element));
    std::sort(tree.unassigned.begin(), tree.unassigned.end(), CompareTreeNodes);
    tree.hasUnassigned = !tree.unassigned.empty();
    return tree;
  }

 private:
  // The range is checked before the store is asked about the id.
  bool IsLine(ExpressID id) const { return id != 0 && id <= store_.MaxId() && store_.HasLine(id); }

  void CollectParentRelations(TypeCode relationType, uint32_t relatingSlot, uint32_t relatedSlot) {
    for (ExpressID relation : store_.IdsOfType(relationType)) {
      store_.SeekLineArgument(relation, relatingSlot);
      const ExpressID relating = store_.GetRefArgument();
      if (!IsLine(relating)) continue;
      store_.SeekLineArgument(relation, relatedSlot);
      // All positions are gathered first, because reading each entry moves the tape.
      store_.GetSetArgument(positions_);
      for (reader::TapePos position : positions_) {
        store_.Tape().SeekTo(position);
        if (store_.ReadTokenKind() != reader::TokenKind::REF) continue;
        const ExpressID child = store_.Tape().ReadUInt32();
        if (IsLine(child)) parents_.try_emplace(child, relating);
      }
    }
  }

  // A blank name becomes empty, so such nodes sort ahead of named ones.
  std::string NameOf(ExpressID id) {
    std::string name = ReadLineStringArgument(store_, id, 2);
    if (IsBlank(name)) name.clear();
    return name;
  }

  // Roots have depth 0, so the recursion goes at most 65 levels deep.
  EntityTreeNode BuildTreeNode(ExpressID id, uint32_t depth) {
    EntityTreeNode node;
    node.expressId = id;
    node.typeCode = store_.GetLineType(id);
    node.name = NameOf(id);
    if (depth >= kMaxTreeDepth) return node;
    const std::vector<ExpressID>* children = children_.find(id);
    if (children == nullptr) return node;
    node.children.reserve(children->size());
    for (ExpressID child : *children) {
      // An ancestor is expanded even when it has a mesh of its own; whatever is left here is
      // meshed with nothing below it.
      node.children.push_back(ancestors_.contains(child) ? BuildTreeNode(child, depth + 1)
                                                         : MakeLeafTreeNode(child));
    }
    std::sort(node.children.begin(), node.children.end(), CompareTreeNodes);
    return node;
  }

  // The name already read into the scene is preferred; the line is read again only when that is
  // missing or blank.
  EntityTreeNode MakeLeafTreeNode(ExpressID id) {
    EntityTreeNode node;
    node.expressId = id;
    node.typeCode = store_.GetLineType(id);
    const ElementInfo* info = scene_.elementInfo.find(id);
    if (info != nullptr && !IsBlank(info->name)) {
      node.name = info->name;
    } else {
      node.name = NameOf(id);
    }
    return node;
  }

  reader::LineStore& store_;
  const RenderScene& scene_;
  reader::IdSet meshed_;
  std::vector<ExpressID> meshedOrder_;
  IdMap<ExpressID> parents_;  // child to its first parent
  reader::IdSet ancestors_;
  std::vector<ExpressID> ancestorOrder_;
  IdMap<std::vector<ExpressID>> children_;
  std::vector<reader::TapePos> positions_;
};

}  // namespace

// Letter case is ignored for ASCII only, and bytes compare unsigned, so non-ASCII text sorts after
// ASCII. Digits compare as characters: "Wall 10" comes before "Wall 2". A name that is the start
// of another goes first, and equal names such as "Wall" and "wall" fall back to the id, which
// keeps the order the same from run to run.
bool CompareTreeNodes(const EntityTreeNode& a, const EntityTreeNode& b) {
  const size_t common = std::min(a.name.size(), b.name.size());
  for (size_t i = 0; i < common; ++i) {
    auto lower = [](char ch) {
      const auto byte = static_cast<uint8_t>(ch);
      return byte >= 'A' && byte <= 'Z' ? static_cast<uint8_t>(byte + 32) : byte;
    };
    const uint8_t left = lower(a.name[i]);
    const uint8_t right = lower(b.name[i]);
    if (left != right) return left < right;
  }
  if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
  return a.expressId < b.expressId;
}

void BuildSpatialTree(reader::LineStore& store, RenderScene& scene) {
  // Built apart and moved in whole, so a failure leaves the scene's tree as it was.
  SpatialTree tree = SpatialTreeBuilder(store, scene).Build();
  scene.spatialTree = std::move(tree);
}

void ComputeElementBounds(RenderScene& scene) {
  scene.elementBounds.clear();
  for (const RenderMesh& mesh : scene.meshes) {
    // A mesh without vertices has no extent to add.
    if (mesh.elementId == 0 || mesh.vertices.empty()) continue;
    auto [bounds, inserted] = scene.elementBounds.try_emplace(mesh.elementId);
    // The first box is copied, not joined, so the result does not depend on what a new entry
    // holds.
    if (inserted) {
      bounds->boxMin = mesh.boxMin;
      bounds->boxMax = mesh.boxMax;
    } else {
      bounds->boxMin = glm::min(bounds->boxMin, mesh.boxMin);
      bounds->boxMax = glm::max(bounds->boxMax, mesh.boxMax);
    }
  }
}

}  // namespace model
