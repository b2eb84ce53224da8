// The program's console line for the progress of one image.
#pragma once

#include <cstdint>
#include <string>

// The console line of one image that is moved completely: the blanks that the
// first progress text takes back, then one progress text per fourth row and
// the last.
inline std::string image_line(int number, int width, int height, int bits) {
  std::string line = "\tprocessing image " + std::to_string(number) + ", " + std::to_string(width) + "x" +
                     std::to_string(height) + ", " + std::to_string(bits) + " bpp:      ";
  for (int row = 0; row < height; ++row) {
    if (row % 4 != 0 && row != height - 1) continue;
    const int percent = static_cast<int>(static_cast<std::int64_t>(row + 1) * width * 100 /
                                         (static_cast<std::int64_t>(width) * height));
    line += "\b\b\b\b\b";
    line += percent == 100 ? '1' : ' ';
    line += static_cast<char>('0' + (percent / 10) % 10);
    line += static_cast<char>('0' + percent % 10);
    line += "% ";
  }
  return line + "\n";
}
