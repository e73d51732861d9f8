// Thumbnails: the model loaded on the preview thread, the triangles that can show in the picture
// picked out, drawn offscreen from the reset view into a hidden window's OpenGL context (made
// while the model loads) and returned as a premultiplied 32-bit DIB section.
#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <span>
#include <vector>

#include "viewer_internal.h"

namespace viewer {

namespace {

// The process's preview thread slot and the lock that serialises requests. The load posts no
// progress, is never given up and makes only what the picture needs (the viewer's entry with
// no stop flag, so that a module with a load entry of its own uses that one here too).
PreviewLoader previewLoader([](std::u16string_view path, model::RenderScene& scene) {
  model::LoadOptions options;
  options.use = model::SceneUse::kPicture;
  return model::LoadModel(path, scene, nullptr, options);
});

// A thread of its own to pick triangles out for every this many: fewer would not pay for
// starting the thread, which is dear under Wine.
constexpr uint64_t kTrianglesPerThread = 100'000;

using DrawnLists = std::span<const std::span<const uint32_t>>;

// The meshes, with the index lists `drawn`, from the viewer's reset view with a fixed 45 degree
// field of view and the far plane at 300 R, on a transparent background, into the context
// current on this thread.
void DrawThumbnail(model::RenderScene& scene, DrawnLists drawn, bool showCurves, int width,
                   int height) {
  const double distance = 3.0 * scene.radius;
  glViewport(0, 0, width, height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(45.0, static_cast<double>(width) / height, 0.01 * distance, 100.0 * distance);
  glMatrixMode(GL_MODELVIEW);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  SetViewerLighting();  // blending stays off
  glTranslated(0.0, 0.0, -distance);
  glRotatef(30.0f, 1.0f, 0.0f, 0.0f);
  glRotatef(-45.0f, 0.0f, 1.0f, 0.0f);
  glTranslated(-scene.centre.x, -scene.centre.y, -scene.centre.z);
  UploadPendingTextures(scene);
  DrawMeshes(scene.meshes, showCurves, drawn);
  glFinish();
}

// Draws one triangle as a thumbnail's meshes are drawn, into the context current on this
// thread, and finishes: llvmpipe compiles the code of each new context's drawing state on its
// first draw, which this does while the model loads. The picture is cleared before it is drawn.
void WarmUpDrawing(int width, int height) {
  model::RenderScene scene;  // centre 0, radius 1
  scene.meshes.emplace_back();
  model::RenderMesh& mesh = scene.meshes.back();
  mesh.vertices = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.5f, 0.0f, 0.0f,
                   0.0f, 0.0f, 1.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 1.0f};
  mesh.indices = {0, 1, 2};
  mesh.colour = glm::vec4(0.7f, 0.7f, 0.7f, 1.0f);
  DrawThumbnail(scene, {}, false, width, height);
}

// The triangles that can show are picked out first, then drawn into the context current on this
// thread and read back. Null when the bitmap cannot be made.
HBITMAP RenderThumbnail(model::RenderScene& scene, int width, int height) {
  GLint depthBits = 0;
  glGetIntegerv(GL_DEPTH_BITS, &depthBits);
  uint64_t triangleCount = 0;
  for (const model::RenderMesh& mesh : scene.meshes) triangleCount += mesh.indices.size() / 3;
  const uint32_t pickers = static_cast<uint32_t>(
      std::min<uint64_t>(platform::HardwareThreadCount(), 1 + triangleCount / kTrianglesPerThread));
  ThumbnailTriangles triangles;
  (void)SelectThumbnailTriangles(scene, MakeThumbnailCamera(scene, width, height), width, height,
                                 depthBits, pickers, triangles);
  DrawThumbnail(scene, triangles.drawn, HasOnlyCurveMeshes(scene), width, height);
  std::vector<uint8_t> pixels(4 * static_cast<size_t>(width) * static_cast<size_t>(height));
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  ReleaseSceneTextures(scene);

  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // bottom-up, as the rows were read
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr) return nullptr;
  if (bits == nullptr) {
    DeleteObject(bitmap);
    return nullptr;
  }
  PremultiplyToBgra(pixels, static_cast<uint8_t*>(bits));
  return bitmap;
}

}  // namespace

HBITMAP GetPreviewBitmap(const wchar_t* path, int width, int height) {
  if (path == nullptr || width <= 0 || height <= 0) return nullptr;
  const int pictureWidth = std::min(width, kMaxThumbnailSide);
  const int pictureHeight = std::min(height, kMaxThumbnailSide);
  HBITMAP bitmap = nullptr;
  // The offscreen context is made while the model loads; it is released on every way out.
  OffscreenContext context;
  bool contextMade = false;
  const bool loaded = previewLoader.Load(
      std::u16string(reinterpret_cast<const char16_t*>(path)),
      [&] {
        contextMade = context.Create(pictureWidth, pictureHeight);
        if (contextMade) WarmUpDrawing(pictureWidth, pictureHeight);
      },
      [&](PreviewLoadResult& result) {
        if (contextMade) bitmap = RenderThumbnail(result.scene, pictureWidth, pictureHeight);
      });
  return loaded ? bitmap : nullptr;
}

void DetachPreviewThread() { previewLoader.DetachThread(); }

}  // namespace viewer
