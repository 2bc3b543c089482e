/*
 * Places each task's checkpoint in its own folder under the application data directory, writes the
 * task as compact JSON with a fixed member order, and reads it back. write_manifest creates the
 * folder, serialises the task, then atomically replaces the record of changes and after it
 * manifest.json; write_change_record replaces the record alone. read_task_checkpoint parses the
 * manifest, then hands the record of changes, when that file exists, to read_change_record
 * together with the parsed task. The readers fill each struct by field index through JsonReader,
 * which accepts both the object and the array form.
 */
#include "tasks/manifest.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "common/json_string.h"
#include "common/utf8.h"
#include "platform/app_handle.h"
#include "platform/files.h"
#include "tasks/change_record.h"
#include "tasks/json_reader.h"

namespace zandrel::tasks {
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Folder

std::expected<std::string, std::string> checkpoint_folder_name(std::string_view id) {
  // A drive prefix ("C:") is not a component.
  if (id.size() >= 2 && std::isalpha(static_cast<unsigned char>(id[0])) && id[1] == ':') id.remove_prefix(2);
  // Keeps the last component that is neither empty nor ".", so "a/b/." gives "b" and "../../x"
  // gives "x"; the result never holds a separator.
  std::string_view last;
  std::size_t start = 0;
  // Runs one step past the end so the final component is handled like the others.
  for (std::size_t i = 0; i <= id.size(); ++i) {
    if (i == id.size() || id[i] == '/' || id[i] == '\\') {
      std::string_view part = id.substr(start, i - start);
      if (!part.empty() && part != ".") last = part;
      start = i + 1;
    }
  }
  // A last component of "..", or no component at all ("", ".", "/", "C:"), gives
  // kInvalidCheckpoint.
  if (last.empty() || last == "..") return std::unexpected<std::string>(kInvalidCheckpoint);
  return std::string(last);
}

std::expected<fs::path, std::string> checkpoint_dir(const AppHandle& app, std::string_view id) {
  auto name = checkpoint_folder_name(id);
  if (!name) return std::unexpected(name.error());
  auto data = app.app_data_dir();
  if (!data) return std::unexpected(data.error());
  return *data / "checkpoints" / *name;
}

// ---------------------------------------------------------------------------------------------
// Writer

namespace {


// Decimal text of each byte value followed by a comma: 255 is stored as "255," with size 3, and 7
// as "7," with size 1. Four chars hold the widest value and its comma.
struct ByteTexts {
  std::array<char, 4> text[256];
  std::uint8_t size[256];
  ByteTexts() {
    for (int b = 0; b < 256; ++b) {
      auto [end, ec] = std::to_chars(text[b].data(), text[b].data() + 4, b);
      text[b][static_cast<std::size_t>(end - text[b].data())] = ',';
      size[b] = static_cast<std::uint8_t>(end - text[b].data());
    }
  }
};

// Copies all four table chars for each byte but advances only past the digits and the comma, so
// the next value overwrites the extra chars. The buffer is sized at four chars per byte, the most
// any value takes, so every four-char copy lands inside it.
void append_bytes(std::string& out, const std::vector<std::uint8_t>& bytes) {
  static const ByteTexts texts;
  out += '[';
  if (!bytes.empty()) {
    const std::size_t pos = out.size();
    out.resize_and_overwrite(pos + bytes.size() * 4, [&](char* data, std::size_t) {
      char* p = data + pos;
      for (std::uint8_t b : bytes) {
        std::memcpy(p, texts.text[b].data(), 4);  // digits then a comma, at most 4 bytes
        p += texts.size[b] + 1;
      }
      // For [0,10,255] the writes are "0,", "10," and "255,"; the returned length leaves out the
      // final comma, giving 0,10,255.
      return static_cast<std::size_t>(p - data) - 1;  // without the last comma
    });
  }
  out += ']';
}

}  // namespace

void serialize_baseline(const Baseline& baseline, std::string& out) {
  out += "{\"original\":";
  if (baseline.original)
    append_bytes(out, *baseline.original);
  else
    out += "null";
  out += ",\"original_hash\":";
  if (baseline.original_hash)
    append_json_string(out, *baseline.original_hash);
  else
    out += "null";
  out += '}';
}

std::expected<std::string, std::string> serialize_task_checkpoint(const TaskCheckpoint& task) {
  const std::string& root = task.root.native();
  // Only the root is checked here; as a filesystem path it can hold bytes that are not UTF-8.
  if (!is_valid_utf8(root)) return std::unexpected<std::string>("path contains invalid UTF-8 characters");
  // The estimate counts each original byte at four chars, its widest form, plus a fixed allowance
  // per file and for the surrounding members, so the string is sized before the appends.
  std::size_t estimate = 128 + root.size();
  for (const auto& [key, baseline] : task.files)
    estimate += key.size() + 120 + (baseline.original ? baseline.original->size() * 4 : 0);
  std::string out;
  out.reserve(estimate);
  out += "{\"id\":";
  append_json_string(out, task.id);
  out += ",\"root\":";
  append_json_string(out, root);
  out += ",\"files\":{";
  bool first = true;
  // Files appear in the container's iteration order, which the tests expect to be the byte order
  // of the keys; the flag puts commas only between entries.
  for (const auto& [key, baseline] : task.files) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, key);
    out += ':';
    serialize_baseline(baseline, out);
  }
  out += "},\"created_at\":";
  append_json_string(out, task.created_at);
  out += '}';
  return out;
}

