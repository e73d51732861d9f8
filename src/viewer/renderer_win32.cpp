// The OpenGL 1.x renderer of the viewer window: projection and camera, one light, the meshes
// from client-side arrays with colours, per-vertex colours and textures, the display modes,
// the zoom box, the edge overlay and the highlights.
#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "viewer_internal.h"

namespace viewer {

namespace {

struct Rgba {
  GLfloat r, g, b, a;
  // The four floats must stay in this order and adjacent, because OpenGL reads all of them from
  // the address of the first.
  const GLfloat* data() const { return &r; }
};

constexpr Rgba kClearDark{0.2f, 0.2f, 0.2f, 1.0f};
constexpr Rgba kClearLight{0.85f, 0.85f, 0.85f, 1.0f};
constexpr Rgba kEdgeDark{0.08f, 0.08f, 0.08f, 1.0f};
constexpr Rgba kEdgeLight{0.22f, 0.22f, 0.22f, 1.0f};
constexpr Rgba kSelectionFill{1.0f, 0.55f, 0.0f, 0.25f};
constexpr Rgba kSelectionOutline{0.9f, 0.45f, 0.0f, 0.7f};
constexpr Rgba kHoverFill{0.0f, 1.0f, 0.0f, 0.25f};
constexpr Rgba kHoverOutline{0.0f, 0.78f, 0.0f, 0.7f};
constexpr Rgba kZoomBoxFill{0.2f, 0.6f, 1.0f, 0.15f};
constexpr Rgba kZoomBoxOutline{0.2f, 0.6f, 1.0f, 1.0f};
constexpr GLfloat kLightAmbient[] = {0.15f, 0.15f, 0.15f, 1.0f};
constexpr GLfloat kLightDiffuse[] = {0.85f, 0.85f, 0.85f, 1.0f};
// The last component, 0, makes this a direction rather than a place: the light falls in parallel
// from there.
constexpr GLfloat kLightPosition[] = {1.0f, 2.0f, 3.0f, 0.0f};
constexpr COLORREF kSplitterDark = 0x464646;
constexpr COLORREF kSplitterLight = 0x969696;
// Each vertex is three floats of position and then three of normal, 24 bytes in all.
constexpr GLsizei kVertexStride = 6 * sizeof(float);
// 20,000 triangles. The count is tested after each mesh, so one large mesh may go well beyond it
// before the flush.
constexpr size_t kFlushIndices = 60'000;

bool IsTriangleMesh(const model::RenderMesh& mesh) {
  return !mesh.vertices.empty() && !mesh.indices.empty() && !mesh.isPolyline;
}

// Sends positions only, so colour, polygon mode and depth rules are whatever the caller has set.
// DrawHighlight relies on this to draw the same mesh filled and then outlined.
void DrawTriangles(const model::RenderMesh& mesh) {
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(3, GL_FLOAT, kVertexStride, mesh.vertices.data());
  glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(mesh.indices.size()), GL_UNSIGNED_INT,
                 mesh.indices.data());
  glDisableClientState(GL_VERTEX_ARRAY);
}

void DrawCurveMesh(const model::RenderMesh& mesh, GLenum primitive) {
  // Only positions are sent, so there are no normals to light by; the mesh colour is shown as it
  // is. Lighting is turned on again at the end for the triangle meshes that follow.
  glDisable(GL_LIGHTING);
  glColor4fv(&mesh.colour.x);
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(3, GL_FLOAT, kVertexStride, mesh.vertices.data());
  glDrawArrays(primitive, 0, static_cast<GLsizei>(mesh.vertices.size() / 6));
  glDisableClientState(GL_VERTEX_ARRAY);
  glEnable(GL_LIGHTING);
}

// Filled, then outlined, pulled towards the eye and blended over the model.
template <typename Draw>
void DrawHighlight(const Rgba& fill, const Rgba& outline, GLenum restoreMode, Draw draw) {
  // Calls `draw` twice, so it must only issue geometry and leave the state alone. Afterwards
  // lighting, the depth function, the line width and the caller's polygon mode are put back.
  glDisable(GL_LIGHTING);
  glEnable(GL_POLYGON_OFFSET_FILL);
  glPolygonOffset(-1.0f, -1.0f);
  // The highlight repeats triangles already in the depth buffer; GL_LESS would reject fragments of
  // equal depth.
  glDepthFunc(GL_LEQUAL);
  glColor4fv(fill.data());
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  draw();
  glColor4fv(outline.data());
  glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  glLineWidth(2.0f);
  draw();
  glLineWidth(1.0f);
  glDisable(GL_POLYGON_OFFSET_FILL);
  glDepthFunc(GL_LESS);
  glEnable(GL_LIGHTING);
  glPolygonMode(GL_FRONT_AND_BACK, restoreMode);
}

void DrawSplitterLine(HWND window, const PluginState& state) {
  HDC dc = GetDC(window);
  if (dc == nullptr) return;
  HPEN pen = CreatePen(PS_SOLID, 1, state.darkMode ? kSplitterDark : kSplitterLight);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  // The last pixel column of the GL viewport, so the line is painted over the rendered picture.
  const int x = GetViewportWidth(state) - 1;
  MoveToEx(dc, x, 0, nullptr);
  LineTo(dc, x, state.clientHeight);
  // The pen must be out of the device context before it is deleted.
  SelectObject(dc, oldPen);
  DeleteObject(pen);
  ReleaseDC(window, dc);
}

}  // namespace

