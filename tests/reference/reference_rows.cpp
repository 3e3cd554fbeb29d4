// reference_rows: a module's rows as libopenmpt plays them, against a timeline that zubplay wrote
// (--timeline: "ms order row pattern" a line). The two must begin the same rows in the same order until
// either ends; the times, counted from each one's first row, may differ by the tick length's rounding
// (zubplay's timer runs at 22096 Hz, a tick a whole number of its samples): at most 1.5 %, plus 2 ms.
//
//   reference_rows MODULE TIMELINE     exit status 0 when they agree, 1 with the first difference
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <libopenmpt/libopenmpt.hpp>
#include <sstream>
#include <vector>

namespace {

struct Row {
  double ms;
  int order, row;
};

std::vector<Row> Reference(const char* path) {
  std::ifstream in(path, std::ios::binary);
  openmpt::module module(in);
  module.set_repeat_count(0);
  constexpr int kRate = 48000, kFrames = 16;
  std::vector<float> buffer(2 * kFrames);
  std::vector<Row> rows;
  long frames = 0;
  for (;;) {
    const int order = module.get_current_order(), row = module.get_current_row();
    if (rows.empty() || rows.back().order != order || rows.back().row != row)
      rows.push_back({frames * 1000.0 / kRate, order, row});
    const std::size_t n = module.read_interleaved_stereo(kRate, kFrames, buffer.data());
    if (n == 0) break;
    frames += static_cast<long>(n);
  }
  return rows;
}

std::vector<Row> Timeline(const char* path) {
  std::ifstream in(path);
  std::vector<Row> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Row r{};
    int pattern = 0;
    if (fields >> r.ms >> r.order >> r.row >> pattern) rows.push_back(r);
  }
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: reference_rows MODULE TIMELINE\n";
    return 2;
  }
  std::vector<Row> reference;
  try {
    reference = Reference(argv[1]);
  } catch (const std::exception& e) {
    std::cerr << argv[1] << ": libopenmpt: " << e.what() << "\n";
    return 1;
  }
  const std::vector<Row> played = Timeline(argv[2]);
  if (played.empty() || reference.empty()) {
    std::cerr << argv[2] << ": no rows\n";
    return 1;
  }
  const std::size_t n = std::min(played.size(), reference.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Row& p = played[i];
    const Row& r = reference[i];
    const double pMs = p.ms - played[0].ms, rMs = r.ms - reference[0].ms;
    if (p.order != r.order || p.row != r.row || std::fabs(pMs - rMs) > 0.015 * rMs + 2) {
      std::fprintf(stderr, "row %zu: zubplay %d/%d at %.3f ms, libopenmpt %d/%d at %.3f ms\n", i, p.order, p.row, pMs,
                   r.order, r.row, rMs);
      return 1;
    }
  }
  std::printf("%zu rows alike (zubplay %zu, libopenmpt %zu)\n", n, played.size(), reference.size());
  return 0;
}
