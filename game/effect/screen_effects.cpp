// Screen effects, group 16: snow, sakura petals, a colour flash, the shake
// of the layers and the message window, and the raster wave on the whole
// screen; their per-frame steps and their release at a game reset.
//
// Every flake and petal is its own sprite; all 255 (127) exist whatever the
// count, but only the first count move. The flakes share one picture. Each falls from its origin to its
// bottom over its fall time, swaying on the sine table, and then falls
// again. Ending fades them out and releases every one.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "component_entries.h"
#include "data/script_tables.h"
#include "effect/screen_effects.h"
#include "layers/layers.h"
#include "platform/core/text_encoding.h"
#include "start/game_debug_log.h"
#include "vm/vm.h"
#include "vm/vm_context.h"

namespace {

// Screen size in pixels: the flash sprite and every flake or sakura sheet are made at 1280 by 720,
// and Place sets a fall's bottom one cell height below the 720 edge.
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 720;
// Petals sit at 5000 - 10 * layer, so layers 0, 1 and 2 give 5000, 4990 and 4980.
constexpr int32_t kSakuraPriority = 5000;
// Drift is clamped to -512..512, and snow's fall speed comes from 512 - |drift|: a drift of 100
// gives k = 412 and speed 412 / 51 + 1 = 9.
constexpr int kDriftLimit = 512;
// A duration of this value never runs out: ShakeFrame skips its end test, and effect_shake_start
// starts such a shake even when effects are off or skipping and pushes no script point for it.
constexpr uint32_t kEndless = 0xFFFFFFFFu;
// Only layers 0..63 are moved by a shake and zeroed at its end.
constexpr int kShakeLayers = 64;

// Built once, at the first effect_sine call, through the function-local static there; entry i
// holds sin(2 * pi * i / kSineTableSize).
struct SineTable {
  float v[kSineTableSize];
  SineTable() {
    for (int i = 0; i < kSineTableSize; ++i)
      v[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * i / kSineTableSize));
  }
};

// Taken unsigned so the modulo in RandomMod never yields a negative value.
uint32_t Random() { return static_cast<uint32_t>(KivRandomEx()); }
// random mod n for n > 0.
int64_t RandomMod(int64_t n) { return n > 0 ? static_cast<int64_t>(Random() % static_cast<uint64_t>(n)) : 0; }

// While skipping, flush and finite shakes do nothing and effect_stop uses a time of 0.
bool Skipping(const VmContext* ctx) { return get_skip_state(ctx) != 0; }

