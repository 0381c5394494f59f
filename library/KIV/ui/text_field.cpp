// The engine's text field: one field at a time (the player-name entry),
// its text kept as Shift-JIS with a caret at a character boundary. The
// game thread sets and reads the text; the window thread feeds input-method
// commits and editing keys and starts or stops the window's text input
// (which stays off while no field is shown).
#include "ui/text_field.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/system_state.h"
#include "kiv.h"
#include "platform/core/error.h"
#include "platform/core/text_encoding.h"
#include "platform/audio/audio.h"
#include "platform/font/font.h"
#include "sound/sound.h"
#include "platform/window/messages.h"

namespace kivfield {

// The one field's state, guarded by g_lock. A handle of 0 means no field exists, and every edit
// bumps version so a reader can compare snapshots.
struct Field {
  intptr_t handle = 0;
  int x = 0, y = 0, w = 0, h = 0;
  int fontSize = 0;
  int maxChars = 0;
  bool visible = false;
  std::string text;
  // Byte offset into text. It stays on a character boundary because Prev and Next step by whole
  // characters and Commit inserts whole characters.
  size_t caret = 0;
  std::string composition;
  int compositionCursor = 0;
  uint64_t version = 0;
};
// g_lock guards g_field; View and PostFollow copy the field under it rather than working on it
// after release.
std::mutex g_lock;
Field g_field;

namespace {

// Handles count up from 1, so 0 never names a field and a destroyed field's handle does not match
// the next field's.
intptr_t g_next = 1;
// Counts every Beep call, including those made when no sound device exists.
std::atomic<int> g_beeps{0};

size_t CharCount(const std::string& s) {
  // A lead byte with a byte after it counts as one two-byte character; a lone lead byte at the end
  // counts as one. For example, 'a' followed by one two-byte character is 3 bytes and 2
  // characters.
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += plat::IsSjisLead(static_cast<unsigned char>(s[i])) && i + 1 < s.size() ? 2 : 1) ++n;
  return n;
}

// The byte offset of the character before / after the caret.
size_t Prev(const std::string& s, size_t caret) {
  // Scans from the start because a Shift-JIS trail byte cannot be told apart from a lead when read
  // backwards. With bytes lead, trail, 'a' and caret 3, the scan visits 0 and then 2, and returns
  // 2.
  size_t i = 0, last = 0;
  while (i < caret) {
    last = i;
    i += plat::IsSjisLead(static_cast<unsigned char>(s[i])) && i + 1 < s.size() ? 2 : 1;
  }
  return last;
}
size_t Next(const std::string& s, size_t caret) {
  // At or past the end it returns size, so Delete at the end erases nothing and Right stays put.
  if (caret >= s.size()) return s.size();
  return caret + (plat::IsSjisLead(static_cast<unsigned char>(s[caret])) && caret + 1 < s.size() ? 2 : 1);
}

// Switches the window's text input with the field's visibility (window
// thread only, where the window lives).
void TextInputFollow(const Field& f) {
  KivSystemState* s = g_kiv;
  if (!s || !s->window) return;
  if (f.handle && f.visible) {
    // Screen coordinates to the client: the field follows the view
    // rectangle the frame is shown in, so the candidates sit under it.
    const plat::Rect v = s->view;
    // Unset screen sizes fall back to 1 so the scaling below never divides by zero.
    const int sw = s->params.screenWidth > 0 ? s->params.screenWidth : 1;
    const int sh = s->params.screenHeight > 0 ? s->params.screenHeight : 1;
    // Screen pixels are mapped into the view: with a 640-wide screen and a 1280-wide view at left
    // 0, x = 100 becomes 200. With an empty view the coordinates pass through unchanged.
    auto cx = [&](int x) { return v.width() > 0 ? v.left + x * v.width() / sw : x; };
    auto cy = [&](int y) { return v.height() > 0 ? v.top + y * v.height() / sh : y; };
    s->window->backend()->TextInputStart(plat::Rect{cx(f.x), cy(f.y), cx(f.x + f.w), cy(f.y + f.h)});
  } else {
    s->window->backend()->TextInputStop();
  }
}

void PostFollow() {
  KivSystemState* s = g_kiv;
  if (!s || !s->window) return;
  // The field is copied under g_lock and the copy is used to start or stop text input inside the
  // queued callback, so the backend is never called with the lock held.
  KivAttachProcess(
      +[](intptr_t) {
        Field copy;
        {
          std::lock_guard g(g_lock);
          copy = g_field;
        }
        TextInputFollow(copy);
      },
      0);
}

// UTF-8 code points one at a time; a malformed byte is taken as itself.
uint32_t NextCodePoint(const std::string& s, size_t* i) {
  // cont checks bounds and the 10xxxxxx pattern before any tail byte is used. Bytes C3 A9 give (3
  // << 6) | 0x29 = U+00E9 and advance i by 2.
  const auto b = static_cast<unsigned char>(s[*i]);
  auto cont = [&](size_t k) { return *i + k < s.size() && (static_cast<unsigned char>(s[*i + k]) & 0xC0) == 0x80; };
  auto tail = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[*i + k]) & 0x3F); };
  uint32_t cp = b;
  size_t n = 1;
  if (b >= 0xF0 && cont(1) && cont(2) && cont(3)) cp = (b & 7u) << 18 | tail(1) << 12 | tail(2) << 6 | tail(3), n = 4;
  else if (b >= 0xE0 && cont(1) && cont(2)) cp = (b & 15u) << 12 | tail(1) << 6 | tail(2), n = 3;
  else if (b >= 0xC0 && cont(1)) cp = (b & 31u) << 6 | tail(1), n = 2;
  *i += n;
  return cp;
}

