// The spatial tree above the meshed elements, and element boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "fixtures.h"
#include "scene_pass_support.h"

namespace {

using test_support::MakeMesh;
using test_support::ParsedModel;
using test_support::StepFile;

// Appends a subtree in pre-order, two spaces of indent per level, so both nesting and sibling
// order show up in a plain string comparison. A node without a name comes out as its bare id, such
// as `#13`.
void RenderNode(const vantrel::EntityTreeNode& node, int depth, std::string& out) {
  out += std::string(2 * depth, ' ') + node.name + "#" + std::to_string(node.expressId) + "\n";
  for (const vantrel::EntityTreeNode& child : node.children) RenderNode(child, depth + 1, out);
}

// The tree as the panel lists it: roots, then "(Unassigned)" with the loose leaves.
std::string Render(const model::SpatialTree& tree) {
  std::string out;
  for (const vantrel::EntityTreeNode& root : tree.roots) RenderNode(root, 0, out);
  // The flag and the list have to agree, because the heading below is printed from the flag alone.
  // An expectation in this helper marks the calling test as failed but still lets it print the
  // tree.
  EXPECT_EQ(tree.hasUnassigned, !tree.unassigned.empty());
  if (tree.hasUnassigned) {
    out += "(Unassigned)\n";
    // Loose leaves start at depth 1, which places them under the heading.
    for (const vantrel::EntityTreeNode& node : tree.unassigned) RenderNode(node, 1, out);
  }
  return out;
}

// Runs the real passes over a model made of the given DATA lines. Only the ids in `meshed` get a
// mesh, and that decides which elements can show up in the tree.
model::SpatialTree TreeOf(const std::string& lines, const std::vector<reader::ExpressID>& meshed) {
  ParsedModel model(StepFile(lines));
  // An ASSERT cannot stand here, since it returns without a value and this function has to return
  // a tree.
  EXPECT_TRUE(model.Tokenized());
  model::RenderScene scene;
  for (reader::ExpressID id : meshed) {
    // The triangle only makes the element count as meshed; its shape plays no part in the tree.
    scene.meshes.push_back(MakeMesh(id, id, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}));
  }
  // This has to run before the tree is built, because leaves look for their name in the element
  // records first and turn to the STEP line only after that.
  model::ReadElementInfo(model.Store(), scene);
  model::BuildSpatialTree(model.Store(), scene);
  // A member of a local object is not moved implicitly on return, so without std::move the whole
  // tree would be copied.
  return std::move(scene.spatialTree);
}

// The name goes in as raw STEP text, quotes included, so that a caller can also pass `$` for no
// name or `'   '` for a blank one.
std::string Wall(int id, const char* name) {
  return "#" + std::to_string(id) + "=IFCWALL($,$," + name + ",$,$,$,$,$);\n";
}

// Takes the ids #1 to #7, so cases add their own lines from #8 on. An aggregation names the parent
// first and then the list of its parts, while a containment has the element list first and the
// container last.
const std::string kProjectToStorey =
    "#1=IFCPROJECT($,$,'Project',$,$,$,$,$,$);\n"
    "#2=IFCSITE($,$,'Site',$,$,$,$,$,$,$,$,$,$,$);\n"
    "#3=IFCBUILDING($,$,'Building',$,$,$,$,$,$,$,$,$);\n"
    "#4=IFCBUILDINGSTOREY($,$,'Storey',$,$,$,$,$,$,$);\n"
    "#5=IFCRELAGGREGATES($,$,$,$,#1,(#2));\n"
    "#6=IFCRELAGGREGATES($,$,$,$,#2,(#3));\n"
    "#7=IFCRELAGGREGATES($,$,$,$,#3,(#4));\n";

