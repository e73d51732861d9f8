// Opens a window with a WGL context, clears it to a known colour and reads the pixels back, so
// the Wine set-up the viewer tests rely on (a virtual X server, Mesa's WGL) is known to work.
#include <GL/gl.h>
#include <windows.h>

#include <cstdio>

// Each step needs the one before it: the class names the window, the window gives the device
// context, and the context can be made only once a pixel format is set on it. A step that fails
// prints its name and the last error and ends with 1. After the clear one pixel is read back, and
// the exit code is 0 only if it has the clear colour.
int main() {
  WNDCLASSW windowClass = {};
  windowClass.style = CS_OWNDC;
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"VantrelProbeGl";
  if (!RegisterClassW(&windowClass)) {
    std::fprintf(stderr, "RegisterClassW failed: %lu\n", GetLastError());
    return 1;
  }
  HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"probe", WS_OVERLAPPEDWINDOW, 0, 0,
                                64, 64, nullptr, nullptr, windowClass.hInstance, nullptr);
  if (!window) {
    std::fprintf(stderr, "CreateWindowExW failed: %lu\n", GetLastError());
    return 1;
  }
  HDC dc = GetDC(window);
  PIXELFORMATDESCRIPTOR format = {};
  format.nSize = sizeof(format);
  format.nVersion = 1;
  format.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  format.iPixelType = PFD_TYPE_RGBA;
  format.cColorBits = 32;
  format.cDepthBits = 24;
  // Picks the nearest format the driver offers, which need not match the request; 0 means none.
  int chosen = ChoosePixelFormat(dc, &format);
  if (!chosen || !SetPixelFormat(dc, chosen, &format)) {
    std::fprintf(stderr, "no OpenGL pixel format: %lu\n", GetLastError());
    return 1;
  }
  HGLRC context = wglCreateContext(dc);
  if (!context || !wglMakeCurrent(dc, context)) {
    std::fprintf(stderr, "wglCreateContext failed: %lu\n", GetLastError());
    return 1;
  }
  glViewport(0, 0, 16, 16);
  glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glFinish();
  unsigned char pixel[4] = {};
  // The format is double buffered and nothing swaps, so the cleared pixels are in the back buffer.
  glReadBuffer(GL_BACK);
  glReadPixels(4, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  std::printf("OpenGL %s on %s, pixel %u %u %u\n", version ? version : "?",
              renderer ? renderer : "?", pixel[0], pixel[1], pixel[2]);
  wglMakeCurrent(nullptr, nullptr);
  wglDeleteContext(context);
  ReleaseDC(window, dc);
  DestroyWindow(window);
  // 0.0 and 1.0 become exactly 0 and 255 in 8 bits, so no tolerance is needed. Alpha is left out,
  // as the format asked for no alpha bits.
  bool green = pixel[0] == 0 && pixel[1] == 255 && pixel[2] == 0;
  if (!green) std::fprintf(stderr, "glReadPixels did not return the clear colour\n");
  return green ? 0 : 1;
}
