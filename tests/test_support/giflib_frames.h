// Pixels of every frame of a GIF as giflib, an independent decoder, reads
// them: the yardstick for "the restored GIF shows the same images".
#pragma once

#include <gif_lib.h>

#include <cstdint>
#include <string>
#include <vector>

struct GiflibFrames {
  bool ok = false;
  std::vector<std::vector<std::uint8_t>> pixels;  // per frame, width * height values
};

inline GiflibFrames giflib_frames(const std::string& path) {
  GiflibFrames result;
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (gif == nullptr) return result;
  if (DGifSlurp(gif) == GIF_OK) {
    result.ok = true;
    for (int i = 0; i < gif->ImageCount; ++i) {
      const SavedImage& image = gif->SavedImages[i];
      const std::size_t n = static_cast<std::size_t>(image.ImageDesc.Width) * image.ImageDesc.Height;
      result.pixels.emplace_back(image.RasterBits, image.RasterBits + n);
    }
  }
  DGifCloseFile(gif, &error);
  return result;
}