// Clamps a 64-bit sum into int32, so shake offsets and the raster priority cannot wrap.
int32_t Saturate(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Pops a script point only while the effect's own bit says it holds one.
void DropPoint(VmContext* ctx, uint32_t bit) {
  // Each effect that pushed a script point has its own bit in pointBits, so this pops only a point
  // that effect pushed, and at most once.
  if (!(ctx->effects.pointBits & bit)) return;
  ctx->effects.pointBits &= ~bit;
  script_point_pop(ctx);
}

// ---- Falling sprites ----

template <typename Entry, int N>
void ReleaseAll(VmContext* ctx, Entry (&entries)[N], FallState* state) {
  KivRenderList* list = game_render_list(ctx);
  // Walks all N entries, not only the first count, since a start gives every entry a sprite.
  for (Entry& e : entries)
    if (e.sprite && list) KivSpriteRelease(list, e.sprite);
  std::memset(entries, 0, sizeof entries);
  *state = FallState{};
}

// Mode 0's placement: somewhere above the screen, wider than it.
template <typename Entry>
void Place(Entry* e, int32_t drift, int32_t cellHeight) {
  // baseX falls in -320..1599, a band 1920 wide reaching 320 past each screen edge; x is baseX -
  // drift, so the horizontal travel baseX - x is exactly drift.
  e->baseX = static_cast<int32_t>(RandomMod(1920)) - 320;
  e->x = e->baseX - drift;
  // y lies between -(cellHeight + 1439) and -cellHeight, so every fall begins at least one cell
  // above the top.
  e->y = -static_cast<int32_t>(RandomMod(1440) + cellHeight);
  e->bottom = cellHeight + kScreenHeight;
}

// One fall step of an entry; its fall starts again once the fall time has
// gone by.
template <typename Entry>
void FallStep(Entry* e, uint32_t now) {
  const uint32_t fall = e->fallTime ? e->fallTime : 1;  // a zero fall time would divide by zero
  // The unsigned difference now - start stays right across a timer wrap, and capping it at fall
  // keeps t within 0..1.
  const uint32_t elapsed = std::min(now - e->start, fall);
  const double t = static_cast<double>(elapsed) / fall;
  // Offsets are relative to the position set at start: drift * t plus a sway of up to 50 pixels
  // either way; vertically t * (bottom - y), e.g. y = -300, bottom = 800, t = 0.5 gives oy = 550.
  const int32_t ox = static_cast<int32_t>((static_cast<double>(e->baseX) - e->x) * t) +
                     static_cast<int32_t>(50.0f * effect_sine(e->angle));
  const int32_t oy = static_cast<int32_t>(t * (static_cast<double>(e->bottom) - e->y));
  // The sway angle moves one table step per frame, not per millisecond.
  e->angle += 1;
  if (e->sprite) KivSpriteSetOffsetPos(e->sprite, ox, oy);
  // Only the start time resets; the set position stays, so each fall retraces the same path from
  // the top.
  if (now - e->start >= fall) e->start = now;
}

// The ending fade; true once it is over.
template <typename Entry, int N>
bool EndStep(VmContext* ctx, Entry (&entries)[N], FallState* state, uint32_t now) {
  const uint32_t d = state->endDuration;
  const uint32_t e = std::min(now - state->endStart, d);
  // Alpha falls linearly from 255 to 0 over the fade, with white RGB: d = 1000 and e = 250 give
  // 191, i.e. 0xBFFFFFFF; a zero duration gives opaque white and releases on the same step.
  const uint32_t colour =
      d == 0 ? 0xFFFFFFFFu
             : static_cast<uint32_t>(static_cast<int>((1.0 - static_cast<double>(e) / d) * 255)) << 24 | 0xFFFFFFu;
  // Only the first count entries are recoloured, but ReleaseAll below frees all N.
  for (int i = 0; i < state->count && i < N; ++i)
    if (entries[i].sprite) KivSpriteSetColor(entries[i].sprite, colour);
  if (e < d) return false;
  ReleaseAll(ctx, entries, state);
  return true;
}

// True only when an ending snow's fade has finished, which lets effect_frame clear kEffectSnow; a
// running snow always gives false.
bool SnowFrame(VmContext* ctx, uint32_t now) {
  EffectState& fx = ctx->effects;
  for (int i = 0; i < fx.snow.count && i < kSnowFlakeCount; ++i) FallStep(&fx.flakes[i], now);
  return fx.snow.state == kEffectStateEnding && EndStep(ctx, fx.flakes, &fx.snow, now);
}

bool SakuraFrame(VmContext* ctx, uint32_t now) {
  EffectState& fx = ctx->effects;
  for (int i = 0; i < fx.sakura.count && i < kSakuraPetalCount; ++i) {
    Petal& p = fx.petals[i];
    FallStep(&p, now);
    // Each petal steps through cells 0..7 of its strip at its own period, wrapping with & 7.
    if (now - p.cellTime >= p.cellPeriod) {
      p.cell = static_cast<uint16_t>((p.cell + 1) & 7);
      if (p.sprite) KivSpriteRectSetPos(p.sprite, p.cell, 0);
      p.cellTime = now;
    }
  }
  return fx.sakura.state == kEffectStateEnding && EndStep(ctx, fx.petals, &fx.sakura, now);
}

// Copies the record's first 32 bytes as the name, leaving the 33rd byte as the terminator; on
// failure the name stays all zeros and false is returned.
bool ImageName(VmContext* ctx, uint32_t operand, char (&out)[33]) {
  uint8_t raw[kFileRecordBytes];
  std::memset(out, 0, sizeof out);
  if (!get_record_operand(ctx, operand, raw, true)) return false;
  std::memcpy(out, raw, 32);
  return true;
}

// ---- Flash and shake steps ----

bool FlashFrame(VmContext* ctx, uint32_t now) {
  FlashEffect& f = ctx->effects.flash;
  // The flash stays as one opaque sprite until its duration passes, then its sprite and script
  // point go and true is returned.
  if (now - f.start < f.duration) return false;
  if (f.sprite) KivSpriteRelease(game_render_list(ctx), f.sprite);
  f = FlashEffect{};
  DropPoint(ctx, kEffectPointFlash);
  return true;
}

// Direction 0 moves vertically, 1 horizontally, 2 both, any other value neither; an offset lies in
// -h..r-1-h, so r = 20 gives -10..9.
void ShakeOffsets(int32_t direction, int64_t r, int32_t* dx, int32_t* dy) {
  *dx = *dy = 0;
  if (r <= 0) return;  // no range, no movement
  const int64_t h = r >> 1;
  if (direction == 0 || direction == 2) *dy = Saturate(RandomMod(r) - h);
  if (direction == 1 || direction == 2) *dx = Saturate(RandomMod(r) - h);
}

void AddShake(SpriteRecord* r, int32_t dx, int32_t dy) {
  // Adds this frame's offset onto what the record already holds; only the end of the shake sets eX
  // and eY back to 0.
  r->t.frame.eX = Saturate(int64_t{r->t.frame.eX} + dx);
  r->t.frame.eY = Saturate(int64_t{r->t.frame.eY} + dy);
}

bool ShakeFrame(VmContext* ctx, uint32_t now) {
  ShakeEffect& s = ctx->effects.shake;
  const bool endless = s.runningDuration == kEndless;
  const uint32_t e = endless ? now - s.start : std::min(now - s.start, s.runningDuration);
  // At the end every layer record among 0..63 is zeroed, locked or not, plus the window when
  // targets bit 0 is set.
  if (!endless && e >= s.runningDuration) {
    for (int i = 0; i < kShakeLayers; ++i)
      if (SpriteRecord* r = ctx->layers.layers[i].record) r->t.frame.eX = r->t.frame.eY = 0;
    if (s.targets & 1)
      if (SpriteRecord* w = text_window_record(ctx)) w->t.frame.eX = w->t.frame.eY = 0;
    DropPoint(ctx, kEffectPointShake);
    s = ShakeEffect{};
    return true;
  }
  int64_t r = 2 * int64_t{s.amplitude};
  // The range shrinks linearly from 2 * amplitude: amplitude 10, duration 1000 and 600 elapsed
  // give r = 0.4 * 20 = 8, so offsets -4..3.
  if (!endless) r = static_cast<int64_t>((1.0 - static_cast<double>(e) / s.runningDuration) * static_cast<double>(r));
  if (!endless && r < 1 && s.amplitude > 0) r = 1;
  int32_t dx, dy;
  ShakeOffsets(s.direction, r, &dx, &dy);
  // Bit 0 of targets moves the message window; bit 1 gives every layer the window's offset,
  // otherwise each layer draws its own.
  if (s.targets & 1)
    if (SpriteRecord* w = text_window_record(ctx)) AddShake(w, dx, dy);
  for (int i = 0; i < kShakeLayers; ++i) {
    const LayerRecord& l = ctx->layers.layers[i];
    // Locked layers and layers without a sprite stay put.
    if ((l.flags & kLayerFlagLocked) || !l.record || !l.record->sprite) continue;
    if (s.targets & 2) {
      AddShake(l.record, dx, dy);
    } else {
      int32_t ox, oy;
      ShakeOffsets(s.direction, r, &ox, &oy);
      AddShake(l.record, ox, oy);
    }
  }
  return false;
}

// ---- Commands ----

int CmdEffectStop(VmContext* ctx) {
  uint32_t time = static_cast<uint32_t>(value_stack_pop(ctx));
  const uint32_t mask = static_cast<uint32_t>(value_stack_pop(ctx));
  // Skipping forces time to 0, so every fade started here ends on the next frame.
  if (Skipping(ctx)) {
    game_debug_puts(kDebugWindowCommand, "effect_stop skip");
    time = 0;
  } else {
    game_debug_log(kDebugWindowCommand, "effect_stop %d, %d", static_cast<int>(mask), static_cast<int>(time));
  }
  EffectState& fx = ctx->effects;
  const uint32_t now = KivtimeGetTime();
  // Bit 0 drops the flash's script point and turns a running shake into one that decays from now
  // over time; the flash sprite stays until its own duration ends.
  if (mask & 1) {
    DropPoint(ctx, kEffectPointFlash);
    if (fx.shake.state == kEffectStateRunning) {
      fx.shake.state = kEffectStateEnding;
      fx.shake.start = now;
      fx.shake.runningDuration = time;
      DropPoint(ctx, kEffectPointShake);
    }
  }
  auto end = [&](FallState& f) {
    // Effects already ending keep their first fade time.
    if (f.state != kEffectStateRunning) return;
    f.state = kEffectStateEnding;
    f.endStart = now;
    f.endDuration = time;
  };
  if (mask & 4) end(fx.snow);
  if (mask & 8) end(fx.sakura);
  // Bit 4 asks the engine to fade the screen wave over time; effect_frame releases it once the
  // engine reports it done.
  if ((mask & 16) && fx.raster.state == kEffectStateRunning) {
    fx.raster.state = kEffectStateEnding;
    KivSetFxEffect(&fx.raster.priority, KIV_FX_SCREEN, 2, time, nullptr);
  }
  return 1;
}

int CmdShake(VmContext* ctx) {
  // Operands come off the stack in reverse, so the script pushes direction first and targets last;
  // the other command wrappers follow the same order.
  const uint32_t targets = static_cast<uint32_t>(value_stack_pop(ctx));
  const uint32_t duration = static_cast<uint32_t>(value_stack_pop(ctx));
  const int32_t amplitude = value_stack_pop(ctx);
  const int32_t direction = value_stack_pop(ctx);
  return effect_shake_start(ctx, targets, duration, amplitude, direction);
}

int CmdFlush(VmContext* ctx) {
  const uint32_t duration = static_cast<uint32_t>(value_stack_pop(ctx));
  const uint32_t blue = static_cast<uint32_t>(value_stack_pop(ctx)) & 0xFF;
  const uint32_t green = static_cast<uint32_t>(value_stack_pop(ctx)) & 0xFF;
  const uint32_t red = static_cast<uint32_t>(value_stack_pop(ctx)) & 0xFF;
  command_yield(ctx);  // also when off
  if (!KivEffectEnableIs() || Skipping(ctx)) {
    game_debug_puts(kDebugWindowCommand, "flush off");
    return 1;
  }
  EffectState& fx = ctx->effects;
  KivRenderList* list = game_render_list(ctx);
  // A new flash replaces a showing one.
  if (fx.flash.sprite) KivSpriteRelease(list, fx.flash.sprite);
  fx.flash = FlashEffect{};
  // Packs the low bytes as 0xRRGGBB: 255, 128, 0 gives 0xFF8000, painted opaque with 0xFF in the
  // top byte.
  const uint32_t colour = red << 16 | green << 8 | blue;
  game_debug_log(kDebugWindowCommand, "flush 0x%06X", colour);
  fx.flash.sprite = list ? KivSpriteCreate(list, kScreenWidth, kScreenHeight, 0) : nullptr;
  if (!fx.flash.sprite) {
    game_error_log("flush: the flash sprite could not be made");
    return 1;
  }
  KivSpritePaint(fx.flash.sprite, 0xFF000000u | colour);
  fx.flash.state = 1;
  fx.flash.start = KivtimeGetTime();
  fx.flash.duration = duration;
  // Dropping any earlier flash point first means at most one flash point is held.
  DropPoint(ctx, kEffectPointFlash);
  fx.pointBits |= kEffectPointFlash;
  fx.active |= kEffectFlash;
  script_point_push(ctx);
  return 1;
}

int CmdSnow(VmContext* ctx) {
  const int32_t count = value_stack_pop(ctx);
  const int32_t drift = value_stack_pop(ctx);
  const int32_t mode = value_stack_pop(ctx);
  const uint32_t operand = static_cast<uint32_t>(value_stack_pop(ctx));
  return effect_snow_start(ctx, count, drift, mode, operand);
}

int CmdSakura(VmContext* ctx) {
  const int32_t count = value_stack_pop(ctx);
  const int32_t drift = value_stack_pop(ctx);
  const int32_t mode = value_stack_pop(ctx);
  const uint32_t operand = static_cast<uint32_t>(value_stack_pop(ctx));
  return effect_sakura_start(ctx, count, drift, mode, operand);
}

int CmdRaster(VmContext* ctx) {
  const uint32_t period = static_cast<uint32_t>(value_stack_pop(ctx));
  const int32_t y = value_stack_pop(ctx);
  const int32_t x = value_stack_pop(ctx);
  const int32_t layer = value_stack_pop(ctx);
  return effect_raster_start(ctx, period, y, x, layer);
}

}  // namespace

