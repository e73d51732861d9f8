// Thumbnails: the model loaded on the preview thread, drawn offscreen from the reset view into a
// hidden window's OpenGL context (made while the model loads) and returned as a premultiplied
// 32-bit DIB section.
#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <memory>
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

// A part of its own for every this many indices: about 35 ms of triangle set-up under llvmpipe,
// against some 20 ms for a context of its own.
constexpr uint64_t kIndicesPerPart = 500'000;
constexpr uint32_t kMaxParts = 4;

// The meshes from the viewer's reset view with a fixed 45 degree field of view and the far
// plane at 300 R, on a transparent background, into the context current on this thread.
void DrawThumbnail(const model::RenderScene& scene, std::span<model::RenderMesh> meshes,
                   bool showCurves, int width, int height) {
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
  UploadPendingTextures(meshes);
  DrawMeshes(meshes, showCurves);
  glFinish();
}

// Draws the run [first, last) of the scene's meshes in the context current on this thread and
// reads its colours and depths back. Only this run's meshes are written (their texture names).
void DrawPart(model::RenderScene& scene, std::pair<size_t, size_t> run, bool showCurves, int width,
              int height, ThumbnailPartPixels& pixels) {
  const std::span<model::RenderMesh> meshes(scene.meshes.data() + run.first,
                                            run.second - run.first);
  DrawThumbnail(scene, meshes, showCurves, width, height);
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  pixels.rgba.resize(4 * count);
  pixels.depth.resize(count);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.rgba.data());
  glReadPixels(0, 0, width, height, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, pixels.depth.data());
  ReleaseTextures(meshes);
}

// A thread with an offscreen context of its own, made as the thread starts (beside the load),
// that draws the run of meshes it is given and ends. One given nothing ends without drawing.
class PartThread {
 public:
  PartThread(int width, int height) : width_(width), height_(height) {
    if (!go_.Valid()) return;
    thread_ = platform::LaunchThread([this] { Run(); }, platform::kWorkerStackBytes);
  }
  PartThread(const PartThread&) = delete;
  PartThread& operator=(const PartThread&) = delete;
  ~PartThread() { Finish(); }

  bool Started() const { return thread_.Joinable(); }
  // The thread draws `run` of `scene` into `pixels` once its context is made.
  void Give(model::RenderScene& scene, std::pair<size_t, size_t> run, bool showCurves,
            ThumbnailPartPixels& pixels) {
    job_ = Job{&scene, run, showCurves, &pixels};
    go_.Set();
  }
  // Waits for the thread's end; true when it drew what it was given.
  bool Finish() {
    if (!thread_.Joinable()) return drawn_;
    go_.Set();
    thread_.Join();
    return drawn_;
  }

 private:
  struct Job {
    model::RenderScene* scene = nullptr;
    std::pair<size_t, size_t> run;
    bool showCurves = false;
    ThumbnailPartPixels* pixels = nullptr;
  };
  void Run() {
    OffscreenContext own;
    const bool made = own.Create(width_, height_);
    // The job, written before the event is set, is read only after it.
    go_.Wait();
    if (!made || job_.scene == nullptr) return;
    DrawPart(*job_.scene, job_.run, job_.showCurves, width_, height_, *job_.pixels);
    drawn_ = true;
  }

  const int width_;
  const int height_;
  CompletionEvent go_;
  Job job_;
  bool drawn_ = false;  // written by the thread, read after the join
  platform::Thread thread_;
};

// Threads whose contexts to make beside the load of a file of `path`: the parts a model of its
// size is likely drawn in, less the one drawn in the request's own context. A context takes
// some 50 ms to make under Wine, which then overlaps the load instead of following it.
size_t EarlyPartThreads(const wchar_t* path) {
  // Buildings give some 30,000 indices per MB of text.
  constexpr uint64_t kBytesPerPart = kIndicesPerPart * (uint64_t{1} << 20) / 30'000;
  WIN32_FILE_ATTRIBUTE_DATA attributes;
  if (!GetFileAttributesExW(path, GetFileExInfoStandard, &attributes)) return 0;
  const uint64_t bytes =
      (uint64_t{attributes.nFileSizeHigh} << 32) | uint64_t{attributes.nFileSizeLow};
  const uint64_t parts =
      std::min<uint64_t>({bytes / kBytesPerPart + 1, kMaxParts, platform::HardwareThreadCount()});
  return static_cast<size_t>(parts - 1);
}

