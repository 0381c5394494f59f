// Command group 2: the text commands that set up the message window, show
// lines of dialogue in their variants, enter backlog lines, and drive the
// window's images, colours, modes and caption.
#include <algorithm>
#include <cstring>
#include <functional>
#include <tuple>

#include "component_entries.h"
#include "data/script_tables.h"
#include "layers/layers.h"
#include "platform/core/text_encoding.h"
#include "start/game_debug_log.h"
#include "text/message_window.h"
#include "vm/checked_index.h"
#include "vm/vm.h"

namespace {

// When both the x and y given to text_image_load equal this value, the image keeps the position
// its loaded sprite reports instead of taking the script's.
constexpr uint32_t kKeepPlace = 0x0FFFFFFF;
// Fixed size of the name sprite made by text_sprites_build, whatever the window's metrics.
constexpr int kNameBoxW = 512, kNameBoxH = 32;
// Size of the novel-page sprite that set_text_mode 1 creates; text_redraw also uses the height as
// the page's box bottom.
constexpr int kNovelW = 1280, kNovelH = 720;

// The commands that need text_init first log their name and fail.
bool Ready(VmContext* ctx, const char* name) {
  // Commands call this only after popping their operands, so a failed call still leaves the value
  // stack balanced.
  if (ctx->text.initialised) return true;
  game_debug_log(kDebugWindowError, "text initialize error : %s", name);
  return false;
}

// Returns the smallest power of two not below v, capped at 16384: 700 gives 1024, 1024 gives 1024,
// and any v of 1 or less gives 1.
int NextPow2(int v) {
  int p = 1;
  while (p < v && p < (1 << 14)) p <<= 1;
  return p;
}

// Every window sprite is placed relative to the context's priority base, so one base shifts the
// whole window.
int32_t Priority(const VmContext* ctx, int32_t p) { return ctx->priorityBase + p; }

// A sprite record of the window made fresh with an empty sprite of w x h.
}  // namespace

SpriteRecord* text_record_make(VmContext* ctx, int index, int w, int h, int32_t priority, int x, int y) {
  // A linked record already at this index is released first, so the index is reused rather than
  // holding two sprites.
  if (SpriteRecord* old = sprite_record_get(ctx, index); old && old->linked) sprite_record_release(ctx, old);
  SpriteRecord* r = sprite_record_init(ctx, kSpriteKindGame, index);
  if (!r) return nullptr;
  r->sprite = KivSpriteCreate(game_render_list(ctx), w, h, priority);
  // On a failed sprite create the fresh record is released too, so the caller never gets a record
  // without a sprite.
  if (!r->sprite) {
    sprite_record_release(ctx, r);
    return nullptr;
  }
  // The new sprite starts blank, and it is shown only when the window is currently visible.
  KivSpritePaint(r->sprite, 0);
  KivSpriteViewCtrl(r->sprite, ctx->text.visible ? 1 : 0);
  // The position is kept in the record's transform as well as on the sprite, so later
  // sprite_transform_apply calls keep it.
  r->t.aX = x;
  r->t.aY = y;
  KivSpriteSetPos(r->sprite, static_cast<float>(x), static_cast<float>(y));
  return r;
}

namespace {

// Takes the pointer by reference and always nulls it, so releasing an already released slot does
// nothing.
void ReleaseRecord(VmContext* ctx, SpriteRecord*& r) {
  if (r) sprite_record_release(ctx, r);
  r = nullptr;
}

}  // namespace

// An image of the window (base image or icon) loaded hidden into its record.
SpriteRecord* text_image_load(VmContext* ctx, int index, uint32_t operand, int32_t priority, int32_t x, int32_t y,
                        char (&name)[33]) {
  uint8_t raw[kFileRecordBytes];
  // The name is cleared before anything can fail, so callers that log it print an empty name on
  // failure.
  std::memset(name, 0, sizeof name);
  if (!get_record_operand(ctx, operand, raw, true)) return nullptr;
  // Only 32 bytes are copied into the 33-byte buffer, so name[32] stays the zero terminator from
  // the memset.
  std::memcpy(name, raw, 32);
  ImageAttributes attrs;
  // The attributes are optional; with none, at is null and the file name is used as read.
  const ImageAttributes* at = sprite_attrs_copy(ctx, name, &attrs) ? &attrs : nullptr;
  if (SpriteRecord* old = sprite_record_get(ctx, index); old && old->linked) sprite_record_release(ctx, old);
  SpriteRecord* r = sprite_record_init(ctx, kSpriteKindGame, index);
  if (!r) return nullptr;
  r->sprite = sprite_load(game_render_list(ctx), sprite_attrs_file(at, name), 1280, 720, priority);
  if (!r->sprite) {
    sprite_record_release(ctx, r);
    return nullptr;
  }
  // The image is loaded hidden; text_show is what makes the window visible.
  KivSpriteViewCtrl(r->sprite, 0);
  KivSpriteInfo info{};
  KivSpriteGetInfo(r->sprite, &info);
  // Both coordinates must be kKeepPlace; if only one is, both script values are used as given.
  const bool stored = static_cast<uint32_t>(x) == kKeepPlace && static_cast<uint32_t>(y) == kKeepPlace;
  r->t.aX = stored ? static_cast<int32_t>(info.x) : x;
  r->t.aY = stored ? static_cast<int32_t>(info.y) : y;
  // The record takes the sprite's state first, then the attributes may override it, and the
  // transform is applied last so the sprite reflects both.
  sprite_record_take_sprite_state(r, info, at);
  r->imageOperand = operand;
  if (at) sprite_attrs_apply(ctx, *at, r, kAttrAll);
  sprite_transform_apply(ctx, r);
  return r;
}