float effect_sine(uint32_t i) {
  static const SineTable table;
  return table.v[i % kSineTableSize];
}

int effect_shake_start(VmContext* ctx, uint32_t targets, uint32_t duration, int32_t amplitude, int32_t direction) {
  // A finite shake with effects off or while skipping does nothing at all and returns 1.
  if (duration != kEndless && (!KivEffectEnableIs() || Skipping(ctx))) {
    game_debug_puts(kDebugWindowCommand, "shake off");
    return 1;
  }
  game_debug_log(kDebugWindowCommand, "shake %d, %d, %d, %d", direction, amplitude, static_cast<int>(duration),
                 static_cast<int>(targets));
  EffectState& fx = ctx->effects;
  fx.shake.state = kEffectStateRunning;
  fx.shake.start = KivtimeGetTime();
  fx.shake.runningDuration = duration;
  fx.shake.direction = direction;
  fx.shake.amplitude = amplitude;
  fx.shake.duration = duration;
  fx.shake.targets = targets;
  fx.active |= kEffectShake;
  // Only a finite shake holds a script point and yields; an endless one runs until effect_stop.
  if (duration != kEndless) {
    DropPoint(ctx, kEffectPointShake);
    fx.pointBits |= kEffectPointShake;
    script_point_push(ctx);
    command_yield(ctx);
  }
  return 1;
}