// The first run is drawn in `context`, current on this thread; every further run in a context
// of its own on a thread of its own, since llvmpipe sets triangles up on the drawing thread:
// those of `early` first, whose contexts were made during the load. Null when a further
// context cannot be made.
HBITMAP RenderThumbnail(model::RenderScene& scene, int width, int height,
                        std::vector<std::unique_ptr<PartThread>>& early) {
  uint64_t indices = 0;
  for (const model::RenderMesh& mesh : scene.meshes) indices += mesh.indices.size();
  const uint64_t wanted = std::min<uint64_t>(
      {indices / kIndicesPerPart + 1, kMaxParts, platform::HardwareThreadCount()});
  const std::vector<std::pair<size_t, size_t>> runs = SplitMeshRuns(scene, wanted);
  const bool showCurves = HasOnlyCurveMeshes(scene);
  std::vector<ThumbnailPartPixels> parts(runs.size());
  std::vector<uint8_t> drawn(runs.size(), 0);
  auto drawOnOwnContext = [&](size_t i) {
    OffscreenContext own;
    if (!own.Create(width, height)) return;
    DrawPart(scene, runs[i], showCurves, width, height, parts[i]);
    drawn[i] = 1;
  };
  std::vector<platform::Thread> threads(runs.size());
  for (size_t i = 1; i < runs.size(); ++i) {
    if (i - 1 < early.size() && early[i - 1]->Started()) {
      early[i - 1]->Give(scene, runs[i], showCurves, parts[i]);
      continue;
    }
    threads[i] = platform::LaunchThread([&drawOnOwnContext, i] { drawOnOwnContext(i); },
                                        platform::kWorkerStackBytes);
  }
  // The early threads not needed end without drawing.
  for (size_t k = std::max<size_t>(runs.size(), 1) - 1; k < early.size(); ++k) early[k]->Finish();
  DrawPart(scene, runs[0], showCurves, width, height, parts[0]);
  drawn[0] = 1;
  for (size_t i = 1; i < runs.size(); ++i) {
    if (i - 1 < early.size() && early[i - 1]->Started()) {
      // A thread whose context could not be made leaves its run to one made now.
      if (early[i - 1]->Finish()) {
        drawn[i] = 1;
      } else {
        drawOnOwnContext(i);
      }
    } else if (threads[i].Joinable()) {
      threads[i].Join();
    } else {
      drawOnOwnContext(i);  // no thread for it: drawn here, one after the other
    }
  }
  if (std::find(drawn.begin(), drawn.end(), 0) != drawn.end()) return nullptr;
  std::vector<uint8_t> pixels;
  CompositeByDepth(parts, static_cast<size_t>(width) * static_cast<size_t>(height), pixels);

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
  const int w = std::min(width, kMaxThumbnailSide);
  const int h = std::min(height, kMaxThumbnailSide);
  HBITMAP bitmap = nullptr;
  // The offscreen contexts are made while the model loads; they are released on every way out,
  // the early part threads' (declared first) after the request's own.
  std::vector<std::unique_ptr<PartThread>> early;
  OffscreenContext context;
  bool contextMade = false;
  const bool loaded = previewLoader.Load(
      std::u16string(reinterpret_cast<const char16_t*>(path)),
      [&] {
        for (size_t i = EarlyPartThreads(path); i > 0; --i) {
          early.push_back(std::make_unique<PartThread>(w, h));
        }
        contextMade = context.Create(w, h);
      },
      [&](PreviewLoadResult& result) {
        if (contextMade) bitmap = RenderThumbnail(result.scene, w, h, early);
      });
  return loaded ? bitmap : nullptr;
}

void DetachPreviewThread() { previewLoader.DetachThread(); }

}  // namespace viewer
