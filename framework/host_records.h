// The host editor's records, as byte-offset layouts over 32-bit memory.
//
// Every field is 32 bits, little-endian. Pointer, handle and window fields are
// held as uint32_t so that the layout is the same on the 32-bit plug-in build
// and on the native build (where only tests and tools look at it); the Win32
// layer turns them into real pointers.
//
// Ownership: the host owns both records and every frame they point at. The
// plug-in writes the InfoRecord's blocks (name, description, icon) and keeps
// them valid until its next ENTRYPOINT call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cv {

// Passed to commands 1 (init), 3 (setup) and 4 (render).
struct HostRecord {
  uint32_t unused0;          //   0
  uint32_t controlHandle;    //   4 movable global handle of the instance's CntrlRecord, 0 if none
  uint32_t unused8[2];       //   8
  uint32_t firstSource;      //  16 first source frame (render)
  uint32_t secondSource;     //  20 second source frame (render; two-input plug-ins)
  uint32_t unused24[98];     //  24
  uint32_t destination;      // 416 destination frame (render)
  int32_t frameHeight;       // 420 rows
  int32_t frameWidth;        // 424 pixels
  uint32_t unused428;        // 428
  int32_t frameCount;        // 432 bounds the preview's frame selector (0 .. count - 1)
  uint32_t unused436[3];     // 436
  int32_t fetchFrameCount;   // 448 bounds the frame fetched after a selector step
  uint32_t unused452[2];     // 452
  uint32_t ownerWindow;      // 460 owner of the setup dialog
  int32_t hostContext;       // 464 handed back as the last argument of VEffGetFrameProc
  uint32_t folderPath;       // 468 NUL-terminated folder ending in a separator
};

static_assert(offsetof(HostRecord, controlHandle) == 4, "HostRecord layout");
static_assert(offsetof(HostRecord, firstSource) == 16, "HostRecord layout");
static_assert(offsetof(HostRecord, secondSource) == 20, "HostRecord layout");
static_assert(offsetof(HostRecord, destination) == 416, "HostRecord layout");
static_assert(offsetof(HostRecord, frameHeight) == 420, "HostRecord layout");
static_assert(offsetof(HostRecord, frameWidth) == 424, "HostRecord layout");
static_assert(offsetof(HostRecord, frameCount) == 432, "HostRecord layout");
static_assert(offsetof(HostRecord, fetchFrameCount) == 448, "HostRecord layout");
static_assert(offsetof(HostRecord, ownerWindow) == 460, "HostRecord layout");
static_assert(offsetof(HostRecord, hostContext) == 464, "HostRecord layout");
static_assert(offsetof(HostRecord, folderPath) == 468, "HostRecord layout");
static_assert(sizeof(HostRecord) == 472, "HostRecord layout");

// Written by command 2 (name and icon).
struct InfoRecord {
  int32_t sourceCount;       //  0 number of source frames read
  int32_t sourceCount2;      //  4 the same, again
  uint32_t name;             //  8 20-byte block: the plug-in's name
  uint32_t description;      // 12 300-byte block: the name followed by "."
  int32_t field16;           // 16 always 2
  int32_t field20;           // 20 always 0
  int32_t hasIcon;           // 24 1 when an icon follows
  uint32_t iconPixels;       // 28 14 400-byte block of icon pixels, or 0
  uint32_t zero32[7];        // 32..56 always 0
};

static_assert(offsetof(InfoRecord, sourceCount2) == 4, "InfoRecord layout");
static_assert(offsetof(InfoRecord, name) == 8, "InfoRecord layout");
static_assert(offsetof(InfoRecord, description) == 12, "InfoRecord layout");
static_assert(offsetof(InfoRecord, field16) == 16, "InfoRecord layout");
static_assert(offsetof(InfoRecord, field20) == 20, "InfoRecord layout");
static_assert(offsetof(InfoRecord, hasIcon) == 24, "InfoRecord layout");
static_assert(offsetof(InfoRecord, iconPixels) == 28, "InfoRecord layout");
static_assert(offsetof(InfoRecord, zero32) == 32, "InfoRecord layout");
static_assert(sizeof(InfoRecord) == 60, "InfoRecord layout");

constexpr int kNameBlockBytes = 20;
constexpr int kDescriptionBlockBytes = 300;

// The icon: 80 x 60 pixels of 3 bytes (blue, green, red), rows bottom-up.
constexpr int kIconWidth = 80;
constexpr int kIconHeight = 60;
constexpr int kIconBytes = kIconWidth * kIconHeight * 3;  // 14 400
static_assert(kIconBytes == 14400, "icon size");
constexpr int kBitmapInfoHeaderBytes = 40;

// Commands of ENTRYPOINT.
enum HostCommand : int32_t {
  kCommandAbout = 0,
  kCommandInit = 1,
  kCommandInfo = 2,
  kCommandSetup = 3,
  kCommandRender = 4,
};

}  // namespace cv