int effect_snow_start(VmContext* ctx, int32_t count, int32_t drift, int32_t mode, uint32_t operand) {
  char name[33];
  ImageName(ctx, operand, name);
  // Count is held to 1..255; a drift of 0 becomes 1.
  count = std::clamp(count, 1, kSnowFlakeCount);
  drift = std::clamp(drift, -kDriftLimit, kDriftLimit);
  if (drift == 0) drift = 1;
  game_debug_log(kDebugWindowCommand, "snow %s, %d, %d, %d", name, mode, drift, count);
  EffectState& fx = ctx->effects;
  // A second snow takes the place of the first; its flakes go first.
  ReleaseAll(ctx, fx.flakes, &fx.snow);
  fx.active &= ~kEffectSnow;
  const int32_t k = kDriftLimit - std::abs(drift);
  // k = 512 - |drift| and speed = k / 51 + 1, so speed runs from 1 at drift 512 to 11 at drift 1.
  const int32_t speed = k / 51 + 1;
  const uint32_t now = KivtimeGetTime();
  KivRenderList* list = game_render_list(ctx);
  for (int i = 0; i < kSnowFlakeCount; ++i) {
    // Layer i % 3 chooses the priority (5000, 4990, 4980) and the picture cell column set below.
    const int layer = i % 3;
    Flake& f = fx.flakes[i];
    // The picture is loaded once: the other flakes draw the first one's
    // pixels, which go with the last flake released.
    const int priority = (500 - layer) * 10;
    f.sprite = i > 0 && fx.flakes[0].sprite ? KivSpriteShare(list, fx.flakes[0].sprite, priority) : nullptr;
    if (!f.sprite) f.sprite = list ? sprite_load(list, name, kScreenWidth, kScreenHeight, priority) : nullptr;
    // One failed flake releases every flake made so far and leaves snow stopped.
    if (!f.sprite) {
      game_debug_log(kDebugWindowError, plat::Sjis("[%d]スプライトの読み込みに失敗。[%s]"),
                     static_cast<int>(ctx->script.pc), name);
      ReleaseAll(ctx, fx.flakes, &fx.snow);  // no flake of a failed snow stays
      return 0;
    }
    KivSpriteInfo info{};
    KivSpriteGetInfo(f.sprite, &info);
    f.angle = Random() & 511;
    // Outside mode 0 nothing is placed: position, bottom and fall time stay zero from ReleaseAll,
    // and FallStep treats a zero fall time as 1.
    if (mode == 0) {
      Place(&f, drift, info.cellHeight);
      f.fallTime = static_cast<uint32_t>(
          std::max<int64_t>(int64_t{f.bottom - f.y} * speed - int64_t{layer} * k, 1));
      KivSpriteSetPos(f.sprite, static_cast<float>(f.x), static_cast<float>(f.y));
    }
    KivSpriteRectSetPos(f.sprite, static_cast<unsigned>(layer), 0);
    f.start = now;
  }
  fx.snow.state = kEffectStateRunning;
  fx.snow.imageOperand = operand;
  fx.snow.mode = mode;
  fx.snow.count = count;
  fx.snow.drift = drift;
  fx.active |= kEffectSnow;
  return 1;
}

