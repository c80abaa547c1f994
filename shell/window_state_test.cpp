/*
 * Checks placements through real files in temporary folders, and the fitting and argument
 * functions on plain values. The file tests write either through the save function or as raw text,
 * then compare what loading returns. Tables of named cases hold the damaged documents and the
 * fitted rectangles, with the case name traced so that a failure says which row broke.
 */
#include "window_state.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace ravlin::shell {
namespace {

using testing::TempDir;
using testing::write_file;

// The file sits in a `config` folder the test does not create, so the first save has to make it.
// The second save differs in every field, with a negative x as on a monitor left of the main one,
// so a leftover from the first would show.
TEST(WindowPlacement, SavedPlacementReadsBackAndReplacesTheLastOne) {
  TempDir root;
  fs::path file = root / "config/window.json";
  EXPECT_EQ(load_window_placement(file), std::nullopt) << "nothing stored yet";
  ASSERT_TRUE(save_window_placement(file, {40, 60, 1400, 900, false}));
  ASSERT_TRUE(save_window_placement(file, {-1200, 10, 1024, 700, true}));
  EXPECT_EQ(load_window_placement(file), (WindowPlacement{-1200, 10, 1024, 700, true}));
}

TEST(WindowPlacement, DamagedFilesGiveNoPlacement) {
  struct Case {
    const char* name;
    const char* text;
  };
  for (const Case& c : {
           Case{"not JSON", "{x: 1"},
           Case{"not an object", "[1, 2, 3, 4]"},
           Case{"a member missing", R"({"x": 1, "y": 2, "width": 800})"},
           Case{"a zero size", R"({"x": 1, "y": 2, "width": 0, "height": 700})"},
           Case{"text for a number", R"({"x": "1", "y": 2, "width": 800, "height": 700})"},
           Case{"a fraction", R"({"x": 1.5, "y": 2, "width": 800, "height": 700})"},
           Case{"beyond any screen", R"({"x": 1, "y": 2, "width": 9999999999, "height": 700})"},
       }) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so no earlier document can affect the result.
    TempDir root;
    write_file(root / "window.json", c.text);
    EXPECT_EQ(load_window_placement(root / "window.json"), std::nullopt);
  }
  // The counterpart to the damaged cases: a complete document of the same shape loads, so the
  // rejections above come from the damage itself.
  TempDir root;
  write_file(root / "window.json", R"({"x": 1, "y": 2, "width": 800, "height": 700})");
  EXPECT_EQ(load_window_placement(root / "window.json"), (WindowPlacement{1, 2, 800, 700, false}))
      << "maximized is optional";
}

TEST(WindowPlacement, FitsOnTheScreenItOpensOn) {
  struct Case {
    const char* name;
    WindowPlacement stored;
    WindowPlacement fitted;
  };
  const ScreenArea screen{0, 30, 1920, 1050};  // a panel takes the top 30 pixels
  // With a width of 1280 the largest x is 1920 - 1280 = 640, and with a height of 820 the largest
  // y is 30 + 1050 - 820 = 260. That is why x 3000 becomes 640 while y 100 stays.
  for (const Case& c : {
           Case{"on screen stays", {100, 80, 1280, 820, true}, {100, 80, 1280, 820, true}},
           Case{"below the minimum grows", {100, 80, 500, 300}, {100, 80, 960, 640}},
           Case{"larger than the screen shrinks", {0, 30, 4000, 3000}, {0, 30, 1920, 1050}},
           Case{"off to the right comes back", {3000, 100, 1280, 820}, {640, 100, 1280, 820}},
           Case{"off to the top-left comes back", {-1500, -200, 1280, 820}, {0, 30, 1280, 820}},
           Case{"under the panel moves below it", {10, 0, 1280, 820}, {10, 30, 1280, 820}},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fit_placement(c.stored, screen, 960, 640), c.fitted);
  }
  // Here the limits turn negative, 800 - 960 = -160 and 600 - 640 = -40, so the screen's own
  // corner has to win.
  EXPECT_EQ(fit_placement({50, 50, 1280, 820}, {0, 0, 800, 600}, 960, 640),
            (WindowPlacement{0, 0, 960, 640}))
      << "a screen below the minimum keeps the minimum, placed at its corner";
}

TEST(WindowPlacement, BrowserWindowArgumentsCarryThePlacement) {
  using Args = std::vector<std::string>;
  // Without a placement there is no position argument at all.
  EXPECT_EQ(browser_window_args(std::nullopt, 1280, 820), (Args{"--window-size=1280,820"}));
  // The negative x must reach the argument with its sign, and the defaults must not appear once a
  // placement is given.
  EXPECT_EQ(browser_window_args(WindowPlacement{-10, 40, 1400, 900, false}, 1280, 820),
            (Args{"--window-size=1400,900", "--window-position=-10,40"}));
  EXPECT_EQ(browser_window_args(WindowPlacement{0, 0, 1400, 900, true}, 1280, 820),
            (Args{"--window-size=1400,900", "--window-position=0,0", "--start-maximized"}));
}

}  // namespace
}  // namespace ravlin::shell