void PutCodePoint(std::string& out, uint32_t cp) {
  // The inverse of NextCodePoint: U+00E9 is written as C3 A9.
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Half-width katakana U+FF61..U+FF9F and their full-width forms.
constexpr uint16_t kFullKana[] = {
    0x3002, 0x300C, 0x300D, 0x3001, 0x30FB, 0x30F2, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30E3, 0x30E5,
    0x30E7, 0x30C3, 0x30FC, 0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA, 0x30AB, 0x30AD, 0x30AF, 0x30B1, 0x30B3,
    0x30B5, 0x30B7, 0x30B9, 0x30BB, 0x30BD, 0x30BF, 0x30C1, 0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC,
    0x30CD, 0x30CE, 0x30CF, 0x30D2, 0x30D5, 0x30D8, 0x30DB, 0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2, 0x30E4,
    0x30E6, 0x30E8, 0x30E9, 0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3, 0x309B, 0x309C};

// The kana a voiced (dakuten) or semi-voiced (handakuten) mark makes with
// the full-width kana before it; 0 when they make none.
uint32_t Joined(uint32_t kana, uint32_t mark) {
  // The voicing kana run every second code point through the two ka_to ranges and every third
  // through the ha range. The voiced form is kana + 1 and the semi-voiced form kana + 2, so 0x30CF
  // with 0xFF9F gives 0x30D1.
  const bool ka_to = (kana >= 0x30AB && kana <= 0x30C2 && (kana - 0x30AB) % 2 == 0) ||
                     (kana >= 0x30C4 && kana <= 0x30C8 && (kana - 0x30C4) % 2 == 0);
  const bool ha = kana >= 0x30CF && kana <= 0x30DB && (kana - 0x30CF) % 3 == 0;
  if (mark == 0xFF9E) {
    if (ka_to || ha) return kana + 1;
    if (kana == 0x30A6) return 0x30F4;  // ヴ
  }
  if (mark == 0xFF9F && ha) return kana + 2;
  return 0;
}

}  // namespace

std::string FullWidth(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    uint32_t cp = NextCodePoint(utf8, &i);
    // 'A' (0x41) moves up by 0xFF01 - 0x21 to U+FF21.
    if (cp == 0x20) {
      cp = 0x3000;
    } else if (cp >= 0x21 && cp <= 0x7E) {
      cp += 0xFF01 - 0x21;
    } else if (cp >= 0xFF61 && cp <= 0xFF9F) {
      cp = kFullKana[cp - 0xFF61];
      // Looks one code point ahead and consumes it only when Joined makes a character. Any other
      // mark is kept and converted on its own in the next pass.
      if (i < utf8.size()) {
        size_t next = i;
        if (const uint32_t j = Joined(cp, NextCodePoint(utf8, &next))) {
          cp = j;
          i = next;
        }
      }
    }
    PutCodePoint(out, cp);
  }
  return out;
}

