// The window on Windows, until the program embeds a WebView2 view: the page is served on
// loopback and shown in an app window of the system's Edge (a window without tabs or address
// bar, with a profile of its own), or in the default browser when Edge is absent. When that
// window's browser process ends, the backend is stopped and the program exits. A WebView2
// window replaces this file alone.
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "app_identity.h"
#include "page_server.h"
#include "platform/platform.h"
#include "serve.h"
#include "window.h"
#include "window_state.h"

namespace ravlin::shell {

namespace {

std::wstring wide(const std::string& text) { return fs::path(text).native(); }

void show_message(const std::string& text, UINT icon) {
  MessageBoxW(nullptr, wide(text).c_str(), L"Ravlin", MB_OK | icon | MB_SETFOREGROUND);
}

std::optional<fs::path> registered_app(HKEY root) {
  wchar_t value[MAX_PATH * 2];
  DWORD size = sizeof value;
  if (RegGetValueW(root, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe",
                   nullptr, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  fs::path path(value);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

// Edge as its installer registers it, else where it installs itself.
std::optional<fs::path> find_edge() {
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    if (auto path = registered_app(root)) return path;
  }
  for (const char* variable : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"}) {
    auto base = platform::environment(variable);
    if (!base || base->empty()) continue;
    fs::path path = fs::path(*base) / "Microsoft" / "Edge" / "Application" / "msedge.exe";
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) return path;
  }
  return std::nullopt;
}

Answer start_backend(CommandHandler& commands) {
  std::promise<Answer> started;
  commands.handle("backend_start", Json::object(),
                  [&started](Answer a) { started.set_value(std::move(a)); });
  return started.get_future().get();
}

struct WindowSearch {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK match_top_window(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<WindowSearch*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != search->pid || !IsWindowVisible(window) || GetWindow(window, GW_OWNER)) return TRUE;
  search->found = window;
  return FALSE;
}

// The placement of the visible top-level window of process `pid`, if it has one yet.
std::optional<WindowPlacement> window_placement_of(DWORD pid) {
  WindowSearch search{pid, nullptr};
  EnumWindows(match_top_window, reinterpret_cast<LPARAM>(&search));
  if (!search.found) return std::nullopt;
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (!GetWindowPlacement(search.found, &placement)) return std::nullopt;
  // The normal rectangle is what a maximized or minimized window returns to.
  const RECT& r = placement.rcNormalPosition;
  if (r.right <= r.left || r.bottom <= r.top) return std::nullopt;
  return WindowPlacement{r.left, r.top, r.right - r.left, r.bottom - r.top,
                         placement.showCmd == SW_SHOWMAXIMIZED};
}

// The stored placement, kept on the monitor nearest to where it was.
std::optional<WindowPlacement> opening_placement(const std::optional<fs::path>& file) {
  if (!file) return std::nullopt;
  auto stored = load_window_placement(*file);
  if (!stored) return std::nullopt;
  RECT wanted{stored->x, stored->y, stored->x + stored->width, stored->y + stored->height};
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!GetMonitorInfoW(MonitorFromRect(&wanted, MONITOR_DEFAULTTONEAREST), &monitor)) return stored;
  const RECT& work = monitor.rcWork;
  return fit_placement(*stored,
                       {work.left, work.top, work.right - work.left, work.bottom - work.top},
                       kWindowMinWidth, kWindowMinHeight);
}

// Runs Edge's app window on `address` until its browser process ends, opening it where it was
// last closed and remembering where that is. False when Edge cannot be started.
bool run_edge_app_window(const fs::path& edge, const std::string& address) {
  auto local = platform::local_data_dir();
  auto config = app_config_dir();
  if (!local || !config) return false;
  fs::path profile = *local / std::string(kAppIdentifier) / "EdgeProfile";
  std::error_code ec;
  fs::create_directories(profile, ec);
  fs::create_directories(*config, ec);
  auto log = platform::open_log_for_append(*config / "browser.log");
  if (!log) return false;
  // A profile of its own makes this process the browser itself, not a hand-over to a running
  // Edge, so its end is the window's end.
  auto placement_file = window_placement_file();
  std::optional<fs::path> file;
  if (placement_file) file = *placement_file;
  std::vector<std::string> args = {"--app=" + address, "--user-data-dir=" + profile.string(),
                                   "--no-first-run", "--no-default-browser-check"};
  for (auto& a : browser_window_args(opening_placement(file), kWindowWidth, kWindowHeight))
    args.push_back(std::move(a));
  auto browser = platform::ChildProcess::launch(edge.string(), args, *log);
  if (!browser) return false;
  // Read while the window exists: once the process ends, its window is gone.
  std::optional<WindowPlacement> last;
  while (!(*browser)->exit_code()) {
    if (auto now = window_placement_of((*browser)->pid())) last = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  if (last && file) (void)save_window_placement(*file, *last);
  return true;
}

}  // namespace

int run_window(const AssetTable& assets, std::shared_ptr<CommandHandler> commands,
               const WindowOptions& options) {
  auto token = new_token();
  if (!token) {
    show_message("Ravlin cannot start: " + token.error().message, MB_ICONERROR);
    return 1;
  }
  auto secrets = browser_mode_secret_store();
  PageServer server(assets);
  server.serve_commands(std::make_shared<Bridge>(commands, nullptr, secrets.get()), *token);
  if (auto started = server.start(options.port); !started) {
    show_message("Ravlin cannot start: " + started.error().message, MB_ICONERROR);
    return 1;
  }
  commands->supervisor().serve_page_on(options.port);
  Answer status = start_backend(*commands);
  const std::string address = page_address(options.port, status, *token);

  bool shown = false;
  if (auto edge = find_edge()) shown = run_edge_app_window(*edge, address);
  if (!shown) {
    auto opened = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", wide(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (opened <= 32) {
      show_message("Ravlin cannot open a browser. Open this address in one:\n\n" + address +
                       "\n\nClose this message to stop Ravlin.",
                   MB_ICONWARNING);
    } else {
      show_message("Ravlin is open in your browser.\n\nClose this message to stop Ravlin.",
                   MB_ICONINFORMATION);
    }
  }
  server.stop();
  commands->supervisor().stop_backend();
  return 0;
}

}  // namespace ravlin::shell
