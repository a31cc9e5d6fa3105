// The page's files, built into the binary (generated from hosts/web/assets/).
#pragma once

#include <cstddef>

namespace web {

struct Asset {
  const char* path;  // "/app.js"
  const char* type;  // Content-Type
  const unsigned char* data;
  size_t size;
};

extern const Asset kAssets[];
extern const size_t kAssetCount;

}  // namespace web