bool Commit(const std::string& typed) {
  const std::string utf8 = FullWidth(typed);
  const std::string sj = plat::Utf8ToCp932(utf8);
  // A character the code page lacks comes back as '?': refused whole.
  if (sj.size() != 0 && plat::Cp932ToUtf8(sj) != utf8) {
    Beep();
    return false;
  }
  // Characters are added only up to maxChars (0 or less means no limit). With maxChars 8, 6
  // characters already in the field and 3 committed, 2 go in, full is set, and it still returns
  // true.
  bool full = false;
  std::unique_lock g(g_lock);
  Field& f = g_field;
  // With no field the commit is dropped, even though it passed the code-page check.
  if (!f.handle) return false;
  // A commit ends the composition, which in turn lets KeyPress act again.
  f.composition.clear();
  std::string add;
  size_t count = CharCount(f.text);
  for (size_t i = 0; i < sj.size();) {
    const size_t w = plat::IsSjisLead(static_cast<unsigned char>(sj[i])) && i + 1 < sj.size() ? 2 : 1;
    if (f.maxChars > 0 && count >= static_cast<size_t>(f.maxChars)) {
      full = true;
      break;
    }
    add.append(sj, i, w);
    ++count;
    i += w;
  }
  // The insert happens at the caret, and the caret moves past the added bytes, so it stays on a
  // boundary.
  f.text.insert(f.caret, add);
  f.caret += add.size();
  ++f.version;
  g.unlock();
  if (full) Beep();
  return !add.empty();
}

void Composition(const std::string& utf8, int cursor) {
  // Replaces the preview only; text and caret are untouched.
  std::lock_guard g(g_lock);
  g_field.composition = utf8;
  g_field.compositionCursor = cursor;
  ++g_field.version;
}

void KeyPress(Key key) {
  std::lock_guard g(g_lock);
  Field& f = g_field;
  // Editing keys do nothing while a composition is pending, yet version still rises on every
  // accepted key, even one that changes nothing.
  if (!f.handle || !f.composition.empty()) return;
  switch (key) {
    case Key::kBackspace:
      // Backspace at caret 0 does nothing.
      if (f.caret) {
        const size_t p = Prev(f.text, f.caret);
        f.text.erase(p, f.caret - p);
        f.caret = p;
      }
      break;
    case Key::kDelete:
      f.text.erase(f.caret, Next(f.text, f.caret) - f.caret);
      break;
    case Key::kLeft: f.caret = f.caret ? Prev(f.text, f.caret) : 0; break;
    case Key::kRight: f.caret = Next(f.text, f.caret); break;
    case Key::kHome: f.caret = 0; break;
    case Key::kEnd: f.caret = f.text.size(); break;
  }
  ++f.version;
}

FieldView View() {
  // The whole field is copied under the lock, so drawing works on a consistent snapshot without
  // holding g_lock.
  std::lock_guard g(g_lock);
  const Field& f = g_field;
  FieldView v;
  v.exists = f.handle != 0;
  v.visible = f.visible;
  v.x = f.x, v.y = f.y, v.w = f.w, v.h = f.h;
  v.fontSize = f.fontSize;
  v.text = f.text;
  v.caret = f.caret;
  v.composition = f.composition;
  v.compositionCursor = f.compositionCursor;
  v.version = f.version;
  return v;
}

int BeepCount() { return g_beeps.load(); }

namespace {
std::mutex g_beepLock;
plat::AudioBuffer* g_beepBuffer = nullptr;  // in the current sound device's mixer

// A short tone (880 Hz, 120 ms, faded in and out), mono 16-bit.
plat::AudioBuffer* BeepBuffer(plat::AudioDevice* device) {
  // Built once and cached; KivBeepRelease drops the cache so the next Beep builds a buffer in the
  // current device's mixer.
  if (g_beepBuffer) return g_beepBuffer;
  plat::AudioFormat f;
  f.channels = 1;
  f.rate = 22050;
  f.bits = 16;
  // 22050 × 120 / 1000 = 2646 frames, which is 5292 bytes at 2 bytes a frame.
  const uint32_t frames = static_cast<uint32_t>(f.rate) * 120 / 1000;
  plat::AudioBuffer* b = device->mixer().CreateBuffer(f, frames * 2, 0);
  if (!b) return nullptr;
  uint8_t *p1 = nullptr, *p2 = nullptr;
  uint32_t n1 = 0, n2 = 0;
  if (b->Lock(0, frames * 2, &p1, &n1, &p2, &n2)) {
    // Only the first locked region is written, and never past n1.
    for (uint32_t i = 0; i < frames && (i + 1) * 2 <= n1; ++i) {
      const float t = static_cast<float>(i) / static_cast<float>(f.rate);
      // The fade reaches full strength 200 frames (about 9 ms) from either end; at frame 100 the
      // level is 0.5.
      const float edge = std::min(1.0f, std::min(i, frames - i) / 200.0f);
      const auto v = static_cast<int16_t>(std::sin(2.0f * 3.14159265f * 880.0f * t) * 9000.0f * edge);
      std::memcpy(p1 + 2 * i, &v, 2);
    }
    b->Unlock();
  }
  g_beepBuffer = b;
  return b;
}
}  // namespace

