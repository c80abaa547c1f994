#pragma once
// Where the main window was and how big, kept in window.json beside settings.json so the next
// start opens it the same way. Toolkit-free: each window reads and writes it through these.
#include <optional>
#include <string>
#include <vector>

#include "discovery.h"
#include "result.h"

namespace ravlin::shell {

// Position and size of the window when not maximized, in the desktop's pixels, plus whether it
// was maximized (a maximized window restores to the size and position here).
struct WindowPlacement {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool maximized = false;
  bool operator==(const WindowPlacement&) const = default;
};

// The part of a monitor a window may use (without panels and task bars).
struct ScreenArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The stored placement; none when nothing was stored or the file is damaged, so a bad file
// only costs the remembered placement, never the window.
std::optional<WindowPlacement> load_window_placement(const fs::path& file);

// Replaces the file whole; a failed write leaves the previous file.
Result<Done> save_window_placement(const fs::path& file, const WindowPlacement& placement);

// The placement to open with on `screen`: the size kept between the window's minimum and the
// screen, and the window moved so that it lies on the screen (a monitor since unplugged, or
// a smaller resolution, must not leave it out of reach).
WindowPlacement fit_placement(WindowPlacement stored, const ScreenArea& screen, int min_width,
                              int min_height);

// The arguments that open a browser's app window at `placement` (size, position, maximized), or
// at the default size when nothing is stored.
std::vector<std::string> browser_window_args(const std::optional<WindowPlacement>& placement,
                                             int default_width, int default_height);

// `<config folder>/window.json`.
Result<fs::path> window_placement_file();

}  // namespace ravlin::shell