int effect_sakura_start(VmContext* ctx, int32_t count, int32_t drift, int32_t mode, uint32_t operand) {
  char name[33];
  ImageName(ctx, operand, name);
  count = std::clamp(count, 1, kSakuraPetalCount);
  drift = std::clamp(drift, -kDriftLimit, kDriftLimit);
  game_debug_log(kDebugWindowCommand, "sakura %s, %d, %d, %d", name, mode, drift, count);
  EffectState& fx = ctx->effects;
  ReleaseAll(ctx, fx.petals, &fx.sakura);  // a second sakura replaces the first
  fx.active &= ~kEffectSakura;
  KivRenderList* list = game_render_list(ctx);
  // One sheet is loaded; each petal is a copy of a random row, and the sheet itself is released
  // after the loop.
  KivSprite* sheet = list ? sprite_load(list, name, kScreenWidth, kScreenHeight, kSakuraPriority) : nullptr;
  if (!sheet) {
    game_debug_log(kDebugWindowError, "sakura graphic load error [%s]", name);
    return 0;
  }
  KivSpriteViewCtrl(sheet, 0);
  KivSpriteInfo info{};
  KivSpriteGetInfo(sheet, &info);
  // A cell height of 0 or past the image still gives one row.
  const int32_t cellHeight = info.cellHeight > 0 && info.cellHeight <= info.height ? info.cellHeight : info.height;
  // Whole rows in the sheet, at least one: a height of 256 with 64-pixel cells gives 4.
  const int32_t rows = cellHeight > 0 ? std::max(info.height / cellHeight, 1) : 1;
  const uint32_t now = KivtimeGetTime();
  for (int i = 0; i < kSakuraPetalCount; ++i) {
    const int layer = i % 3;
    // Scale is 0.5, 0.75 and 1.0 for layers 0, 1 and 2.
    const double s = 1.0 - (2 - layer) * 0.25;
    Petal& p = fx.petals[i];
    const int32_t row = static_cast<int32_t>(RandomMod(rows));
    const KivRect src{0, row * cellHeight, info.width, row * cellHeight + cellHeight};
    const int w = static_cast<int>(info.width * s), h = static_cast<int>(cellHeight * s);
    const KivRect dst{0, 0, w, h};
    // The copy scales the sheet's cells with the strip: a petal steps
    // through the sheet's own cells.
    p.sprite = KivSpriteCopy(list, sheet, &src, &dst, kSakuraPriority - 10 * layer);
    p.angle = Random() & 511;
    if (mode == 0) {
      Place(&p, drift, cellHeight);
      p.fallTime =
          static_cast<uint32_t>(std::max<int64_t>(int64_t{p.bottom - p.y} * 10 - int64_t{layer} * 1024, 1));
      if (p.sprite) KivSpriteSetPos(p.sprite, static_cast<float>(p.x), static_cast<float>(p.y));
    }
    p.cell = 0;
    // Each petal changes cell every 50 to 99 time units, chosen at random.
    p.cellPeriod = static_cast<uint32_t>(RandomMod(50) + 50);
    p.start = p.cellTime = now;
  }
  KivSpriteRelease(list, sheet);
  fx.sakura.state = kEffectStateRunning;
  fx.sakura.imageOperand = operand;
  fx.sakura.mode = mode;
  fx.sakura.count = count;
  fx.sakura.drift = drift;
  fx.active |= kEffectSakura;
  return 1;
}

