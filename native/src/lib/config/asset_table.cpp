/*
 * brotli_unpack feeds a stream to the decoder in bounded steps and keeps the output only on full
 * success. get hashes the key with the table's seed, masks it to one slot, compares keys once and
 * unpacks, so every call returns a fresh decompressed copy. page_hashes does the same with the
 * page table, and keys lists the occupied slots.
 */
#include "config/asset_table.h"

#include <brotli/decode.h>

namespace zandrel {

std::optional<std::vector<std::uint8_t>> brotli_unpack(const unsigned char* data, std::size_t size) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(size);
  constexpr std::size_t kStep = 4096;
  std::uint8_t buffer[kStep];
  std::size_t offset = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  for (;;) {
    // Input goes in at most 4096 bytes at a time. With size 0 the decoder sees nothing, the loop
    // ends on offset >= size, and the result is not success, so nothing is returned.
    std::size_t chunk = std::min(kStep, size - offset);
    const std::uint8_t* next_in = data + offset;
    std::size_t avail_in = chunk;
    // The inner loop drains the output into the stack buffer for as long as the decoder asks for
    // more output room.
    do {
      std::uint8_t* next_out = buffer;
      std::size_t avail_out = kStep;
      result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
      out.insert(out.end(), buffer, buffer + (kStep - avail_out));
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // Advances by what the decoder took in, chunk - avail_in.
    offset += chunk - avail_in;
    // The loop stops on success or error, or when input runs out. A truncated stream ends with
    // NEEDS_MORE_INPUT and is refused below.
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT || offset >= size) break;
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  if (slot_count == 0) return std::nullopt;
  // The mask is a valid modulo only because slot_count is a power of two.
  const AssetSlot& slot = slots[asset_key_hash(seed, key) & (slot_count - 1)];
  // The empty-key check keeps a lookup of "" from matching an unused slot.
  if (slot.key.size() != key.size() || slot.key != key || slot.key.empty()) return std::nullopt;
  return brotli_unpack(slot.data, slot.size);
}

std::vector<std::string> AssetTable::page_hashes(std::string_view page_key) const {
  // The global hashes are returned even when the page has no own entry or the page table is empty.
  std::vector<std::string> out(global_hashes, global_hashes + global_count);
  if (page_slot_count == 0) return out;
  const PageHashSlot& slot = page_slots[asset_key_hash(page_seed, page_key) & (page_slot_count - 1)];
  // Per-page hashes are added only on an exact key match, so a key that hashes onto another page's
  // slot gets just the globals.
  if (!slot.key.empty() && slot.key == page_key) out.insert(out.end(), slot.hashes, slot.hashes + slot.count);
  return out;
}

std::vector<std::string_view> AssetTable::keys() const {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < slot_count; ++i)
    if (!slots[i].key.empty()) out.push_back(slots[i].key);
  return out;
}

}  // namespace zandrel