// Replaces the current matrix with the identity, so it must run with the modelview matrix selected
// and before the camera is applied. RenderViewerFrame builds its camera on that identity.
void SetViewerLighting() {
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  glEnable(GL_COLOR_MATERIAL);
  glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
  glEnable(GL_NORMALIZE);
  glLightfv(GL_LIGHT0, GL_AMBIENT, kLightAmbient);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, kLightDiffuse);
  // OpenGL transforms a light position by the modelview matrix of the moment. Under the identity
  // the light stays fixed to the eye, and the model turns beneath it.
  glLoadIdentity();
  glLightfv(GL_LIGHT0, GL_POSITION, kLightPosition);
}

// Leaves the modelview matrix selected, which SetViewerLighting and the camera calls after it
// depend on. In the orthographic case a half height of 10 and an aspect of 1.5 show -15 to 15
// across and -10 to 10 up.
void ApplyViewProjection(const PluginState& state) {
  const Projection projection = ComputeProjection(state);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  if (projection.orthographic) {
    const double h = projection.halfHeight;
    glOrtho(-h * projection.aspect, h * projection.aspect, -h, h, projection.nearPlane,
            projection.farPlane);
  } else {
    gluPerspective(projection.fovyDeg, projection.aspect, projection.nearPlane,
                   projection.farPlane);
  }
  glMatrixMode(GL_MODELVIEW);
}

// Needs the GL context to be current. A mesh is handled once: its non-zero texture name marks it
// as done, and its pixels are released.
void UploadPendingTextures(model::RenderScene& scene) {
  for (model::RenderMesh& mesh : scene.meshes) {
    if (mesh.texturePixels.empty() || mesh.textureName != 0) continue;
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // Only level 0 is uploaded, while OpenGL's default minifying filter expects mipmaps and would
    // treat the texture as incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    // An image smaller than its stated size would be read past its end.
    const uint64_t needed =
        uint64_t(std::max(0, mesh.textureWidth)) * uint64_t(std::max(0, mesh.textureHeight)) * 4;
    if (needed != 0 && mesh.texturePixels.size() >= needed) {
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, mesh.textureWidth, mesh.textureHeight, 0, GL_RGBA,
                   GL_UNSIGNED_BYTE, mesh.texturePixels.data());
    }
    mesh.textureName = name;
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    // It happens even if the size test failed, so such a mesh is not tried again.
    std::vector<uint8_t>().swap(mesh.texturePixels);
  }
}

void DrawSceneMeshes(const model::RenderScene& scene, bool showCurves) {
  DrawMeshes(scene.meshes, showCurves);
}