int effect_raster_start(VmContext* ctx, uint32_t period, int32_t y, int32_t x, int32_t layer) {
  game_debug_log(kDebugWindowCommand, "raster %d, %d, %d, %d", layer, x, y, static_cast<int>(period));
  command_yield(ctx);
  EffectState& fx = ctx->effects;
  // The engine holds one screen wave: an old one (running or ending) goes.
  if (fx.active & kEffectRaster) KivReleaseFxEffect(nullptr, 0x1FFFFFFF);
  fx.active &= ~kEffectRaster;
  fx.raster = ScreenRaster{};
  // Higher layer numbers give lower priorities; the sum is saturated into int32.
  const int32_t priority = Saturate(int64_t{ctx->priorityBase} - layer + kLayerPriorityTop);
  const KivFxRaster params{period, static_cast<float>(x) / 100.0f, static_cast<float>(y) / 100.0f};
  fx.raster.priority = priority;
  // A refused wave leaves the raster cleared but still returns 1, so the script goes on.
  if (!KivSetFxEffect(&fx.raster.priority, KIV_FX_SCREEN, 1, period, &params)) {
    game_error_log("raster: the engine refused the screen wave");
    fx.raster = ScreenRaster{};
    return 1;
  }
  fx.raster.state = kEffectStateRunning;
  fx.raster.layer = layer;
  fx.raster.amplitudeX = x;
  fx.raster.amplitudeY = y;
  fx.raster.period = period;
  fx.active |= kEffectRaster;
  return 1;
}

