/*
 * Checks what serve_asset answers for a request, using a table built from a fixture page and
 * comparing each body with the fixture file it should come from. The request's path picks the
 * file, its Accept-Encoding picks the plain, gzip or Brotli form of that file, and its
 * If-None-Match decides between the full answer and a 304. The tests also pin the content policy,
 * which must carry the hash of the page's inline script, and the cache rule and tag of each kind
 * of answer. The last test calls policy_with_hashes directly, without a table.
 */
#include "assets.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "testdata/content_decoding.h"

namespace ravlin::shell {

// Generated at build time from testdata/page, the same way as the real page's table.
extern const AssetTable kTestPageAssets;

namespace {

using testing::decoded;
using testing::test_page_file;

// 31536000 seconds is 365 days; immutable tells the browser not to ask again even on a reload.
constexpr std::string_view kKeptForAYear = "public, max-age=31536000, immutable";

// One request path and the answer it must get; policy says whether a content policy must come with
// it.
struct ResolveCase {
  const char* path;
  const char* file;  // fixture file whose bytes are answered
  const char* content_type;
  bool policy;
};

class AssetResolution : public ::testing::TestWithParam<ResolveCase> {};

// Only the path is set in the request, so the other fields keep their defaults and no encoding or
// cached tag plays a part.
TEST_P(AssetResolution, AnswersTheFileWithItsTypeAndPolicy) {
  const ResolveCase& c = GetParam();
  AssetAnswer answer = serve_asset(kTestPageAssets, {.path = c.path});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.content_encoding, "")
      << "a client that names no encoding gets the file as it is";
  EXPECT_EQ(answer.body(), test_page_file(c.file));
  EXPECT_EQ(answer.content_type, c.content_type);
  EXPECT_EQ(answer.policy.has_value(), c.policy);
}

// An empty path and "/" both mean the entry, and "/nested/" gets the index of its own folder.
// "/about" finds about.html, while "/topics" matches no file and falls back to the entry. Escapes
// are decoded before the lookup: %2E becomes a dot and %20 a space. In the last row the type
// follows the requested .js name, while the body and the policy are those of the entry.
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

// Works out the expected hash from the script text itself instead of reading it from the table.
// The text must match the parsed script byte for byte, including the leading and trailing line
// feeds, since one different byte changes the whole digest.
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
  // SHA-256 gives 32 bytes, which Base64 turns into 44 characters; with the terminating zero that
  // EVP_EncodeBlock adds, they fit in the 64 byte buffer. The zero is what lets the std::string
  // below find the end.
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(script.data(), script.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char base64[64] = {};
  EVP_EncodeBlock(base64, digest, 32);
  const std::string source = "'sha256-" + std::string(reinterpret_cast<char*>(base64)) + "'";

  AssetAnswer answer = serve_asset(kTestPageAssets, {.path = "/"});
  ASSERT_TRUE(answer.policy);
  std::string policy = *answer.policy;
  size_t script_src = policy.find("script-src 'self' ");
  ASSERT_NE(script_src, std::string::npos) << policy;
  // Cuts out the directive up to its semicolon. If it were the last one, find would give npos and
  // the oversized length would simply run to the end of the policy.
  std::string directive = policy.substr(script_src, policy.find(';', script_src) - script_src);
  EXPECT_EQ(directive, "script-src 'self' " + source) << "one hash: the module script has a src";
  // The first and the last occurrence are the same, so the hash stands in no other directive. Two
  // npos results would also be equal, but the check above has already required the hash to be
  // present.
  EXPECT_EQ(policy.find(source), policy.rfind(source));

  // The rest of the policy is the configured one.
  std::string without = policy;
  // Takes out the hash together with the space before it, hence the size plus one, so that what is
  // left can be compared character for character.
  without.erase(without.find(" " + source), source.size() + 1);
  EXPECT_EQ(without, kContentSecurityPolicy);
  // It holds the token and the cluster passwords: it may connect to itself and the loopback
  // backend only, never to any other origin.
  EXPECT_NE(policy.find("connect-src 'self' http://127.0.0.1:*;"), std::string::npos) << policy;
  EXPECT_EQ(policy.find("https:"), std::string::npos) << policy;
  EXPECT_EQ(policy.find("localhost"), std::string::npos) << policy;
}

// An empty table has no entry to fall back to, so this is the one case here that ends in 404. The
// text repeats the path as it was sent, with %20 still escaped, and is left uncompressed although
// the client accepts Brotli.
TEST(AssetPolicy, MissingEntryGivesTheErrorAnswer) {
  AssetTable empty{};
  AssetAnswer answer = serve_asset(empty, {.path = "/x%20y", .accept_encoding = "br"});
  EXPECT_EQ(answer.status, 404);
  EXPECT_EQ(answer.body(), "asset not found: /x%20y");
  EXPECT_EQ(answer.content_encoding, "");
  EXPECT_EQ(answer.cache_control, "no-store");
  EXPECT_FALSE(answer.policy);
}

// An Accept-Encoding header and the form it must lead to; an empty expected means the plain file.
struct FormCase {
  const char* accept_encoding;
  const char* expected;  // the Content-Encoding answered for a file with both compressed forms
};

class AssetForms : public ::testing::TestWithParam<FormCase> {};

// Asks for two files that have both compressed forms, then for one that has none. Decoding the
// body must give back the fixture's bytes, so a wrong label or a damaged form fails as well as a
// wrong choice.
TEST_P(AssetForms, TheClientGetsTheSmallestFormItAccepts) {
  const FormCase& c = GetParam();
  for (const char* file : {"index.html", "assets/lib-B1gF1le.js"}) {
    SCOPED_TRACE(file);
    AssetAnswer answer = serve_asset(
        kTestPageAssets, {.path = std::string("/") + file, .accept_encoding = c.accept_encoding});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.content_encoding, c.expected);
    EXPECT_EQ(decoded(answer.content_encoding, answer.body()), test_page_file(file));
    // Only a compressed answer has to be smaller; the plain one has the same size as the file.
    if (*c.expected) {
      EXPECT_LT(answer.body().size(), test_page_file(file).size());
    }
  }
  // A file too small to gain from compression is sent as it is, whatever the client accepts.
  AssetAnswer small = serve_asset(
      kTestPageAssets, {.path = "/assets/app-T3st.js", .accept_encoding = c.accept_encoding});
  EXPECT_EQ(small.content_encoding, "");
  EXPECT_EQ(small.body(), test_page_file("assets/app-T3st.js"));
}