// `drawn` replaces the meshes' own index lists when it is not empty. It then needs an entry for
// every mesh, as it is read by mesh position; an empty entry skips a triangle mesh, and curves
// ignore it.
void DrawMeshes(std::span<const model::RenderMesh> meshes, bool showCurves,
                std::span<const std::span<const uint32_t>> drawn) {
  size_t flushCount = 0;  // indices drawn since the last flush
  // The position and normal arrays stay on from mesh to mesh: turning them off and on again
  // around every draw costs the driver a check of the whole array state each time.
  bool arraysOn = false;
  auto setArrays = [&arraysOn](bool on) {
    if (on == arraysOn) return;
    if (on) {
      glEnableClientState(GL_VERTEX_ARRAY);
      glEnableClientState(GL_NORMAL_ARRAY);
    } else {
      glDisableClientState(GL_NORMAL_ARRAY);
      glDisableClientState(GL_VERTEX_ARRAY);
    }
    arraysOn = on;
  };
  for (size_t m = 0; m < meshes.size(); ++m) {
    const model::RenderMesh& mesh = meshes[m];
    if (mesh.vertices.empty()) continue;
    if (mesh.isPolyline || mesh.isPoints) {
      if (!showCurves) continue;
      // Curves set their own arrays, without normals.
      setArrays(false);
      if (mesh.isPoints) glPointSize(3.0f);
      DrawCurveMesh(mesh, mesh.isPolyline ? GL_LINE_STRIP : GL_POINTS);
      if (mesh.isPoints) glPointSize(1.0f);
      continue;
    }
    const std::span<const uint32_t> indices = drawn.empty() ? mesh.indices : drawn[m];
    if (indices.empty()) continue;
    const size_t vertexCount = mesh.vertices.size() / 6;
    // The driver reads these arrays at every index drawn, so a short one would be read past its
    // end. 100 vertices need 200 texture coordinates and 400 colour components; a mesh with fewer
    // is drawn without them.
    const bool textured = mesh.textureName != 0 && mesh.uvs.size() >= 2 * vertexCount;
    const bool coloured =
        !mesh.vertexColours.empty() && mesh.vertexColours.size() >= 4 * vertexCount;
    if (textured) {
      glEnable(GL_TEXTURE_2D);
      glBindTexture(GL_TEXTURE_2D, mesh.textureName);
      // Modulating multiplies the texture by the lit colour, so shading and the mesh colour still
      // show.
      glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    }
    if (coloured) {
      glEnableClientState(GL_COLOR_ARRAY);
    } else {
      glColor4fv(&mesh.colour.x);
    }
    setArrays(true);
    // The arrays stay on, but their pointers belong to one mesh and must be set again for each.
    glVertexPointer(3, GL_FLOAT, kVertexStride, mesh.vertices.data());
    glNormalPointer(GL_FLOAT, kVertexStride, mesh.vertices.data() + 3);
    if (coloured) glColorPointer(4, GL_FLOAT, 0, mesh.vertexColours.data());
    if (textured) {
      glEnableClientState(GL_TEXTURE_COORD_ARRAY);
      glTexCoordPointer(2, GL_FLOAT, 0, mesh.uvs.data());
    }
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indices.size()), GL_UNSIGNED_INT,
                   indices.data());
    // llvmpipe holds every triangle it has binned until the frame is rasterised, in memory it
    // takes afresh for each frame; rasterising every so often lets it reuse that memory, at
    // half the cost of a large frame. A hardware driver only submits its commands sooner.
    flushCount += indices.size();
    if (flushCount >= kFlushIndices) {
      glFlush();
      flushCount = 0;
    }
    // These arrays are not shared by all meshes: left on, the next mesh would be drawn with this
    // one's coordinates or colours.
    if (textured) glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    if (coloured) glDisableClientState(GL_COLOR_ARRAY);
    if (textured) {
      glBindTexture(GL_TEXTURE_2D, 0);
      glDisable(GL_TEXTURE_2D);
    }
  }
  setArrays(false);
}

// Swaps in a projection of one unit per pixel for the box, then restores both matrices. The edges
// and highlights that follow need the camera back, and so does PickMeshAtPoint, which reads the
// matrices the frame leaves.
void DrawZoomBox(const PluginState& state) {
  const int width = GetViewportWidth(state);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glOrtho(0.0, width, 0.0, state.clientHeight, -1.0, 1.0);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glDisable(GL_LIGHTING);
  glDisable(GL_DEPTH_TEST);
  const float x0 = float(std::min(state.pressX, state.mouseX));
  const float x1 = float(std::max(state.pressX, state.mouseX));
  // Mouse positions count down from the top and this projection counts up from the bottom. In a
  // window 800 high, a drag between y 100 and 300 gives y0 = 500 and y1 = 700.
  const float y0 = float(state.clientHeight - std::max(state.pressY, state.mouseY));
  const float y1 = float(state.clientHeight - std::min(state.pressY, state.mouseY));
  glColor4fv(kZoomBoxFill.data());
  glBegin(GL_QUADS);
  glVertex2f(x0, y0);
  glVertex2f(x1, y0);
  glVertex2f(x1, y1);
  glVertex2f(x0, y1);
  glEnd();
  glColor4fv(kZoomBoxOutline.data());
  glBegin(GL_LINE_LOOP);
  glVertex2f(x0, y0);
  glVertex2f(x1, y0);
  glVertex2f(x1, y1);
  glVertex2f(x0, y1);
  glEnd();
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_LIGHTING);
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
}

