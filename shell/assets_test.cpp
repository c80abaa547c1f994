#include "assets.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <sstream>

namespace ravlin::shell {

// Generated at build time from testdata/page, the same way as the real page's table.
extern const AssetTable kTestPageAssets;

namespace {

std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(TEST_PAGE_DIR) + "/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct ResolveCase {
  const char* path;
  const char* file;  // fixture file whose bytes are answered
  const char* content_type;
  bool policy;
};

class AssetResolution : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(AssetResolution, AnswersTheFileWithItsTypeAndPolicy) {
  const ResolveCase& c = GetParam();
  AssetAnswer answer = serve_asset(kTestPageAssets, c.path);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, read_fixture(c.file));
  EXPECT_EQ(answer.content_type, c.content_type);
  EXPECT_EQ(answer.policy.has_value(), c.policy);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, AssetResolution,
    ::testing::Values(ResolveCase{"/", "index.html", "text/html", true},
                      ResolveCase{"", "index.html", "text/html", true},
                      ResolveCase{"/index.html", "index.html", "text/html", true},
                      ResolveCase{"/topics", "index.html", "text/html", true},
                      ResolveCase{"/topics/", "index.html", "text/html", true},
                      ResolveCase{"/index%2Ehtml", "index.html", "text/html", true},
                      ResolveCase{"/assets/app-T3st.js", "assets/app-T3st.js", "text/javascript",
                                  false},
                      ResolveCase{"/assets/style%20with%20space.css", "assets/style with space.css",
                                  "text/css", false},
                      ResolveCase{"/about", "about.html", "text/html", true},
                      ResolveCase{"/nested/", "nested/index.html", "text/html", true},
                      ResolveCase{"/assets/missing.js", "index.html", "text/javascript", true}));

TEST(AssetPolicy, HoldsTheHashOfTheInlineScriptAsTheBrowserParsesIt) {
  // The fixture's script is written with CR LF and a lone CR; the parser hands the script LF only.
  const std::string script =
      "\n"
      "  document.documentElement.dataset.hashed = \"ran\";\n"
      "  document.addEventListener(\"securitypolicyviolation\", (e) => { "
      "document.documentElement.dataset.blocked = e.violatedDirective; });\n"
      "  const late = document.createElement(\"script\");\n"
      "  late.textContent = \"document.documentElement.dataset.unhashed = 'ran'\";\n"
      "  document.head.appendChild(late);\n";
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(script.data(), script.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char base64[64] = {};
  EVP_EncodeBlock(base64, digest, 32);
  const std::string source = "'sha256-" + std::string(reinterpret_cast<char*>(base64)) + "'";

  AssetAnswer answer = serve_asset(kTestPageAssets, "/");
  ASSERT_TRUE(answer.policy);
  std::string policy = *answer.policy;
  size_t script_src = policy.find("script-src 'self' ");
  ASSERT_NE(script_src, std::string::npos) << policy;
  std::string directive = policy.substr(script_src, policy.find(';', script_src) - script_src);
  EXPECT_EQ(directive, "script-src 'self' " + source) << "one hash: the module script has a src";
  EXPECT_EQ(policy.find(source), policy.rfind(source));

  // The rest of the policy is the configured one.
  std::string without = policy;
  without.erase(without.find(" " + source), source.size() + 1);
  EXPECT_EQ(without, kContentSecurityPolicy);
  // It holds the token and the cluster passwords: it may connect to itself and the loopback
  // backend only, never to any other origin.
  EXPECT_NE(policy.find("connect-src 'self' http://127.0.0.1:*;"), std::string::npos) << policy;
  EXPECT_EQ(policy.find("https:"), std::string::npos) << policy;
  EXPECT_EQ(policy.find("localhost"), std::string::npos) << policy;
}

TEST(AssetPolicy, MissingEntryGivesTheErrorAnswer) {
  AssetTable empty{};
  AssetAnswer answer = serve_asset(empty, "/x%20y");
  EXPECT_EQ(answer.status, 404);
  EXPECT_EQ(answer.body, "asset not found: /x%20y");
  EXPECT_FALSE(answer.policy);
}

TEST(AssetPolicy, HashesGoIntoScriptSrcOnly) {
  const std::string_view hashes[] = {"'sha256-a'", "'sha256-b'"};
  EXPECT_EQ(policy_with_hashes("default-src 'self'; script-src 'self'; font-src data:", hashes),
            "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'; font-src data:");
  EXPECT_EQ(policy_with_hashes("script-src 'self'", hashes),
            "script-src 'self' 'sha256-a' 'sha256-b'");
}

}  // namespace
}  // namespace ravlin::shell
