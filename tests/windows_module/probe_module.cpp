// A small DLL built through vantrel_add_windows_module, so the module link (exports from a .def
// only, -static runtime) is checked before the plugin uses it.
#include <string>

extern "C" __declspec(dllexport) int __stdcall ProbeLength(const char* text) {
  return static_cast<int>(std::string(text).size());
}

extern "C" int __stdcall ProbeTwice(int value) { return value * 2; }

// Not in the .def: a visible function without dllexport must stay unexported.
extern "C" int ProbeHidden() { return 7; }
