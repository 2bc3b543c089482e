/*
 * Checks the writer's exact bytes, what the reader accepts and which messages it gives, how an id
 * maps to a folder, and how the files are replaced on disk. Writer checks compare whole strings,
 * so any change to member order, spacing or escaping shows. Reader checks feed hand-written JSON
 * and expect exact messages with line and column, which pins the reader's wording as well.
 * sample() supplies three kinds of baseline, and TestApp with TempDir gives each disk check its
 * own data folder.
 */
#include "tasks/manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "commands/test_support.h"
#include "workspace/test_support.h"
#include "workspace/content_hash.h"

namespace zandrel::tasks {
namespace {
namespace fs = std::filesystem;

// Three baselines: no original and no hash; an empty original with the hash of empty content; and
// the bytes 0, 10 and 255, which are written as numbers and need no escaping.
TaskCheckpoint sample() {
  TaskCheckpoint task;
  task.id = "task-1765950000123-00112233445566778899aabbccddeeff";
  task.root = "/home/u/proj";
  task.created_at = "2025-12-17T05:40:00.123+00:00";
  task.files["src/new.ts"] = Baseline{};
  task.files["empty.txt"] = Baseline{std::vector<std::uint8_t>{}, hash_bytes("")};
  task.files["bin"] = Baseline{std::vector<std::uint8_t>{0, 10, 255}, hash_bytes(std::string("\0\n\xff", 3))};
  return task;
}

TEST(ManifestWriter, ExactCompactBytes) {
  TaskCheckpoint empty{"task-1-ab", "/p", {}, "2025-12-17T05:40:00+00:00"};
  EXPECT_EQ(*serialize_task_checkpoint(empty),
            R"({"id":"task-1-ab","root":"/p","files":{},"created_at":"2025-12-17T05:40:00+00:00"})");

  EXPECT_EQ(*serialize_task_checkpoint(sample()),
            R"({"id":"task-1765950000123-00112233445566778899aabbccddeeff","root":"/home/u/proj","files":{)"
            R"("bin":{"original":[0,10,255],"original_hash":")" + hash_bytes(std::string("\0\n\xff", 3)) + R"("},)"
            R"("empty.txt":{"original":[],"original_hash":")" + hash_bytes("") + R"("},)"
            R"("src/new.ts":{"original":null,"original_hash":null}},"created_at":"2025-12-17T05:40:00.123+00:00"})");
}

// The root holds a quote, a backslash, control char 1 and a newline, all of which must be escaped,
// and é, which stays raw UTF-8.
TEST(ManifestWriter, KeysInByteOrderAndStringsEscapedOnlyWhereRequired) {
  TaskCheckpoint task{"t", "/we\"ird\\root\x01\n\xc3\xa9", {}, "c"};
  for (const char* key : {"a/b.txt", "a.txt", "A.txt", "\xc3\xa9.txt", "z.txt", "./a.txt"}) task.files[key] = Baseline{};
  std::string text = *serialize_task_checkpoint(task);
  EXPECT_NE(text.find(R"("root":"/we\"ird\\root\u0001\n)" "\xc3\xa9\""), std::string::npos) << text;
  std::vector<std::string> order;
  for (const auto& [key, _] : task.files) order.push_back(key);
  // Byte order: '.' (0x2E) sorts before 'A' (0x41) and 'a' (0x61); "a.txt" comes before "a/b.txt"
  // because '.' is below '/' (0x2F); and é's lead byte 0xC3 comes after 'z' (0x7A).
  EXPECT_EQ(order, (std::vector<std::string>{"./a.txt", "A.txt", "a.txt", "a/b.txt", "z.txt", "\xc3\xa9.txt"}));
  auto positions = [&](std::string_view key) { return text.find("\"" + std::string(key) + "\":"); };
  EXPECT_LT(positions("A.txt"), positions("a.txt"));
  EXPECT_LT(positions("a.txt"), positions("a/b.txt"));
  EXPECT_LT(positions("z.txt"), positions("\xc3\xa9.txt"));
}

TEST(ManifestWriter, RootThatIsNotUtf8IsRefused) {
  TaskCheckpoint task{"t", "/bad\xff", {}, "c"};
  EXPECT_EQ(serialize_task_checkpoint(task).error(), "path contains invalid UTF-8 characters");
}

TEST(ManifestReader, RoundTripsAndAcceptsBothForms) {
  TaskCheckpoint task = sample();
  auto back = deserialize_task_checkpoint(*serialize_task_checkpoint(task));
  ASSERT_TRUE(back) << back.error();
  // Reading the output back and writing it again must give the same bytes.
  EXPECT_EQ(*serialize_task_checkpoint(*back), *serialize_task_checkpoint(task));

  // Members in any order, whitespace around the value, unknown members of any shape and a baseline
  // in array form are all read; the output returns to the fixed order and drops the unknown
  // members.
  std::string reordered =
      " \r\n\t{\"extra\":{\"deep\":[1,2.5e3,-0,true,false,null,\"\\u00e9\\ud83d\\ude00\"]},\"created_at\":\"c\",\"files\":"
      "{\"b\":[[1,2],\"h\"],\"a\":{\"original_hash\":null,\"x\":{},\"original\":null}},\"root\":\"/r\",\"id\":\"i\"}\n  ";
  auto read = deserialize_task_checkpoint(reordered);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*serialize_task_checkpoint(*read),
            R"({"id":"i","root":"/r","files":{"a":{"original":null,"original_hash":null},"b":{"original":[1,2],"original_hash":"h"}},"created_at":"c"})");

