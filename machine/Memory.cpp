/*
 * Writes wide values as little-endian bytes and manages conventional memory as a sorted list of
 * free paragraph ranges. Allocate cuts blocks from the front of a range and records their size in
 * used_, which Free checks before merging them back. Until Reset supplies a range, Allocate
 * returns 0.
 */
#include "machine/Memory.h"

#include <algorithm>

namespace zub {

Memory::Memory() : bytes_(kMemoryBytes) {}

void Memory::Write16(std::uint16_t segment, std::uint16_t offset, std::uint16_t v) {
  Write8(segment, offset, static_cast<std::uint8_t>(v));
  // The cast wraps within the segment: a word at offset 0xFFFF puts its high byte at offset 0.
  Write8(segment, static_cast<std::uint16_t>(offset + 1), static_cast<std::uint8_t>(v >> 8));
}
void Memory::Write32(std::uint16_t segment, std::uint16_t offset, std::uint32_t v) {
  Write16(segment, offset, static_cast<std::uint16_t>(v));
  Write16(segment, static_cast<std::uint16_t>(offset + 2), static_cast<std::uint16_t>(v >> 16));
}

void ParagraphAllocator::Reset(std::uint16_t firstSegment, std::uint16_t endSegment) {
  begin_ = firstSegment;
  // An end below the start gives an empty range, so the unsigned subtraction below can't wrap.
  end_ = std::max<std::uint32_t>(firstSegment, endSegment);
  free_.clear();
  used_.clear();
  if (end_ > begin_) free_.push_back({begin_, end_ - begin_});
}

static std::uint32_t Paragraphs(std::uint32_t bytes) { return (bytes + 15) / 16; }

std::uint16_t ParagraphAllocator::Allocate(std::uint32_t bytes) {
  // Zero bytes still take one paragraph, so each block has its own segment; 17 bytes take two.
  const std::uint32_t need = std::max<std::uint32_t>(1, Paragraphs(bytes));
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    if (it->count < need) continue;
    const std::uint32_t segment = it->first;
    it->first += need;
    it->count -= need;
    if (it->count == 0) free_.erase(it);
    used_[segment] = need;
    return static_cast<std::uint16_t>(segment);
  }
  return 0;
}

bool ParagraphAllocator::Free(std::uint16_t segment, std::uint32_t bytes) {
  // Rounded as in Allocate, so a block of 17 bytes can also be freed as 32.
  const std::uint32_t first = segment, count = std::max<std::uint32_t>(1, Paragraphs(bytes));
  auto used = used_.find(first);
  if (used == used_.end() || used->second != count) return false;
  used_.erase(used);
  auto next =
      std::lower_bound(free_.begin(), free_.end(), first, [](const Range& r, std::uint32_t f) { return r.first < f; });
  if (next != free_.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->count == first) {
      prev->count += count;
      // The block may close a gap: freeing {12, 3} between {10, 2} and {15, 5} leaves {10, 10}.
      if (next != free_.end() && prev->first + prev->count == next->first) {
        prev->count += next->count;
        free_.erase(next);
      }
      return true;
    }
  }
  if (next != free_.end() && first + count == next->first) {
    next->first = first;
    next->count += count;
    return true;
  }
  free_.insert(next, {first, count});
  return true;
}

std::uint32_t ParagraphAllocator::LargestFreeBytes() const {
  std::uint32_t best = 0;
  for (const Range& r : free_) best = std::max(best, r.count);
  return best * 16;
}

std::uint32_t ParagraphAllocator::FreeBytes() const {
  std::uint32_t sum = 0;
  for (const Range& r : free_) sum += r.count;
  return sum * 16;
}

}  // namespace zub
