// icon: the programs' icon, a square of the intro's picture around the sun, as a PNG of SIZE x SIZE.
//
//   icon PICTURE.pcx OUT.png SIZE
//
// The picture is decoded as the intro decodes it (320x200, run-length, the palette in the last 768
// bytes); each pixel of the icon is the mean of 8 x 8 points spread over its part of the square.
#include <png.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 320, kHeight = 200;
// The square: the sun, the grid below it and the palms' tops.
constexpr int kLeft = 88, kTop = 40, kSide = 144;
constexpr int kPoints = 8;

struct Picture {
  std::vector<std::uint8_t> pixels;
  std::array<std::uint8_t, 768> palette{};
};

bool Decode(const std::vector<std::uint8_t>& file, Picture& picture) {
  if (file.size() < 128 + 769) return false;
  picture.pixels.reserve(kWidth * kHeight);
  for (std::size_t at = 128; picture.pixels.size() < kWidth * kHeight;) {
    if (at >= file.size() - 769) return false;
    std::uint8_t b = file[at++];
    std::size_t count = 1;
    if ((b & 0xC0) == 0xC0) {
      count = b & 0x3F;
      b = file[at++];
    }
    picture.pixels.insert(picture.pixels.end(), std::min<std::size_t>(count, kWidth * kHeight - picture.pixels.size()),
                          b);
  }
  std::copy(file.end() - 768, file.end(), picture.palette.begin());
  return true;
}

bool WritePng(const std::string& path, int side, const std::vector<std::uint8_t>& rgb) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = info != nullptr;
  if (ok && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, out);
    png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < side; ++y) png_write_row(png, const_cast<png_bytep>(&rgb[std::size_t(y) * side * 3]));
    png_write_end(png, info);
  } else {
    ok = false;
  }
  png_destroy_write_struct(&png, &info);
  return std::fclose(out) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  const int side = argc == 4 ? std::atoi(argv[3]) : 0;
  if (side < 16 || side > 1024) {
    std::cerr << "usage: icon PICTURE.pcx OUT.png SIZE (16 to 1024)\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << argv[1] << ": error: cannot read\n";
    return 1;
  }
  const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Picture picture;
  if (!Decode(file, picture)) {
    std::cerr << argv[1] << ": error: not a 320x200 PCX picture\n";
    return 1;
  }
  std::vector<std::uint8_t> rgb(std::size_t(side) * side * 3);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      int sum[3] = {};
      for (int j = 0; j < kPoints; ++j) {
        for (int i = 0; i < kPoints; ++i) {
          const int px = kLeft + ((x * kPoints + i) * 2 + 1) * kSide / (side * kPoints * 2);
          const int py = kTop + ((y * kPoints + j) * 2 + 1) * kSide / (side * kPoints * 2);
          const std::uint8_t* c = &picture.palette[picture.pixels[py * kWidth + px] * 3];
          for (int k = 0; k < 3; ++k) sum[k] += c[k];
        }
      }
      for (int k = 0; k < 3; ++k)
        rgb[(std::size_t(y) * side + x) * 3 + k] = std::uint8_t((sum[k] + kPoints * kPoints / 2) / (kPoints * kPoints));
    }
  }
  if (!WritePng(argv[2], side, rgb)) {
    std::cerr << argv[2] << ": error: cannot write\n";
    return 1;
  }
  return 0;
}