  // The whole checkpoint as a four-element array, with the fields in kFields order.
  auto array = deserialize_task_checkpoint(R"(["i","/r",{"k":[null,null]},"c"])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->files.size(), 1u);
  EXPECT_FALSE(array->files.at("k").original);
}

TEST(ManifestReader, MessagesWithPositions) {
  const std::string valid = R"({"id":"x","root":"/r","files":{},"created_at":"t"})";
  struct Case {
    std::string input;
    std::string message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"id":"x","root":"/r","files":{}})", "missing field `created_at` at line 1 column 33"},
      {R"({"root":"/r"})", "missing field `id` at line 1 column 13"},
      {R"({"id":"x","id":"y"})", "duplicate field `id` at line 1 column 14"},
      {R"(["x","/r",{}])", "invalid length 3, expected struct TaskCheckpoint with 4 elements at line 1 column 13"},
      {R"(["x","/r",{},"t",5])", "trailing characters at line 1 column 18"},
      {R"("x")", "invalid type: string \"x\", expected struct TaskCheckpoint at line 1 column 3"},
      {"null", "invalid type: null, expected struct TaskCheckpoint at line 1 column 4"},
      {valid + "x", "trailing characters at line 1 column 51"},
      {valid + " \n x", "trailing characters at line 2 column 2"},
      {"{\n\"id\": 5}", "invalid type: integer `5`, expected a string at line 2 column 7"},
      {R"({"id":"x","root":5})", "invalid type: integer `5`, expected path string at line 1 column 18"},
      {R"({"id":"x","ro)", "EOF while parsing a string at line 1 column 13"},
      {R"({"id":"x",})", "trailing comma at line 1 column 11"},
      {R"({"id":"x","root":"/r","files":[],"created_at":"t"})",
       "invalid type: sequence, expected a map at line 1 column 30"},
      {R"({"id":"x","root":"/r","files":{"a":{"original":[1,256]}}})",
       "invalid value: integer `256`, expected u8 at line 1 column 53"},
      {R"({"id":"x","root":"/r","files":{"a":{"original":null}}})",
       "missing field `original_hash` at line 1 column 52"},
      {R"({"id":"x","root":"/r","files":{"a":[null]}})",
       "invalid length 1, expected struct Baseline with 2 elements at line 1 column 41"},
      {R"({"id":"x","root":"/r","files":{"a":{"original":"ab"}}})",
       "invalid type: string \"ab\", expected a sequence at line 1 column 51"},
      {R"({"id":"x","root":"/r","files":{"a":{"original":null,"original_hash":1}}})",
       "invalid type: integer `1`, expected a string at line 1 column 69"},
      {"{\"x\":" + std::string(200, '['), "recursion limit exceeded at line 1 column 132"},
      {std::string(200, '['), "invalid type: sequence, expected a string at line 1 column 1"},
  };
  // Every input must fail with exactly its message.
  for (const auto& c : cases) {
    auto read = deserialize_task_checkpoint(c.input);
    ASSERT_FALSE(read.has_value()) << c.input;
    EXPECT_EQ(read.error(), c.message) << c.input;
  }
}

// Skipped values get no numeric or string checks: overflowing numbers, lone surrogates and a raw
// 0xFF byte are passed over both at the top level and inside a baseline.
TEST(ManifestReader, UnknownMembersAreSkippedWhateverTheirValue) {
  for (std::string value : {"1e400", "-1e400", "1.5e99999", "\"\\ud800\"", "\"\\udfff\"", "\"\\ud800\\u0041\"",
                            "[1e400,{\"k\":\"\\udc00\"}]", "{\"\\ud800\":1}", "\"\xFF\""}) {
    std::string text = R"({"id":"i","root":"/r","extra":)" + value + R"(,"files":{"a":{"original":null,"x":)" + value +
                       R"(,"original_hash":null}},"created_at":"c"})";
    auto read = deserialize_task_checkpoint(text);
    ASSERT_TRUE(read) << value << ": " << read.error();
    EXPECT_EQ(read->files.size(), 1u) << value;
  }
  // The members that are read still refuse such values.
  EXPECT_FALSE(deserialize_task_checkpoint(R"({"id":"\ud800","root":"/r","files":{},"created_at":"c"})"));
  EXPECT_FALSE(deserialize_task_checkpoint(R"({"id":"i","root":"/r","files":{"a":{"original":[1e400],"original_hash":null}},"created_at":"c"})"));
  // Escapes that are not escapes stay errors even where the value is skipped.
  EXPECT_FALSE(deserialize_task_checkpoint(R"({"x":"\uZZZZ","id":"i","root":"/r","files":{},"created_at":"c"})"));
  EXPECT_FALSE(deserialize_task_checkpoint(R"({"x":"\q","id":"i","root":"/r","files":{},"created_at":"c"})"));
}