// Sets up the text sprite, the name sprite and the reveal buffers for the
// window's metrics.
bool text_sprites_build(VmContext* ctx) {
  MessageWindow& w = ctx->text;
  // Height of one reveal band: font plus ruby size, or font plus 2 without ruby; font 24 with ruby
  // 12 gives 36, with ruby 0 gives 26.
  const int band = w.rubySize ? w.fontSize + w.rubySize : w.fontSize + 2;
  // The reveal buffers come first; if they cannot be allocated no sprite is made.
  if (!text_reveal_alloc(&w.reveal, w.textW, w.fontSize, w.textH, band)) return false;
  // The extra font size of width leaves room for a character that text_draw lets hang past the box
  // edge; textW 800 with font 24 gives 824, rounded to 1024.
  w.textSprite = text_record_make(ctx, kTextRecordText, NextPow2(w.textW + w.fontSize), NextPow2(w.textH),
                            Priority(ctx, kTextPriorityText), w.textX, w.textY);
  w.nameSprite = text_record_make(ctx, kTextRecordName, kNameBoxW, kNameBoxH, Priority(ctx, kTextPriorityName), w.nameX,
                            w.nameY);
  // Succeeds only when both sprites exist; text_init fails the command otherwise.
  return w.textSprite && w.nameSprite;
}