void Beep() {
  // The count and the debug line come first, so they happen even when no device exists.
  g_beeps.fetch_add(1);
  plat::DebugOutput("beep\n");
  plat::AudioDevice* device = KivSoundDevice();
  if (!device) return;
  // g_beepLock serialises building, playing and KivBeepRelease on the shared buffer.
  std::lock_guard g(g_beepLock);
  if (plat::AudioBuffer* b = BeepBuffer(device)) {
    // A beep still sounding fades out over the mixer's ramp under the new
    // one, which starts from its own soft edge: no click between them.
    b->Stop();
    b->SetCurrentPosition(0);
    b->Play(false);
  }
}

}  // namespace kivfield

using namespace kivfield;

extern "C" KIV_API intptr_t KivTextFieldCreate(int x, int y, int width, int height, int fontSize, int maxChars) {
  intptr_t h;
  {
    std::lock_guard g(g_lock);
    // Only one field may exist; 0 is returned while one does.
    if (g_field.handle) return 0;  // one field at a time
    // Resetting to Field{} starts the field hidden, empty and at version 0; PostFollow runs after
    // the lock is released.
    g_field = Field{};
    g_field.handle = h = g_next++;
    g_field.x = x, g_field.y = y, g_field.w = width, g_field.h = height;
    g_field.fontSize = fontSize;
    g_field.maxChars = maxChars;
  }
  PostFollow();
  return h;
}

extern "C" KIV_API int KivTextFieldSetText(intptr_t field, const char* text) {
  std::lock_guard g(g_lock);
  if (!field || field != g_field.handle) return 0;
  // A null text empties the field. The caret goes to the end, and any composition is dropped.
  g_field.text = text ? text : "";
  g_field.caret = g_field.text.size();
  g_field.composition.clear();
  ++g_field.version;
  return 1;
}

extern "C" KIV_API int KivTextFieldGetText(intptr_t field, char* out, int size) {
  std::lock_guard g(g_lock);
  if (!field || field != g_field.handle || !out || size <= 0) return 0;
  // At most size - 1 bytes are copied, then a terminator is added: with size 5 and 8 bytes of
  // text, 4 are copied and 4 is returned.
  const size_t n = std::min(g_field.text.size(), static_cast<size_t>(size - 1));
  std::memcpy(out, g_field.text.data(), n);
  out[n] = 0;
  return static_cast<int>(n);
}

extern "C" KIV_API int KivTextFieldMove(intptr_t field, int x, int y, int width, int height) {
  {
    std::lock_guard g(g_lock);
    if (!field || field != g_field.handle) return 0;
    g_field.x = x, g_field.y = y, g_field.w = width, g_field.h = height;
    // Moved out of sight (a zero size) it takes no more input.
    if (width <= 0 || height <= 0) g_field.visible = false;
    ++g_field.version;
  }
  PostFollow();
  return 1;
}

extern "C" KIV_API int KivTextFieldShow(intptr_t field, int visible) {
  {
    std::lock_guard g(g_lock);
    if (!field || field != g_field.handle) return 0;
    // Any nonzero value shows the field; PostFollow then starts or stops text input to match.
    g_field.visible = visible != 0;
    ++g_field.version;
  }
  PostFollow();
  return 1;
}

extern "C" KIV_API int KivTextFieldDestroy(intptr_t field) {
  {
    std::lock_guard g(g_lock);
    if (!field || field != g_field.handle) return 0;
    // After the reset the handle is 0, so PostFollow stops text input.
    g_field = Field{};
  }
  PostFollow();
  return 1;
}

extern "C" KIV_API int KivMessageBeep(int) {
  Beep();
  return 1;
}

extern "C" KIV_API int KivWindowSetTitle(const char* title) {
  KivSystemState* s = g_kiv;
  if (!s || !s->window || !title) return 0;
  // The copy belongs to the callback once posted, and is deleted here if posting fails.
  auto* copy = new std::string(title);
  const bool posted = KivAttachProcess(
                          +[](intptr_t arg) {
                            auto* t = reinterpret_cast<std::string*>(arg);
                            if (g_kiv && g_kiv->window) g_kiv->window->backend()->SetTitle(*t);
                            delete t;
                          },
                          reinterpret_cast<intptr_t>(copy)) != 0;
  if (!posted) delete copy;
  return posted ? 1 : 0;
}

