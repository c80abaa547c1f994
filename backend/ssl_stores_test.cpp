#include "ssl_stores.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace ravlin {
namespace {

namespace fs = std::filesystem;

// The base files, in a fresh folder per test process: the test broker's when RAVLIN_KAFKA_CERTS
// is set, otherwise made with the broker's own commands. client.crt and client.key are split
// from client.pem either way.
constexpr const char* kBaseFiles = R"(set -e
if [ -n "$src" ]; then
  cp "$src/ca.pem" "$src/client.p12" "$src/client.pem" .
  cp "$src/truststore.p12" "$src/truststore.jks" . 2>/dev/null || true
else
  openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj /CN=ravlin-test-ca \
    -keyout ca.key -out ca.pem 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj /CN=ravlin-client -keyout client.key -out client.csr 2>/dev/null
  openssl x509 -req -in client.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 -out client.crt 2>/dev/null
  openssl pkcs12 -export -in client.crt -inkey client.key -certfile ca.pem -name client \
    -passout "pass:$pw" -out client.p12
  cat client.crt client.key >client.pem
fi
openssl x509 -in client.pem -out client.crt
openssl pkey -in client.pem -out client.key
)";

// The other store files, each made on first use (keytool takes a second per run).
struct Recipe {
  const char* file;
  const char* needs;  // a file this one is made from, or null
  const char* commands;
};
constexpr Recipe kRecipes[] = {
    {"truststore.p12", nullptr,
     "keytool -importcert -noprompt -alias ca -file ca.pem -keystore truststore.p12 -storetype "
     "PKCS12 "
     "-storepass \"$pw\""},
    {"truststore.jks", nullptr,
     "keytool -importcert -noprompt -alias ca -file ca.pem -keystore truststore.jks -storetype JKS "
     "-storepass \"$pw\""},
    {"truststore.jceks", nullptr,
     "keytool -importcert -noprompt -alias ca -file ca.pem -keystore truststore.jceks -storetype "
     "JCEKS "
     "-storepass \"$pw\""},
    {"client.jks", nullptr,
     "keytool -importkeystore -noprompt -srckeystore client.p12 -srcstoretype PKCS12 -srcstorepass "
     "\"$pw\" "
     "-destkeystore client.jks -deststoretype JKS -deststorepass \"$pw\""},
    {"ca.der", nullptr, "openssl x509 -in ca.pem -outform DER -out ca.der"},
    // certificate, CA, then the key as encrypted PKCS#8
    {"client-pkcs8.pem", nullptr,
     "openssl pkcs8 -topk8 -in client.key -v2 aes-256-cbc -passout \"pass:$pw\" -out "
     "client-pkcs8.key && "
     "cat client.crt ca.pem client-pkcs8.key >client-pkcs8.pem"},
    // the key first, encrypted in the traditional RSA form with Proc-Type headers
    {"client-rsa.pem", nullptr,
     "openssl rsa -in client.key -aes256 -traditional -passout \"pass:$pw\" -out client-rsa.key && "
     "cat client-rsa.key client.crt ca.pem >client-rsa.pem"},
    // RC2 and 3DES, as older Java and OpenSSL 1.x wrote PKCS#12
    {"client-legacy.p12", nullptr,
     "openssl pkcs12 -export -legacy -in client.crt -inkey client.key -certfile ca.pem -name "
     "client "
     "-passout \"pass:$pw\" -out client-legacy.p12"},
    {"ca-with-client-key.pem", nullptr, "cat ca.pem client.key >ca-with-client-key.pem"},
    {"key-only.pem", nullptr, "cp client.key key-only.pem"},
    {"empty.pem", nullptr, ": >empty.pem"},
    {"broken.pem", nullptr,
     "printf -- '-----BEGIN CERTIFICATE-----\\n%%%%\\n-----END CERTIFICATE-----\\n' >broken.pem"},
    {"garbage.properties", nullptr,
     "printf 'bootstrap.servers=127.0.0.1:9092\\n' >garbage.properties"},
    {"truncated.jks", "truststore.jks", "head -c 100 truststore.jks >truncated.jks"},
    // the first letter of the alias "ca" changed: the structure holds, the digest no longer matches
    {"tampered.jks", "truststore.jks",
     "cp truststore.jks tampered.jks && printf x | dd of=tampered.jks bs=1 seek=18 conv=notrunc "
     "2>/dev/null"},
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool have_keytool() { return std::system("command -v keytool >/dev/null 2>&1") == 0; }

class StoreFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* certs = std::getenv("RAVLIN_KAFKA_CERTS");
    if (certs && *certs) {
      const char* password = std::getenv("RAVLIN_KAFKA_STORE_PASSWORD");
      source_ = certs;
      password_ = password ? password : "";
    } else {
      source_.clear();
      password_ = "ravlin-store";
    }
    std::string tmpl = (fs::temp_directory_path() / "ravlin-ssl-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
      setup_problem_ = "cannot make a temporary folder";
      return;
    }
    dir_ = tmpl;
    if (!run(kBaseFiles)) setup_problem_ = "making the base store files failed in " + dir_.string();
  }
  static void TearDownTestSuite() {
    if (!dir_.empty()) fs::remove_all(dir_);
    dir_.clear();
  }
  void SetUp() override {
    skip_reason_.clear();
    if (!setup_problem_.empty()) GTEST_FAIL() << setup_problem_;
  }

  static bool run(const std::string& commands) {
    std::string cmd = "cd " + shell_quote(dir_.string()) + " && pw=" + shell_quote(password_) +
                      " src=" + shell_quote(source_) + " bash -c " + shell_quote(commands) +
                      " >/dev/null";
    return std::system(cmd.c_str()) == 0;
  }

  // The path of a store file, made first if it is not there yet. Skips the test when it needs
  // keytool and keytool is not installed.
  static fs::path store(const std::string& file) {
    fs::path path = dir_ / file;
    if (fs::exists(path)) return path;
    for (const Recipe& r : kRecipes) {
      if (file != r.file) continue;
      if (r.needs) store(r.needs);
      bool made = run(r.commands);
      if (!made && std::string_view(r.commands).find("keytool") != std::string_view::npos &&
          !have_keytool())
        skip_reason_ = "keytool is not installed to make " + file;
      else
        EXPECT_TRUE(made) << "cannot make " << file << ": " << r.commands;
    }
    return path;
  }

  static inline fs::path dir_;
  static inline std::string source_;
  static inline std::string password_;
  static inline std::string setup_problem_;
  static inline std::string skip_reason_;
};