// Nesting from a thousand to a million levels, in skipped members, in read members, in nested
// files objects and in a bare run of open brackets, must fail with one of the two messages.
TEST(ManifestReader, DeepValuesAreRefused) {
  for (std::size_t depth : {std::size_t{1000}, std::size_t{100000}, std::size_t{1000000}}) {
    std::string deep = std::string(depth, '[') + std::string(depth, ']');
    std::string deep_objects;
    for (std::size_t i = 0; i < depth; ++i) deep_objects += "{\"files\":";
    std::string places[] = {
        R"({"x":)" + deep + R"(,"id":"i","root":"/r","files":{},"created_at":"c"})",
        R"({"id":"i","root":"/r","files":{"a":{"original":null,"x":)" + deep + R"(,"original_hash":null}},"created_at":"c"})",
        R"({"id":"i","root":"/r","files":{"a":{"original":)" + deep + R"(}},"created_at":"c"})",
        deep_objects,
        std::string(depth, '['),
    };
    for (const auto& text : places) {
      auto read = deserialize_task_checkpoint(text);
      ASSERT_FALSE(read) << depth;
      EXPECT_TRUE(read.error().starts_with("recursion limit exceeded") || read.error().starts_with("invalid type"))
          << depth << ": " << read.error();
    }
  }
}

// Only the last component of the id names the folder, so an id with separators or ".." either
// lands directly inside checkpoints or is refused.
TEST(CheckpointDir, LastComponentOfTheId) {
  testing::TestApp app;
  app.data_dir = "/data";
  struct Case {
    const char* id;
    const char* folder;  // null: "Invalid checkpoint"
  } cases[] = {
      {"task-1-ab", "/data/checkpoints/task-1-ab"},
      {"../../x", "/data/checkpoints/x"},
      {"a\\b", "/data/checkpoints/b"},
      {"a/b/.", "/data/checkpoints/b"},
      {"..", nullptr},
      {"x/..", nullptr},
      {"", nullptr},
      {".", nullptr},
      {"/", nullptr},
      {"C:", nullptr},
  };
  for (const auto& c : cases) {
    auto dir = checkpoint_dir(app, c.id);
    if (c.folder) {
      ASSERT_TRUE(dir) << c.id;
      EXPECT_EQ(*dir, fs::path(c.folder)) << c.id;
    } else {
      ASSERT_FALSE(dir) << c.id;
      EXPECT_EQ(dir.error(), kInvalidCheckpoint) << c.id;
    }
  }
  // A TestApp with no data folder; its error text reaches the caller unchanged.
  testing::TestApp no_data;
  EXPECT_EQ(checkpoint_dir(no_data, "t").error(), "unknown path");
}

// The second write drops "bin", and the file must match the second serialisation whole, not a
// merge of the two.
TEST(WriteManifest, CreatesTheFolderAndReplacesTheFileWhole) {
  testing::TempDir temp;  // removed also when an assertion ends the test early
  const fs::path data = temp.path();
  testing::TestApp app;
  app.data_dir = data;
  TaskCheckpoint task = sample();
  ASSERT_TRUE(write_manifest(app, task));
  task.files.erase("bin");
  ASSERT_TRUE(write_manifest(app, task));
  fs::path dir = data / "checkpoints" / task.id;
  std::ifstream in(dir / "manifest.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), *serialize_task_checkpoint(task));
  // The record of changes beside it, and no temporary left.
  std::vector<std::string> names;
  // Exactly two names may remain, so the temporary used by the atomic replacement must not be left
  // behind.
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"changes.json", "manifest.json"}));

  // A file where the folder should be: the platform's text, nothing else written.
  fs::create_directories(data / "checkpoints");
  // A plain file that takes the folder's name makes folder creation fail; the expected text is the
  // platform's message with its error number.
  std::ofstream(data / "checkpoints" / "blocked") << "x";
  TaskCheckpoint blocked{"blocked", "/r", {}, "c"};
  auto failed = write_manifest(app, blocked);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace zandrel::tasks
