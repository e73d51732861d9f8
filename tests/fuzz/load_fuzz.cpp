// Fuzzes a whole load: any bytes as a model file (an archive when they start as one), loaded
// with one meshing worker. libFuzzer's -timeout and -rss_limit_mb bound each input.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "model_internal.h"

namespace {

std::string InputPath(bool archive) {
  static const std::string base = "/tmp/vantrel_load_fuzz_" + std::to_string(getpid());
  return base + (archive ? ".ifczip" : ".ifc");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::QuietLogger();
  const bool archive = size >= 2 && data[0] == 'P' && data[1] == 'K';
  const std::string path = InputPath(archive);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  model::RenderScene scene;
  model::LoadReport report;
  model::LoadOptions options;
  options.workerCount = 1;
  options.report = &report;
  options.tapeChunkSize = 1u << 20;
  const bool loaded = model::LoadModel(platform::Utf8ToUtf16(path), scene, nullptr, options);
  std::remove(path.c_str());

  FUZZ_CHECK(loaded == !scene.meshes.empty());
  FUZZ_CHECK(report.workerCount <= 1);  // 0 when the load ends before meshing
  FUZZ_CHECK(std::isfinite(scene.radius) && scene.radius > 0.0);
  for (const model::RenderMesh& mesh : scene.meshes) {
    const size_t vertexCount = mesh.vertices.size() / 6;
    FUZZ_CHECK(mesh.vertices.size() % 6 == 0);
    FUZZ_CHECK(mesh.indices.size() % 3 == 0);
    for (uint32_t index : mesh.indices) FUZZ_CHECK(index < vertexCount);
    // What the scene passes add stays inside the mesh.
    for (uint32_t index : mesh.allEdges) FUZZ_CHECK(index < vertexCount);
    for (uint32_t index : mesh.sharpEdges) FUZZ_CHECK(index < vertexCount);
    FUZZ_CHECK(mesh.uvs.empty() || mesh.uvs.size() == 2 * vertexCount);
    FUZZ_CHECK(mesh.vertexColours.empty() || mesh.vertexColours.size() == 4 * vertexCount);
    FUZZ_CHECK(mesh.texturePixels.size() == 4 * static_cast<size_t>(mesh.textureWidth) *
                                                static_cast<size_t>(mesh.textureHeight));
  }
  return 0;
}