// Steps run in this order each frame; a finishing flash returns 1 at once and skips snow, sakura
// and the raster for that frame, and every other path returns 0.
int effect_frame(VmContext* ctx) {
  EffectState& fx = ctx->effects;
  const uint32_t now = KivtimeGetTime();
  if ((fx.active & kEffectShake) && ShakeFrame(ctx, now)) fx.active &= ~kEffectShake;
  if ((fx.active & kEffectFlash) && FlashFrame(ctx, now)) {
    fx.active &= ~kEffectFlash;
    return 1;
  }
  if ((fx.active & kEffectSnow) && SnowFrame(ctx, now)) fx.active &= ~kEffectSnow;
  if ((fx.active & kEffectSakura) && SakuraFrame(ctx, now)) fx.active &= ~kEffectSakura;
  // An ending screen wave is released only once the engine reports its state as 0.
  if ((fx.active & kEffectRaster) && fx.raster.state == kEffectStateEnding &&
      KivGetFxEffectState(nullptr, 0x1FFFFFFF) == 0) {
    KivReleaseFxEffect(nullptr, 0x1FFFFFFF);
    fx.raster = ScreenRaster{};
    fx.active &= ~kEffectRaster;
  }
  return 0;
}

void effect_release(VmContext* ctx) {
  EffectState& fx = ctx->effects;
  ReleaseAll(ctx, fx.flakes, &fx.snow);
  ReleaseAll(ctx, fx.petals, &fx.sakura);
  if (fx.flash.sprite) KivSpriteRelease(game_render_list(ctx), fx.flash.sprite);  // else it stays over all
  if (fx.active & kEffectRaster) KivReleaseFxEffect(nullptr, 0x1FFFFFFF);
  // A single pop, even when both flash and shake bits are set.
  if (fx.pointBits) script_point_pop(ctx);
  // Zeroing clears every state, bit and sprite pointer, so a later start sees nothing to release.
  std::memset(&fx, 0, sizeof fx);
}

void effect_commands_install() {
  static const CommandBinding kCommands[] = {
      {"effect_stop", CmdEffectStop}, {"shake", CmdShake}, {"flush", CmdFlush},
      {"snow", CmdSnow},              {"sakura", CmdSakura}, {"raster", CmdRaster},
  };
  command_bind_all(kCommands);
  // Layer wave commands are bound right after the screen commands.
  fx_commands_install();
}
