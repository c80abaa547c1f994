#pragma once
// Who may talk to the backend: the bearer token and the page origins allowed by CORS.
#include <optional>
#include <string>

namespace ravlin {

// Compares "Bearer <token>" in constant time, so the answer's timing says nothing of the token.
bool bearer_matches(const std::string& authorization_header, const std::string& token);

// The page origins the backend answers across origins: the shell's own page and the page
// served for a browser on port 1420.
bool is_allowed_origin(const std::string& origin);

}  // namespace ravlin
