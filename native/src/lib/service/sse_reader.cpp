#include "service/sse_reader.h"

#include "common/utf8.h"

namespace zandrel::service {
namespace {

// The length a UTF-8 sequence starting with `lead` would have, or 0 when it cannot start one.
int sequence_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool valid_second(unsigned char lead, unsigned char second) {
  if ((second & 0xC0) != 0x80) return false;
  if (lead == 0xE0) return second >= 0xA0;
  if (lead == 0xED) return second <= 0x9F;
  if (lead == 0xF0) return second >= 0x90;
  if (lead == 0xF4) return second <= 0x8F;
  return true;
}

// How many bytes at the end of `bytes` form the valid beginning of a character that continues in
// the next chunk.
std::size_t incomplete_tail(std::string_view bytes) {
  std::size_t n = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    auto lead = static_cast<unsigned char>(bytes[n - back]);
    if ((lead & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    int len = sequence_length(lead);
    if (len == 0 || std::size_t(len) <= back) return 0;
    for (std::size_t i = 1; i < back; ++i) {
      auto c = static_cast<unsigned char>(bytes[n - back + i]);
      if (i == 1 ? !valid_second(lead, c) : (c & 0xC0) != 0x80) return 0;
    }
    return back;
  }
  return 0;
}

}  // namespace

void Utf8StreamDecoder::decode(std::string_view chunk, std::string& out) {
  std::string_view bytes = chunk;
  std::string joined;
  if (!carry_.empty()) {
    joined = carry_;
    joined.append(chunk);
    carry_.clear();
    bytes = joined;
  }
  std::size_t tail = incomplete_tail(bytes);
  std::string_view complete = bytes.substr(0, bytes.size() - tail);
  if (is_valid_utf8(complete)) {
    out.append(complete);
  } else {
    out.append(utf8_lossy(complete));
  }
  carry_.assign(bytes.substr(bytes.size() - tail));
}

std::optional<std::string_view> next_sse_data_line(std::string_view block, std::size_t& pos) {
  while (pos <= block.size()) {
    if (pos == block.size()) {
      pos = block.size() + 1;
      return std::nullopt;
    }
    std::size_t lf = block.find('\n', pos);
    std::size_t end = lf == std::string_view::npos ? block.size() : lf;
    std::size_t line_end = end;
    if (lf != std::string_view::npos && end > pos && block[end - 1] == '\r') --line_end;  // CR LF
    std::string_view line = block.substr(pos, line_end - pos);
    pos = lf == std::string_view::npos ? block.size() + 1 : lf + 1;
    if (line.starts_with("data: ")) return line.substr(6);
  }
  return std::nullopt;
}

SseEvent parse_sse_block(std::string_view block) {
  SseEvent event;
  bool named = false;
  std::size_t pos = 0;
  while (pos < block.size() && !named) {
    std::size_t lf = block.find('\n', pos);
    std::size_t end = lf == std::string_view::npos ? block.size() : lf;
    std::size_t line_end = end;
    if (lf != std::string_view::npos && end > pos && block[end - 1] == '\r') --line_end;
    std::string_view line = block.substr(pos, line_end - pos);
    if (line.starts_with("event: ")) {
      event.name = std::string(line.substr(7));
      named = true;
    }
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
  if (!named) event.name = "message";
  pos = 0;
  bool first = true;
  while (auto value = next_sse_data_line(block, pos)) {
    if (!first) event.data += '\n';
    event.data.append(*value);
    first = false;
  }
  return event;
}

std::optional<std::string> SseBuffer::next_block() {
  std::string_view text(buffer_);
  std::size_t i = std::max(scanned_, start_);
  for (;;) {
    std::size_t lf = text.find('\n', i);
    if (lf == std::string_view::npos) {
      // An empty line may still start at the last LF or CR; scan again from there next time.
      scanned_ = text.size() >= 1 ? text.size() - 1 : 0;
      if (scanned_ < start_) scanned_ = start_;
      break;
    }
    std::size_t second = std::string_view::npos;  // end of a line end directly after this one
    if (lf + 1 < text.size() && text[lf + 1] == '\n') second = lf + 2;
    else if (lf + 2 < text.size() && text[lf + 1] == '\r' && text[lf + 2] == '\n') second = lf + 3;
    else if (lf + 1 == text.size() || (lf + 2 == text.size() && text[lf + 1] == '\r')) {
      scanned_ = lf;  // the next line end has not arrived yet
      return std::nullopt;
    }
    if (second != std::string_view::npos) {
      std::size_t block_end = (lf > start_ && text[lf - 1] == '\r') ? lf - 1 : lf;
      std::string block(text.substr(start_, block_end - start_));
      start_ = second;
      scanned_ = start_;
      if (start_ > 65536 && start_ * 2 > buffer_.size()) {  // drop consumed text now and then
        buffer_.erase(0, start_);
        scanned_ -= start_;
        start_ = 0;
      }
      return block;
    }
    i = lf + 1;
  }
  return std::nullopt;
}

}  // namespace zandrel::service