// An element may own several meshes; all its triangle meshes are drawn, so the highlight covers
// the whole element.
void DrawSelectedElementMeshes(const PluginState& state) {
  for (const model::RenderMesh& mesh : state.scene.meshes) {
    if (mesh.elementId == state.selectedId && IsTriangleMesh(mesh)) DrawTriangles(mesh);
  }
}

// The order matters: context, projection, light, camera, meshes, zoom box, edges, highlights, and
// after the swap whatever is painted on the window itself. Does nothing without a context or while
// a load runs. In copy mode it stops before the swap and leaves out the highlights.
void RenderViewerFrame(HWND window, PluginState& state, HDC paintDc, bool copyMode) {
  if (state.glContext == nullptr || state.loading) return;
  HDC dc = static_cast<HDC>(state.deviceContext);
  wglMakeCurrent(dc, static_cast<HGLRC>(state.glContext));
  const int width = GetViewportWidth(state);
  glViewport(0, 0, width, state.clientHeight);
  ApplyViewProjection(state);

  const Rgba& clear = state.darkMode ? kClearDark : kClearLight;
  glClearColor(clear.r, clear.g, clear.b, clear.a);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  SetViewerLighting();

  const double radius = state.scene.radius;
  // The calls act on a point in reverse order: the target moves to the origin, yaw and then pitch
  // turn the model about it, and last it is panned and pushed three radii away from the eye.
  glTranslated(state.panX, state.panY, -3.0 * radius);
  glRotatef(state.pitch, 1.0f, 0.0f, 0.0f);
  glRotatef(state.yaw, 0.0f, 1.0f, 0.0f);
  glTranslated(-state.target.x, -state.target.y, -state.target.z);

  // Before the meshes are drawn, since DrawMeshes uses a texture only once it has a name.
  UploadPendingTextures(state.scene);

  const bool wireframe = state.displayMode == DisplayMode::kWireframe;
  const GLenum polygonMode = wireframe ? GL_LINE : GL_FILL;
  if (wireframe) {
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    glLineWidth(1.0f);
  } else {
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    // Pushes the faces slightly back in depth, so edges lying exactly on them are not hidden by
    // them.
    glEnable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(1.0f, 1.0f);
  }

  DrawSceneMeshes(state.scene, state.showCurves);

  if (state.dragMode == DragMode::kZoomBox && state.moved) DrawZoomBox(state);

  if (state.displayMode == DisplayMode::kFacesSharp ||
      state.displayMode == DisplayMode::kFacesAll) {
    glDisable(GL_POLYGON_OFFSET_FILL);
    // DrawMeshes leaves its last colour, and lighting, in force; the edges need one flat, opaque
    // colour.
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    // The edges are tested against depth but do not write it, so the highlights later meet the
    // depth of the faces alone.
    glDepthMask(GL_FALSE);
    glEnable(GL_POLYGON_OFFSET_LINE);
    glPolygonOffset(-1.0f, -1.0f);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    glLineWidth(2.0f);
    glColor4fv((state.darkMode ? kEdgeDark : kEdgeLight).data());
    const bool sharp = state.displayMode == DisplayMode::kFacesSharp;
    for (const model::RenderMesh& mesh : state.scene.meshes) {
      if (mesh.isPolyline || mesh.vertices.empty()) continue;
      // Both lists hold pairs of vertex indices, one pair for each line.
      const std::vector<uint32_t>& edges = sharp ? mesh.sharpEdges : mesh.allEdges;
      if (edges.empty()) continue;
      glEnableClientState(GL_VERTEX_ARRAY);
      glVertexPointer(3, GL_FLOAT, kVertexStride, mesh.vertices.data());
      glDrawElements(GL_LINES, static_cast<GLsizei>(edges.size()), GL_UNSIGNED_INT, edges.data());
      glDisableClientState(GL_VERTEX_ARRAY);
    }
    glDisable(GL_POLYGON_OFFSET_LINE);
    glDepthMask(GL_TRUE);
    // The highlights are translucent and need blending again.
    glEnable(GL_BLEND);
  }

  if (!copyMode) {
    // An id of 0 stands for no selection.
    if (state.selectedId != 0) {
      DrawHighlight(kSelectionFill, kSelectionOutline, polygonMode,
                    [&] { DrawSelectedElementMeshes(state); });
    }
    // A negative index means nothing is hovered; the upper test guards against one beyond the
    // current scene.
    if (state.hoverMesh >= 0 &&
        static_cast<uint64_t>(state.hoverMesh) < state.scene.meshes.size()) {
      const model::RenderMesh& mesh = state.scene.meshes[static_cast<size_t>(state.hoverMesh)];
      if (IsTriangleMesh(mesh)) {
        DrawHighlight(kHoverFill, kHoverOutline, polygonMode, [&] { DrawTriangles(mesh); });
      }
    }
  }

  // Left off on return; SetViewerLighting turns both on again in the next frame.
  glDisable(GL_LIGHTING);
  glDisable(GL_DEPTH_TEST);
  if (copyMode) return;  // the copy reads the back buffer
  // What follows is painted on the window rather than in the back buffer, so it must come after
  // the swap, which would cover it.
  SwapBuffers(dc);
  if (state.showStatusBar) DrawStatusBar(window, state);
  if (state.treeVisible) DrawSplitterLine(window, state);
  if (state.showDiagnostics) DrawDiagnosticsOverlay(window, state);
  // The hover panel is painted only when the caller passes a paint context.
  if (paintDc != nullptr && state.showHoverPanel && state.hoverMesh >= 0 &&
      static_cast<uint64_t>(state.hoverMesh) < state.scene.meshes.size()) {
    const bool justCopied = state.copyTick != 0 && GetTickCount() - state.copyTick < kCopiedHintMs;
    DrawHoverPanel(paintDc, state.scene, static_cast<size_t>(state.hoverMesh), state.darkMode,
                   state.mouseX, state.mouseY, width, state.clientHeight, justCopied);
  }
}

