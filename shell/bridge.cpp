/*
 * Routes a call from the page by its name. The command handler is tried first, then names starting
 * with secret_ go to the secret store, and names starting with window_ or dialog_ go to the
 * window. Arguments of dialogs and secrets are decoded and checked before the window or the store
 * is touched, and the first bad one ends the call with its error. The responder is either used
 * here or moved on to the dialog or the store, which then owes the answer.
 */
#include "bridge.h"

#include <algorithm>
#include <cctype>

#include "args.h"
#include "shell_error.h"

namespace ravlin::shell {

namespace {

// The prefix decides which refusal an unsupported name gets: dialog_save is not allowed, while
// read_file is not found.
bool is_window_or_dialog(const std::string& name) {
  return name.starts_with("window_") || name.starts_with("dialog_");
}

// Only "*.<letters and digits>" or "*": a pattern names a file type, never a path or another glob.
bool is_extension_pattern(const Json& pattern) {
  // The type is checked first because get_ref throws when the value is not text.
  if (!pattern.is_string()) return false;
  const std::string& text = pattern.get_ref<const std::string&>();
  if (text == "*") return true;
  if (text.size() < 3 || text.size() > 18 || !text.starts_with("*.")) return false;
  // The character is taken as unsigned because isalnum is undefined for negative values, which
  // bytes above 127 can be in a plain char.
  return std::all_of(text.begin() + 2, text.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; });
}

// Limits both the number of filters and the number of patterns within one filter.
constexpr size_t kMostFilters = 8;

// `filters`: null, or an array of {name: text, patterns: ["*.ext", …]}.
Result<std::vector<FileFilter>> read_filters(const ArgDecoder& decoder, const Json& args) {
  // Stays empty when the key is missing or null, which the dialog takes as no restriction.
  std::vector<FileFilter> filters;
  if (!args.is_object() || !args.contains("filters") || args["filters"].is_null()) return filters;
  const Json& list = args["filters"];
  const char* expected = "expected null or a list of {name, patterns: [\"*.ext\"]}, found ";
  if (!list.is_array() || list.size() > kMostFilters)
    return decoder.invalid("filters", expected + describe(list));
  for (const Json& entry : list) {
    // The order matters: each contains check comes before the lookup of that key, because
    // operator[] on a const object must not be given a missing key. One bad pattern refuses the
    // whole list, and so does an empty pattern list.
    if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() ||
        !entry.contains("patterns") || !entry["patterns"].is_array() || entry["patterns"].empty() ||
        entry["patterns"].size() > kMostFilters ||
        !std::all_of(entry["patterns"].begin(), entry["patterns"].end(), is_extension_pattern))
      return decoder.invalid("filters", expected + describe(entry));
    FileFilter filter{entry["name"].get<std::string>(), {}};
    for (const Json& p : entry["patterns"]) filter.patterns.push_back(p.get<std::string>());
    filters.push_back(std::move(filter));
  }
  return filters;
}

}  // namespace

Error command_not_allowed(const std::string& name) {
  return coded(fail("Command " + name + " not allowed by ACL"), "command_not_allowed",
               on_command(name));
}

// Shares ownership of the commands but only borrows the window and the store, so both must outlive
// the bridge.
Bridge::Bridge(std::shared_ptr<CommandHandler> commands, WindowControls* window,
               SecretStore* secrets)
    : commands_(std::move(commands)), window_(window), secrets_(secrets) {}

void Bridge::call(const std::string& name, const Json& args, Responder respond) {
  // The responder is passed as a copy, because a handler that does not know the name returns false
  // without answering and the responder is still needed below.
  if (commands_->handle(name, args, respond)) return;
  if (name.starts_with("secret_")) return call_secret(name, args, std::move(respond));
  if (!is_window_or_dialog(name)) return respond(command_not_found(name));
  // Comes after the name check, so without a window an unknown name is still reported as not
  // found.
  if (!window_) return respond(command_not_allowed(name));

  if (name == "window_minimize") {
    window_->minimize();
    respond(Json(nullptr));
  } else if (name == "window_toggle_maximize") {
    window_->toggle_maximize();
    respond(Json(nullptr));
  } else if (name == "window_is_maximized") {
    respond(Json(window_->is_maximized()));
  } else if (name == "window_close") {
    // Answer first: closing ends the page that would receive the answer.
    respond(Json(nullptr));
    window_->close();
  } else if (name == "dialog_open") {
    ArgDecoder decoder(name, args);
    if (auto bad = decoder.not_an_object("title")) return respond(*bad);
    auto title = decoder.optional_text("title");
    // Tests whether decoding worked, not whether a title was given: a missing title passes as an
    // empty optional.
    if (!title) return respond(title.error());
    auto directory = decoder.optional_bool("directory", false);
    if (!directory) return respond(directory.error());
    auto multiple = decoder.optional_bool("multiple", false);
    if (!multiple) return respond(multiple.error());
    // The empty last member means no filters. The window answers through the moved responder,
    // possibly after this call has returned.
    window_->open_dialog({*title, *directory, *multiple, {}}, std::move(respond));
  } else if (name == "dialog_open_file") {
    ArgDecoder decoder(name, args);
    if (auto bad = decoder.not_an_object("title")) return respond(*bad);
    auto title = decoder.optional_text("title");
    if (!title) return respond(title.error());
    auto filters = read_filters(decoder, args);
    if (!filters) return respond(filters.error());
    // Folder and multiple choice are fixed here, so arguments asking for them have no effect.
    window_->open_dialog({*title, /*directory=*/false, /*multiple=*/false, std::move(*filters)},
                         std::move(respond));
  } else {
    respond(command_not_allowed(name));
  }
}

// Checks the name, then the profile, the field and the value, and only then whether there is a
// store. Wrong arguments are thus reported as such even without a desktop window.
void Bridge::call_secret(const std::string& name, const Json& args, Responder respond) {
  const bool set = name == "secret_set", get = name == "secret_get",
             remove = name == "secret_delete";
  if (!set && !get && !remove) return respond(command_not_found(name));
  ArgDecoder decoder(name, args);
  if (auto bad = decoder.not_an_object("profileId")) return respond(*bad);
  auto profile = decoder.required_text("profileId");
  if (!profile) return respond(profile.error());
  if (profile->empty())
    return respond(decoder.invalid("profileId", "expected a profile id, found empty text"));
  auto field = decoder.required_text("field");
  if (!field) return respond(field.error());
  // Compares against the fixed list, so a call cannot use the store for other profile settings
  // such as bootstrapServers.
  if (std::find(std::begin(kSecretFields), std::end(kSecretFields), *field) ==
      std::end(kSecretFields)) {
    return respond(
        decoder.invalid("field",
                        "expected saslPassword, sslTruststorePassword, sslKeystorePassword, "
                        "schemaRegistryPassword or schemaRegistryTruststorePassword, found " +
                            describe(Json(*field))));
  }
  // Filled only for secret_set, the one branch below that reads it.
  std::optional<std::string> value;
  if (set) {
    auto given = decoder.required_text("value");
    if (!given) return respond(given.error());
    value = std::move(*given);
  }
  if (!secrets_)
    return respond(coded(fail("Secret store unavailable: not running inside the desktop window"),
                         "secret_store_outside_window"));
  if (set)
    secrets_->store(*profile, *field, *value, std::move(respond));
  else if (get)
    secrets_->lookup(*profile, *field, std::move(respond));
  else
    secrets_->remove(*profile, *field, std::move(respond));
}

}  // namespace ravlin::shell
