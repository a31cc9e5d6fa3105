// The page's files, built into the binary (generated from hosts/web/assets/).
#pragma once

#include <cstddef>
#include <string>

namespace web {

struct Asset {
  const char* path;  // "/app.js"
  const char* type;  // Content-Type
  const char* encoding;  // Content-Encoding ("gzip"), or ""
  const unsigned char* data;
  size_t size;
};

// The page's own files (hosts/web/assets/) and the dialogs' pictures (tool
// cursors, each plug-in's logo and About splash).
extern const Asset kAssets_page[];
extern const size_t kAssetCount_page;
extern const Asset kAssets_pictures[];
extern const size_t kAssetCount_pictures;

// The asset served at `path`, or null.
const Asset* FindAsset(const std::string& path);

}  // namespace web
