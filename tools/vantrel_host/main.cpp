// vantrel_host: opens a model in the plugin the way the file manager does. With a display it
// shows the viewer in a window until that is closed; with --png it waits for the load, copies
// the view (command 1) and writes the copied image as a PNG; with --measure it prints how long
// the load, the tree panel's fill, the find command and thumbnails of the model take; with
// --thumbnail it writes the bytes of one thumbnail, so that two builds' pictures can be compared.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "host.h"

namespace {

// Chooses the run as well as its settings. wmain tests thumbnailPath first, then measure, then
// pngPath, and with none of them set the run is interactive. So --measure together with --png
// writes no PNG, and keys take effect only in the PNG run.
struct Options {
  std::wstring pluginPath;
  std::wstring modelPath;
  std::wstring pngPath;
  int width = 1024;
  int height = 768;
  bool dark = false;
  int timeoutSeconds = 300;
  std::vector<UINT> keys;
  bool measure = false;
  int repeat = 3;
  std::wstring thumbnailPath;
  int thumbnailWidth = 0;
  int thumbnailHeight = 0;
};

void PrintUsage() {
  std::fprintf(stderr,
               "usage: vantrel_host [options] PLUGIN.wlx64 MODEL\n"
               "  --png FILE      wait for the load, copy the view and write it as PNG\n"
               "  --size WxH      client size of the lister window (default 1024x768)\n"
               "  --dark          dark mode (show flag 0x80)\n"
               "  --keys K,K,...  keys pressed before the copy: a letter, Home, Left, Right,\n"
               "                  Up, Down, Plus, Minus\n"
               "  --timeout S     seconds to wait for the load (default 300)\n"
               "  --measure       print the times of the load, the tree panel's fill (T), the\n"
               "                  find command and thumbnails of the model (needs a display)\n"
               "  --repeat N      runs of each measured step; the best is printed (default 3)\n"
               "  --thumbnail WxH FILE  write the thumbnail's bitmap to FILE: a line \"W H\",\n"
               "                  then its 32-bit rows as stored, bottom row first\n"
               "Paths starting with / are taken as Linux paths (drive Z:).\n");
}

// Puts the drive in front and leaves the slashes as they are: "/tmp/a.ifc" becomes "Z:/tmp/a.ifc",
// while relative paths and paths with a drive letter pass unchanged. The argument must not be
// null, so callers test an option's value first.
std::wstring WindowsPath(const wchar_t* path) {
  std::wstring result = path;
  if (!result.empty() && result[0] == L'/') result = L"Z:" + result;
  return result;
}

// Leaves `key` untouched when it returns false. The names match by exact case, so "Home" is
// accepted and "home" is not.
bool ParseKey(const std::wstring& name, UINT& key) {
  struct Named {
    const wchar_t* name;
    UINT key;
  };
  static const Named named[] = {{L"Home", VK_HOME},     {L"Left", VK_LEFT}, {L"Right", VK_RIGHT},
                                {L"Up", VK_UP},         {L"Down", VK_DOWN}, {L"Plus", VK_ADD},
                                {L"Minus", VK_SUBTRACT}};
  for (const Named& n : named) {
    if (name == n.name) {
      key = n.key;
      return true;
    }
  }
  // The virtual-key codes of the letters A to Z equal their uppercase ASCII codes, hence the
  // towupper: "t" and "T" both give 0x54.
  if (name.size() == 1 && std::iswalpha(name[0])) {
    key = static_cast<UINT>(std::towupper(name[0]));
    return true;
  }
  return false;
}

// Returns 0 to go on, -1 when help was asked for and already printed, and 2 for a bad command
// line, which the caller answers with the usage text. On a nonzero result `options` may be partly
// filled and is not to be used.
int ParseOptions(int argc, wchar_t** argv, Options& options) {
  std::vector<std::wstring> positional;
  for (int i = 1; i < argc; ++i) {
    const std::wstring word = argv[i];
    // Advances `i` itself, so the loop does not parse the value again as an option. At the end of
    // the arguments it yields null and leaves `i` alone. A value is taken even if it begins with a
    // dash.
    auto next = [&]() -> const wchar_t* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (word == L"-h" || word == L"--help") {
      PrintUsage();
      return -1;
    } else if (word == L"--png") {
      const wchar_t* value = next();
      if (value == nullptr) return 2;
      options.pngPath = WindowsPath(value);
    } else if (word == L"--size") {
      const wchar_t* value = next();
      if (value == nullptr || std::swscanf(value, L"%dx%d", &options.width, &options.height) != 2 ||
          options.width <= 0 || options.height <= 0) {
        return 2;
      }
    } else if (word == L"--thumbnail") {
      // Two separate statements fix the order in which the arguments are consumed: the size first,
      // then the file. Inside one expression or call the order could differ.
      const wchar_t* size = next();
      const wchar_t* file = next();
      if (size == nullptr || file == nullptr ||
          std::swscanf(size, L"%dx%d", &options.thumbnailWidth, &options.thumbnailHeight) != 2 ||
          options.thumbnailWidth <= 0 || options.thumbnailHeight <= 0) {
        return 2;
      }
      options.thumbnailPath = WindowsPath(file);
    } else if (word == L"--dark") {
      options.dark = true;
    } else if (word == L"--timeout") {
      const wchar_t* value = next();
      if (value == nullptr) return 2;
      // _wtoi gives 0 for text that is no number, so "abc", "0" and negative values all end up as
      // 1 second.
      options.timeoutSeconds = std::max(1, _wtoi(value));
    } else if (word == L"--measure") {
      options.measure = true;
    } else if (word == L"--repeat") {
      const wchar_t* value = next();
      if (value == nullptr) return 2;
      // At least one run is needed, because BestMs would report 0.0 for a step that was not run.
      options.repeat = std::max(1, _wtoi(value));
    } else if (word == L"--keys") {
      const wchar_t* value = next();
      if (value == nullptr) return 2;
      std::wstring list = value;
      size_t start = 0;
      // The test is <= so that an empty last name is still looked at and refused. "Home,T" has
      // length 6: the first pass takes 0 to 4, the second starts at 5 and takes "T", and start
      // becomes 7, which ends the loop. "T," comes back with start 2 and an empty name, which
      // ParseKey rejects, as it does for an empty list.
      while (start <= list.size()) {
        const size_t comma = std::min(list.find(L',', start), list.size());
        UINT key = 0;
        if (!ParseKey(list.substr(start, comma - start), key)) return 2;
        options.keys.push_back(key);
        start = comma + 1;
      }
    } else if (!word.empty() && word[0] == L'-') {
      // Also catches misspelt options, which would otherwise be counted as paths. A path that
      // begins with a dash therefore has to be given another way, such as with "./" in front.
      return 2;
    } else {
      positional.push_back(WindowsPath(argv[i]));
    }
  }
  if (positional.size() != 2) return 2;
  options.pluginPath = positional[0];
  options.modelPath = positional[1];
  return 0;
}

// Converts to UTF-8 for the narrow printf calls and for WritePng. The length -1 makes the count
// include the terminator, which the final resize cuts off: "é.png" needs 7 bytes and ends as a
// string of 6. If the conversion fails, the count is 0, the buffer is one zero byte and the result
// is empty.
std::string Narrow(const std::wstring& text) {
  const int count = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<size_t>(std::max(count, 1)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, result.data(), count, nullptr, nullptr);
  result.resize(std::strlen(result.c_str()));
  return result;
}

template <typename Run>
double BestMs(int repeat, Run run) {
  // The minimum is kept rather than the mean, since other work on the machine can only lengthen a
  // run. The first run replaces the initial 0.0, which would otherwise win every comparison.
  double best = 0.0;
  for (int i = 0; i < repeat; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    best = i == 0 ? ms : std::min(best, ms);
  }
  return best;
}

double MsSince(host::HostClock::time_point start, host::HostClock::time_point end) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// The first paint of the viewer that began after the load-done message was handled; null while
// there is none.
const host::PaintRecord* FirstImage(const host::PluginHost& pluginHost) {
  if (pluginHost.LoadDones().empty()) return nullptr;
  const host::HostClock::time_point handled = pluginHost.LoadDones().front().handled;
  for (const host::PaintRecord& paint : pluginHost.Paints()) {
    // Paints recorded before the handler returned are passed over: with handled at 900 ms and
    // paints starting at 400 and 905, the second is returned. The pointer refers into the host's
    // own list, so it must be used before more messages are pumped, as a new record can move the
    // list.
    if (paint.start >= handled) return &paint;
  }
  return nullptr;
}

// Where the time from ListLoadW to the first image went, as the host saw it: when ListLoadW
// returned, when the progress messages that open and close the load's phases arrived, when the
// load-done message was taken from the queue and how long its handler ran, and the first paint.
void PrintLoadPhases(const host::PluginHost& pluginHost, host::HostClock::time_point loadStart,
                     host::HostClock::time_point loadReturned) {
  std::printf("load phases, ms from ListLoadW: returned %.1f; progress",
              MsSince(loadStart, loadReturned));
  for (const host::ParentCommand& command : pluginHost.Commands()) {
    // The low word carries the percentage and counts only when the high word is 0xFFFE: wParam
    // 0xFFFE001E prints as 30. Other commands that reached the parent are skipped.
    const unsigned percent = LOWORD(command.wParam);
    if (HIWORD(command.wParam) != 0xFFFE) continue;
    if (percent == 0 || percent == 5 || percent == 30 || percent == 95 || percent == 100) {
      std::printf(" %u at %.1f", percent, MsSince(loadStart, command.received));
    }
  }
  // Needs at least one load-done record. wmain ensures this by calling Measure only after
  // WaitForLoadDone succeeded.
  const host::LoadDone& done = pluginHost.LoadDones().front();
  std::printf("; load done taken at %.1f, handled in %.1f", MsSince(loadStart, done.received),
              MsSince(done.received, done.handled));
  // Null when no paint came within the wait in Measure; the line then ends after the load-done
  // times.
  if (const host::PaintRecord* paint = FirstImage(pluginHost)) {
    std::printf("; first paint at %.1f, drawn in %.1f", MsSince(loadStart, paint->start),
                MsSince(paint->start, paint->end));
  }
  std::printf("\n");
}

// --measure: the viewer's steps on the loaded model, each the best of `repeat` runs.
int Measure(host::PluginHost& pluginHost, HWND viewer, Options& options,
            host::HostClock::time_point loadStart, host::HostClock::time_point loadReturned) {
  // The window is shown for the load, so that its first image is painted as the file manager
  // shows it, and hidden for the other steps.
  pluginHost.PumpUntil([&] { return FirstImage(pluginHost) != nullptr; }, 10000);
  PrintLoadPhases(pluginHost, loadStart, loadReturned);
  // Looked up again only after the wait, and read before the next pump below, which could
  // invalidate the pointer.
  const host::PaintRecord* paint = FirstImage(pluginHost);
  std::printf("load %.1f ms, first image %.1f ms\n",
              MsSince(loadStart, pluginHost.LoadDones().front().handled),
              paint != nullptr ? MsSince(loadStart, paint->end) : -1.0);
  ShowWindow(pluginHost.Parent(), SW_HIDE);
  pluginHost.PumpPending();
  // Timed once, without BestMs, because only the first press creates the panel; later presses
  // would measure something else.
  const auto start = std::chrono::steady_clock::now();
  pluginHost.PressKey(viewer, 'T');  // makes the panel and fills it
  const double firstShow =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // Read after firstShow has been taken, so walking the items does not count towards the time
  // printed.
  const size_t items = host::PluginHost::ReadTree(host::PluginHost::TreeWindow(viewer)).size();
  // Every later show fills the panel again; hiding costs next to nothing.
  const double fill = BestMs(options.repeat, [&] {
    // The panel is visible here, so the first press hides it and the second shows and fills it.
    // The pair leaves it visible again, and every run starts from the same state.
    pluginHost.PressKey(viewer, 'T');
    pluginHost.PressKey(viewer, 'T');
  });
  std::printf("tree panel: %zu items, first show %.1f ms, fill %.1f ms\n", items, firstShow, fill);
  const double miss =
      BestMs(options.repeat, [&] { (void)pluginHost.Search(viewer, L"no such element", 1); });
  // The search results are discarded, so the label "first wall" fits only a model that contains
  // such a text; without one this times another full miss.
  const double hit = BestMs(options.repeat, [&] { (void)pluginHost.Search(viewer, L"wall", 1); });
  std::printf("find: a miss over every element %.2f ms, the first \"wall\" %.2f ms\n", miss, hit);
  // Has to follow the last key press and search, which need the viewer window. The thumbnails
  // below take only the path.
  pluginHost.Exports().listCloseWindow(viewer);
  pluginHost.PumpPending();
  // Naming the type of the first pair is enough: it fixes the element type of the list, and the
  // other sizes can be plain braces.
  for (auto [width, height] : {std::pair{96, 96}, {256, 256}, {1024, 768}}) {
    bool made = true;
    const double ms = BestMs(options.repeat, [&] {
      HBITMAP bitmap = pluginHost.Exports().listGetPreviewBitmapW(options.modelPath.data(), width,
                                                                  height, nullptr, 0);
      // One failed run is remembered across the repeats, so "(no bitmap)" is printed even if a
      // later run succeeds.
      made = made && bitmap != nullptr;
      if (bitmap != nullptr) DeleteObject(bitmap);
    });
    std::printf("thumbnail %d x %d: %.1f ms%s\n", width, height, ms, made ? "" : " (no bitmap)");
  }
  pluginHost.DestroyParent();
  return 0;
}

// --thumbnail: one thumbnail of the model, its bytes written as they are.
int WriteThumbnail(host::PluginHost& pluginHost, Options& options) {
  HBITMAP bitmap = pluginHost.Exports().listGetPreviewBitmapW(
      options.modelPath.data(), options.thumbnailWidth, options.thumbnailHeight, nullptr, 0);
  host::Thumbnail thumbnail;
  const bool read = host::PluginHost::ReadThumbnail(bitmap, thumbnail);
  // The thumbnail holds its own copy of the rows in a vector, so the bitmap can go before the file
  // is written, and also when reading failed.
  if (bitmap != nullptr) DeleteObject(bitmap);
  if (!read) {
    std::printf("no thumbnail\n");
    return 3;
  }
  const std::string path = Narrow(options.thumbnailPath);
  // Binary mode keeps the C runtime from turning each byte 0x0A into two, which would alter pixels
  // and the header line. A 96 x 96 bitmap gives the line "96 96" and then 96 * 96 * 4 = 36864
  // bytes.
  FILE* file = _wfopen(options.thumbnailPath.c_str(), L"wb");
  if (file == nullptr) {
    std::fprintf(stderr, "vantrel_host: cannot write %s\n", path.c_str());
    return 1;
  }
  std::fprintf(file, "%d %d\n", thumbnail.width, thumbnail.height);
  const bool written =
      std::fwrite(thumbnail.bgra.data(), 1, thumbnail.bgra.size(), file) == thumbnail.bgra.size();
  // fclose stands first so that the file is closed even after a short write. Its result matters
  // because buffered bytes may reach the disk only then.
  if (std::fclose(file) != 0 || !written) {
    std::fprintf(stderr, "vantrel_host: cannot write %s\n", path.c_str());
    return 1;
  }
  std::printf("wrote %s (%d x %d)\n", path.c_str(), thumbnail.width, thumbnail.height);
  return 0;
}

}  // namespace

