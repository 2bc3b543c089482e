// Headless command driver for tests.
//   zandrel_driver [--pick DIR] [--api-base ORIGIN]
// Each input line:  {"id":ID,"cmd":"name","args":{...}}   (or "bytes":[...] for a byte payload)
// Each answer line: {"id":ID,"ok":VALUE} or {"id":ID,"err":"MESSAGE"}
// Channel messages: {"id":ID,"channel":N,"message":VALUE}, before their command's answer.
// The application-data folder comes from the environment, as in the program. The folder picker
// answers the folder given with --pick, or is cancelled. --api-base points the service commands at a
// test server's origin instead of the compiled-in API_BASE_URL (the program itself has no such option).
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "app/command_table.h"
#include "app/managed_states.h"
#include "platform/app_data.h"
#include "platform/files.h"
#include "service/origin.h"

using namespace zandrel;

namespace {

// Keeps each output line whole when responders and channels write from different threads.
std::mutex out_mutex;
std::mutex pending_mutex;
std::condition_variable pending_cv;
// Counts responders created but not yet answered, so main can wait for answers still outstanding
// when input ends.
int pending = 0;

// Flushes after every line so a test reading the pipe sees each answer at once.
void write_line(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class LineResponder : public Responder {
 public:
  // Counts itself as pending; resolve or reject later lowers the count.
  explicit LineResponder(std::string id) : id_(std::move(id)) {
    std::lock_guard lock(pending_mutex);
    ++pending;
  }
  // json_text is already JSON, so it is inserted unquoted.
  void resolve(std::string json_text) override { finish("{\"id\":" + id_ + ",\"ok\":" + json_text + "}"); }
  void reject(std::string message) override {
    // Passing the message through Json escapes quotes and control characters, so the line stays
    // valid JSON.
    finish("{\"id\":" + id_ + ",\"err\":" + json_text(Json(message)) + "}");
  }

 private:
  // Writes the line before lowering the count, so main's wait cannot see zero until the answer is
  // out.
  void finish(const std::string& line) {
    write_line(line);
    std::lock_guard lock(pending_mutex);
    --pending;
    pending_cv.notify_all();
  }
  std::string id_;
};

class LineChannel : public ChannelSink {
 public:
  LineChannel(std::string id, std::uint32_t channel) : id_(std::move(id)), channel_(channel) {}
  // Each message is tagged with its command's id and channel number, and send always reports no
  // error.
  std::optional<std::string> send(std::string json_text) override {
    write_line("{\"id\":" + id_ + ",\"channel\":" + std::to_string(channel_) + ",\"message\":" + json_text + "}");
    return std::nullopt;
  }

 private:
  std::string id_;
  std::uint32_t channel_;
};

class DriverApp : public AppHandle {
 public:
  DriverApp(std::optional<std::filesystem::path> pick, std::string id) : pick_(std::move(pick)), id_(std::move(id)) {}
  std::expected<std::filesystem::path, std::string> app_data_dir() const override { return application_data_dir(); }
  std::optional<std::filesystem::path> pick_folder() override { return pick_; }
  std::shared_ptr<ChannelSink> channel(std::uint32_t id) override { return std::make_shared<LineChannel>(id_, id); }

 private:
  std::optional<std::filesystem::path> pick_;
  std::string id_;
};

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::filesystem::path> pick;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // A flag given last with no value is ignored; when a flag repeats, the last value wins.
    if (arg == "--pick" && i + 1 < argc) pick = std::filesystem::path(argv[++i]);
    if (arg == "--api-base" && i + 1 < argc) service::set_command_origin_for_tests(argv[++i]);
  }
  ignore_file_size_signal();
  StateRegistry states;
  register_managed_states(states);

  std::string line;
  while (std::getline(std::cin, line)) {
    // Blank lines get no answer at all.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    // Uses the same nesting limit as the program's invoke messages.
    auto read = read_json(line, kInvokeMessageDepthLimit);
    if (!read) {
      write_line("{\"id\":null,\"err\":" + json_text(Json("invalid request line: " + read.error())) + "}");
      continue;
    }
    Json message = std::move(*read);
    std::string id = "null";
    // The id is kept as raw JSON text and echoed exactly, so 7 stays 7 and "a" stays "a".
    if (message.is_object() && message.contains("id")) id = json_text(message["id"]);
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
      write_line("{\"id\":" + id + ",\"err\":\"invalid request line\"}");
      continue;
    }
    InvokeRequest request;
    request.cmd = message["cmd"].get<std::string>();
    // When a line has both "bytes" and "args", "bytes" wins. A non-array "bytes" value gives an
    // empty payload.
    if (auto bytes = message.find("bytes"); bytes != message.end()) {
      BytesPayload payload;
      if (bytes->is_array())
        for (const auto& b : *bytes) payload.bytes.push_back(b.is_number_unsigned() ? b.get<std::uint8_t>() : 0);
      request.payload = std::move(payload);
    } else if (auto args = message.find("args"); args != message.end()) {
      request.payload = *args;
    }
    request.app = std::make_shared<DriverApp>(pick, id);
    request.reply = Reply(std::make_shared<LineResponder>(id), request.cmd);
    // An unknown command is rejected through the same responder, so the pending count still drops.
    if (!dispatch_command(request, states)) request.reply.reject(command_not_found_text(request.cmd));
  }
  std::unique_lock lock(pending_mutex);
  // After input ends, waits until every counted responder has answered.
  pending_cv.wait(lock, [] { return pending == 0; });
  return 0;
}