namespace {

// Choosing walks every format the driver offers, which is slow under Wine, for each window and
// thumbnail: the format first chosen is kept, and taken again on a device that describes it as
// the first did.
struct KnownFormat {
  // Guards the index and the description, which are read and replaced together so that they always
  // belong to the same format.
  std::mutex mutex;
  // Pixel format indexes start at 1, so 0 can mean that nothing is kept yet.
  int index = 0;
  PIXELFORMATDESCRIPTOR description = {};
};

KnownFormat& Known() {
  // Built on first use, which C++ makes happen once even if several threads arrive together.
  static KnownFormat known;
  return known;
}

// The kept format when `dc` describes it the same; else 0.
int KnownFormatOn(HDC dc) {
  KnownFormat& known = Known();
  int index = 0;
  PIXELFORMATDESCRIPTOR kept = {};
  {
    // Copied out under the lock, so the driver is asked for its description without holding other
    // threads up.
    std::lock_guard<std::mutex> lock(known.mutex);
    index = known.index;
    kept = known.description;
  }
  PIXELFORMATDESCRIPTOR described = {};
  if (index == 0 || DescribePixelFormat(dc, index, sizeof(described), &described) == 0) return 0;
  // The same index may mean another format on another device, so the whole description has to
  // match. The structure has no padding, which makes a byte comparison exact.
  return std::memcmp(&described, &kept, sizeof(kept)) == 0 ? index : 0;
}

void KeepFormat(HDC dc, int index) {
  PIXELFORMATDESCRIPTOR described = {};
  // Without a description there would be nothing to compare later, so the format is not kept and
  // the next call chooses again.
  if (DescribePixelFormat(dc, index, sizeof(described), &described) == 0) return;
  KnownFormat& known = Known();
  std::lock_guard<std::mutex> lock(known.mutex);
  known.index = index;
  known.description = described;
}

}  // namespace

// The descriptor is the request that ChoosePixelFormat matches; a kept format skips that search.
// Must come before wglCreateContext, which needs a device context with its pixel format set.
bool SetViewerPixelFormat(HDC dc) {
  PIXELFORMATDESCRIPTOR format = {};
  format.nSize = sizeof(format);
  format.nVersion = 1;
  format.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  format.iPixelType = PFD_TYPE_RGBA;
  format.cColorBits = 32;
  format.cDepthBits = 24;
  format.cStencilBits = 8;
  format.iLayerType = PFD_MAIN_PLANE;
  int chosen = KnownFormatOn(dc);
  if (chosen == 0) {
    chosen = ChoosePixelFormat(dc, &format);
    if (chosen == 0) return false;
    KeepFormat(dc, chosen);
  }
  return SetPixelFormat(dc, chosen, &format);
}

