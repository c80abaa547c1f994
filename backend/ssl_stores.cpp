/*
 * Turns a certificate store on disk into PEM text: a truststore becomes its certificates, a
 * keystore becomes a private key plus certificates with the key's own certificate first. Both
 * public readers load the whole file, detect its format from the content rather than the file
 * name, and pass the bytes to the PEM, PKCS#12 or JKS parser, whose X509 objects are written back
 * out as PEM. A Store travels along so that error messages can name the file. OpenSSL's per-thread
 * error queue is shared state: helpers empty it before a call whose failure they must interpret,
 * and the entry points empty it around the whole run.
 */
#include "ssl_stores.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace ravlin {
namespace {

using platform::system_error_text;

// Certificate stores are a few kilobytes; anything this large is the wrong file.
constexpr long kMaxStoreBytes = 16L * 1024 * 1024;

// The free function is a template argument, so the deleter has no state and the smart pointer
// stays as small as a raw one. unique_ptr skips the deleter for null, so the free functions are
// not called on a failed allocation or parse.
template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, Deleter<PKCS12_free>>;
using FilePtr = std::unique_ptr<std::FILE, Deleter<std::fclose>>;
// OPENSSL_free is a macro, so it cannot be passed to Deleter as a template argument and needs a
// struct of its own.
struct OpensslFree {
  void operator()(void* p) const { OPENSSL_free(p); }
};
using OpensslText = std::unique_ptr<char, OpensslFree>;
using OpensslBytes = std::unique_ptr<unsigned char, OpensslFree>;
// Frees each certificate still in the stack and then the stack itself. A certificate that has been
// handed to another owner must first be taken out of the stack, or it would be freed twice.
struct X509StackFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
using X509StackPtr = std::unique_ptr<STACK_OF(X509), X509StackFree>;

// Errors left on OpenSSL's per-thread queue would confuse the next TLS call on this thread
// (librdkafka reads that queue), so every public entry point empties it on the way out.
struct ClearErrorsOnExit {
  // Emptying the queue on entry as well means a reason quoted by openssl_reason() comes from this
  // run and not from earlier work on the thread.
  ClearErrorsOnExit() { ERR_clear_error(); }
  ~ClearErrorsOnExit() { ERR_clear_error(); }
};

// Names the file in messages: "truststore /x/y" / "Truststore /x/y".
struct Store {
  std::string role;  // "truststore" or "keystore"
  std::string path;

  std::string name() const { return role + " " + path; }
  std::string Name() const {
    std::string n = name();
    // toupper is undefined for negative values, which a plain char may hold, hence the cast to
    // unsigned char first.
    n[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(n[0])));
    return n;
  }
  Error wrong_password() const { return bad_request("Wrong password for " + name()); }
  // Used where a wrong password and corrupt bytes give the same symptom, so the message must not
  // blame one of them alone.
  Error wrong_password_or_damaged() const {
    return bad_request("Wrong password for " + name() + ", or the file is damaged");
  }
  Error damaged(const std::string& why) const {
    return bad_request("Cannot read " + name() + ", the file is damaged: " + why);
  }
};

// Peeks at the newest error and leaves the queue as it was. OpenSSL has no reason string for some
// codes, such as system errors, so null becomes "unknown error" instead of reaching std::string.
std::string openssl_reason() {
  unsigned long e = ERR_peek_last_error();
  const char* reason = e ? ERR_reason_error_string(e) : nullptr;
  return reason ? reason : "unknown error";
}