namespace {

// ---- Lines ----

struct LineVariant {
  const char* command;  // its name in the script
  const char* log;      // the prefix of its log line
  // When set, a snapshot with a resume point is taken before the operands are popped.
  bool snapshot;
  bool timed;  // takes a time; else shown whole at once
  // Copied into the window's stateFlags when the line is set.
  uint32_t flags;
  // When set, the line pushes a script point after it is shown.
  bool point;
  // When clear, history is suppressed for this line only; the window's own noHistory setting comes
  // back afterwards.
  bool history;
  // When set, the line is appended to the novel page in text mode 1 and the icon is placed.
  bool novel;
};

// The four visible variants differ only in their wait and at-once flags and in whether they take a
// time; text_w and text_wa push no script point.
constexpr LineVariant kText = {"text", "text", true, true, kTextKindPlain | kTextRevealing, true, true, true};
constexpr LineVariant kTextW = {"text_w", "text_w", true, true, kTextKindNoWait | kTextRevealing, false, true, true};
constexpr LineVariant kTextA = {"text_a", "text_a", true, false, kTextKindAtOnce | kTextRevealing, true, true, true};
constexpr LineVariant kTextWa = {"text_wa", "text_wa", true, false, kTextKindNoWait | kTextKindAtOnce | kTextRevealing, false,
                                 true, true};
// _text_n takes no snapshot, no history entry, no script point and no novel-page entry.
constexpr LineVariant kTextN = {"_text_n", "text_n", false, true, kTextKindGoOn | kTextRevealing, true, false, false};

// Reads the engine's current font colours so that name and line setting can change them and
// RestoreColours can put them back.
void SaveColours(MessageWindow& w) {
  int c = 0, e = 0;
  KivFontGetColor(&c, &e);
  w.savedColours = {c, e};
  w.colours = w.savedColours;
}

void RestoreColours(MessageWindow& w) {
  w.colours = w.savedColours;
  KivFontSetColor(w.savedColours.text, w.savedColours.edge);
}

uint32_t TextSpeed(VmContext* ctx) { return static_cast<uint32_t>(text_system_words(ctx)[kSysTextSpeed]); }

// The show that a line runs after it is set: the yield argument is always 0
// here, so it is passed directly instead of through the value stack (which
// could be full).
void ShowAfterLine(VmContext* ctx) {
  // Only a warning: the show runs even when the stack is nearly full, since nothing is pushed.
  if (ctx->valueStackDepth + 1 >= kValueStackSize) game_debug_puts(kDebugWindowError, "stack over");
  text_show(ctx);
  game_debug_log(kDebugWindowCommand, "text_show %d", 0);
}

int ShowLine(VmContext* ctx, const LineVariant& v) {
  // The snapshot resumes 12 bytes before the current pc, clamped at 0: pc 100 gives 88, pc 8 gives
  // 0.
  const uint32_t resume = ctx->script.pc >= 12 ? ctx->script.pc - 12 : 0;
  if (v.snapshot) text_window_hooks().snapshotTake(ctx, resume);
  // Operands are popped in reverse order of the script: voice, name, text, then the time for timed
  // variants only.
  const uint32_t voice = static_cast<uint32_t>(value_stack_pop(ctx));
  const uint32_t name = static_cast<uint32_t>(value_stack_pop(ctx));
  const uint32_t text = static_cast<uint32_t>(value_stack_pop(ctx));
  const uint32_t time = v.timed ? static_cast<uint32_t>(value_stack_pop(ctx)) : 0;
  if (!Ready(ctx, v.command)) return 0;
  MessageWindow& w = ctx->text;
  // Untimed variants leave the previous timeOverride in place.
  if (v.timed) w.timeOverride = time;
  w.nameOperand = name;
  w.textOperand = text;
  w.stateFlags = v.flags;
  w.displayFlags = 0;
  // The text buffer is emptied before text_line_set fills it again.
  w.text[0] = 0;
  text_input_clear(ctx);
  SaveColours(w);
  // noHistory is saved here and restored after the history step, so a no-history variant cannot
  // leave it set.
  const uint32_t keepHistory = w.noHistory;
  if (!v.history) w.noHistory = 1;
  text_name_set(ctx, name);
  text_line_set(ctx, text);
  text_voice_start(ctx, voice);
  // The history entry is added only after name, line and voice are resolved, so it stores the
  // converted forms.
  if (!w.noHistory) text_window_hooks().historyAdd(ctx, w.name, w.text, w.voice);
  w.noHistory = keepHistory;
  RestoreColours(w);
  if (v.timed) {
    // A time of 0 means the reveal length is derived from the line's reveal length, the font size
    // and the system text speed.
    w.phaseLength = time ? time : text_phase_length(w.revealLength, w.fontSize, TextSpeed(ctx));
    w.phaseStart = KivtimeGetTime();
  }
  w.finishRequest = 0;
  ShowAfterLine(ctx);
  game_debug_log(kDebugWindowCommand, "%s  %s", v.log, w.text);
  // The script point is pushed after the show, with the line already on screen.
  if (v.point) script_point_push(ctx);
  // Only text mode 1 keeps a novel page; in mode 0 the line just replaces the window text.
  if (v.novel && w.textMode == 1) text_novel_append(ctx);
  if (v.novel) text_icon_place(ctx);
  command_yield(ctx);
  return 1;
}

int CmdText(VmContext* ctx) { return ShowLine(ctx, kText); }
int CmdTextW(VmContext* ctx) { return ShowLine(ctx, kTextW); }
int CmdTextA(VmContext* ctx) { return ShowLine(ctx, kTextA); }
int CmdTextWa(VmContext* ctx) { return ShowLine(ctx, kTextWa); }
int CmdTextN(VmContext* ctx) { return ShowLine(ctx, kTextN); }

int CmdTextCat(VmContext* ctx) {
  value_stack_pop(ctx);  // the voice place, not used
  const uint32_t name = static_cast<uint32_t>(value_stack_pop(ctx));
  const uint32_t text = static_cast<uint32_t>(value_stack_pop(ctx));
  const uint32_t time = static_cast<uint32_t>(value_stack_pop(ctx));
  if (!Ready(ctx, "text_cat")) return 0;
  MessageWindow& w = ctx->text;
  w.timeOverride = time;
  w.nameOperand = name;
  // textOperand becomes the text last given to set_history, so a later text_redraw re-sets that
  // line rather than the appended piece.
  w.textOperand = w.historyTextOperand;
  w.stateFlags = kTextKindPlain | kTextRevealing;
  // History stays off for the appended piece and is turned on again afterwards, not restored to
  // its previous value.
  w.noHistory = 1;
  text_input_clear(ctx);
  SaveColours(w);
  text_name_set(ctx, name);
  text_line_append(ctx, text);
  RestoreColours(w);
  w.phaseLength = time ? time : text_phase_length(w.revealLength, w.fontSize, TextSpeed(ctx));
  w.phaseStart = KivtimeGetTime();
  w.finishRequest = 0;
  w.noHistory = 0;
  text_reveal_step(ctx, 0);  // the earlier text stays shown
  ShowAfterLine(ctx);
  game_debug_log(kDebugWindowCommand, "text_cat  %s", w.text);
  script_point_push(ctx);
  text_icon_place(ctx);
  command_yield(ctx);
  return 1;
}

// The snapshot is taken before any pop, with the same resume point as a text line.
int CmdSetHistory(VmContext* ctx) {
  text_window_hooks().snapshotTake(ctx, ctx->script.pc >= 12 ? ctx->script.pc - 12 : 0);
  const uint32_t voice = static_cast<uint32_t>(value_stack_pop(ctx));
  const uint32_t name = static_cast<uint32_t>(value_stack_pop(ctx));
  const uint32_t text = static_cast<uint32_t>(value_stack_pop(ctx));
  MessageWindow& w = ctx->text;
  w.nameOperand = name;
  w.historyTextOperand = text;
  SaveColours(w);
  char entryName[kTextNameBytes] = {};
  text_name_resolve(ctx, name, entryName, &w.colours);
  // String operands arrive with a 4-byte prefix, so the text itself starts at raw + 4.
  uint8_t raw[4 + kTextBufferBytes] = {};
  get_string_operand(ctx, text, raw);
  char converted[kTextBufferBytes];
  text_convert(ctx, converted, reinterpret_cast<const char*>(raw + 4));
  char voiceName[kTextVoiceBytes] = {};
  if (voice != kNoOperand) {
    uint8_t v[4 + kTextVoiceBytes] = {};
    get_string_operand(ctx, voice, v);
    // One byte short of the buffer is copied, so voiceName keeps its zero terminator.
    std::memcpy(voiceName, v + 4, kTextVoiceBytes - 1);
    // The window's voice changes only when a voice operand is given; otherwise the previous voice
    // stays for text_voice_play.
    std::memcpy(w.voice, voiceName, sizeof w.voice);
  }
  // 0xFFFF means no button group has been set by text_set_btn; with one set, the group's state
  // depends on whether this entry has a voice.
  if (w.buttonGroup != 0xFFFF)
    btn_group_current_set(ctx, w.buttonGroup, voiceName[0] ? 1 : 0, voiceName[0] ? 0 : 3);
  // Unlike text lines, this adds to history without drawing anything in the window.
  if (!w.noHistory) text_window_hooks().historyAdd(ctx, entryName, converted, voiceName);
  RestoreColours(w);
  game_debug_log(kDebugWindowCommand, "set_history %s", converted);
  return 1;
}

int CmdTextRedraw(VmContext* ctx) {
  MessageWindow& w = ctx->text;
  // Nothing to redraw before any line has been set.
  if (!w.textOperand) return 1;
  // History is off while the line is re-set, so a redraw never adds a second entry.
  w.noHistory = 1;
  w.phaseLength = 0;
  // In novel mode the whole page is redrawn from its start into the novel sprite after clearing
  // all three sprites.
  if (w.textMode == 1) {
    w.stateFlags = kTextWaiting;
    for (SpriteRecord* r : {w.nameSprite, w.textSprite, w.novelSprite})
      if (r && r->sprite) KivSpritePaint(r->sprite, 0);
    int x = 0, y = 0;
    text_draw(w.novelSprite ? w.novelSprite->sprite : nullptr, w.novelPage, &x, &y, w.textW, kNovelH, w.fontSize,
              w.rubySize, w.colours, nullptr);
  } else {
    SaveColours(w);
    // The timeOverride is kept across the re-set so a redraw does not change a line's timing.
    const uint32_t keepOverride = w.timeOverride;
    text_name_set(ctx, w.nameOperand);
    text_line_set(ctx, w.textOperand);
    RestoreColours(w);
    w.timeOverride = keepOverride;
    text_reveal_apply(&w.reveal, w.textSprite ? w.textSprite->sprite : nullptr, w.revealLength + 64);
  }
  w.noHistory = 0;
  return 1;
}

// ---- Set-up ----

int CmdTextInit(VmContext* ctx) {
  // The box is popped as font, x, y, width, height, name x, name y, ruby.
  const int32_t font = value_stack_pop(ctx), x = value_stack_pop(ctx), y = value_stack_pop(ctx);
  const int32_t width = value_stack_pop(ctx), height = value_stack_pop(ctx);
  const int32_t nameX = value_stack_pop(ctx), nameY = value_stack_pop(ctx), ruby = value_stack_pop(ctx);
  game_debug_log(kDebugWindowCommand, "text_init %d, %d, %d, %d, %d, %d, %d, %d", font, x, y, width, height, nameX,
                 nameY, ruby);
  // Every reveal and timing divides by the font size; the box must be one
  // the 16-bit order map can count.
  if (font < 1 || font > 512 || ruby < 0 || ruby > 512 || width < 1 || height < 1 || width > 4096 || height > 4096) {
    game_debug_log(kDebugWindowError, "text_init : invalid param");
    return 0;
  }
  MessageWindow& w = ctx->text;
  w.fontSize = font;
  w.rubySize = ruby;
  w.textX = x;
  w.textY = y;
  // The width is rounded up to a multiple of 4: 801 gives 804, 800 stays 800.
  w.textW = (width + 3) & ~3;
  w.textH = height;
  w.nameX = nameX;
  w.nameY = nameY;
  // No button group until text_set_btn picks one of 0 to 7.
  w.buttonGroup = 0xFFFF;
  // The window starts hidden, so the sprites made below start hidden too.
  w.visible = 0;
  w.initialised = 1;
  // The engine font size is set before the sprites are built from the same metrics.
  KivFontSetFontSize(font);
  if (!text_sprites_build(ctx)) {
    game_debug_log(kDebugWindowError, "text_init : sprite create error");
    return 0;
  }
  return 1;
}

int CmdTextSetIcon(VmContext* ctx) {
  // Operands are popped before the Ready and slot checks so the stack stays balanced on failure.
  const int32_t slot = value_stack_pop(ctx);
  const uint32_t image = static_cast<uint32_t>(value_stack_pop(ctx));
  const int32_t x = value_stack_pop(ctx), y = value_stack_pop(ctx);
  if (!Ready(ctx, "text_set_icon")) return 0;
  // A slot outside the icon table fails the command here, before any resource is touched.
  if (!index_in(slot, kTextIconSlots, "text_set_icon slot")) return 0;
  TextIcon& icon = ctx->text.icons[slot];
  char name[33];
  // The old strip's animation goes with its image.
  KivAnimationRelease(icon.animation);
  icon.animation = nullptr;
  icon.record =
      text_image_load(ctx, kTextRecordIcon0 + slot, image, Priority(ctx, kTextPriorityIcon0 - slot), x, y, name);
  // A failed load leaves the slot with no record and an operand of 0.
  icon.imageOperand = icon.record ? image : 0;
  // The stored time matches the 100 the new animation starts with; text_set_icon_animation_time
  // changes both.
  icon.animationTime = 100;
  if (icon.record && icon.record->sprite) icon.animation = KivAnimation(icon.record->sprite, 1, 100);
  game_debug_log(kDebugWindowCommand, "text_set_icon %d, %s, %d, %d", slot, name, x, y);
  return 1;
}

int CmdTextSetBase(VmContext* ctx) {
  const uint32_t image = static_cast<uint32_t>(value_stack_pop(ctx));
  // The image is popped first, then x, y and the keep flag.
  const int32_t x = value_stack_pop(ctx), y = value_stack_pop(ctx), keep = value_stack_pop(ctx);
  if (!Ready(ctx, "text_set_base")) return 0;
  MessageWindow& w = ctx->text;
  char name[33];
  w.baseImage = text_image_load(ctx, kTextRecordBase, image, Priority(ctx, kTextPriorityBase), x, y, name);
  w.baseImageOperand = w.baseImage ? image : 0;
  // Only a keep of exactly 1 stores the image operand in the system words.
  if (keep == 1) text_system_words(ctx)[kSysWindowImage] = static_cast<int32_t>(image);
  // The kept window alpha is the restore's to apply: a new base shows in
  // its own colour until then.
  if (w.baseImage) motion_start(ctx, w.baseImage->motionSlot);
  game_debug_log(kDebugWindowCommand, "text_set_base %s, %d, %d, %d", name, x, y, keep);
  return 1;
}

int CmdTextHide(VmContext* ctx) {
  // A nonzero operand also yields the command after hiding.
  const int32_t yield = value_stack_pop(ctx);
  if (!Ready(ctx, "text_hide")) return 0;
  text_hide(ctx);
  game_debug_log(kDebugWindowCommand, "text_hide %d", yield);
  if (yield) command_yield(ctx);
  return 1;
}

int CmdTextShow(VmContext* ctx) {
  const int32_t yield = value_stack_pop(ctx);
  if (!Ready(ctx, "_text_show")) return 0;
  text_show(ctx);
  game_debug_log(kDebugWindowCommand, "text_show %d", yield);
  if (yield) command_yield(ctx);
  return 1;
}

int CmdTextSetBtn(VmContext* ctx) {
  const int32_t group = value_stack_pop(ctx);
  if (!Ready(ctx, "text_set_btn")) return 0;
  // Groups 0 to 7 only; the group is stored as 16 bits and its button word is cleared.
  if (!index_in(group, 8, "text_set_btn group")) return 0;
  ctx->text.buttonGroup = static_cast<uint16_t>(group);
  btn_group_clear_word(ctx, group);
  game_debug_log(kDebugWindowCommand, "text_set_btn %d", group);
  return 1;
}

int CmdTextUninit(VmContext* ctx) {
  if (!Ready(ctx, "text_uninit")) return 0;
  // The base image goes at once; the other sprites leave with the next run,
  // like every other queued change.
  MessageWindow& w = ctx->text;
  // The base image is released at once, while the sprites below are only reset.
  if (w.baseImage) sprite_record_release(ctx, w.baseImage);
  w.baseImage = nullptr;
  for (SpriteRecord*& r : {std::ref(w.icons[0].record), std::ref(w.icons[1].record),
                           std::ref(w.icons[2].record), std::ref(w.nameSprite), std::ref(w.textSprite),
                           std::ref(w.novelSprite)}) {
    // Each pointer is nulled after its reset so text_release below finds no record and does not
    // release it a second time.
    sprite_record_reset(ctx, r);
    r = nullptr;
  }
  // text_release clears the window state, which also clears the reveal buffers.
  text_release(ctx);
  return 1;
}

int CmdTextSetRect(VmContext* ctx) {
  const int32_t target = value_stack_pop(ctx), width = value_stack_pop(ctx), height = value_stack_pop(ctx);
  const int32_t cw = value_stack_pop(ctx), ch = value_stack_pop(ctx);
  if (!Ready(ctx, "text_set_rect")) return 0;
  MessageWindow& w = ctx->text;
  SpriteRecord* r = nullptr;
  // Target 0 is the base image and 1 to 3 are icon slots 0 to 2; any other value fails.
  if (target == 0)
    r = w.baseImage;
  else if (target >= 1 && target <= 3)
    r = w.icons[target - 1].record;
  else {
    game_debug_puts(kDebugWindowError, "text_set_rect : invalid param");
    return 0;
  }
  // A target with no loaded image is skipped and the command still succeeds.
  if (r && r->sprite) {
    const KivRect rc{0, 0, width, height};
    KivSpriteSetRect(r->sprite, &rc);
    KivSpriteSetOffsetRect(r->sprite, static_cast<unsigned>(cw), static_cast<unsigned>(ch));
  }
  return 1;
}

int CmdTextClear(VmContext* ctx) {
  if (!Ready(ctx, "text_clear")) return 0;
  text_clear_window(ctx);
  game_debug_puts(kDebugWindowCommand, "text_clear");
  return 1;
}

int CmdTextSetTime(VmContext* ctx) {
  // Stored through system_percent_word; no text_init is needed for this or text_get_time.
  text_system_words(ctx)[kSysTextSpeed] = system_percent_word(static_cast<uint32_t>(value_stack_pop(ctx)));
  return 1;
}

int CmdTextGetTime(VmContext* ctx) {
  const int32_t speed = text_system_words(ctx)[kSysTextSpeed];
  command_set_result(ctx, speed);
  game_debug_log(kDebugWindowCommand, "text_get_time [%d]", speed);
  return 1;
}

int CmdTextWindowSetAlpha(VmContext* ctx) {
  const int32_t alpha = value_stack_pop(ctx), keep = value_stack_pop(ctx);
  if (!Ready(ctx, "text_window_set_alpha")) return 0;
  if (SpriteRecord* r = ctx->text.baseImage) {
    // Only the low 8 bits of the alpha go into the top byte: colour 0x80FFFFFF with alpha 0x40
    // gives 0x40FFFFFF.
    r->t.colour = (r->t.colour & 0xFFFFFFu) | static_cast<uint32_t>(alpha & 0xFF) << 24;
    sprite_transform_apply(ctx, r);
  }
  // The kept value is the full operand, not the 8 bits applied above.
  if (keep) text_system_words(ctx)[kSysWindowAlpha] = alpha;
  game_debug_log(kDebugWindowCommand, "text_window_set_alpha %d, %d", alpha, keep);
  return 1;
}

int CmdTextVoicePlay(VmContext* ctx) {
  const int32_t n = value_stack_pop(ctx);
  if (!Ready(ctx, "text_voice_play")) return 0;
  voice_play_file(ctx, ctx->text.voice, n & 1, 0);  // bit 0: loop
  game_debug_log(kDebugWindowCommand, "text_voice_play %d : %s", n, ctx->text.voice);
  return 1;
}

int CmdTextRevealFinish(VmContext* ctx) {
  // The request stays set until the next text line or text_cat clears it.
  ctx->text.finishRequest = 1;
  return 1;
}

int CmdTextSetIconAnimationTime(VmContext* ctx) {
  const int32_t slot = value_stack_pop(ctx), ms = value_stack_pop(ctx);
  if (!Ready(ctx, "text_set_icon_animation_time")) return 0;
  // Unlike text_set_icon, an out-of-range slot is skipped without failing.
  if (slot < 0 || slot >= kTextIconSlots) return 1;
  TextIcon& icon = ctx->text.icons[slot];
  icon.animationTime = ms;
  KivAnimationSetTime(icon.animation, static_cast<uint32_t>(ms));
  game_debug_log(kDebugWindowCommand, "text_set_icon_animation_time %d, %d", slot, ms);
  return 1;
}

int CmdIsTextVisible(VmContext* ctx) {
  // The result is written even when the window is not initialised and the command returns 0.
  command_set_result(ctx, static_cast<int32_t>(ctx->text.visible));
  return Ready(ctx, "is_text_visible") ? 1 : 0;
}

int CmdEnableVoiceCut(VmContext* ctx) {
  const int32_t on = value_stack_pop(ctx);
  text_system_words(ctx)[kSysVoiceCut] = on;
  game_debug_log(kDebugWindowCommand, "enable_voice_cut %d", on);
  return 1;
}

int CmdIsVoiceCut(VmContext* ctx) {
  const int32_t on = text_system_words(ctx)[kSysVoiceCut];
  command_set_result(ctx, on);
  game_debug_log(kDebugWindowCommand, "[%d]is_voice_cut", on);
  return 1;
}

// ---- Caption ----

int CmdTextCaptionStart(VmContext* ctx) {
  const uint32_t text = static_cast<uint32_t>(value_stack_pop(ctx));
  const int32_t x = value_stack_pop(ctx), y = value_stack_pop(ctx);
  const int32_t width = value_stack_pop(ctx), height = value_stack_pop(ctx);
  uint8_t raw[4 + kTextBufferBytes] = {};
  get_string_operand(ctx, text, raw);
  if (ctx->text.captionTask) {  // one caption at a time: the old one goes
    KivTaskFree(ctx->text.captionTask);
    KivTaskReProcess(ctx->text.captionTask);
  }
  // The caption draws the string in place, without text_convert.
  ctx->text.captionTask = text_time_check_start(ctx, reinterpret_cast<const char*>(raw + 4), x, y, width, height);
  return 1;
}

int CmdTextCaptionStop(VmContext* ctx) {
  text_reveal_task_free(ctx);
  return 1;
}

int CmdTextCaptionRedraw(VmContext* ctx) {
  // No caption running counts as success.
  if (!ctx->text.captionTask) return 1;
  return text_caption_redraw(ctx->text.captionTask) ? 1 : 0;
}

// ---- Colours and modes ----

int CmdTextSetColor(VmContext* ctx) {
  const int32_t index = value_stack_pop(ctx);
  const uint32_t name = static_cast<uint32_t>(value_stack_pop(ctx));
  const int32_t colour = value_stack_pop(ctx), edge = value_stack_pop(ctx);
  // The index is checked before the name is read, so a bad index fails without touching the table.
  if (index < 0 || index >= kTextColourEntries) {
    game_debug_log(kDebugWindowError, "over : text_set_color %d", index);
    return 0;
  }
  uint8_t raw[4 + 64] = {};
  get_string_operand(ctx, name, raw);
  const char* text = reinterpret_cast<const char*>(raw + 4);
  // The name is cut to 31 bytes: a 40-byte name stores its first 31 bytes and length 31.
  const size_t len = std::min<size_t>(std::strlen(text), 31);
  // Each colour entry is a fixed run of words in the system table, at index times the entry size
  // from its start.
  int32_t* entry = text_system_words(ctx) + kSysTextColourTable + index * kTextColourEntryWords;
  // The entry is zeroed first so no bytes of an earlier, longer name remain.
  std::memset(entry, 0, kTextColourEntryWords * 4);
  // Word 0 is set to 1, then colour, edge, name length and the name bytes follow.
  entry[0] = 1;
  entry[1] = colour;
  entry[2] = edge;
  entry[3] = static_cast<int32_t>(len);
  std::memcpy(entry + 4, text, len);
  game_debug_log(kDebugWindowCommand, "text_set_color %d, %s, %06X, %06X", index, text,
                 static_cast<unsigned>(colour), static_cast<unsigned>(edge));
  return 1;
}

void NovelClear(MessageWindow& w) {
  w.novelNamed = 0;
  w.novelTextX = w.novelNextY = w.novelEndX = w.novelEndY = 0;
  w.novelPage[0] = 0;
}

int CmdSetTextMode(VmContext* ctx) {
  const int32_t mode = value_stack_pop(ctx);
  game_debug_log(kDebugWindowCommand, "set_text_mode %d", mode);
  // An invalid mode fails before anything changes.
  if (mode != 0 && mode != 1) return 0;
  MessageWindow& w = ctx->text;
  w.textMode = static_cast<uint32_t>(mode);
  // The old novel sprite is released in both modes; mode 1 makes a fresh one.
  ReleaseRecord(ctx, w.novelSprite);
  // Mode 0 clears the page and the novel box and moves the name and text sprites back to their
  // text_init positions.
  if (mode == 0) {
    NovelClear(w);
    w.novelX = w.novelY = w.novelW = w.novelH = 0;
    for (auto [r, x, y] : {std::tuple{w.nameSprite, w.nameX, w.nameY}, std::tuple{w.textSprite, w.textX, w.textY}}) {
      if (!r || !r->sprite) continue;
      r->t.aX = x;
      r->t.aY = y;
      sprite_transform_apply(ctx, r);
    }
    return 1;
  }
  // The sprite is placed at the box from text_init_visualnovelmode, so that command must come
  // first for the position to apply.
  w.novelSprite = text_record_make(ctx, kTextRecordNovel, kNovelW, kNovelH, Priority(ctx, kTextPriorityText + 1), w.novelX,
                             w.novelY);
  return w.novelSprite ? 1 : 0;
}

int CmdTextInitNovel(VmContext* ctx) {
  const int32_t x = value_stack_pop(ctx), y = value_stack_pop(ctx), width = value_stack_pop(ctx),
                height = value_stack_pop(ctx);
  MessageWindow& w = ctx->text;
  // Clearing the page and cursors does not move an existing novel sprite; the new box is used the
  // next time set_text_mode 1 runs.
  NovelClear(w);
  w.novelX = x;
  w.novelY = y;
  w.novelW = width;
  w.novelH = height;
  game_debug_log(kDebugWindowCommand, "text_init_visualnovelmode %d, %d, %d, %d", x, y, width, height);
  return 1;
}

int CmdTextSetIconMode(VmContext* ctx) {
  const int32_t mode = value_stack_pop(ctx);
  game_debug_log(kDebugWindowCommand, "text_set_icon_mode %d", mode);
  if (mode != 0 && mode != 1) return 0;
  ctx->text.iconPlacement = static_cast<uint32_t>(mode);
  return 1;
}

int CmdTextVnBr(VmContext* ctx) {
  MessageWindow& w = ctx->text;
  const size_t used = std::strlen(w.novelPage);
  // The tag is added only when it and its zero byte fit; otherwise the break is dropped without
  // any error.
  if (used + 4 < sizeof w.novelPage) std::memcpy(w.novelPage + used, "<br>", 5);
  game_debug_puts(kDebugWindowCommand, "text_vn_br");
  return 1;
}

}  // namespace