// Chain(3) writes the storeys #1000 to #1002 and the relations #5001 and #5002, then the wall and
// its containment #9000. The id ranges stay apart for counts up to 4000, and a count of 0 would
// point the containment at #999, which is not written.
std::string Chain(int count) {
  // Containers #1000.. nested by aggregation, #1000 the top; the wall #10 in the deepest.
  std::string lines;
  for (int k = 0; k < count; ++k) {
    lines += "#" + std::to_string(1000 + k) + "=IFCBUILDINGSTOREY($,$,'L" + std::to_string(k) +
             "',$,$,$,$,$,$,$);\n";
    // The top container gets no relation above it, which is what makes it the root.
    if (k > 0) {
      lines += "#" + std::to_string(5000 + k) + "=IFCRELAGGREGATES($,$,$,$,#" +
               std::to_string(1000 + k - 1) + ",(#" + std::to_string(1000 + k) + "));\n";
    }
  }
  lines += Wall(10, "'W'");
  lines += "#9000=IFCRELCONTAINEDINSPATIALSTRUCTURE($,$,$,$,(#10),#" +
           std::to_string(1000 + count - 1) + ");\n";
  return lines;
}

// The rendered text of the first `shown` containers, without the wall, which a case adds itself
// where it should be visible.
std::string ExpectedChain(int shown) {
  std::string out;
  for (int k = 0; k < shown; ++k) {
    out +=
        std::string(2 * k, ' ') + "L" + std::to_string(k) + "#" + std::to_string(1000 + k) + "\n";
  }
  return out;
}

