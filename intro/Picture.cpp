// The picture item of the appended block: its run-length pixel data into pictureBuffer, its palette into
// Palette and the DAC. The header is not read; the picture is taken to be 320 x 200 at 8 bits per pixel.
#include "graphics/Video.h"
#include "intro/Intro.h"
#include "intro/Scenes.h"
#include "machine/Services.h"

std::array<std::uint8_t, kPaletteBytes> Palette;

namespace {

constexpr int kRows = 200;
constexpr int kRowPixels = 320;
constexpr std::uint8_t kRunMark = 0xC0;

std::uint8_t ReadByte(FileRec& f) {
  // One byte per read, as the loader always did: the music plays on meanwhile, and the beat rows that
  // pass during the load are part of the intro's timing.
  std::uint8_t b;
  FileRead(f, &b, 1);
  return b;
}

}  // namespace

void LoadPicture(std::string_view fileName) {
  FileRec f;
  OpenFile(f, fileName);
  const std::uint32_t size = FileSize(f);
  // A file too short to hold the block would give offsets that wrap around (and may land inside it
  // again); reading from its end instead ends the program with the runtime's disk read error.
  const bool holdsBlock = size >= PictureItemSize + ModuleSize;
  FileSeek(f, holdsBlock ? PictureItemStart(size) + kPcxHeaderBytes : size);

  // p is a 16-bit offset: it wraps inside the 64 KiB block, so no data, however malformed, can write
  // outside pictureBuffer. Runs are written in full even past a row's end; the next row then starts
  // right behind the surplus.
  std::uint8_t* picture = SegmentPtr(IntroState.pictureBuffer);
  std::uint16_t p = 0;
  for (int row = 0; row < kRows; ++row) {
    int c = 0;
    while (c < kRowPixels) {
      const std::uint8_t b = ReadByte(f);
      if ((b & kRunMark) == kRunMark) {
        const int n = b & 0x3F;
        const std::uint8_t v = ReadByte(f);  // read even for a count of 0
        for (int k = 0; k < n; ++k) picture[p++] = v;
        c += n;
      } else {
        picture[p++] = b;
        ++c;
      }
    }
  }

  // The palette is the item's last 768 bytes; the 0x0C marker in front of it is not checked.
  FileSeek(f, ModuleStart(size) - kPaletteBytes);
  FileRead(f, Palette.data(), kPaletteBytes);
  std::uint8_t entries[3 * 256];
  for (int i = 0; i < 3 * 256; ++i) entries[i] = static_cast<std::uint8_t>(Palette[i] >> 2);
  SetDacEntries(0, entries, 256);
  CloseFile(f);
}