namespace {

// Creates the task's folder and any missing parents; on failure the platform's error text is what
// reaches the caller.
std::expected<fs::path, std::string> made_checkpoint_dir(const AppHandle& app, const TaskCheckpoint& task) {
  auto dir = checkpoint_dir(app, task.id);
  if (!dir) return std::unexpected(dir.error());
  if (auto made = create_folders(*dir); !made) return std::unexpected(made.error().text);
  return dir;
}

std::expected<void, std::string> replace_in(const fs::path& dir, const char* name, std::string_view bytes) {
  if (auto written = replace_file_atomically(dir / name, bytes); !written) return std::unexpected(written.error().text);
  return {};
}

}  // namespace

std::expected<void, std::string> write_change_record(const AppHandle& app, const TaskCheckpoint& task) {
  auto dir = made_checkpoint_dir(app, task);
  if (!dir) return std::unexpected(dir.error());
  return replace_in(*dir, kChangeRecordFile, serialize_change_record(task));
}

std::expected<void, std::string> write_manifest(const AppHandle& app, const TaskCheckpoint& task) {
  auto dir = made_checkpoint_dir(app, task);
  if (!dir) return std::unexpected(dir.error());
  // Serialised before either file is replaced, so a root that is not valid UTF-8 leaves both files
  // as they were, though the folder may already exist.
  auto bytes = serialize_task_checkpoint(task);
  if (!bytes) return std::unexpected(bytes.error());
  // The record of changes first: a key that the manifest holds always has its record.
  if (auto recorded = replace_in(*dir, kChangeRecordFile, serialize_change_record(task)); !recorded) return recorded;
  // Replaced atomically: a crash mid-write must never destroy the only copy of the baselines.
  return replace_in(*dir, kManifestFile, *bytes);
}

// ---------------------------------------------------------------------------------------------
// Reader: both forms of each struct, in the reader's messages.

namespace {

Baseline read_baseline(JsonReader& reader) {
  Baseline baseline;
  static constexpr std::array<std::string_view, 2> kFields = {"original", "original_hash"};
  // read_struct calls back with each known field's index in kFields, whichever form the input
  // takes; missing, duplicate and unknown members are handled by the reader.
  reader.read_struct("Baseline", kFields, [&](std::size_t field) {
    if (field == 0) {
      baseline.original.reset();
      // null_next takes a null and reports it, which leaves the field empty; any other value is
      // read as bytes, and the tests expect each to fit in a u8.
      if (!reader.null_next()) baseline.original = reader.read_bytes();
    } else {
      baseline.original_hash.reset();
      if (!reader.null_next()) baseline.original_hash = reader.read_string("a string");
    }
  });
  return baseline;
}

TaskCheckpoint read_checkpoint(JsonReader& reader) {
  TaskCheckpoint task;
  static constexpr std::array<std::string_view, 4> kFields = {"id", "root", "files", "created_at"};
  reader.read_struct("TaskCheckpoint", kFields, [&](std::size_t field) {
    switch (field) {
      case 0: task.id = reader.read_string("a string"); break;
      case 1: task.root = fs::path(reader.read_string("path string")); break;
      case 2:
        task.files.clear();
        // insert_or_assign keeps the later baseline when a key appears twice in the map.
        reader.read_map("a map", [&](std::string key) { task.files.insert_or_assign(std::move(key), read_baseline(reader)); });
        break;
      // Index 3, created_at, is the only field left.
      default: task.created_at = reader.read_string("a string");
    }
  });
  return task;
}

}  // namespace

std::expected<TaskCheckpoint, std::string> deserialize_task_checkpoint(std::string_view bytes) {
  return read_json_text<TaskCheckpoint>(bytes, read_checkpoint);
}

std::expected<TaskCheckpoint, std::string> read_task_checkpoint(const AppHandle& app, std::string_view id) {
  auto dir = checkpoint_dir(app, id);
  if (!dir) return std::unexpected(dir.error());
  auto bytes = read_file_bytes(*dir / kManifestFile);
  if (!bytes) return std::unexpected(bytes.error().text);
  auto record = deserialize_task_checkpoint(*bytes);
  if (!record) return std::unexpected(record.error());
  // A checkpoint of an earlier version has no record of changes: its keys restore as they lead now.
  auto changes = read_file_bytes(*dir / kChangeRecordFile);
  // Only an absent record of changes is accepted; any other read failure, or a record that does
  // not parse, fails the whole read.
  if (!changes && changes.error().code != ENOENT) return std::unexpected(changes.error().text);
  if (changes)
    if (auto read = read_change_record(*changes, *record); !read) return std::unexpected(read.error());
  return record;
}

}  // namespace zandrel::tasks
