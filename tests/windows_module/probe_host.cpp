// Loads the probe module the way the file manager loads a plugin (LoadLibraryW and
// GetProcAddress by undecorated name) and calls its exports.
#include <windows.h>

#include <cstdio>

// Exits with 2 on a wrong argument count, 1 when the module does not load or a check fails, and 0
// otherwise. Failures are counted instead of ending the run, so one run reports every check that
// went wrong.
int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: probe_host MODULE\n");
    return 2;
  }
  HMODULE module = LoadLibraryW(argv[1]);
  if (!module) {
    std::fprintf(stderr, "LoadLibraryW failed: %lu\n", GetLastError());
    return 1;
  }
  using LengthFn = int(__stdcall*)(const char*);
  using TwiceFn = int(__stdcall*)(int);
  auto length =
      reinterpret_cast<LengthFn>(reinterpret_cast<void*>(GetProcAddress(module, "ProbeLength")));
  auto twice =
      reinterpret_cast<TwiceFn>(reinterpret_cast<void*>(GetProcAddress(module, "ProbeTwice")));
  // The check is reversed here: finding the name is the failure.
  bool hidden = GetProcAddress(module, "ProbeHidden") != nullptr;
  int failures = 0;
  if (!length || length("house") != 5) {
    std::fprintf(stderr, "ProbeLength missing or wrong\n");
    ++failures;
  }
  if (!twice || twice(21) != 42) {
    std::fprintf(stderr, "ProbeTwice missing or wrong\n");
    ++failures;
  }
  if (hidden) {
    std::fprintf(stderr, "ProbeHidden is exported but is not in the .def\n");
    ++failures;
  }
  // The function pointers dangle from here on, so the calls come before it.
  FreeLibrary(module);
  std::printf("%s\n", failures ? "FAILED" : "probe module loads and answers");
  return failures ? 1 : 0;
}
