/*
 * Saves a task's first-touch records and written-at identities as versioned JSON, and reads them
 * back. Names that are not UTF-8 are stored as byte arrays so they survive the round trip, and
 * identities are three-number arrays or null. Reading replaces `touched` and `written_at`
 * wholesale. A missing field, a wrong type or a bad shape throws inside the reader's try, which
 * empties both maps and returns a "damaged" message. Only keys present in `task.files` are written
 * or read, so the manifest's files must already be loaded before reading.
 */
#include "tasks/change_record.h"

#include "commands/json.h"
#include "common/utf8.h"

namespace zandrel::tasks {

namespace {

// Written into every record; a record of any other version is refused as damaged.
constexpr int kVersion = 1;

// A name as a string, or as an array of its bytes when it is not UTF-8 (a name on disk need not be).
Json bytes_json(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  Json out = Json::array();
  // For example, the bytes 0x66 0xFF become [102, 255].
  for (char c : text) out.push_back(static_cast<unsigned char>(c));
  return out;
}

std::string bytes_of(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  std::string out;
  // A value that is neither a string nor an array throws here; every caller is inside the reader's
  // try.
  for (const auto& b : value.get_ref<const Json::array_t&>()) out += static_cast<char>(b.get<std::uint8_t>());
  return out;
}

Json identity_json(const std::optional<FileIdentity>& id) {
  // Null stands for no identity, such as when nothing was found at the first touch.
  if (!id) return nullptr;
  return Json::array({id->device, id->inode, id->born_ns});
}

std::optional<FileIdentity> identity_of(const Json& value) {
  if (value.is_null()) return std::nullopt;
  // Order is device, inode, birth time, matching identity_json.
  if (!value.is_array() || value.size() != 3) throw std::invalid_argument("an identity is three numbers");
  return FileIdentity{value[0].get<std::uint64_t>(), value[1].get<std::uint64_t>(), value[2].get<std::int64_t>()};
}

}  // namespace

std::string serialize_change_record(const TaskCheckpoint& task) {
  Json changes = Json::object();
  for (const auto& [key, touch] : task.touched) {
    // Touches of keys that have no baseline are not saved.
    if (!task.files.contains(key)) continue;
    changes[key] = {
        {"reached", bytes_json(touch.reached)},
        {"found", identity_json(touch.found)},
        {"mode", touch.mode ? Json(*touch.mode) : Json(nullptr)},
        {"link", touch.link ? bytes_json(*touch.link) : Json(nullptr)},
        {"entry", bytes_json(touch.entry)},
        {"changedFile", touch.changed_file},
        {"removedLink", touch.removed_link},
    };
  }
  // What the task last wrote at the places that the record's keys reach.
  Json written = Json::array();
  // Each entry is a pair: the place, then the identity last written there.
  for (const auto& [place, id] : task.written_at) written.push_back(Json::array({bytes_json(place), identity_json(id)}));
  return json_text(Json{{"version", kVersion}, {"changes", std::move(changes)}, {"written", std::move(written)}});
}

std::expected<void, std::string> read_change_record(std::string_view text, TaskCheckpoint& task) {
  auto damaged = [](const std::string& why) {
    return std::unexpected("The checkpoint's record of changes is damaged: " + why);
  };
  auto parsed = read_json(text);
  if (!parsed) return damaged(parsed.error());
  try {
    const Json& record = *parsed;
    // at() throws when "version" is missing, which the catch below reports as damage.
    if (!record.is_object() || record.at("version").get<int>() != kVersion)
      return damaged("unknown version.");
    // Cleared first, so entries from an earlier state never mix with this record's.
    task.touched.clear();
    for (const auto& [key, value] : record.at("changes").items()) {
      if (!task.files.contains(key)) continue;
      FirstTouch touch;
      touch.reached = bytes_of(value.at("reached"));
      touch.found = identity_of(value.at("found"));
      if (!value.at("mode").is_null()) touch.mode = value.at("mode").get<unsigned>();
      if (!value.at("link").is_null()) touch.link = bytes_of(value.at("link"));
      touch.entry = bytes_of(value.at("entry"));
      touch.changed_file = value.at("changedFile").get<bool>();
      touch.removed_link = value.at("removedLink").get<bool>();
      task.touched.emplace(key, std::move(touch));
    }
    task.written_at.clear();
    for (const auto& place : record.at("written")) {
      if (!place.is_array() || place.size() != 2) throw std::invalid_argument("a written place is a path and an identity");
      // A null identity is skipped, and a repeated place keeps its last identity.
      if (auto id = identity_of(place[1])) task.written_at.insert_or_assign(bytes_of(place[0]), *id);
    }
  } catch (const std::exception& e) {
    // Whatever was filled before the error is discarded, so the task holds the whole record or
    // none of it.
    task.touched.clear();
    task.written_at.clear();
    return damaged(e.what());
  }
  return {};
}

}  // namespace zandrel::tasks