// Returns the raw bytes of the file, at most kMaxStoreBytes of them. That cap also keeps the later
// casts of sizes to int and long within range.
Result<std::string> read_file(const Store& store) {
  if (store.path.empty()) return bad_request("No " + store.role + " file is set");
  // The system would read the path only up to the NUL: another file than the one named.
  if (store.path.find('\0') != std::string::npos)
    return bad_request("The " + store.role +
                       " path holds a NUL character, which no file name may contain");
  FilePtr f(std::fopen(store.path.c_str(), "rb"));
  if (!f) return bad_request("Cannot read " + store.name() + ": " + system_error_text(errno));
  struct stat st {};
  if (fstat(fileno(f.get()), &st) != 0)
    return bad_request("Cannot read " + store.name() + ": " + system_error_text(errno));
  // On Linux a directory can be opened for reading and fails only at the first read, so it is
  // turned down here with the matching system message.
  if (S_ISDIR(st.st_mode))
    return bad_request("Cannot read " + store.name() + ": " + system_error_text(EISDIR));
  std::string data;
  char buf[65536];
  size_t n;
  // The size is tested after each chunk, so an oversized file is abandoned at most one 64 KiB
  // buffer past the limit instead of being loaded whole. A file of exactly 16 MiB passes.
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) {
    data.append(buf, n);
    if (static_cast<long>(data.size()) > kMaxStoreBytes)
      return bad_request(store.Name() + " is too large to be a certificate store");
  }
  // fread returns 0 both at the end of the file and on failure; only ferror tells them apart.
  // Without this test a failed read would pass for a shorter file.
  if (std::ferror(f.get()))
    return bad_request("Cannot read " + store.name() + ": " + system_error_text(errno));
  return data;
}

enum class Format { Empty, Pem, Pkcs12, DerCertificate, Jks, Jceks, Unknown };

// The caller must make sure that d holds at least four bytes. The step through uint8_t stops sign
// extension: the byte 0xFE would otherwise widen to 0xFFFFFFFE and spoil the upper bits.
uint32_t be32(std::string_view d) {
  return (uint32_t(uint8_t(d[0])) << 24) | (uint32_t(uint8_t(d[1])) << 16) |
         (uint32_t(uint8_t(d[2])) << 8) | uint32_t(uint8_t(d[3]));
}

X509Ptr der_to_x509(std::string_view der) {
  auto p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  // d2i_X509 moves p past what it consumed, so p must end exactly at the end of the input. A
  // 900-byte certificate followed by 10 more bytes leaves p at 900 of 910 and is rejected.
  if (cert && p != reinterpret_cast<const unsigned char*>(der.data() + der.size())) return nullptr;
  return cert;
}

// Decodes only the outer structure, which needs no password. Unlike der_to_x509 it does not
// compare p with the end of the input.
Pkcs12Ptr der_to_pkcs12(std::string_view der) {
  auto p = reinterpret_cast<const unsigned char*>(der.data());
  return Pkcs12Ptr(d2i_PKCS12(nullptr, &p, static_cast<long>(der.size())));
}

// The order of the tests matters. The blank check comes first, so data[0] exists further down. The
// PEM marker is searched for anywhere, because PEM files may carry text before the first block.
// PKCS#12 and a bare certificate both start with 0x30, so only a trial decode separates them.
Format detect_format(std::string_view data) {
  if (data.find_first_not_of(" \t\r\n") == std::string_view::npos) return Format::Empty;
  if (data.size() >= 4 && be32(data) == 0xFEEDFEEDu) return Format::Jks;
  if (data.size() >= 4 && be32(data) == 0xCECECECEu) return Format::Jceks;
  if (data.find("-----BEGIN ") != std::string_view::npos) return Format::Pem;
  if (uint8_t(data[0]) == 0x30) {  // a DER SEQUENCE
    if (der_to_pkcs12(data)) return Format::Pkcs12;
    if (der_to_x509(data)) return Format::DerCertificate;
  }
  return Format::Unknown;
}

Error unrecognised(const Store& store, const char* formats) {
  return bad_request(store.Name() + " is not a " + formats + " file");
}

Error jceks_refused(const Store& store) {
  return bad_request(store.Name() +
                     " is a JCEKS store, which cannot be read; convert it to PKCS#12 with keytool "
                     "-importkeystore -srcstoretype JCEKS -deststoretype PKCS12");
}

