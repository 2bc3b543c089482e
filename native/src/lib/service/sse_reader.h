#pragma once
// Reading a Server-Sent Events body: the bytes decoded as one UTF-8 stream across chunks, cut
// into blocks at empty lines, each block giving its event name and its data.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zandrel::service {

// Decodes a byte stream as UTF-8 across chunk boundaries: a character split between chunks is
// decoded whole; each maximal invalid sequence becomes U+FFFD.
class Utf8StreamDecoder {
 public:
  // Appends the decoded text of `chunk` to `out`, holding back an incomplete character at its end.
  void decode(std::string_view chunk, std::string& out);

 private:
  std::string carry_;
};

// The value of the next data line of `block` at or after `pos` (the rest of a line that begins
// with "data: "), advancing `pos` past that line; nothing when no data line is left.
std::optional<std::string_view> next_sse_data_line(std::string_view block, std::size_t& pos);

struct SseEvent {
  std::string name;  // "message" when the block has no event line
  std::string data;  // the data lines joined with LF; empty means the block is dropped
};

// The event of one block (without its closing empty line).
SseEvent parse_sse_block(std::string_view block);

// The text buffer of a stream: text is appended, complete blocks are cut off the front.
class SseBuffer {
 public:
  void append(std::string_view text) { buffer_.append(text); }
  // The next complete block, removed with its closing empty line; nothing when none is complete.
  std::optional<std::string> next_block();
  std::size_t size() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  std::size_t start_ = 0;    // where the unread text begins
  std::size_t scanned_ = 0;  // offset below which no empty line begins
};

}  // namespace zandrel::service