// Pins how a parent is chosen and what is left out. Aggregation beats containment, the first
// relation of a type beats later ones, and a relation whose parent is missing is passed over so
// that the next one can count. Containers appear only when a meshed element hangs below them,
// which is why the storey 'Other' is absent and a model without meshes renders as nothing.
TEST(SpatialTreeTest, TreesOfTheRelationCasesAreBuiltAndSorted) {
  struct Case {
    const char* name;
    std::string lines;
    std::vector<reader::ExpressID> meshed;
    std::string expected;
  };
  // In the cycle, A and B each have a parent, so neither becomes a root, and W has a parent too,
  // so it is not loose either. In the chain of 70, the root has depth 0 and L64 depth 64, which
  // makes 65 lines; the wall at depth 70 is dropped without turning up as unassigned. In the chain
  // of 60, the wall sits at depth 60 and so behind 120 spaces.
  const Case cases[] = {
      {"no meshes", kProjectToStorey, {}, ""},
      {"project to storey, walls sorted by name without case",
       kProjectToStorey + Wall(10, "'b'") + Wall(11, "'A'") +
           "#8=IFCRELCONTAINEDINSPATIALSTRUCTURE($,$,$,$,(#10,#11),#4);\n",
       {10, 11},
       "Project#1\n  Site#2\n    Building#3\n      Storey#4\n        A#11\n        b#10\n"},
      {"equal names by id, no name first, blank is no name",
       kProjectToStorey + Wall(12, "'x'") + Wall(10, "'x'") + Wall(13, "$") + Wall(14, "'   '") +
           Wall(15, "'X'") + Wall(16, "'x1'") +
           "#8=IFCRELCONTAINEDINSPATIALSTRUCTURE($,$,$,$,(#12,#10,#13,#14,#15,#16),#4);\n",
       {12, 10, 13, 14, 15, 16},
       "Project#1\n  Site#2\n    Building#3\n      Storey#4\n        #13\n        #14\n"
       "        x#10\n        x#12\n        X#15\n        x1#16\n"},
      {"aggregation before containment, whatever the file order",
       kProjectToStorey + "#20=IFCELEMENTASSEMBLY($,$,'Assembly',$,$,$,$,$,$,$);\n" +
           "#8=IFCRELCONTAINEDINSPATIALSTRUCTURE($,$,$,$,(#10,#20),#4);\n" +
           "#9=IFCRELAGGREGATES($,$,$,$,#20,(#10));\n" + Wall(10, "'W'"),
       {10},
       "Project#1\n  Site#2\n    Building#3\n      Storey#4\n        Assembly#20\n"
       "          W#10\n"},
      {"first relation of a type in file order wins",
       kProjectToStorey + "#30=IFCBUILDINGSTOREY($,$,'Other',$,$,$,$,$,$,$);\n" +
           "#31=IFCRELAGGREGATES($,$,$,$,#3,(#30));\n" +
           "#8=IFCRELCONTAINEDINSPATIALSTRUCTURE($,$,$,$,(#10),#4);\n" +
           "#9=IFCRELCONTAINEDINSPATIALSTRUCTURE($,$,$,$,(#10),#30);\n" + Wall(10, "'W'"),
       {10},
       "Project#1\n  Site#2\n    Building#3\n      Storey#4\n        W#10\n"},
      {"a loose element and elements without a mesh left out",
       kProjectToStorey + Wall(10, "'W'") + Wall(11, "'Unmeshed'") + Wall(12, "'Loose'") +
           "#8=IFCRELCONTAINEDINSPATIALSTRUCTURE($,$,$,$,(#10,#11),#4);\n",
       {10, 12},
       "Project#1\n  Site#2\n    Building#3\n      Storey#4\n        W#10\n"
       "(Unassigned)\n  Loose#12\n"},
      {"a loose parent of meshed elements is a root and a loose leaf",
       Wall(10, "'Parent'") + Wall(11, "'Child'") + "#8=IFCRELAGGREGATES($,$,$,$,#10,(#11));\n",
       {10, 11},
       "Parent#10\n  Child#11\n(Unassigned)\n  Parent#10\n"},
      {"a cycle has no root and its elements are nowhere",
       "#1=IFCBUILDINGSTOREY($,$,'A',$,$,$,$,$,$,$);\n"
       "#2=IFCBUILDINGSTOREY($,$,'B',$,$,$,$,$,$,$);\n"
       "#3=IFCRELAGGREGATES($,$,$,$,#1,(#2));\n#4=IFCRELAGGREGATES($,$,$,$,#2,(#1));\n" +
           Wall(10, "'W'") + Wall(11, "'Free'") +
           "#5=IFCRELCONTAINEDINSPATIALSTRUCTURE($,$,$,$,(#10),#1);\n",
       {10, 11},
       "(Unassigned)\n  Free#11\n"},
      {"missing ids and list elements that are no references are skipped",
       kProjectToStorey + Wall(10, "'W'") + "#8=IFCRELAGGREGATES($,$,$,$,#999,(#10));\n" +
           "#9=IFCRELAGGREGATES($,$,$,$,$,(#10));\n" +
           "#11=IFCRELCONTAINEDINSPATIALSTRUCTURE($,$,$,$,('x',#777,#10),#4);\n",
       {10},
       "Project#1\n  Site#2\n    Building#3\n      Storey#4\n        W#10\n"},
      {"a chain of 70 containers is cut at depth 64", Chain(70), {10}, ExpectedChain(65)},
      {"a chain of 60 containers shows its element",
       Chain(60),
       {10},
       ExpectedChain(60) + std::string(120, ' ') + "W#10\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Render(TreeOf(c.lines, c.meshed)), c.expected);
  }
}

TEST(SpatialTreeTest, LeavesTakeTheirNameFromTheElementRecordFirst) {
  ParsedModel model(StepFile("#1=IFCBUILDINGSTOREY($,$,'S',$,$,$,$,$,$,$);\n" + Wall(10, "'Line'") +
                             Wall(11, "'Line 2'") +
                             "#2=IFCRELCONTAINEDINSPATIALSTRUCTURE($,$,$,$,(#10,#11),#1);\n"));
  model::RenderScene scene;
  scene.meshes.push_back(MakeMesh(10, 1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}));
  scene.meshes.push_back(MakeMesh(11, 1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}));
  scene.elementInfo.insert(10, model::ElementInfo{"Record", "", ""});
  scene.elementInfo.insert(11, model::ElementInfo{"  ", "", ""});
  model::BuildSpatialTree(model.Store(), scene);
  EXPECT_EQ(Render(scene.spatialTree), "S#1\n  Line 2#11\n  Record#10\n");
}