// The memory BIO owns the bytes p points to, so they are copied into the string before the BIO is
// freed. An empty result means the certificate could not be written.
std::string to_pem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || !PEM_write_bio_X509(bio.get(), cert)) return {};
  char* p = nullptr;
  long n = BIO_get_mem_data(bio.get(), &p);
  return std::string(p, static_cast<size_t>(n));
}

// With a null output pointer i2d_X509 allocates the buffer itself, and the caller has to free it,
// hence the owner. The bytes serve as the identity of a certificate when duplicates are dropped.
std::string der_of(X509* cert) {
  unsigned char* der = nullptr;
  int n = i2d_X509(cert, &der);
  if (n <= 0) return {};
  OpensslBytes owner(der);
  return std::string(reinterpret_cast<char*>(der), static_cast<size_t>(n));
}

// Concatenated PEM of the certificates in order, each certificate once.
std::string certificates_pem(const std::vector<X509Ptr>& certs) {
  // Keyed by DER, so certificates A, B, A come out as A, B, even if one copy of A was a TRUSTED
  // CERTIFICATE block: its extra trust settings are not part of this encoding.
  std::set<std::string> seen;
  std::string out;
  for (const auto& c : certs)
    if (seen.insert(der_of(c.get())).second) out += to_pem(c.get());
  return out;
}

// ---- PKCS#12 ----

// PKCS#12 files from older Java and OpenSSL 1.x releases are encrypted with RC2 or 3DES, which
// OpenSSL 3 keeps in its legacy provider. This library context holds the default and legacy
// providers; it is made once and kept for the life of the process. Null when the legacy
// provider is not installed, in which case the default context serves alone.
OSSL_LIB_CTX* context_with_legacy_algorithms() {
  static OSSL_LIB_CTX* context = [] {
    OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
    // The default provider is loaded by name because loading any provider explicitly turns off
    // OpenSSL's automatic fallback to it; with legacy alone, the modern algorithms would be gone.
    if (ctx && OSSL_PROVIDER_load(ctx, "default") && OSSL_PROVIDER_load(ctx, "legacy")) return ctx;
    OSSL_LIB_CTX_free(ctx);
    return static_cast<OSSL_LIB_CTX*>(nullptr);
  }();
  return context;
}

// Makes `context` this thread's default library context while in scope.
class ThreadDefaultContext {
 public:
  // previous_ stays null when there is no context to switch to, and the destructor then leaves the
  // thread's setting alone. Copying is deleted because a second copy would restore the old context
  // again, possibly after another switch.
  explicit ThreadDefaultContext(OSSL_LIB_CTX* context)
      : previous_(context ? OSSL_LIB_CTX_set0_default(context) : nullptr) {}
  ~ThreadDefaultContext() {
    if (previous_) OSSL_LIB_CTX_set0_default(previous_);
  }
  ThreadDefaultContext(const ThreadDefaultContext&) = delete;
  ThreadDefaultContext& operator=(const ThreadDefaultContext&) = delete;

 private:
  OSSL_LIB_CTX* previous_;
};

struct Pkcs12Contents {
  KeyPtr key;
  X509Ptr certificate;          // the certificate of the key, if there is a key
  std::vector<X509Ptr> others;  // every other certificate, in file order
};

