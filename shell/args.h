/*
 * Turns the JSON arguments of one shell command into typed C++ values, or into an error that names
 * the command and the key. Each reader looks its key up through find(), checks the JSON type
 * without converting between types, and builds its failure in invalid(), which quotes the
 * offending value by way of describe().
 */
#pragma once
// Decoding of a command's arguments from its JSON argument object. Every error is the full text
// the page receives: "invalid args `<key>` for command `<command>`: <reason>".
#include <cstdint>
#include <optional>
#include <string>

#include "commands.h"
#include "shell_error.h"

namespace ravlin::shell {

// A short description of a JSON value for error texts: "number 5", "text \"x\"", "null".
inline std::string describe(const Json& value) {
  // The default branch is where signed, unsigned and floating numbers arrive. dump() writes text
  // with its quotes and escapes, so the text "5" and the number 5 read differently in an error.
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean:
      return std::string("boolean ") + (value.get<bool>() ? "true" : "false");
    case Json::value_t::string: return "text " + value.dump();
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "number " + value.dump();
  }
}

class ArgDecoder {
 public:
  ArgDecoder(const std::string& command, const Json& args) : command_(command), args_(args) {}

  Result<std::optional<std::string>> optional_text(const char* key) const {
    const Json* value = find(key);
    // A missing key and an explicit null mean the same here: success with an empty optional, not
    // an error.
    if (!value || value->is_null()) return std::optional<std::string>();
    if (!value->is_string())
      return invalid(key, "expected text or null, found " + describe(*value));
    return std::optional<std::string>(value->get<std::string>());
  }

  Result<std::string> required_text(const char* key) const {
    const Json* value = find(key);
    // Unlike the optional readers, this one tells a missing key from a null: null goes on to the
    // type check and is reported as "found null".
    if (!value) return invalid(key, "command " + command_ + " missing required key " + key);
    if (!value->is_string()) return invalid(key, "expected text, found " + describe(*value));
    return value->get<std::string>();
  }

  Result<std::optional<std::uint16_t>> optional_port(const char* key) const {
    const Json* value = find(key);
    if (!value || value->is_null()) return std::optional<std::uint16_t>();
    const char* expected = "expected an integer from 0 to 65535 or null, found ";
    if (value->is_number_unsigned() || value->is_number_integer()) {
      // is_number_integer() also holds for unsigned values, so 70000 passes this check and is
      // refused by the next one, while -1 stops here. A float such as 80.0 enters neither and is
      // refused at the end.
      if (value->is_number_integer() && value->get<std::int64_t>() < 0) {
        return invalid(key, expected + describe(*value));
      }
      if (value->get<std::uint64_t>() > 65535) return invalid(key, expected + describe(*value));
      return std::optional<std::uint16_t>(static_cast<std::uint16_t>(value->get<std::uint64_t>()));
    }
    return invalid(key, expected + describe(*value));
  }

  Result<bool> optional_bool(const char* key, bool fallback) const {
    const Json* value = find(key);
    // The fallback covers a missing key or null only; 1 or "true" is an error.
    if (!value || value->is_null()) return fallback;
    if (!value->is_boolean())
      return invalid(key, "expected a boolean or null, found " + describe(*value));
    return value->get<bool>();
  }

  Error invalid(const char* key, const std::string& reason) const {
    return coded(
        fail(std::string("invalid args `") + key + "` for command `" + command_ + "`: " + reason),
        "invalid_arguments", on_command(command_, key));
  }

  // The reason when the call's arguments are not an object at all.
  std::optional<Error> not_an_object(const char* first_key) const {
    // Null counts as a call without arguments: the optional readers then yield their empty value
    // and required_text reports its key as missing.
    if (args_.is_null() || args_.is_object()) return std::nullopt;
    return invalid(first_key, "expected an argument object, found " + describe(args_));
  }

 private:
  const Json* find(const char* key) const {
    // An array or a number yields no keys either, so only not_an_object() reports the wrong shape.
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
  }

  std::string command_;
  // Held by reference, so the JSON object must outlive the decoder; the pointers from find() point
  // into it.
  const Json& args_;
};

}  // namespace ravlin::shell