INSTANTIATE_TEST_SUITE_P(
    AcceptEncoding, AssetForms,
    ::testing::Values(FormCase{"", ""}, FormCase{"identity", ""}, FormCase{"deflate", ""},
                      FormCase{"gzip, deflate, br, zstd", "br"}, FormCase{"gzip", "gzip"},
                      FormCase{"GZip", "gzip"}, FormCase{"br;q=0, gzip", "gzip"},
                      FormCase{"gzip;q=0.5, br;q=0.0", "gzip"}, FormCase{"gzip;q=0, br;q=0", ""},
                      FormCase{"*", "br"}, FormCase{"*;q=0", ""}, FormCase{"*, br;q=0", "gzip"}));

// A long lifetime suits only names that change with their content. Pages keep their names when
// they change, so they are answered with no-cache, which lets a browser store them but makes it
// ask before each reuse.
TEST(AssetCaching, ContentNamedFilesAreKeptForAYearAndEveryOtherAnswerIsAskedAfter) {
  struct Case {
    const char* path;
    std::string_view cache_control;
  } cases[] = {
      {"/assets/lib-B1gF1le.js", kKeptForAYear},
      {"/assets/app-T3st.js", kKeptForAYear},
      {"/", "no-cache"},
      {"/index.html", "no-cache"},
      {"/topics", "no-cache"},
      {"/about", "no-cache"},
      // Answered with the entry, which names the current files: never kept under this name.
      {"/assets/missing.js", "no-cache"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(serve_asset(kTestPageAssets, {.path = c.path}).cache_control, c.cache_control);
  }
}

TEST(AssetCaching, AClientWhoseCopyIsCurrentGetsNotModified) {
  const AssetAnswer plain = serve_asset(kTestPageAssets, {.path = "/index.html"});
  const AssetAnswer brotli =
      serve_asset(kTestPageAssets, {.path = "/index.html", .accept_encoding = "br"});
  const AssetAnswer gzip =
      serve_asset(kTestPageAssets, {.path = "/index.html", .accept_encoding = "gzip"});
  const AssetAnswer other = serve_asset(kTestPageAssets, {.path = "/about"});
  // Quoted, and one per form of the file: a cache never takes one form for another.
  for (const auto* answer : {&plain, &brotli, &gzip, &other}) {
    // The length must exceed 2 because a tag of just two quotes would be empty.
    EXPECT_TRUE(answer->etag.size() > 2 && answer->etag.front() == '"' &&
                answer->etag.back() == '"')
        << answer->etag;
  }
  EXPECT_NE(plain.etag, brotli.etag);
  EXPECT_NE(plain.etag, gzip.etag);
  EXPECT_NE(brotli.etag, gzip.etag);
  EXPECT_NE(plain.etag, other.etag);
  // The entry answered for a path that names no file carries the entry's own tag.
  EXPECT_EQ(serve_asset(kTestPageAssets, {.path = "/topics"}).etag, plain.etag);

  // The given tag is compared with the tag of the form this request would get. A client that holds
  // the Brotli form but now accepts only gzip therefore gets 200, since the gzip form has another
  // tag. A W/ prefix is ignored in the comparison, but missing quotes are not.
  struct Case {
    const char* what;
    std::string accept_encoding;
    std::string if_none_match;
    int status;
  } cases[] = {
      {"the tag it was given", "", plain.etag, 304},
      {"the tag of the Brotli form, still accepted", "gzip, br", brotli.etag, 304},
      {"a weak copy of the tag", "br", "W/" + brotli.etag, 304},
      {"the tag among others", "", "\"0000\", " + plain.etag + " ,\"1111\"", 304},
      {"any tag", "", "*", 304},
      {"another file's tag", "", other.etag, 200},
      {"the tag of a form it no longer accepts", "gzip", brotli.etag, 200},
      {"the tag without its quotes", "", plain.etag.substr(1, plain.etag.size() - 2), 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AssetAnswer answer = serve_asset(kTestPageAssets, {.path = "/index.html",
                                                       .accept_encoding = c.accept_encoding,
                                                       .if_none_match = c.if_none_match});
    EXPECT_EQ(answer.status, c.status);
    // A 304 has no body, yet still carries the tag and the cache rule for the copy the client
    // keeps.
    if (c.status == 304) {
      EXPECT_EQ(answer.body(), "");
      EXPECT_FALSE(answer.etag.empty());
      EXPECT_EQ(answer.cache_control, "no-cache");
    } else {
      EXPECT_EQ(decoded(answer.content_encoding, answer.body()), test_page_file("index.html"));
    }
  }
}

// The hashes are added in the order given at the end of the script-src directive, before its
// semicolon if it has one. The second call covers a directive that ends the policy without one.
TEST(AssetPolicy, HashesGoIntoScriptSrcOnly) {
  const std::string_view hashes[] = {"'sha256-a'", "'sha256-b'"};
  EXPECT_EQ(policy_with_hashes("default-src 'self'; script-src 'self'; font-src data:", hashes),
            "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'; font-src data:");
  EXPECT_EQ(policy_with_hashes("script-src 'self'", hashes),
            "script-src 'self' 'sha256-a' 'sha256-b'");
}

}  // namespace
}  // namespace ravlin::shell