// The boxes of element 7 span (0,0,0) to (1,1,1) and (2,-1,0) to (3,0,5), so their union takes its
// lowest y from the second mesh and its highest y from the first.
TEST(SpatialTreeTest, ElementBoxesUniteTheBoxesOfTheirMeshes) {
  model::RenderScene scene;
  scene.meshes.push_back(MakeMesh(7, 1, {{0, 0, 0}, {1, 1, 1}, {0, 1, 0}}, {0, 1, 2}));
  scene.meshes.push_back(MakeMesh(7, 2, {{2, -1, 0}, {3, 0, 5}, {2, 0, 0}}, {0, 1, 2}));
  // Element id 0 must not get a box; its far larger extent would be easy to spot if it leaked into
  // another one.
  scene.meshes.push_back(MakeMesh(0, 3, {{-9, -9, -9}, {9, 9, 9}, {0, 0, 0}}, {0, 1, 2}));
  // A mesh without vertices has no extent to offer, so element 8 must stay out of the map instead
  // of getting an empty box.
  model::RenderMesh empty;
  empty.elementId = 8;
  scene.meshes.push_back(std::move(empty));
  model::ComputeElementBounds(scene);
  ASSERT_EQ(scene.elementBounds.size(), 1u);
  const model::ElementBounds* bounds = scene.elementBounds.find(7);
  ASSERT_NE(bounds, nullptr);
  EXPECT_EQ(bounds->boxMin, glm::dvec3(0, -1, 0));
  EXPECT_EQ(bounds->boxMax, glm::dvec3(3, 1, 5));
}

// The shared models: the tree runs from the project through site, building and storeys down
// to the meshed elements, every level sorted, and every meshed element is in it once.
TEST(SpatialTreeTest, SharedModelsHangEveryElementUnderTheProject) {
  VANTREL_FIXTURES_OR_SKIP();
  for (const char* relative : {"ifc/xbim/SampleHouse4.ifc", "ifc/xbim/SmallModelIfc2x3.ifczip"}) {
    SCOPED_TRACE(relative);
    model::RenderScene scene;
    ASSERT_TRUE(test_support::LoadForTest(test_support::FixturePath(relative), scene));
    const model::SpatialTree& tree = scene.spatialTree;
    // Fatal, because roots[0] is read right after it.
    ASSERT_EQ(tree.roots.size(), 1u);
    EXPECT_EQ(reader::GetTypeName(tree.roots[0].typeCode), "IfcProject");
    EXPECT_FALSE(tree.hasUnassigned);

    std::map<reader::ExpressID, int> seen;
    std::set<std::string> containerTypes;
    // The lambda calls itself, which it can only do through a named object, hence the
    // std::function captured by reference.
    std::function<void(const vantrel::EntityTreeNode&)> walk =
        [&](const vantrel::EntityTreeNode& node) {
          // Counted before the early return, so that leaves are counted too.
          ++seen[node.expressId];
          // Leaves stop here, so `containerTypes` holds only types of nodes that have children.
          if (node.children.empty()) return;
          containerTypes.insert(reader::GetTypeName(node.typeCode));
          EXPECT_TRUE(
              std::is_sorted(node.children.begin(), node.children.end(), model::CompareTreeNodes));
          for (const vantrel::EntityTreeNode& child : node.children) walk(child);
        };
    walk(tree.roots[0]);
    for (const char* type : {"IfcSite", "IfcBuilding", "IfcBuildingStorey"}) {
      EXPECT_TRUE(containerTypes.count(type)) << type;
    }
    // Every meshed element once: as a leaf, or as the container of other meshed elements.
    for (const model::RenderMesh& mesh : scene.meshes) {
      // operator[] yields 0 for an id the tree lacks, so a lost element is reported as 0 against
      // 1. Nodes are counted, not meshes, so an element with several meshes still expects 1.
      EXPECT_EQ(seen[mesh.elementId], 1) << "#" << mesh.elementId;
    }
  }
}

}  // namespace
