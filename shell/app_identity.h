#pragma once
// The program's identity and the main window's settings, compiled in.
#include <string_view>

#include "ravlin_version.h"

namespace ravlin::shell {

inline constexpr std::string_view kProductName = "Ravlin";
using ::ravlin::kVersion;
// Also names the web view's data folder under the local data folder.
inline constexpr std::string_view kAppIdentifier = "com.ravlin.desktop";

inline constexpr int kWindowWidth = 1280;
inline constexpr int kWindowHeight = 820;
inline constexpr int kWindowMinWidth = 960;
inline constexpr int kWindowMinHeight = 640;

// The page's origin in the window, and the browser-mode address.
inline constexpr std::string_view kPageScheme = "ravlin";
inline constexpr std::string_view kPageOrigin = "ravlin://app";
inline constexpr int kServePort = 1420;

}  // namespace ravlin::shell