// Checks the MAC first, where there is one, so that a wrong password can be told from other
// failures before the content is decrypted. The context switch is declared first and so undone
// last, after the local OpenSSL objects are freed. The returned key may still refer to that
// context, which works because the context is never freed.
Result<Pkcs12Contents> read_pkcs12(const Store& store, std::string_view data,
                                   const std::string& password) {
  ThreadDefaultContext use(context_with_legacy_algorithms());

  Pkcs12Ptr p12 = der_to_pkcs12(data);
  if (!p12) return store.damaged(openssl_reason());
  const char* pass = password.empty() ? nullptr : password.c_str();
  if (PKCS12_mac_present(p12.get())) {
    ERR_clear_error();
    // An empty password has two encodings in PKCS#12: no bytes at all, or just the two zero bytes
    // of a terminator. Programs differ in which they write, so both are tried. For a real
    // password, -1 asks OpenSSL to measure the string.
    bool verified =
        pass ? PKCS12_verify_mac(p12.get(), pass, -1)
             : PKCS12_verify_mac(p12.get(), nullptr, 0) || PKCS12_verify_mac(p12.get(), "", 0);
    // A mismatch leaves no error behind; an error means the check itself could not run.
    if (!verified && ERR_peek_error() != 0)
      return bad_request("Cannot check the password of " + store.name() + ": " + openssl_reason());
    if (!verified && !pass)
      return bad_request(store.Name() + " is protected by a password; enter its password");
    if (!verified) return store.wrong_password();
  }
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  // Must start as null: PKCS12_parse then allocates a stack, whereas it would append to a non-null
  // one.
  STACK_OF(X509)* ca = nullptr;
  int parsed = PKCS12_parse(p12.get(), pass, &key, &cert, &ca);
  // The raw pointers get their owners before the result is examined, so each return below frees
  // whatever was produced.
  Pkcs12Contents out{KeyPtr(key), X509Ptr(cert), {}};
  X509StackPtr others(ca);
  if (!parsed) {
    // Without a MAC, a wrong password shows only as content that does not decrypt.
    if (!PKCS12_mac_present(p12.get())) return store.wrong_password_or_damaged();
    return bad_request("Cannot read " + store.name() + ": " + openssl_reason());
  }
  // Shifting takes a certificate out of the stack together with its ownership, so X509StackFree
  // later finds only an empty stack to free.
  while (others && sk_X509_num(others.get()) > 0)
    out.others.emplace_back(sk_X509_shift(others.get()));
  return out;
}

// ---- PEM ----

struct PemBlock {
  std::string name;
  // Encryption lines of a traditional key, such as "Proc-Type: 4,ENCRYPTED"; empty for blocks
  // without headers.
  std::string header;
  // The block with its base64 removed. An encrypted key is still encrypted here.
  std::string data;
};

// Splits the text into blocks without interpreting them, so one pass serves both certificates and
// keys. Text in which the reader finds no block gives an empty list, not an error; the callers
// decide what is lacking.
Result<std::vector<PemBlock>> read_pem_blocks(const Store& store, std::string_view text) {
  BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  std::vector<PemBlock> blocks;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    // Cleared on each round so that the error examined after the loop belongs to the call that
    // ended it.
    ERR_clear_error();
    if (!PEM_read_bio(bio.get(), &name, &header, &data, &len)) break;
    OpensslText n(name), h(header);
    OpensslBytes d(data);
    blocks.push_back(
        {name, header, std::string(reinterpret_cast<char*>(data), static_cast<size_t>(len))});
  }
  unsigned long e = ERR_peek_last_error();
  // The reader ends every file with "no start line"; any other error is a broken block.
  if (ERR_GET_LIB(e) != ERR_LIB_PEM || ERR_GET_REASON(e) != PEM_R_NO_START_LINE)
    return store.damaged(openssl_reason());
  return blocks;
}

bool is_certificate_block(const PemBlock& b) {
  return b.name == "CERTIFICATE" || b.name == "X509 CERTIFICATE" || b.name == "TRUSTED CERTIFICATE";
}

// Matches by ending, so "PRIVATE KEY", "RSA PRIVATE KEY" and "ENCRYPTED PRIVATE KEY" all qualify.
// The length test comes first because n.size() - 11 would wrap around for a shorter name.
bool is_key_block(const PemBlock& b) {
  std::string_view n = b.name;
  return n.size() >= 11 && n.substr(n.size() - 11) == "PRIVATE KEY";
}

// Encryption is marked in two places: PKCS#8 states it in the block name, traditional keys in the
// header lines.
bool is_encrypted_key_block(const PemBlock& b) {
  return b.name == "ENCRYPTED PRIVATE KEY" || b.header.find("ENCRYPTED") != std::string::npos;
}

