// Thumbnails: the model loaded on the preview thread, drawn offscreen from the reset view in
// parts, each into the OpenGL context of a hidden window made while the model loads, put
// together by depth and returned as a premultiplied 32-bit DIB section.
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
// that draws the run of meshes it is given and then releases its context on its own: a request
// waits for the drawing only, as a context takes some 10 ms to release under Wine. Its state
// is shared with the thread, and the thread holds the module until it has ended, so the
// request may return first. One given nothing ends without drawing.
class PartThread {
 public:
  PartThread(int width, int height) : shared_(std::make_shared<Shared>(width, height)) {
    if (!shared_->go.Valid() || !shared_->finished.Valid()) return;
    thread_ = LaunchModuleThread([shared = shared_] {
      OffscreenContext own;
      const bool made = own.Create(shared->width, shared->height);
      // The job, written before the event is set, is read only after it.
      shared->go.Wait();
      const Job& job = shared->job;
      if (made && job.scene != nullptr) {
        DrawPart(*job.scene, job.run, job.showCurves, shared->width, shared->height, *job.pixels);
        shared->drawn = true;
      }
      shared->finished.Set();
    });
  }
  PartThread(const PartThread&) = delete;
  PartThread& operator=(const PartThread&) = delete;
  ~PartThread() {
    if (!thread_.Joinable()) return;
    shared_->go.Set();
    thread_.Detach();
  }

  bool Started() const { return thread_.Joinable(); }
  // The thread draws `run` of `scene` into `pixels` once its context is made.
  void Give(model::RenderScene& scene, std::pair<size_t, size_t> run, bool showCurves,
            ThumbnailPartPixels& pixels) {
    shared_->job = Job{&scene, run, showCurves, &pixels};
    shared_->go.Set();
  }
  // Waits for the thread to draw what it was given; false when it could not.
  bool WaitDrawn() {
    if (!thread_.Joinable()) return false;
    shared_->finished.Wait();
    return shared_->drawn;
  }

 private:
  struct Job {
    model::RenderScene* scene = nullptr;
    std::pair<size_t, size_t> run;
    bool showCurves = false;
    ThumbnailPartPixels* pixels = nullptr;
  };
  struct Shared {
    Shared(int w, int h) : width(w), height(h) {}
    const int width;
    const int height;
    CompletionEvent go;
    CompletionEvent finished;  // the job drawn, or given up
    Job job;
    bool drawn = false;  // written by the thread before `finished`
  };
  std::shared_ptr<Shared> shared_;
  ModuleThread thread_;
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

// The first run is drawn in the context current on this thread (a thread's first context costs
// it more than a further one costs the request); every further run in a context of its own on
// a thread of its own, since llvmpipe sets triangles up on the drawing thread: those of
// `early` first, whose contexts were made during the load. Null when a run could not be drawn.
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
  // Part i > 0 is early[i - 1]'s.
  auto hasEarly = [&early](size_t i) { return i - 1 < early.size() && early[i - 1]->Started(); };
  std::vector<platform::Thread> threads(runs.size());
  for (size_t i = 1; i < runs.size(); ++i) {
    if (hasEarly(i)) {
      early[i - 1]->Give(scene, runs[i], showCurves, parts[i]);
    } else {
      threads[i] = platform::LaunchThread([&drawOnOwnContext, i] { drawOnOwnContext(i); },
                                          platform::kWorkerStackBytes);
    }
  }
  // The early threads not needed end without drawing.
  early.resize(std::min(early.size(), std::max<size_t>(runs.size(), 1) - 1));
  DrawPart(scene, runs[0], showCurves, width, height, parts[0]);
  drawn[0] = 1;
  for (size_t i = 1; i < runs.size(); ++i) {
    if (hasEarly(i)) {
      // A thread whose context could not be made leaves its run to one made now.
      if (early[i - 1]->WaitDrawn()) {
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
  // The offscreen contexts are made while the model loads. The request's own is released on
  // every way out, the early part threads' by those threads.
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