// Exit codes: 0 for success or help, 1 for a failure to load, show or write, 2 for a bad command
// line, 3 when the plugin gave no picture.
int wmain(int argc, wchar_t** argv) {
  Options options;
  if (const int status = ParseOptions(argc, argv, options); status != 0) {
    if (status > 0) PrintUsage();
    return status > 0 ? status : 0;
  }
  host::PluginHost pluginHost;
  std::string error;
  if (!pluginHost.LoadPlugin(options.pluginPath, error)) {
    std::fprintf(stderr, "vantrel_host: %s: %s\n", Narrow(options.pluginPath).c_str(),
                 error.c_str());
    return 1;
  }
  // Comes before the parent window is made, as a thumbnail needs none.
  if (!options.thumbnailPath.empty()) return WriteThumbnail(pluginHost, options);
  const bool interactive = options.pngPath.empty() && !options.measure;
  const std::wstring title = L"Vantrel - " + options.modelPath;
  // The copy reads the view from OpenGL whether or not the window is shown.
  HWND parent = pluginHost.CreateParent(options.width, options.height,
                                        interactive || options.measure, title.c_str());
  if (parent == nullptr) {
    std::fprintf(stderr,
                 "vantrel_host: cannot make a window (error %lu). Wine needs an X display: run\n"
                 "  it through cmake/wine-run.sh PREFIX --display, which starts a virtual one,\n"
                 "  or set DISPLAY. If it still fails, a Wine session of this prefix started\n"
                 "  without a display is alive: wait for it to end (WINEPREFIX=PREFIX\n"
                 "  wineserver -w) and run it again.\n",
                 static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  RECT client = {};
  GetClientRect(parent, &client);
  // Only a warning: the run goes on, and the copied view may then differ in size from the one
  // asked for.
  if (client.right != options.width || client.bottom != options.height) {
    std::fprintf(stderr,
                 "vantrel_host: the window is %ld x %ld, not %d x %d: the screen is smaller\n",
                 static_cast<long>(client.right), static_cast<long>(client.bottom), options.width,
                 options.height);
  }
  const int showFlags = options.dark ? 0x80 : 0;
  // Taken after the window exists, so that making it does not count towards the load.
  const auto loadStart = host::HostClock::now();
  HWND viewer = pluginHost.Exports().listLoadW(parent, options.modelPath.data(), showFlags);
  const auto loadReturned = host::HostClock::now();
  if (viewer == nullptr) {
    std::fprintf(stderr,
                 "vantrel_host: ListLoadW returned NULL: the plugin could not make its viewer\n"
                 "  window or start its loading thread\n");
    return 1;
  }
  // Must come before the first pump, because paints are recorded only for the viewer set here and
  // FirstImage depends on them.
  pluginHost.SetViewer(viewer);
  if (interactive) {
    pluginHost.RunUntilParentClosed();
    pluginHost.DestroyParent();
    return 0;
  }

  const bool loaded = pluginHost.WaitForLoadDone(viewer, 1, options.timeoutSeconds * 1000);
  // Takes in messages still queued after the load-done one, so that late progress is in the list
  // below. The list is printed before `loaded` is tested, to show how far a load got that ran out
  // of time.
  pluginHost.PumpPending();
  std::printf("progress:");
  for (const host::ParentCommand& command : pluginHost.Commands()) {
    if (HIWORD(command.wParam) == 0xFFFE) std::printf(" %u", unsigned(LOWORD(command.wParam)));
  }
  std::printf("\n");
  if (!loaded) {
    std::fprintf(stderr, "vantrel_host: the load did not end within %d s\n",
                 options.timeoutSeconds);
    return 1;
  }
  if (options.measure) return Measure(pluginHost, viewer, options, loadStart, loadReturned);
  for (UINT key : options.keys) pluginHost.PressKey(viewer, key);
  host::PluginHost::ClearClipboard(parent);
  const int copied = pluginHost.Exports().listSendCommand(viewer, 1, 0);
  host::DibImage image;
  // A nonzero result from the command counts as failure, and the clipboard is then not read at
  // all.
  if (copied != 0 || !host::PluginHost::ReadClipboardDib(parent, image)) {
    std::printf("no image: the viewer shows no model (the copy command returned %d)\n", copied);
    pluginHost.Exports().listCloseWindow(viewer);
    pluginHost.DestroyParent();
    return 3;
  }
  // The image owns its pixels by now, so the viewer and parent can close before the PNG is
  // written, and a failed write has no windows left to clean up.
  pluginHost.Exports().listCloseWindow(viewer);
  pluginHost.DestroyParent();
  if (!host::PluginHost::WritePng(image, Narrow(options.pngPath))) {
    std::fprintf(stderr, "vantrel_host: cannot write %s\n", Narrow(options.pngPath).c_str());
    return 1;
  }
  std::printf("wrote %s (%d x %d)\n", Narrow(options.pngPath).c_str(), image.width, image.height);
  return 0;
}