// Skips blocks of other kinds, so a file may mix keys and certificates. One certificate that does
// not decode fails the whole file instead of yielding a partial list.
Result<std::vector<X509Ptr>> pem_certificates(const Store& store,
                                              const std::vector<PemBlock>& blocks) {
  std::vector<X509Ptr> certs;
  for (const auto& b : blocks) {
    if (!is_certificate_block(b)) continue;
    auto p = reinterpret_cast<const unsigned char*>(b.data.data());
    long len = static_cast<long>(b.data.size());
    // A TRUSTED CERTIFICATE block may carry trust settings after the certificate, which only the
    // AUX decoder understands.
    X509Ptr cert(b.name == "TRUSTED CERTIFICATE" ? d2i_X509_AUX(nullptr, &p, len)
                                                 : d2i_X509(nullptr, &p, len));
    if (!cert) return store.damaged("a certificate cannot be decoded (" + openssl_reason() + ")");
    certs.push_back(std::move(cert));
  }
  return certs;
}

// Password callback for OpenSSL: it returns the number of bytes written, and no terminator is
// needed. A password longer than the buffer gives -1, which aborts the read; a truncated one would
// merely look wrong.
int copy_password(char* buf, int size, int, void* user) {
  const auto* password = static_cast<const std::string*>(user);
  if (static_cast<int>(password->size()) > size) return -1;
  std::memcpy(buf, password->data(), password->size());
  return static_cast<int>(password->size());
}

Result<KeyPtr> pem_key(const Store& store, const PemBlock& block, const std::string& password) {
  bool encrypted = is_encrypted_key_block(block);
  // Asked for up front, since going on with an empty password would end in the less helpful "Wrong
  // password" message.
  if (encrypted && password.empty())
    return bad_request(store.Name() + " holds an encrypted private key; enter its password");
  // The block goes back through the PEM reader on its own, which handles every key flavour
  // (PKCS#8, encrypted PKCS#8, traditional RSA/EC with or without encryption headers).
  BioPtr one(BIO_new(BIO_s_mem()));
  // The header is written back along with the data, because a traditional encrypted key keeps its
  // cipher name and IV there.
  if (!one || !PEM_write_bio(one.get(), block.name.c_str(), block.header.c_str(),
                             reinterpret_cast<const unsigned char*>(block.data.data()),
                             static_cast<long>(block.data.size())))
    return internal_error("Cannot read " + store.name() + ": " + openssl_reason());
  ERR_clear_error();
  // The const_cast only fits the callback's void* parameter; copy_password reads the string and
  // does not change it.
  KeyPtr key(PEM_read_bio_PrivateKey(one.get(), nullptr, copy_password,
                                     const_cast<std::string*>(&password)));
  if (key) return key;
  if (encrypted) return store.wrong_password();
  return store.damaged("the private key cannot be decoded (" + openssl_reason() + ")");
}

// ---- JKS ----

