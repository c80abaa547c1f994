/*
 * Moves a window placement between its JSON file, a usable screen area and a browser's command
 * line. Loading accepts a document only after its four numbers pass the checks in `coordinate`; a
 * failed check gives no placement rather than an error. Saving creates the folder before it
 * replaces the file, and reports failures as a result. Fitting and argument building touch no
 * file, so they work on values from any source.
 */
#include "window_state.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/platform.h"

namespace ravlin::shell {

namespace {

constexpr const char* kPlacementFile = "window.json";

// Sizes beyond any screen are damage, not a placement.
constexpr int kLargestCoordinate = 100000;

// A missing member, a fraction or a quoted number gives nothing, as does a value beyond the limit
// on either side.
std::optional<int> coordinate(const nlohmann::json& doc, const char* name) {
  auto it = doc.find(name);
  if (it == doc.end() || !it->is_number_integer()) return std::nullopt;
  auto value = it->get<long long>();
  // The range is checked before narrowing: 9999999999 is rejected here instead of being cut down
  // to an int. The bound also keeps sums such as x + width within an int.
  if (value < -kLargestCoordinate || value > kLargestCoordinate) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

std::optional<WindowPlacement> load_window_placement(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  auto doc = nlohmann::json::parse(content.str(), nullptr, /*allow_exceptions=*/false);
  // With exceptions off, malformed text parses to a discarded value, which is not an object
  // either, so this one check covers both cases.
  if (!doc.is_object()) return std::nullopt;
  auto x = coordinate(doc, "x"), y = coordinate(doc, "y");
  auto width = coordinate(doc, "width"), height = coordinate(doc, "height");
  if (!x || !y || !width || !height || *width <= 0 || *height <= 0) return std::nullopt;
  auto maximized = doc.find("maximized");
  // An absent or non-boolean flag counts as false and does not cost the rest of the placement.
  bool is_maximized = maximized != doc.end() && maximized->is_boolean() && maximized->get<bool>();
  return WindowPlacement{*x, *y, *width, *height, is_maximized};
}

Result<Done> save_window_placement(const fs::path& file, const WindowPlacement& placement) {
  nlohmann::json doc = {{"x", placement.x},
                        {"y", placement.y},
                        {"width", placement.width},
                        {"height", placement.height},
                        {"maximized", placement.maximized}};
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail("Cannot create the settings folder: " + ec.message());
  if (auto saved = platform::replace_file(file, doc.dump()); !saved)
    return fail("Cannot save the window's placement: " + saved.error().message);
  return Done{};
}

WindowPlacement fit_placement(WindowPlacement stored, const ScreenArea& screen, int min_width,
                              int min_height) {
  // The minimum wins over a screen smaller than it: the page needs that much room.
  stored.width = std::max(min_width, std::min(stored.width, screen.width));
  stored.height = std::max(min_height, std::min(stored.height, screen.height));
  // Needs the final width from above. With x 3000, width 1280 and a screen from 0 to 1920, the
  // inner min gives 640. If the window is wider than the screen, the right-hand limit falls left
  // of the screen, and the outer max puts the window at the left edge.
  stored.x = std::max(screen.x, std::min(stored.x, screen.x + screen.width - stored.width));
  stored.y = std::max(screen.y, std::min(stored.y, screen.y + screen.height - stored.height));
  return stored;
}

std::vector<std::string> browser_window_args(const std::optional<WindowPlacement>& placement,
                                             int default_width, int default_height) {
  if (!placement)
    return {"--window-size=" + std::to_string(default_width) + "," +
            std::to_string(default_height)};
  std::vector<std::string> args = {
      "--window-size=" + std::to_string(placement->width) + "," + std::to_string(placement->height),
      "--window-position=" + std::to_string(placement->x) + "," + std::to_string(placement->y)};
  // Added to the size and position, not in place of them.
  if (placement->maximized) args.push_back("--start-maximized");
  return args;
}

Result<fs::path> window_placement_file() {
  auto dir = app_config_dir();
  if (!dir) return fail(dir.error().message);
  return *dir / kPlacementFile;
}

}  // namespace ravlin::shell