bool KivTextFieldWindowInput(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message == plat::kMsgTextCommit || message == plat::kMsgTextComposition) {
    // For these two messages lParam carries a heap event that is owned, and deleted, here.
    std::unique_ptr<plat::TextInputEvent> t(reinterpret_cast<plat::TextInputEvent*>(lParam));
    if (!t) return false;
    // Commits and compositions are taken even while the field is hidden; Commit itself ignores
    // them when no field exists.
    if (message == plat::kMsgTextCommit) return kivfield::Commit(t->utf8);
    kivfield::Composition(t->utf8, t->cursor);
    return true;
  }
  {
    std::lock_guard g(kivfield::g_lock);
    // Editing keys count as handled only while a field exists and is shown; a false result leaves
    // the message to other handlers.
    if (!kivfield::g_field.handle || !kivfield::g_field.visible) return false;
  }
  // Virtual keys: Backspace, Delete, Left, Right, Home, End.
  switch (wParam) {
    case 0x08: kivfield::KeyPress(Key::kBackspace); return true;
    case 0x2E: kivfield::KeyPress(Key::kDelete); return true;
    case 0x25: kivfield::KeyPress(Key::kLeft); return true;
    case 0x27: kivfield::KeyPress(Key::kRight); return true;
    case 0x24: kivfield::KeyPress(Key::kHome); return true;
    case 0x23: kivfield::KeyPress(Key::kEnd); return true;
    default: return false;
  }
}

namespace {

// Blends one glyph's coverage (0..64) in colour into the frame.
void DrawGlyph(uint32_t* px, int width, int height, const plat::FontGlyph& g, int penX, int baseline, uint32_t rgb,
               const plat::Rect& clip) {
  // Rows and columns outside both clip and the frame are skipped; a clip of all zeros therefore
  // draws nothing.
  for (int y = 0; y < g.height; ++y) {
    const int fy = baseline - g.originY + y;
    if (fy < clip.top || fy >= clip.bottom || fy < 0 || fy >= height) continue;
    for (int x = 0; x < g.width; ++x) {
      const int fx = penX + g.originX + x;
      if (fx < clip.left || fx >= clip.right || fx < 0 || fx >= width) continue;
      const uint32_t a = g.coverage[static_cast<size_t>(y) * g.pitch + x];
      if (!a) continue;
      uint32_t& d = px[static_cast<size_t>(fy) * width + fx];
      uint32_t out = 0xFF000000u;
      // Blends the blue, green and red bytes by coverage and forces alpha opaque. With a = 32, a
      // destination 0 and a source 255 give 127.
      for (int sh = 0; sh < 24; sh += 8) {
        const uint32_t dc = d >> sh & 0xFF, sc = rgb >> sh & 0xFF;
        out |= ((dc * (64 - a) + sc * a) / 64) << sh;
      }
      d = out;
    }
  }
}

void FillRect(uint32_t* px, int width, int height, plat::Rect r, uint32_t argb) {
  // The rectangle is clamped to the frame; an empty or off-frame rectangle writes nothing.
  for (int y = std::max(r.top, 0); y < std::min(r.bottom, height); ++y)
    for (int x = std::max(r.left, 0); x < std::min(r.right, width); ++x) px[static_cast<size_t>(y) * width + x] = argb;
}

// Draws UTF-8 or Shift-JIS text from penX; returns the pen after it.
int DrawText(uint32_t* px, int width, int height, plat::FontHandle* font, const std::string& utf8, int penX, int baseline,
             uint32_t rgb, const plat::Rect& clip) {
  for (size_t i = 0; i < utf8.size();) {
    // A multi-byte lead is decoded as UTF-8 only when enough bytes follow; otherwise the byte is
    // looked up as a code point of its own.
    const auto b = static_cast<unsigned char>(utf8[i]);
    uint32_t cp = b;
    size_t n = 1;
    if (b >= 0xF0 && i + 3 < utf8.size()) cp = (b & 7u) << 18 | (utf8[i + 1] & 0x3Fu) << 12 | (utf8[i + 2] & 0x3Fu) << 6 | (utf8[i + 3] & 0x3Fu), n = 4;
    else if (b >= 0xE0 && i + 2 < utf8.size()) cp = (b & 15u) << 12 | (utf8[i + 1] & 0x3Fu) << 6 | (utf8[i + 2] & 0x3Fu), n = 3;
    else if (b >= 0xC0 && i + 1 < utf8.size()) cp = (b & 31u) << 6 | (utf8[i + 1] & 0x3Fu), n = 2;
    const plat::FontGlyph& g = plat::FontGetGlyph(font, cp);
    DrawGlyph(px, width, height, g, penX, baseline, rgb, clip);
    // The pen advances by each glyph's own advance, clipped or not, so a measuring pass returns
    // the true width.
    penX += g.advanceX;
    i += n;
  }
  return penX;
}

}  // namespace