// Each certificate in PEM text as its subject and SHA-256 fingerprint, in order.
std::vector<std::string> certificate_ids(const std::string& pem) {
  std::vector<std::string> out;
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    char subject[256];
    X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof subject);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    X509_digest(cert, EVP_sha256(), md, &len);
    std::string id = std::string(subject) + " ";
    for (unsigned int i = 0; i < len; ++i) {
      static const char* hex = "0123456789abcdef";
      id += hex[md[i] >> 4];
      id += hex[md[i] & 15];
    }
    out.push_back(id);
    X509_free(cert);
  }
  return out;
}

std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> private_key(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  return {PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free};
}

enum class Password { Right, Wrong, None };

// Test names such as "truststore_jks_WrongPassword".
template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  std::string name;
  for (const char* c = info.param.file; *c; ++c)
    name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  const char* suffix[] = {"_RightPassword", "_WrongPassword", "_NoPassword"};
  return name + suffix[static_cast<int>(info.param.password)];
}

std::string password_for(Password p, const std::string& right) {
  switch (p) {
    case Password::Right: return right;
    case Password::Wrong: return "not-the-" + right;
    case Password::None: return "";
  }
  return "";
}

struct TruststoreCase {
  const char* file;
  Password password;
  std::vector<const char*> expected_certs;  // PEM files whose certificates come out, in order
  const char* error = nullptr;              // else: a part of the error message
};

