#pragma once
// Everything the page can call through the bridge, in one place: the seven shell commands, the
// secret store, the granted window operations and the folder and file pickers. The bridge answers every
// call exactly once, and refuses window or dialog operations that are not granted. It knows
// nothing of the toolkit: the window supplies WindowControls and SecretStore.
#include <memory>
#include <string>
#include <vector>

#include "commands.h"

namespace ravlin::shell {

// One choice of a file dialog's type list: a name and its patterns ("*.jks", or "*" for all).
struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;
};

struct FolderDialogOptions {
  std::optional<std::string> title;
  bool directory = false;
  bool multiple = false;
  // Offered in order, the first chosen. Empty: every file is shown.
  std::vector<FileFilter> filters;
};

// The window operations granted to the page. Called on the UI thread.
class WindowControls {
 public:
  virtual ~WindowControls() = default;
  virtual void minimize() = 0;
  virtual void toggle_maximize() = 0;
  virtual void close() = 0;
  virtual bool is_maximized() = 0;
  // Answers the chosen path (a list when `multiple`), or null when the user cancels.
  virtual void open_dialog(const FolderDialogOptions& options, Responder respond) = 0;
};

// Profile secrets in the platform's protected store. Each call answers once, possibly later.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual void store(const std::string& profile_id, const std::string& field,
                     const std::string& value, Responder respond) = 0;
  // Answers the secret as text, or null when none is stored.
  virtual void lookup(const std::string& profile_id, const std::string& field,
                      Responder respond) = 0;
  virtual void remove(const std::string& profile_id, const std::string& field,
                      Responder respond) = 0;
};

// The secret fields of a cluster profile; no other field is stored.
inline constexpr const char* kSecretFields[] = {"saslPassword", "sslTruststorePassword",
                                                "sslKeystorePassword", "schemaRegistryPassword",
                                                "schemaRegistryTruststorePassword"};

class Bridge {
 public:
  // `window` and `secrets` may be null (browser mode has neither); their calls are then refused.
  Bridge(std::shared_ptr<CommandHandler> commands, WindowControls* window, SecretStore* secrets);

  void call(const std::string& name, const Json& args, Responder respond);

 private:
  void call_secret(const std::string& name, const Json& args, Responder respond);

  std::shared_ptr<CommandHandler> commands_;
  WindowControls* window_;
  SecretStore* secrets_;
};

// "Command <name> not allowed by ACL".
Error command_not_allowed(const std::string& name);

}  // namespace ravlin::shell