// On success the context is current on the calling thread, and the state owns it and the device
// context until ReleaseGlContext. On failure the device context is given back and the state is
// unchanged.
bool CreateGlContext(HWND window, PluginState& state) {
  HDC dc = GetDC(window);
  if (dc == nullptr) return false;
  HGLRC context = SetViewerPixelFormat(dc) ? wglCreateContext(dc) : nullptr;
  if (context == nullptr) {
    ReleaseDC(window, dc);
    return false;
  }
  wglMakeCurrent(dc, context);
  state.deviceContext = dc;
  state.glContext = context;
  return true;
}

// Undoes Create in reverse, testing each handle, so it also cleans up after a Create that failed
// halfway. Windows lets only the creating thread destroy a window, so this must run on the thread
// that called Create.
OffscreenContext::~OffscreenContext() {
  if (context_ != nullptr) {
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(context_);
  }
  if (dc_ != nullptr) ReleaseDC(window_, dc_);
  if (window_ != nullptr) DestroyWindow(window_);
}

bool OffscreenContext::MakeCurrent() {
  return context_ != nullptr && wglMakeCurrent(dc_, context_);
}

void OffscreenContext::ReleaseCurrent() { wglMakeCurrent(nullptr, nullptr); }

// The window is created without WS_VISIBLE and serves only to carry a device context. On failure
// the handles obtained so far stay in the members for the destructor.
bool OffscreenContext::Create(int width, int height) {
  window_ = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, width, height, nullptr, nullptr,
                            ModuleHandle(), nullptr);
  if (window_ == nullptr) return false;
  dc_ = GetDC(window_);
  if (dc_ == nullptr || !SetViewerPixelFormat(dc_)) return false;
  context_ = wglCreateContext(dc_);
  return context_ != nullptr && wglMakeCurrent(dc_, context_);
}

void StartGlDriver() {
  // Under Wine with llvmpipe the driver's start is most of the time the first context of the
  // process takes; later contexts take a small part of it.
  ModuleThread thread = LaunchModuleThread([] {
    OffscreenContext context;
    (void)context.Create(1, 1);
  });
  // Nobody waits for the thread; its context is local to it and is destroyed there.
  thread.Detach();
}

// Each handle is cleared once released, so a second call does nothing. The context goes before the
// device context it was made on.
void ReleaseGlContext(HWND window, PluginState& state) {
  if (state.glContext != nullptr) {
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(static_cast<HGLRC>(state.glContext));
    state.glContext = nullptr;
  }
  if (state.deviceContext != nullptr) {
    ReleaseDC(window, static_cast<HDC>(state.deviceContext));
    state.deviceContext = nullptr;
  }
}

// The context holding the textures must be current, so this belongs before ReleaseGlContext.
// UploadPendingTextures has released the pixels by then, so it cannot make these textures again.
void ReleaseSceneTextures(model::RenderScene& scene) {
  for (model::RenderMesh& mesh : scene.meshes) {
    if (mesh.textureName == 0) continue;
    const GLuint name = mesh.textureName;
    glDeleteTextures(1, &name);
    mesh.textureName = 0;
  }
}

// Turns a client position into a line through the scene and gives it to PickMeshByRay. Returns -1
// for an empty scene, a missing context or matrices that cannot be inverted.
int64_t PickMeshAtPoint(PluginState& state, int x, int y) {
  if (state.scene.meshes.empty() || state.glContext == nullptr) return -1;
  wglMakeCurrent(static_cast<HDC>(state.deviceContext), static_cast<HGLRC>(state.glContext));
  // The viewport and matrices of the last frame drawn.
  GLint viewport[4] = {};
  GLdouble projection[16] = {};
  GLdouble modelview[16] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  glGetDoublev(GL_PROJECTION_MATRIX, projection);
  glGetDoublev(GL_MODELVIEW_MATRIX, modelview);
  // OpenGL counts rows from the bottom: in a viewport 600 high, y 100 becomes 500.
  const double windowY = static_cast<double>(viewport[3]) - y;
  glm::dvec3 nearPoint(0.0);
  glm::dvec3 farPoint(0.0);
  // Window depth 0 lies on the near plane and 1 on the far plane, so the two points span the
  // visible depth under the cursor.
  if (!gluUnProject(x, windowY, 0.0, modelview, projection, viewport, &nearPoint.x, &nearPoint.y,
                    &nearPoint.z) ||
      !gluUnProject(x, windowY, 1.0, modelview, projection, viewport, &farPoint.x, &farPoint.y,
                    &farPoint.z)) {
    return -1;
  }
  return PickMeshByRay(state.scene, nearPoint, farPoint);
}

}  // namespace viewer
