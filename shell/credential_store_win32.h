#pragma once
// Profile secrets in the Windows Credential Manager: one generic credential per profile and
// field, readable by the signed-in user only. Each call answers at once, on the calling thread.
#include "bridge.h"

namespace ravlin::shell {

class CredentialManagerStore : public SecretStore {
 public:
  void store(const std::string& profile_id, const std::string& field, const std::string& value,
             Responder respond) override;
  void lookup(const std::string& profile_id, const std::string& field, Responder respond) override;
  void remove(const std::string& profile_id, const std::string& field, Responder respond) override;
};

}  // namespace ravlin::shell