bool KivTextFieldShown(void) {
  const FieldView v = kivfield::View();
  // These are the same conditions KivTextFieldDraw checks before it draws.
  return v.exists && v.visible && v.w > 0 && v.h > 0;
}

void KivTextFieldDraw(uint32_t* pixels, int width, int height) {
  const FieldView v = kivfield::View();
  if (!v.exists || !v.visible || v.w <= 0 || v.h <= 0 || !pixels) return;
  const plat::Rect box{v.x, v.y, v.x + v.w, v.y + v.h};
  FillRect(pixels, width, height, box, 0xFFFFFFFFu);
  // A thin frame so the field reads as a field on any background.
  FillRect(pixels, width, height, {box.left, box.top, box.right, box.top + 1}, 0xFF404040u);
  FillRect(pixels, width, height, {box.left, box.bottom - 1, box.right, box.bottom}, 0xFF404040u);
  FillRect(pixels, width, height, {box.left, box.top, box.left + 1, box.bottom}, 0xFF404040u);
  FillRect(pixels, width, height, {box.right - 1, box.top, box.right, box.bottom}, 0xFF404040u);
  // A font size of 0 or less falls back to 31.
  plat::FontHandle* font = plat::FontOpen(plat::FontFace::kMincho, v.fontSize > 0 ? v.fontSize : 31, true);
  if (!font) return;
  const plat::FontMetrics& m = plat::FontGetMetrics(font);
  // Centres the line in the box: with h 40, line height 30 and ascent 24, the baseline is y + 5 +
  // 24.
  const int baseline = v.y + (v.h - m.height) / 2 + m.ascent;
  const plat::Rect clip{box.left + 1, box.top + 1, box.right - 1, box.bottom - 1};
  const std::string before = plat::Cp932ToUtf8(v.text.substr(0, v.caret));
  // A text wider than the field scrolls so that the caret (and what is
  // being composed at it) stays in sight, as a one-line field does.
  const plat::Rect none{0, 0, 0, 0};
  // This measuring pass uses the zero clip, so it draws nothing and returns the caret's offset
  // from pen 0.
  const int caretAt = DrawText(pixels, width, height, font, before + v.composition, 0, baseline, 0, none);
  // Shifts left only as far as needed to keep the caret 2 pixels inside the right inner edge. With
  // w 100 and caretAt 120, the shift is 120 + 2 - 96 = 26.
  int pen = v.x + 2 - std::max(0, caretAt + 2 - (v.w - 4));
  pen = DrawText(pixels, width, height, font, before, pen, baseline, 0, clip);
  if (!v.composition.empty()) {
    // The composition stands at the caret, underlined.
    const int start = pen;
    pen = DrawText(pixels, width, height, font, v.composition, pen, baseline, 0x202080, clip);
    FillRect(pixels, width, height, {std::max(start, clip.left), baseline + 2, std::min(pen, clip.right), baseline + 3},
             0xFF202080u);
  }
  const int caret = pen;
  pen = DrawText(pixels, width, height, font, plat::Cp932ToUtf8(v.text.substr(v.caret)), pen, baseline, 0, clip);
  // The caret bar is drawn only when nothing is being composed and it falls inside the clip.
  if (v.composition.empty() && caret >= clip.left && caret < clip.right)
    FillRect(pixels, width, height, {caret, baseline - m.ascent, caret + 1, baseline + m.descent}, 0xFF000000u);
}

void KivBeepRelease(void) {
  // Releases the cached tone; the next Beep builds a new one.
  std::lock_guard g(kivfield::g_beepLock);
  if (kivfield::g_beepBuffer) kivfield::g_beepBuffer->Release();
  kivfield::g_beepBuffer = nullptr;
}
