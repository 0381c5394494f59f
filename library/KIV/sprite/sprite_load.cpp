// Sprites from files: the whole file is read into the engine's load buffer
// and decoded from there; a difference image is applied to the base image
// it names.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/file.h"
#include "platform/window/messages.h"
#include "sprite/sprite.h"

extern unsigned char* KivLoadBuffer;

namespace {

constexpr size_t kLoadBufferBytes = 0x2000001;

// Opens name through the search folders and reads it whole to dest (at
// most limit bytes). The size read, or -1.
int64_t ReadWhole(const char* name, uint8_t* dest, size_t limit) {
  KivFileInfo info{};
  intptr_t f = KivFileCreateEx(name, plat::kGenericRead, 1, plat::kOpenExisting, 0x08000000u, &info);
  if (f == KIV_INVALID_FILE) return -1;
  const size_t size = info.size;
  bool ok = size <= limit && plat::FileReadAt(f, info.start, dest, size);
  plat::FileClose(f);
  if (!ok) {
    plat::DebugOutput(size > limit ? "KivSpriteLoad : file too large for the load buffer\n"
                                   : "KivSpriteLoad : read error\n");
    return -1;
  }
  return static_cast<int64_t>(size);
}

// A difference image that cannot be used: no sprite, and the error says why.
KivSprite* Malformed() {
  plat::SetLastError(plat::kErrorInvalidParameter);
  return nullptr;
}

// The difference's rectangle XORed into the base picture (rows pitch
// pixels apart), limited to the picture's imageW x imageH: what runs past
// the base is dropped on every renderer (a power-of-two surface has room
// past the picture, a picture-sized one has not). Such a rectangle is
// undone whole into a block of its own first, then its part inside is laid
// in; one inside is laid in directly.
bool ApplyClipped(const KivPgdHeader& head, uint8_t* buf, uint32_t* px, int pitch, int rows, int imageW, int imageH) {
  const std::span<const uint8_t> unpacked{buf + kKivPgdWorkOffset, head.unpackedSize};
  const std::span<uint8_t> scratch{buf, kKivPgdWorkOffset};
  const std::span<uint32_t> pixels{px, static_cast<size_t>(pitch) * rows};
  const int64_t x0 = head.x, y0 = head.y, x1 = x0 + head.w, y1 = y0 + head.h;
  if (head.w < 0 || head.h < 0) return false;
  if (x0 >= 0 && y0 >= 0 && x1 <= imageW && y1 <= imageH)
    return KivPgdApply(head, unpacked, scratch, pixels, imageW, imageH, pitch) != 0;
  plat::DebugOutput("KivSpriteLoad : difference image runs past its base; only its part inside is applied\n");
  // A rectangle whose rows cannot fit the scratch area is broken (the
  // apply below refuses it too): nothing is allocated for it.
  if (static_cast<uint64_t>(head.w) * head.h * (head.bpp == 24 ? 3 : 4) > kKivPgdWorkOffset) return false;
  std::vector<uint32_t> block;
  try {
    block.assign(static_cast<size_t>(head.w) * head.h, 0u);
  } catch (const std::bad_alloc&) {
    return false;
  }
  KivPgdHeader own = head;
  own.x = own.y = 0;
  if (!KivPgdApply(own, unpacked, scratch, block, head.w, head.h, head.w)) return false;
  const int64_t cx0 = std::max<int64_t>(x0, 0), cy0 = std::max<int64_t>(y0, 0);
  const int64_t cx1 = std::min<int64_t>(x1, imageW), cy1 = std::min<int64_t>(y1, imageH);
  for (int64_t y = cy0; y < cy1; ++y) {
    const uint32_t* from = block.data() + (y - y0) * head.w;
    uint32_t* to = px + y * pitch;
    for (int64_t x = cx0; x < cx1; ++x) to[x] ^= from[x - x0];
  }
  return true;
}

KivSprite* LoadDifference(KivRenderList* list, int64_t size, int priority) {
  uint8_t* buf = KivLoadBuffer;
  const std::span<const uint8_t> file(buf, static_cast<size_t>(size));
  KivPgdHeader head;
  if (!KivPgdReadHeader(file, &head)) return Malformed();
  std::span<uint8_t> unpacked(buf + kKivPgdWorkOffset, kKivPgdWorkSize);
  if (!KivPgdUnpack(file, head, unpacked)) return Malformed();
  // The base goes to the start of the buffer, below the unpacked data.
  const int64_t baseSize = ReadWhole(head.baseName, buf, kKivPgdWorkOffset);
  if (baseSize < 0) return nullptr;
  KivSprite* s = KivSpriteLoadMemory(list, "", buf, static_cast<int>(baseSize), priority);
  if (!s) return nullptr;
  s->locked.store(1);
  int w = 0, h = 0;
  uint32_t* px = KivSoftSurfacePixels(static_cast<KivSoftSurface*>(s->surface), &w, &h);
  // The rows are undone into the start of the buffer (the base file is no
  // longer needed). A difference that cannot be applied (its rows are
  // short) is a broken file: the base alone would show a picture the script
  // never asked for.
  if (!px || !ApplyClipped(head, buf, px, w, h, std::min(w, s->width), std::min(h, s->height))) {
    plat::DebugOutput("KivSpriteLoad : difference image does not fit its base\n");
    s->locked.store(0);
    KivSpriteRelease(list, s);
    return Malformed();
  }
  s->locked.store(0);
  return s;
}

}  // namespace

extern "C" KIV_API KivSprite* KivSpriteLoad(KivRenderList* list, const char* file, int priority) {
  if (!list) {
    plat::SetLastError(plat::kErrorInvalidHandle);
    return nullptr;
  }
  if (!KivLoadBuffer || !file) return nullptr;
  if (g_kiv) g_kiv->gameProgress.fetch_add(1);  // a thread at work, not a stuck one
  const int64_t size = ReadWhole(file, KivLoadBuffer, kLoadBufferBytes);
  if (size < 0) return nullptr;
  const uint8_t* b = KivLoadBuffer;
  const bool ge = size >= 2 && b[0] == 'G' && b[1] == 'E';
  if (!ge && size >= 4 && std::memcmp(b, "PGD", 3) == 0 && (b[3] == '2' || b[3] == '3')) {
    // The difference file must stay clear of the unpack area above it.
    if (static_cast<size_t>(size) > kKivPgdWorkOffset) return nullptr;
    return LoadDifference(list, size, priority);
  }
  return KivSpriteLoadMemory(list, file, KivLoadBuffer, static_cast<int>(size), priority);
}
