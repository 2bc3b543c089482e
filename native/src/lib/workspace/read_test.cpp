/*
 * Tests for reading files for the model. They cover the redaction table, content with its hash and
 * display path, the size and UTF-8 limits, the system error texts, and protected files withheld
 * whether they are named directly, through a link or through a linked folder.
 */
#include "workspace/read.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "workspace/content_hash.h"
#include "workspace/paths.h"
#include "workspace/test_support.h"

namespace zandrel {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// The keyword may end a longer name, as in ACCESS_TOKEN. "SECRET_KEY" and "tokenizer" stay because
// only white space may come between the keyword and ":" or "=". The value stops at white space or
// a quote, so quoted values are kept.
TEST(RedactCredentials, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"api_key=abc123 rest", "api_key=[REDACTED] rest"},
      {"ACCESS_TOKEN: xyz", "ACCESS_TOKEN: [REDACTED]"},
      {"Password =  hunter2\nnext", "Password =  [REDACTED]\nnext"},
      {"apiKey=1 api-key:2 APIKEY=3", "apiKey=[REDACTED] api-key:[REDACTED] APIKEY=[REDACTED]"},
      {"authorization: Bearer abc", "authorization: [REDACTED] abc"},
      {"secret=\"quoted\"", "secret=\"quoted\""},
      {"token='quoted'", "token='quoted'"},
      {"SECRET_KEY=abc", "SECRET_KEY=abc"},
      {"tokenizer=abc", "tokenizer=abc"},
      {"token=ab\"cd", "token=[REDACTED]\"cd"},
      {"token=a;b,c", "token=[REDACTED]"},
      // Unicode white space: no-break space and ideographic space separate like a blank.
      {"token=\xC2\xA0value\xE3\x80\x80tail", "token=\xC2\xA0[REDACTED]\xE3\x80\x80tail"},
      {"TO\xE2\x84\xAA" "EN=v", "TO\xE2\x84\xAA" "EN=[REDACTED]"},  // Kelvin sign folds to k
      {"no secrets here", "no secrets here"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_credentials(c.in), c.out) << c.in;
}

// dir is declared before root, so it is built first and root can copy its path.
class ReadFile : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path root = dir.path();
};

// The bytes before "password" do not stop the match. The hash is of the file's bytes with pw1
// still in them, not of the redacted content. An empty file still gets a hash.
TEST_F(ReadFile, ContentHashAndPath) {
  write_file(root / "src/app.env.txt", "\xEF\xBB\xBFpassword=pw1\n");
  auto r = read_file_for_model(root, "src\\app.env.txt");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->content, "\xEF\xBB\xBFpassword=[REDACTED]\n");
  EXPECT_EQ(r->hash, hash_bytes("\xEF\xBB\xBFpassword=pw1\n"));
  EXPECT_EQ(r->path, "src/app.env.txt");
  // The JSON keys come out sorted, so "content" leads.
  EXPECT_EQ(json_text(read_result_value(*r)).substr(0, 11), R"({"content":)");
  write_file(root / "empty", "");
  EXPECT_EQ(read_file_for_model(root, "empty")->hash, hash_bytes(""));
}

// Exactly MAX_READ_BYTES passes, and one byte more gives kFileTooLarge. The empty text reaches the
// root folder and so fails as a directory would. Climbing texts get kPathOutside even when they
// end in ".env".
TEST_F(ReadFile, LimitsAndFailures) {
  write_file(root / "max.txt", std::string(MAX_READ_BYTES, 'a'));
  write_file(root / "over.txt", std::string(MAX_READ_BYTES + 1, 'a'));
  write_file(root / "bin.txt", "text\xFFtext");
  fs::create_directories(root / "folder");
  EXPECT_TRUE(read_file_for_model(root, "max.txt").has_value());
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(read_file_for_model(root, "pipe")->content, "");  // does not wait for a writer
  struct Case {
    const char* path;
    std::string error;
  } cases[] = {
      {"over.txt", kFileTooLarge},
      {"bin.txt", kBinaryFile},
      {"missing.txt", "No such file or directory (os error 2)"},
      {"folder", "Is a directory (os error 21)"},
      {"", "Is a directory (os error 21)"},
      {"../x", kPathOutside},
      {"../.env", kPathOutside},
  };
  for (const auto& c : cases) {
    auto r = read_file_for_model(root, c.path);
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error(), c.error) << c.path;
  }
}

// Each path is protected by a different route: its name, a "\\" separator, a suffix on a missing
// file, an absolute or relative link to .env, or a folder link into "credentials". The reported
// path stays the text as given.
TEST_F(ReadFile, ProtectedFilesAreWithheld) {
  TempDir outside;
  write_file(root / ".env", "API_KEY=1");
  write_file(root / "credentials/inner.txt", "x");
  fs::create_symlink(root / ".env", root / "notes.txt");
  fs::create_symlink(".env", root / "relative-notes.txt");
  fs::create_directory_symlink(root / "credentials", root / "docs");
  for (const char* path : {".env", "config\\.env.local", "missing/id_rsa", "notes.txt", "relative-notes.txt",
                           "docs/inner.txt"}) {
    auto r = read_file_for_model(root, path);
    ASSERT_TRUE(r.has_value()) << path << ": " << r.error();
    EXPECT_TRUE(r->is_protected) << path;
    EXPECT_EQ(r->content, kProtectedContent);
    EXPECT_FALSE(r->hash.has_value());
    EXPECT_EQ(r->path, path);
  }
  write_file(root / "plain.txt", "ok");
  fs::create_symlink(root / "plain.txt", root / "alias.txt");
  // A link to a plain file is read normally, so a link alone does not make a path protected.
  EXPECT_FALSE(read_file_for_model(root, "alias.txt")->is_protected);
}

}  // namespace
}  // namespace zandrel
