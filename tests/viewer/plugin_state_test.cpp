/*
 * Checks the plugin's window state, display modes, mesh counts and bitmap header without creating
 * a window. The layout tests run InitPluginLayout on a PluginState and read the fields back. The
 * count tests build small scenes through MakeMesh, and the bitmap tests read raw header bytes
 * through Read32, so they depend on exact field offsets.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "viewer.h"

namespace viewer {
namespace {

struct LayoutCase {
  const char* name;
  int parentWidth;
  int logPixelsX;
  double dpiScale;
  int panelWidth;
  int splitterWidth;
};

TEST(PluginLayoutTest, PanelAndSplitterFollowWidthAndDpi) {
  // The panel takes a quarter of the parent width, held between 240 and 500 pixels times the DPI
  // scale. At 72 dpi, 4000 / 4 = 1000 is cut to 500 * 0.75 = 375, and the splitter's 6 * 0.75 =
  // 4.5 becomes 4.
  const LayoutCase cases[] = {
      {"quarter of 1000 at 96 dpi", 1000, 96, 1.0, 250, 6},
      {"2000 capped at 500", 2000, 96, 1.0, 500, 6},
      {"800 raised to 240", 800, 96, 1.0, 240, 6},
      {"144 dpi raises both bounds", 800, 144, 1.5, 360, 9},
      {"zero dpi counts as 96", 1000, 0, 1.0, 250, 6},
      {"72 dpi keeps the splitter at 4 or more", 4000, 72, 0.75, 375, 4},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    PluginState state;
    InitPluginLayout(state, 0, c.parentWidth, 600, c.logPixelsX);
    EXPECT_DOUBLE_EQ(state.dpiScale, c.dpiScale);
    EXPECT_EQ(state.panelWidth, c.panelWidth);
    EXPECT_EQ(state.splitterWidth, c.splitterWidth);
    EXPECT_EQ(state.clientWidth, c.parentWidth);
  }
}

TEST(PluginLayoutTest, DarkModeIsBit0x80AndSizesAtLeastOne) {
  PluginState state;
  InitPluginLayout(state, 0x80 | 0x01, 0, -5, 96);
  EXPECT_TRUE(state.darkMode);
  EXPECT_EQ(state.clientWidth, 1);
  EXPECT_EQ(state.clientHeight, 1);
  // The same state is initialised again on purpose: dark mode must be cleared, not just set. 0x7F
  // holds the seven bits below 0x80.
  InitPluginLayout(state, 0x7F, 10, 10, 96);
  EXPECT_FALSE(state.darkMode);
  EXPECT_TRUE(DarkModeFromFlags(0x180));
  EXPECT_FALSE(DarkModeFromFlags(0x100));
}

TEST(PluginStateTest, StartsWithTheDefaults) {
  PluginState state;
  EXPECT_FLOAT_EQ(state.pitch, 30.0f);
  EXPECT_FLOAT_EQ(state.yaw, -45.0f);
  EXPECT_FLOAT_EQ(state.zoom, 1.0f);
  // Mesh indices start at 0, so -1 stands for no mesh under the cursor.
  EXPECT_EQ(state.hoverMesh, -1);
  EXPECT_TRUE(state.loading);
  EXPECT_EQ(state.loadState.load(), kLoadRunning);
  EXPECT_EQ(state.loadGeneration.load(), 0u);
  EXPECT_EQ(state.displayMode, DisplayMode::kFaces);
  EXPECT_TRUE(state.scene.meshes.empty());
  // Even an empty scene has a radius of 1, not 0.
  EXPECT_DOUBLE_EQ(state.scene.radius, 1.0);
}

TEST(DisplayModeTest, KeyCyclesThroughTheFourNamedModes) {
  DisplayMode mode = DisplayMode::kFaces;
  const char16_t* expected[] = {u"Faces+Sharp", u"Wireframe", u"Faces+All", u"Faces"};
  for (const char16_t* name : expected) {
    mode = NextDisplayMode(mode);
    EXPECT_EQ(DisplayModeName(static_cast<uint8_t>(mode)), std::u16string_view(name));
  }
  EXPECT_EQ(mode, DisplayMode::kFaces);
  // A value outside the four modes reads as Faces, and stepping on from it also lands on Faces,
  // not on the mode after it.
  EXPECT_EQ(DisplayModeName(7), u"Faces");
  EXPECT_EQ(NextDisplayMode(static_cast<DisplayMode>(7)), DisplayMode::kFaces);
}

model::RenderMesh MakeMesh(size_t vertexCount, size_t triangleCount, bool polyline, bool points) {
  model::RenderMesh mesh;
  // A vertex takes six floats and a triangle three indices; the counts under test are derived from
  // these sizes.
  mesh.vertices.assign(vertexCount * 6, 0.0f);
  mesh.indices.assign(triangleCount * 3, 0u);
  mesh.isPolyline = polyline;
  mesh.isPoints = points;
  return mesh;
}

TEST(SceneCountsTest, CountsDrawableMeshesVerticesAndTriangles) {
  model::RenderScene scene;
  scene.meshes.push_back(MakeMesh(8, 12, false, false));
  scene.meshes.push_back(MakeMesh(4, 2, false, false));
  scene.meshes.push_back(MakeMesh(5, 0, true, false));   // polyline: a mesh, no triangles
  scene.meshes.push_back(MakeMesh(3, 0, false, true));   // points
  scene.meshes.push_back(MakeMesh(6, 0, false, false));  // triangles without indices
  // The mesh count takes in the two indexed meshes, the polyline and the points, but not the
  // triangle mesh without indices. Vertices and triangles come from the indexed meshes alone: 8 +
  // 4 = 12 and 12 + 2 = 14.
  const SceneCounts counts = CountSceneMeshes(scene);
  EXPECT_EQ(counts.meshCount, 4u);
  EXPECT_EQ(counts.vertexCount, 12u);
  EXPECT_EQ(counts.triangleCount, 14u);
  EXPECT_FALSE(HasOnlyCurveMeshes(scene));
}

TEST(SceneCountsTest, OnlyCurvesWhenEveryMeshWithVerticesIsACurve) {
  struct Case {
    const char* name;
    std::vector<std::array<int, 3>> meshes;  // vertices, polyline, points
    bool onlyCurves;
  };
  // Points count as curves. Meshes without vertices are ignored, and at least one curve with
  // vertices must remain, so an empty scene gives false.
  const Case cases[] = {
      {"empty scene", {}, false},
      {"one polyline", {{4, 1, 0}}, true},
      {"points and an empty triangle mesh", {{3, 0, 1}, {0, 0, 0}}, true},
      {"a polyline without vertices only", {{0, 1, 0}}, false},
      {"polyline and a triangle mesh", {{4, 1, 0}, {3, 0, 0}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model::RenderScene scene;
    for (const auto& m : c.meshes) {
      // A mesh that is no curve gets one triangle even with zero vertices, which shows that the
      // vertices decide whether it is ignored.
      scene.meshes.push_back(MakeMesh(size_t(m[0]), m[1] || m[2] ? 0 : 1, m[1] != 0, m[2] != 0));
    }
    EXPECT_EQ(HasOnlyCurveMeshes(scene), c.onlyCurves);
  }
}

uint32_t Read32(const uint8_t* bytes, int offset) {
  uint32_t value = 0;
  // Copying the bytes avoids an unaligned or wrongly typed read from the byte buffer.
  std::memcpy(&value, bytes + offset, 4);
  return value;
}

TEST(DibLayoutTest, RowsPadToFourBytes) {
  // A row is width * 3 bytes rounded up to a multiple of 4: 101 pixels need 303 bytes and take
  // 304, while 4 pixels need 12 and get no padding.
  const std::pair<int, uint32_t> cases[] = {{1, 4},  {2, 8},     {3, 12},
                                            {4, 12}, {101, 304}, {640, 1920}};
  for (const auto& [width, stride] : cases) {
    SCOPED_TRACE(width);
    EXPECT_EQ(DibStride(width), stride);
  }
}

TEST(DibLayoutTest, HeaderDescribesABottomUp24BitImage) {
  std::array<uint8_t, kDibHeaderBytes> header;
  // The filler makes a header field that is never written fail the checks, where a zeroed buffer
  // would hide it.
  header.fill(0xCD);
  WriteDibHeader(header.data(), 101, 7);
  EXPECT_EQ(Read32(header.data(), 0), 40u);
  EXPECT_EQ(static_cast<int32_t>(Read32(header.data(), 4)), 101);
  // A positive height is what marks the rows as stored from the bottom up.
  EXPECT_EQ(static_cast<int32_t>(Read32(header.data(), 8)), 7);
  EXPECT_EQ(header[12] | header[13] << 8, 1);
  EXPECT_EQ(header[14] | header[15] << 8, 24);
  EXPECT_EQ(Read32(header.data(), 16), 0u);
  // The image size counts padded rows, 304 * 7 = 2128 bytes, not 303 * 7.
  EXPECT_EQ(Read32(header.data(), 20), 304u * 7u);
  for (int offset = 24; offset < 40; offset += 4) EXPECT_EQ(Read32(header.data(), offset), 0u);
}

}  // namespace
}  // namespace viewer
