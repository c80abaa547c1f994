#pragma once
// Who may talk to the backend: the bearer token and the page origins allowed by CORS.
#include <optional>
#include <string>

namespace ravlin {

// Compares "Bearer <token>" in constant time, so the answer's timing says nothing of the token.
bool bearer_matches(const std::string& authorization_header, const std::string& token);

// The port the page is served on for a browser unless the shell names another.
inline constexpr int kDefaultPagePort = 1420;

// The page origins the backend answers across origins: the shell's own page, and the page
// served for a browser on 127.0.0.1 or localhost at port 1420 (where development serves it too)
// or at `page_port`, the port the shell serves it on.
bool is_allowed_origin(const std::string& origin, int page_port = kDefaultPagePort);

}  // namespace ravlin
