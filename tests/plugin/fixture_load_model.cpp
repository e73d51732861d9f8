// A load entry for the scene fixture module: in place of the model pipeline it turns any
// readable, non-empty file into a small known scene, so that the viewer's drawing is tested
// apart from what the pipeline meshes. The scene: a grey cube with sharp and all edges, a cube
// with per-vertex colours beside it, a textured square and a polyline; a file whose name holds
// "house" gets a second grey cube. Progress goes as the pipeline's: 0, 5, 30, 95, 100; a load the
// viewer gives up ends after 5 and posts nothing more. While a test holds the gate
// (plugin_support.h's FixtureGate), each load waits at it after 5, so that a close, a reload or
// an unload comes while the load runs, on a fast machine and a slow one alike.
#include <windows.h>

#include <cmath>
#include <string>

#include "model.h"
#include "platform.h"

namespace model {

namespace {

// Six faces of four vertices each, outward normals, counter-clockwise seen from outside.
RenderMesh MakeCube(glm::vec3 centre, float half, glm::vec4 colour, ExpressID element) {
  RenderMesh mesh;
  for (int face = 0; face < 6; ++face) {
    const int axis = face / 2;
    const float sign = face % 2 == 0 ? 1.0f : -1.0f;
    const int u = (axis + 1) % 3;
    const int v = (axis + 2) % 3;
    const uint32_t base = static_cast<uint32_t>(mesh.vertices.size() / 6);
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto& corner : corners) {
      float p[3];
      p[axis] = sign * half;
      p[u] = corner[0] * half * sign;
      p[v] = corner[1] * half;
      float n[3] = {0, 0, 0};
      n[axis] = sign;
      for (int i = 0; i < 3; ++i) mesh.vertices.push_back(p[i] + centre[i]);
      for (float x : n) mesh.vertices.push_back(x);
    }
    for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) mesh.indices.push_back(base + i);
    for (uint32_t i : {0u, 1u, 1u, 2u, 2u, 3u, 3u, 0u}) mesh.sharpEdges.push_back(base + i);
    for (uint32_t i : {0u, 1u, 1u, 2u, 2u, 3u, 3u, 0u, 0u, 2u}) mesh.allEdges.push_back(base + i);
  }
  mesh.colour = colour;
  mesh.elementId = element;
  mesh.geometryId = element + 1000;
  mesh.typeName = "IfcWall";
  return mesh;
}

// The events of the test's gate, named per process (FixtureGate makes them): "gate" holds a
// load until the test sets it or the viewer gives the load up, "hold" until the test sets it;
// "entered" is set as each load arrives.
std::wstring GateEventName(const wchar_t* kind) {
  return std::wstring(L"vantrel_fixture_") + kind + L"_" + std::to_wstring(GetCurrentProcessId());
}

void WaitAtTestGate(const std::atomic<bool>* stop) {
  for (const bool givenUpGoesOn : {true, false}) {
    HANDLE gate =
        OpenEventW(SYNCHRONIZE, FALSE, GateEventName(givenUpGoesOn ? L"gate" : L"hold").c_str());
    if (gate == nullptr) continue;
    if (HANDLE entered = OpenEventW(EVENT_MODIFY_STATE, FALSE, GateEventName(L"entered").c_str())) {
      SetEvent(entered);
      CloseHandle(entered);
    }
    // The stop flag is no event: it is looked at between short waits.
    while (WaitForSingleObject(gate, 1) == WAIT_TIMEOUT) {
      if (givenUpGoesOn && stop != nullptr && stop->load()) break;
    }
    CloseHandle(gate);
  }
}

void Grow(RenderScene& scene, const RenderMesh& mesh) {
  for (size_t i = 0; i + 2 < mesh.vertices.size(); i += 6) {
    const glm::dvec3 p(mesh.vertices[i], mesh.vertices[i + 1], mesh.vertices[i + 2]);
    scene.boxMin = glm::min(scene.boxMin, p);
    scene.boxMax = glm::max(scene.boxMax, p);
  }
}

}  // namespace

bool LoadModel(std::u16string_view path, RenderScene& scene, platform::WindowHandle progressWindow,
               const LoadOptions& options) {
  const std::atomic<bool>* stop = options.stop;
  const platform::WindowHandle parent = platform::ParentWindow(progressWindow);
  auto stopped = [stop] { return stop != nullptr && stop->load(); };
  auto report = [&](int32_t percent) {
    if (progressWindow != nullptr && !stopped()) {
      platform::PostProgressNotification(parent, progressWindow, percent, {});
    }
  };
  report(0);
  ResetRenderScene(scene);
  std::string bytes;
  const bool read = platform::ReadWholeFile(path, bytes) == platform::FileReadStatus::kRead;
  report(5);
  WaitAtTestGate(stop);
  if (stopped()) return false;
  report(30);
  if (read) {
    scene.meshes.push_back(MakeCube({0.0f, 0.0f, 0.0f}, 1.0f, {0.9f, 0.9f, 0.9f, 1.0f}, 10));
    RenderMesh coloured = MakeCube({2.5f, 0.0f, 0.0f}, 0.5f, {0.0f, 0.0f, 0.0f, 1.0f}, 11);
    for (size_t i = 0; i < coloured.vertices.size() / 6; ++i) {
      coloured.vertexColours.insert(coloured.vertexColours.end(),
                                    {i % 2 ? 1.0f : 0.1f, 0.2f, i % 2 ? 0.1f : 1.0f, 1.0f});
    }
    scene.meshes.push_back(std::move(coloured));
    RenderMesh textured;
    textured.vertices = {-1, -1.5f, 1.5f, 0, 0, 1, 1,  -1.5f, 1.5f, 0, 0, 1,
                         1,  -0.5f, 1.5f, 0, 0, 1, -1, -0.5f, 1.5f, 0, 0, 1};
    textured.uvs = {0, 0, 1, 0, 1, 1, 0, 1};
    textured.indices = {0, 1, 2, 0, 2, 3};
    textured.colour = {1.0f, 1.0f, 1.0f, 1.0f};
    textured.texturePixels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 0, 255};
    textured.textureWidth = textured.textureHeight = 2;
    textured.elementId = 12;
    scene.meshes.push_back(std::move(textured));
    RenderMesh polyline;
    polyline.vertices = {-2, 1.5f, 0, 0, 0, 0, 2, 1.5f, 0, 0, 0, 0, 2, 1.5f, 2, 0, 0, 0};
    polyline.isPolyline = true;
    polyline.colour = {1.0f, 1.0f, 0.0f, 1.0f};
    polyline.elementId = 13;
    scene.meshes.push_back(std::move(polyline));
    if (std::u16string(path).find(u"House") != std::u16string::npos ||
        std::u16string(path).find(u"house") != std::u16string::npos) {
      scene.meshes.push_back(MakeCube({-2.5f, 0.0f, 0.0f}, 1.0f, {0.9f, 0.9f, 0.9f, 1.0f}, 14));
    }
    for (const RenderMesh& mesh : scene.meshes) Grow(scene, mesh);
    scene.centre = (scene.boxMin + scene.boxMax) / 2.0;
    scene.radius = glm::length(scene.boxMax - scene.boxMin) / 2.0;
    scene.elementBounds.insert(10, ElementBounds{glm::dvec3(-1.0), glm::dvec3(1.0)});
  }
  report(95);
  report(100);
  return !scene.meshes.empty();
}

}  // namespace model