// ---- Release ----

void text_release(VmContext* ctx) {
  MessageWindow& w = ctx->text;
  // Base, icons and sprites are each released and nulled, so records that text_uninit already
  // reset are skipped.
  ReleaseRecord(ctx, w.baseImage);
  for (TextIcon& icon : w.icons) {
    KivAnimationRelease(icon.animation);  // before the sprite it steps
    icon.animation = nullptr;
  }
  // Icon records go only after every icon's animation is released.
  for (TextIcon& icon : w.icons) ReleaseRecord(ctx, icon.record);
  ReleaseRecord(ctx, w.nameSprite);
  ReleaseRecord(ctx, w.textSprite);
  ReleaseRecord(ctx, w.novelSprite);
  text_reveal_free(&w.reveal);
  KivTask* caption = w.captionTask;
  const uint32_t pending = w.pendingInput;
  // Every other field returns to MessageWindow's defaults; the caption task and pending input are
  // carried over.
  w = MessageWindow{};
  w.captionTask = caption;  // the caption lives on until stopped or reset
  w.pendingInput = pending;
  w.buttonGroup = 0xFFFF;
}

void text_reveal_task_free(VmContext* ctx) {
  KivTask* task = ctx->text.captionTask;
  if (!task) return;  // no caption: nothing to free (a null task is the running one)
  // The field is cleared before the task is freed, so a later stop or redraw sees no caption.
  ctx->text.captionTask = nullptr;
  KivTaskFree(task);
  KivTaskReProcess(task);
}

