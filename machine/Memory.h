// Real-mode memory: 1 MiB plus the 64 KiB - 16 bytes that segment 0xFFFF reaches with A20 enabled, so
// that any segment:offset with a 16-bit offset stays inside the array. Conventional memory is handed out
// by a DOS-like allocator in whole paragraphs, so every block starts at offset 0 of its own segment.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "machine/ZeroBlock.h"

namespace zub {

constexpr std::uint32_t kMemoryBytes = 0x100000 + 0x10000;
constexpr std::uint16_t kVideoSegment = 0xA000;
constexpr std::uint16_t kTextSegment = 0xB800;

class Memory {
 public:
  Memory();
  std::uint8_t* Segment(std::uint16_t segment) { return bytes_.data() + (std::uint32_t{segment} << 4); }
  std::uint8_t* Linear(std::uint32_t address) { return bytes_.data() + (address & 0x10FFFF); }
  std::uint8_t Read8(std::uint16_t segment, std::uint16_t offset) const {
    return bytes_[(std::uint32_t{segment} << 4) + offset];
  }
  std::uint16_t Read16(std::uint16_t segment, std::uint16_t offset) const {
    return static_cast<std::uint16_t>(Read8(segment, offset) | Read8(segment, static_cast<std::uint16_t>(offset + 1))
                                                                   << 8);
  }
  std::uint32_t Read32(std::uint16_t segment, std::uint16_t offset) const {
    return Read16(segment, offset) | std::uint32_t{Read16(segment, static_cast<std::uint16_t>(offset + 2))} << 16;
  }
  void Write8(std::uint16_t segment, std::uint16_t offset, std::uint8_t v) {
    bytes_[(std::uint32_t{segment} << 4) + offset] = v;
  }
  void Write16(std::uint16_t segment, std::uint16_t offset, std::uint16_t v);
  void Write32(std::uint16_t segment, std::uint16_t offset, std::uint32_t v);

 private:
  ZeroBlock<std::uint8_t> bytes_;
};

// Paragraph allocator over [first, end) segments: first fit, blocks freed with their size, adjacent
// free blocks merged. Sizes are bytes, rounded up to whole paragraphs.
class ParagraphAllocator {
 public:
  void Reset(std::uint16_t firstSegment, std::uint16_t endSegment);
  // Returns the block's segment, or 0 when no free block is large enough.
  std::uint16_t Allocate(std::uint32_t bytes);
  // Returns false (and changes nothing) for a block that was not allocated with that size.
  bool Free(std::uint16_t segment, std::uint32_t bytes);
  std::uint32_t LargestFreeBytes() const;
  std::uint32_t FreeBytes() const;

 private:
  struct Range {
    std::uint32_t first;  // paragraph
    std::uint32_t count;  // paragraphs
  };
  std::vector<Range> free_;                      // sorted by first, never adjacent
  std::map<std::uint32_t, std::uint32_t> used_;  // first paragraph -> count
  std::uint32_t begin_ = 0, end_ = 0;
};

}  // namespace zub