// Big-endian reader over the bytes of a Java KeyStore; every read checks the bounds.
class JksReader {
 public:
  explicit JksReader(std::string_view data) : data_(data) {}
  size_t position() const { return pos_; }
  bool u16(uint32_t& v) {
    // pos_ never exceeds the size, so this subtraction cannot wrap. Comparing what remains also
    // avoids pos_ + n, which could overflow for a huge length in the file. A failed read leaves
    // pos_ where it was.
    if (data_.size() - pos_ < 2) return false;
    v = (uint32_t(uint8_t(data_[pos_])) << 8) | uint8_t(data_[pos_ + 1]);
    pos_ += 2;
    return true;
  }
  bool u32(uint32_t& v) {
    if (data_.size() - pos_ < 4) return false;
    v = be32(data_.substr(pos_));
    pos_ += 4;
    return true;
  }
  // The result is a view into the input, not a copy, so it is valid only as long as the store's
  // bytes are.
  bool bytes(size_t n, std::string_view& out) {
    if (data_.size() - pos_ < n) return false;
    out = data_.substr(pos_, n);
    pos_ += n;
    return true;
  }
  // Java's writeUTF: a 16-bit length and modified UTF-8.
  bool utf(std::string_view& out) {
    uint32_t n;
    return u16(n) && bytes(n, out);
  }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

// Java passwords are UTF-16 strings; the integrity digest takes each char as two bytes, high first.
std::string utf16be(const std::string& utf8) {
  std::string out;
  auto put = [&out](uint32_t unit) {
    out.push_back(static_cast<char>(unit >> 8));
    out.push_back(static_cast<char>(unit & 0xFF));
  };
  for (size_t i = 0; i < utf8.size();) {
    auto c = static_cast<uint8_t>(utf8[i]);
    size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (i + extra >= utf8.size()) extra = 0;  // a cut-off sequence: take the byte as it is
    uint32_t cp = extra ? c & (0x3F >> extra) : c;
    for (size_t k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<uint8_t>(utf8[i + k]) & 0x3F);
    i += 1 + extra;
    // Beyond 16 bits a surrogate pair is needed. 0x1F600 less 0x10000 is 0xF600; its upper ten
    // bits 0x3D give 0xD83D and its lower ten 0x200 give 0xDE00.
    if (cp > 0xFFFF) {
      cp -= 0x10000;
      put(0xD800 | (cp >> 10));
      put(0xDC00 | (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

// Recomputes the store's SHA-1 over the password, a fixed phrase and the body. The phrase and this
// order are part of the JKS format, so changing either makes every store fail the check.
bool jks_digest_matches(std::string_view body, std::string_view stored,
                        const std::string& password) {
  std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>> md(EVP_MD_CTX_new());
  std::string pw = utf16be(password);
  static constexpr std::string_view kWhitener = "Mighty Aphrodite";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  bool ok = md && EVP_DigestInit_ex(md.get(), EVP_sha1(), nullptr) &&
            EVP_DigestUpdate(md.get(), pw.data(), pw.size()) &&
            EVP_DigestUpdate(md.get(), kWhitener.data(), kWhitener.size()) &&
            EVP_DigestUpdate(md.get(), body.data(), body.size()) &&
            EVP_DigestFinal_ex(md.get(), digest, &len);
  // Wipes the expanded copy of the password before its memory is released. This runs whether or
  // not the digest succeeded.
  OPENSSL_cleanse(pw.data(), pw.size());
  return ok && len == stored.size() && CRYPTO_memcmp(digest, stored.data(), len) == 0;
}

constexpr uint32_t kJksPrivateKeyEntry = 1;
constexpr uint32_t kJksTrustedCertificateEntry = 2;
constexpr size_t kSha1Bytes = 20;

// The trusted certificates and the certificate chains of the key entries, in file order.
// With a password, the keyed SHA-1 digest at the end of the file is checked first.
Result<std::vector<X509Ptr>> read_jks_certificates(const Store& store, std::string_view data,
                                                   const std::string& password) {
  // The magic number was already matched by detect_format; it is read again only to move past it.
  JksReader in(data);
  uint32_t magic, version, count;
  if (!in.u32(magic) || !in.u32(version) || !in.u32(count))
    return store.damaged("it ends too early");
  if (version != 1 && version != 2)
    return store.damaged("unknown JKS version " + std::to_string(version));

  // Holds undecoded views, so the digest can be checked before any certificate is parsed and a
  // wrong password is reported ahead of a decoding problem.
  std::vector<std::string_view> ders;
  auto read_cert = [&]() -> bool {
    std::string_view type, der;
    uint32_t len;
    // Version 2 puts a type name before each certificate; version 1 goes straight to the length.
    if (version == 2 && !in.utf(type)) return false;
    if (!in.u32(len) || !in.bytes(len, der)) return false;
    ders.push_back(der);
    return true;
  };
  // The count comes from the file and nothing is allocated from it, so an inflated value just runs
  // into the end of the data and is reported as damage.
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t tag, len, chain;
    std::string_view alias, skipped;
    // Each entry opens with a tag, an alias and an 8-byte creation time. The last two are read
    // only to move past them.
    if (!in.u32(tag) || !in.utf(alias) || !in.bytes(8, skipped))
      return store.damaged("it ends too early");
    if (tag == kJksPrivateKeyEntry) {
      // The protected key is stepped over undeciphered; only the certificate chain behind it is
      // wanted.
      if (!in.u32(len) || !in.bytes(len, skipped) || !in.u32(chain))
        return store.damaged("it ends too early");
      for (uint32_t k = 0; k < chain; ++k)
        if (!read_cert()) return store.damaged("it ends too early");
    } else if (tag == kJksTrustedCertificateEntry) {
      if (!read_cert()) return store.damaged("it ends too early");
    } else {
      return store.damaged("unknown entry type " + std::to_string(tag));
    }
  }
  std::string_view digest;
  // The digest covers everything before itself, so the position is noted before the digest is
  // read. A store without entries has a 12-byte body and is 32 bytes long in total.
  size_t body_size = in.position();
  if (!in.bytes(kSha1Bytes, digest)) return store.damaged("it ends too early");
  if (in.position() != data.size())
    return store.damaged("unexpected bytes after the end of the store");
  // An empty password skips the check, so the certificates, which JKS stores unencrypted, can be
  // read without one.
  if (!password.empty() && !jks_digest_matches(data.substr(0, body_size), digest, password))
    return store.wrong_password_or_damaged();

  std::vector<X509Ptr> certs;
  for (auto der : ders) {
    X509Ptr cert = der_to_x509(der);
    if (!cert) return store.damaged("a certificate cannot be decoded");
    certs.push_back(std::move(cert));
  }
  return certs;
}

// ---- the two readers ----

Result<std::string> truststore_pem(const Store& store, const std::string& password) {
  auto data = read_file(store);
  if (!data) return data.error();
  std::vector<X509Ptr> certs;
  switch (detect_format(*data)) {
    case Format::Empty: return bad_request(store.Name() + " is empty");
    case Format::Jceks: return jceks_refused(store);
    case Format::Unknown: return unrecognised(store, "PEM, PKCS#12 or JKS");
    // Cannot be null: detect_format chose this format by decoding the same bytes successfully.
    case Format::DerCertificate: certs.push_back(der_to_x509(*data)); break;
    case Format::Pem: {
      auto blocks = read_pem_blocks(store, *data);
      if (!blocks) return blocks.error();
      auto read = pem_certificates(store, *blocks);
      if (!read) return read.error();
      certs = std::move(*read);
      break;
    }
    case Format::Jks: {
      auto read = read_jks_certificates(store, *data, password);
      if (!read) return read.error();
      certs = std::move(*read);
      break;
    }
    case Format::Pkcs12: {
      auto read = read_pkcs12(store, *data, password);
      if (!read) return read.error();
      // A key's own certificate counts as trusted too, and goes ahead of the others.
      if (read->certificate) certs.push_back(std::move(read->certificate));
      for (auto& c : read->others) certs.push_back(std::move(c));
      break;
    }
  }
  if (certs.empty()) return bad_request(store.Name() + " holds no certificate");
  return certificates_pem(certs);
}

// Writes the key as PKCS#8; the null cipher means the text is not encrypted, so the result has to
// be treated as a secret.
Result<std::string> key_pem(const Store& store, EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || !PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr))
    return internal_error("Cannot convert the private key of " + store.name() + ": " +
                          openssl_reason());
  char* p = nullptr;
  long n = BIO_get_mem_data(bio.get(), &p);
  std::string out(p, static_cast<size_t>(n));
  // Wipes the BIO's copy of the plain key before its memory is released. The returned string still
  // holds the key.
  OPENSSL_cleanse(p, static_cast<size_t>(n));
  return out;
}

// Puts the certificate that matches the key first, as TLS expects the end-entity certificate to
// lead, and keeps the rest in order: CA, leaf, intermediate becomes leaf, CA, intermediate. The
// vector is taken by value because its elements are moved out.
Result<ClientIdentity> identity(const Store& store, EVP_PKEY* key, std::vector<X509Ptr> certs) {
  std::vector<X509Ptr> ordered;
  for (auto& c : certs) {
    // Each certificate that does not match leaves errors behind. The mark lets them be dropped
    // without touching older entries, so a later openssl_reason() is not misled.
    ERR_set_mark();
    bool matches = X509_check_private_key(c.get(), key) == 1;
    ERR_pop_to_mark();
    if (matches) {
      ordered.push_back(std::move(c));
      break;
    }
  }
  if (ordered.empty()) {
    // Without a match nothing was moved, so an empty vector here really means that the store had
    // no certificates.
    if (certs.empty()) return bad_request(store.Name() + " holds no certificate");
    return bad_request("The private key in " + store.name() +
                       " does not belong to any of its certificates");
  }
  // The matching certificate left a null slot behind when it was moved, which the test skips.
  for (auto& c : certs)
    if (c) ordered.push_back(std::move(c));
  auto key_text = key_pem(store, key);
  if (!key_text) return key_text.error();
  return ClientIdentity{certificates_pem(ordered), std::move(*key_text)};
}

Result<ClientIdentity> keystore_pem(const Store& store, const std::string& password) {
  auto data = read_file(store);
  if (!data) return data.error();
  switch (detect_format(*data)) {
    case Format::Empty: return bad_request(store.Name() + " is empty");
    case Format::Jceks: return jceks_refused(store);
    case Format::Jks:
      return bad_request(
          store.Name() +
          " is a JKS store; client keys are read from PKCS#12 or PEM files. Convert it with "
          "keytool -importkeystore -srcstoretype JKS -deststoretype PKCS12");
    case Format::DerCertificate: return bad_request(store.Name() + " holds no private key");
    case Format::Unknown: return unrecognised(store, "PEM or PKCS#12");
    case Format::Pem: {
      auto blocks = read_pem_blocks(store, *data);
      if (!blocks) return blocks.error();
      // Points into *blocks, which must stay alive and unchanged until the key is decoded. The
      // first key in the file wins; later ones are ignored.
      const PemBlock* key_block = nullptr;
      for (const auto& b : *blocks)
        if (is_key_block(b)) {
          key_block = &b;
          break;
        }
      if (!key_block) return bad_request(store.Name() + " holds no private key");
      // The key is decoded before the certificates, so a password problem is reported ahead of a
      // damaged certificate.
      auto key = pem_key(store, *key_block, password);
      if (!key) return key.error();
      auto certs = pem_certificates(store, *blocks);
      if (!certs) return certs.error();
      return identity(store, key->get(), std::move(*certs));
    }
    case Format::Pkcs12: {
      auto read = read_pkcs12(store, *data, password);
      if (!read) return read.error();
      if (!read->key) return bad_request(store.Name() + " holds no private key");
      std::vector<X509Ptr> certs;
      // The order here matters little, as identity() searches for the certificate that matches the
      // key.
      if (read->certificate) certs.push_back(std::move(read->certificate));
      for (auto& c : read->others) certs.push_back(std::move(c));
      return identity(store, read->key.get(), std::move(certs));
    }
  }
  // Each case above returns, so this is reached only by a value outside the enum; it gives every
  // path a result.
  return unrecognised(store, "PEM or PKCS#12");
}

}  // namespace

Result<std::string> read_truststore_pem(const std::string& path, const std::string& password) {
  // Declared first, so it is destroyed after the result has been built and any error text has been
  // copied out of the queue.
  ClearErrorsOnExit clear;
  return truststore_pem({"truststore", path}, password);
}

Result<ClientIdentity> read_keystore_pem(const std::string& path, const std::string& password) {
  ClearErrorsOnExit clear;
  return keystore_pem({"keystore", path}, password);
}

}  // namespace ravlin
