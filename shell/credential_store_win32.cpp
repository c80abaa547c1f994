/*
 * Keeps profile secrets as generic credentials in the Windows Credential Manager. Each operation
 * derives the same target name from profile id and field, makes one credential call and answers
 * through the responder before it returns. An absent credential is not a failure: lookup answers
 * null and remove succeeds. Other failures go through unavailable(), which must run directly after
 * the failed call because it reads the thread's last error.
 */
#include "credential_store_win32.h"

#include <windows.h>
#include <wincred.h>

#include "serve.h"
#include "shell_error.h"

namespace ravlin::shell {

namespace {

// On Windows a path holds UTF-16 natively, so building one converts the narrow text; native()
// leaves the slashes as they were.
std::wstring wide(const std::string& text) { return fs::path(text).native(); }

// "Ravlin/<profile id>/<field>", as the user sees it in the Credential Manager.
std::wstring target_name(const std::string& profile_id, const std::string& field) {
  return wide("Ravlin/" + profile_id + "/" + field);
}

// The system's text for the last error; never the secret.
Error unavailable() {
  // Read first, since later calls may overwrite the last error.
  DWORD code = GetLastError();
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the function allocates the text itself and stores its address in
  // `buffer`, hence the cast. IGNORE_INSERTS is needed because no insert arguments are passed.
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // A length of 0 means the system has no text, so the number is shown instead, as in "error
  // 1312".
  std::wstring text = n ? std::wstring(buffer, n) : L"error " + std::to_wstring(code);
  LocalFree(buffer);
  // System messages end in a line break, which would otherwise land inside the sentence.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.pop_back();
  std::string reason = fs::path(text).string();
  return coded(fail("Secret store unavailable: " + reason), "secret_store_unavailable",
               for_reason(reason));
}

}  // namespace

void CredentialManagerStore::store(const std::string& profile_id, const std::string& field,
                                   const std::string& value, Responder respond) {
  // The credential structure holds bare pointers, so both strings must outlive CredWriteW.
  std::wstring target = target_name(profile_id, field);
  std::wstring user = wide(field);
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = target.data();
  credential.UserName = user.data();
  credential.CredentialBlobSize = static_cast<DWORD>(value.size());
  credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(value.data()));
  // Kept for this user on this machine, not carried to others with a roaming profile.
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  // Writing to an existing target replaces the old secret.
  if (!CredWriteW(&credential, 0)) return respond(unavailable());
  respond(Json(nullptr));
}

void CredentialManagerStore::lookup(const std::string& profile_id, const std::string& field,
                                    Responder respond) {
  PCREDENTIALW credential = nullptr;
  if (!CredReadW(target_name(profile_id, field).c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
    if (GetLastError() == ERROR_NOT_FOUND) return respond(Json(nullptr));
    return respond(unavailable());
  }
  // The blob has no terminator, so its length is passed explicitly. The copy has to be taken
  // before the buffer is wiped and freed.
  std::string value(reinterpret_cast<const char*>(credential->CredentialBlob),
                    credential->CredentialBlobSize);
  SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
  CredFree(credential);
  respond(Json(std::move(value)));
}

void CredentialManagerStore::remove(const std::string& profile_id, const std::string& field,
                                    Responder respond) {
  // Removing a secret that isn't there counts as done, so a repeated remove gives the same answer.
  if (!CredDeleteW(target_name(profile_id, field).c_str(), CRED_TYPE_GENERIC, 0) &&
      GetLastError() != ERROR_NOT_FOUND) {
    return respond(unavailable());
  }
  respond(Json(nullptr));
}

std::shared_ptr<SecretStore> browser_mode_secret_store() {
  return std::make_shared<CredentialManagerStore>();
}

}  // namespace ravlin::shell
