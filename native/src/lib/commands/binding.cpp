/*
 * Turns the JSON arguments of one invoke request into typed values by key for a command body.
 * bind_arguments walks a command's parameters in table order and calls bind_argument for each JSON
 * argument, stopping at the first failure. bind_argument looks the key up in the args object,
 * checks the JSON type against the spec's kind and builds the BoundValue, decoding channel strings
 * with parse_channel_value. Bodies then read the values back through BoundArgs's typed accessors,
 * which search the pairs added during binding.
 */
#include "commands/binding.h"

#include <charconv>
#include <cstdlib>


namespace zandrel {
namespace {

constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// How the JSON reader names a value it found, in a type error.
std::string describe_found(const Json& value) {
  // Strings are quoted through dump with invalid UTF-8 replaced rather than thrown on; numbers are
  // shown in backticks.
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::string: return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

// Example: found 5 with expected "a string" gives "invalid type: integer `5`, expected a string".
std::string type_error(const Json& found, std::string_view expected) {
  return "invalid type: " + describe_found(found) + ", expected " + std::string(expected);
}

// Example: key path of command open puts "invalid args `path` for command `open`: " before the
// inner text.
std::string wrap(std::string_view command, std::string_view key, const std::string& inner) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + inner;
}

}  // namespace

// Writes the message as compact JSON text, with invalid UTF-8 replaced, and returns whatever the
// sink answers.
std::optional<std::string> Channel::send(const Json& message) const {
  return sink_->send(json_text(message));
}

// Accepts only the prefix followed by an optional "+" and at least one decimal digit:
// "__CHANNEL__:+42" gives 42, while "__CHANNEL__:-1", "__CHANNEL__:" and "__CHANNEL__:4x" give
// nothing.
std::optional<std::uint32_t> parse_channel_value(std::string_view text) {
  if (!text.starts_with(kChannelPrefix)) return std::nullopt;
  std::string_view digits = text.substr(kChannelPrefix.size());
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A value above 4294967295 fails with result_out_of_range and gives nothing rather than wrapping
  // around.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::expected<BoundValue, std::string> bind_argument(std::string_view command, const ArgSpec& spec,
                                                     const std::variant<Json, BytesPayload>& payload,
                                                     AppHandle* app) {
  const std::string key(spec.key);
  // A bytes payload carries no keys, so every JSON argument of the command fails on it.
  if (std::holds_alternative<BytesPayload>(payload)) {
    return std::unexpected(wrap(command, key,
                                "command " + std::string(command) + " expected a value for key " + key +
                                    " but the IPC call used a bytes payload"));
  }
  const Json& args = std::get<Json>(payload);
  const Json* value = nullptr;
  // When args is not an object, an array or null say, every key reads as missing.
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end()) value = &*it;
  }
  if (!value) {
    // A missing optional string binds as monostate, which opt_str reports as nothing; every other
    // kind needs the key present.
    if (spec.kind == ArgKind::OptionalString) return BoundValue{};
    return std::unexpected(wrap(command, key, "command " + std::string(command) + " missing required key " + key));
  }
  switch (spec.kind) {
    case ArgKind::String:
      if (value->is_string()) return BoundValue{value->get<std::string>()};
      return std::unexpected(wrap(command, key, type_error(*value, "a string")));
    case ArgKind::OptionalString:
      // An explicit null binds the same as a missing key.
      if (value->is_null()) return BoundValue{};
      if (value->is_string()) return BoundValue{value->get<std::string>()};
      return std::unexpected(wrap(command, key, type_error(*value, "a string")));
    case ArgKind::Boolean:
      if (value->is_boolean()) return BoundValue{value->get<bool>()};
      return std::unexpected(wrap(command, key, type_error(*value, "a boolean")));
    case ArgKind::StringArray: {
      if (!value->is_array()) return std::unexpected(wrap(command, key, type_error(*value, "a sequence")));
      std::vector<std::string> out;
      out.reserve(value->size());
      for (const auto& element : *value) {
        // The first non-string element fails the whole array, and the error describes that element
        // rather than the array.
        if (!element.is_string()) return std::unexpected(wrap(command, key, type_error(element, "a string")));
        out.push_back(element.get<std::string>());
      }
      return BoundValue{std::move(out)};
    }
    case ArgKind::AnyJson:
      return BoundValue{*value};
    case ArgKind::Channel: {
      if (!value->is_string())
        return std::unexpected(wrap(command, key, type_error(*value, "a string")));
      const std::string& text = value->get_ref<const std::string&>();
      auto id = parse_channel_value(text);
      if (!id) {
        // Unlike the other errors, this text is not wrapped with the key and command.
        return std::unexpected("invalid channel value `" + text + "`, expected a string in the `" +
                               std::string(kChannelPrefix) + "ID` format");
      }
      return BoundValue{Channel(*id, app->channel(*id))};
    }
  }
  // Reached only when spec.kind matches none of the cases above.
  std::abort();
}

std::expected<BoundArgs, std::string> bind_arguments(std::string_view command, const std::vector<Param>& params,
                                                     const InvokeRequest& request, const StateRegistry& states) {
  BoundArgs bound(request.app, states);
  for (const Param& param : params) {
    if (const auto* spec = std::get_if<ArgSpec>(&param)) {
      auto value = bind_argument(command, *spec, request.payload, request.app.get());
      // Parameters after the failing one are not bound.
      if (!value) return std::unexpected(std::move(value.error()));
      bound.add(spec->key, std::move(*value));
    }
    // Supplied states and the handle never fail; BoundArgs reaches them directly.
  }
  return bound;
}

// Linear search over the pairs in binding order; with a duplicate key the first one added wins.
const BoundValue& BoundArgs::find(std::string_view key) const {
  for (const auto& [k, v] : values_)
    if (k == key) return v;
  std::abort();  // a body asked for a key its table line does not declare
}

// Each typed accessor takes the stored alternative with std::get, which throws bad_variant_access
// when the key was bound as another kind.
const std::string& BoundArgs::str(std::string_view key) const { return std::get<std::string>(find(key)); }

std::optional<std::string> BoundArgs::opt_str(std::string_view key) const {
  const auto& v = find(key);
  // Monostate, from a missing or null optional string, gives nothing.
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return std::nullopt;
}

bool BoundArgs::boolean(std::string_view key) const { return std::get<bool>(find(key)); }

const std::vector<std::string>& BoundArgs::strings(std::string_view key) const {
  return std::get<std::vector<std::string>>(find(key));
}

const Json& BoundArgs::json(std::string_view key) const { return std::get<Json>(find(key)); }

const Channel& BoundArgs::channel(std::string_view key) const { return std::get<Channel>(find(key)); }

}  // namespace zandrel