void text_commands_install() {
  // Each name maps to its handler; the text line names match the command names the handlers pass
  // to Ready.
  static const CommandBinding kCommands[] = {
      {"text_init", CmdTextInit},
      {"text_set_icon", CmdTextSetIcon},
      {"text", CmdText},
      {"text_hide", CmdTextHide},
      {"_text_show", CmdTextShow},
      {"text_set_btn", CmdTextSetBtn},
      {"text_uninit", CmdTextUninit},
      {"text_set_rect", CmdTextSetRect},
      {"text_clear", CmdTextClear},
      {"text_set_time", CmdTextSetTime},
      {"text_get_time", CmdTextGetTime},
      {"text_window_set_alpha", CmdTextWindowSetAlpha},
      {"text_voice_play", CmdTextVoicePlay},
      {"text_reveal_finish", CmdTextRevealFinish},
      {"text_set_icon_animation_time", CmdTextSetIconAnimationTime},
      {"text_w", CmdTextW},
      {"text_a", CmdTextA},
      {"text_wa", CmdTextWa},
      {"_text_n", CmdTextN},
      {"text_cat", CmdTextCat},
      {"set_history", CmdSetHistory},
      {"is_text_visible", CmdIsTextVisible},
      {"text_set_base", CmdTextSetBase},
      {"enable_voice_cut", CmdEnableVoiceCut},
      {"is_voice_cut", CmdIsVoiceCut},
      {"text_caption_start", CmdTextCaptionStart},
      {"text_caption_stop", CmdTextCaptionStop},
      {"text_caption_redraw", CmdTextCaptionRedraw},
      {"text_set_color", CmdTextSetColor},
      {"text_redraw", CmdTextRedraw},
      {"set_text_mode", CmdSetTextMode},
      {"text_init_visualnovelmode", CmdTextInitNovel},
      {"text_set_icon_mode", CmdTextSetIconMode},
      {"text_vn_br", CmdTextVnBr},
  };
  // Binds the whole table in one call.
  command_bind_all(kCommands);
}
