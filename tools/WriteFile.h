// The build tools' output: a whole file written at once, or one line on standard error saying it could
// not be.
#pragma once
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

inline bool WriteFile(const std::string& path, std::string_view contents) {
  std::ofstream out(path, std::ios::binary);
  out << contents;
  out.close();
  if (!out) {
    std::cerr << path << ": error: cannot write\n";
    return false;
  }
  return true;
}