class Truststores : public StoreFiles, public ::testing::WithParamInterface<TruststoreCase> {};

TEST_P(Truststores, ReadsCertificatesOrExplainsWhyNot) {
  const TruststoreCase& c = GetParam();
  fs::path path = store(c.file);
  if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
  std::string password = password_for(c.password, password_);
  auto pem = read_truststore_pem(path.string(), password);
  if (c.error) {
    ASSERT_FALSE(pem.ok()) << c.file << " was read, expected: " << c.error;
    EXPECT_EQ(pem.error().kind, ErrorKind::BadRequest);
    EXPECT_NE(pem.error().message.find(c.error), std::string::npos) << pem.error().message;
    EXPECT_NE(pem.error().message.find(path.string()), std::string::npos) << pem.error().message;
    if (!password.empty()) {
      EXPECT_EQ(pem.error().message.find(password), std::string::npos) << pem.error().message;
    }
    return;
  }
  ASSERT_TRUE(pem.ok()) << pem.error().message;
  std::vector<std::string> expected;
  for (const char* f : c.expected_certs)
    for (auto& id : certificate_ids(slurp(store(f)))) expected.push_back(id);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(certificate_ids(*pem), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, Truststores,
    ::testing::Values(
        TruststoreCase{"ca.pem", Password::None, {"ca.pem"}},
        TruststoreCase{"ca.pem", Password::Wrong, {"ca.pem"}},  // PEM has no password to check
        TruststoreCase{"ca.der", Password::None, {"ca.pem"}},
        TruststoreCase{"client-rsa.pem", Password::None, {"client.crt", "ca.pem"}},
        TruststoreCase{"truststore.p12", Password::Right, {"ca.pem"}},
        TruststoreCase{"client.p12", Password::Right, {"client.crt", "ca.pem"}},
        TruststoreCase{"client-legacy.p12", Password::Right, {"client.crt", "ca.pem"}},
        TruststoreCase{"truststore.jks", Password::Right, {"ca.pem"}},
        // Java also reads a JKS without a password, skipping the integrity check.
        TruststoreCase{"truststore.jks", Password::None, {"ca.pem"}},
        TruststoreCase{"client.jks", Password::Right, {"client.crt", "ca.pem"}}),
    case_name<TruststoreCase>);

INSTANTIATE_TEST_SUITE_P(
    Errors, Truststores,
    ::testing::Values(
        TruststoreCase{"truststore.p12", Password::Wrong, {}, "Wrong password for truststore"},
        TruststoreCase{"truststore.p12", Password::None, {}, "is protected by a password"},
        TruststoreCase{"truststore.jks", Password::Wrong, {}, "Wrong password for truststore"},
        TruststoreCase{"tampered.jks", Password::Right, {}, "or the file is damaged"},
        TruststoreCase{
            "truncated.jks", Password::Right, {}, "the file is damaged: it ends too early"},
        TruststoreCase{"truststore.jceks", Password::Right, {}, "is a JCEKS store"},
        TruststoreCase{"missing.p12", Password::Right, {}, ": No such file or directory"},
        TruststoreCase{
            "garbage.properties", Password::Right, {}, "is not a PEM, PKCS#12 or JKS file"},
        TruststoreCase{"empty.pem", Password::None, {}, "is empty"},
        TruststoreCase{"broken.pem", Password::None, {}, "the file is damaged"},
        TruststoreCase{"key-only.pem", Password::None, {}, "holds no certificate"}),
    case_name<TruststoreCase>);

TEST_F(StoreFiles, TruststoreThatIsAFolderIsReportedAsSuch) {
  auto pem = read_truststore_pem(dir_.string(), "");
  ASSERT_FALSE(pem.ok());
  EXPECT_EQ(pem.error().message, "Cannot read truststore " + dir_.string() + ": Is a directory");
}

struct KeystoreCase {
  const char* file;
  Password password;
  const char* error = nullptr;  // else the client certificate, the CA and the client key come out
};

class Keystores : public StoreFiles, public ::testing::WithParamInterface<KeystoreCase> {};

TEST_P(Keystores, ReadsCertificateAndKeyOrExplainsWhyNot) {
  const KeystoreCase& c = GetParam();
  fs::path path = store(c.file);
  if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
  std::string password = password_for(c.password, password_);
  auto id = read_keystore_pem(path.string(), password);
  if (c.error) {
    ASSERT_FALSE(id.ok()) << c.file << " was read, expected: " << c.error;
    EXPECT_EQ(id.error().kind, ErrorKind::BadRequest);
    EXPECT_NE(id.error().message.find(c.error), std::string::npos) << id.error().message;
    EXPECT_NE(id.error().message.find(path.string()), std::string::npos) << id.error().message;
    if (!password.empty()) {
      EXPECT_EQ(id.error().message.find(password), std::string::npos) << id.error().message;
    }
    return;
  }
  ASSERT_TRUE(id.ok()) << id.error().message;
  std::vector<std::string> expected = certificate_ids(slurp(store("client.crt")));
  expected.push_back(certificate_ids(slurp(store("ca.pem"))).at(0));
  EXPECT_EQ(certificate_ids(id->certificate_pem), expected);
  EXPECT_EQ(id->key_pem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u) << "not unencrypted PKCS#8";
  auto key = private_key(id->key_pem);
  auto client_key = private_key(slurp(store("client.key")));
  ASSERT_TRUE(key && client_key);
  EXPECT_EQ(EVP_PKEY_eq(key.get(), client_key.get()), 1) << "not the client's key";
}

INSTANTIATE_TEST_SUITE_P(Formats, Keystores,
                         ::testing::Values(KeystoreCase{"client.p12", Password::Right},
                                           KeystoreCase{"client-legacy.p12", Password::Right},
                                           KeystoreCase{"client-pkcs8.pem", Password::Right},
                                           // key first, then certificate and CA
                                           KeystoreCase{"client-rsa.pem", Password::Right}),
                         case_name<KeystoreCase>);

TEST_F(StoreFiles, PlainPemKeystoreNeedsNoPassword) {
  for (const std::string password : {"", "ignored"}) {
    auto id = read_keystore_pem(store("client.pem").string(), password);
    ASSERT_TRUE(id.ok()) << id.error().message;
    EXPECT_EQ(certificate_ids(id->certificate_pem), certificate_ids(slurp(store("client.crt"))));
    auto key = private_key(id->key_pem);
    auto client_key = private_key(slurp(store("client.key")));
    ASSERT_TRUE(key && client_key);
    EXPECT_EQ(EVP_PKEY_eq(key.get(), client_key.get()), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, Keystores,
    ::testing::Values(
        KeystoreCase{"client.p12", Password::Wrong, "Wrong password for keystore"},
        KeystoreCase{"client-pkcs8.pem", Password::Wrong, "Wrong password for keystore"},
        KeystoreCase{"client-rsa.pem", Password::Wrong, "Wrong password for keystore"},
        KeystoreCase{"client-pkcs8.pem", Password::None,
                     "holds an encrypted private key; enter its password"},
        KeystoreCase{"truststore.p12", Password::Right, "holds no private key"},
        KeystoreCase{"ca.pem", Password::None, "holds no private key"},
        KeystoreCase{"key-only.pem", Password::None, "holds no certificate"},
        KeystoreCase{"ca-with-client-key.pem", Password::None,
                     "does not belong to any of its certificates"},
        KeystoreCase{"client.jks", Password::Right, "is a JKS store"},
        KeystoreCase{"missing.pem", Password::None, "Cannot read keystore"},
        KeystoreCase{"garbage.properties", Password::None, "is not a PEM or PKCS#12 file"}),
    case_name<KeystoreCase>);

TEST(SslStores, EmptyPathSaysNoFileIsSet) {
  EXPECT_EQ(read_truststore_pem("", "").error().message, "No truststore file is set");
  EXPECT_EQ(read_keystore_pem("", "").error().message, "No keystore file is set");
}

}  // namespace
}  // namespace ravlin
