#pragma once
// Profile secrets in the desktop's Secret Service (GNOME Keyring, KWallet) through libsecret.
// Calls are asynchronous on the GLib main loop; each answers once, on the main thread.
#include "bridge.h"

namespace ravlin::shell {

class SecretServiceStore : public SecretStore {
 public:
  void store(const std::string& profile_id, const std::string& field, const std::string& value,
             Responder respond) override;
  void lookup(const std::string& profile_id, const std::string& field, Responder respond) override;
  void remove(const std::string& profile_id, const std::string& field, Responder respond) override;
};

}  // namespace ravlin::shell
