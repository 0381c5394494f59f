// The backlog page: history_begin over 128 entries of 254 bytes (the
// measuring walk from the oldest entry until a page's height is filled, the
// newest page of text sprites with their names, and the highlight) and one
// history_scroll (the page rebuilt one entry older), released after each
// round; beside Pango and Cairo doing the same work on the same texts: the
// same entries laid out in the text box's width and measured, stopping where
// the page is full, then the rows both pages showed drawn into ARGB surfaces
// of the same size, each text (and name) shown from Cairo's glyph cache in
// the edge colour at the four neighbouring offsets and in the text colour
// over them, as the engine outlines its text. Each timed loop runs on a
// thread of its own. Times in ms per round.
//
//   build/bench/history_bench
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "clean_thread.h"
#include "component_entries.h"
#include "history/history.h"
#include "platform/core/backend.h"
#include "platform/core/clock.h"
#include "platform/core/text_encoding.h"
#include "start/game_record.h"
#include "vm/vm.h"

namespace {

constexpr int kW = 1280, kH = 720;
constexpr int kFont = 24, kTextW = 1000, kTextH = 120;

// Entry i's text: 127 double-byte characters (254 bytes) of kana and kanji.
std::string EntryText(int i) {
  static const char* const kRun = "今日は朝から雨が降っていた。窓の外を眺めて、葵は息をついた。ねえ、ベン。この手紙は届くと思う？";
  std::string u;
  while (plat::Utf8ToCp932(u).size() < 254) u += kRun;
  std::string sj = plat::Utf8ToCp932(u);
  const size_t shift = static_cast<size_t>(i % 16) * 2;
  std::string out = sj.substr(shift) + sj.substr(0, shift);
  out.resize(254);
  return out;
}

int Start() { return 1; }
void End(void*) {}

bool g_started = false;
KivRenderList* g_list = nullptr;

bool EngineUp() {
  if (g_started) return g_list != nullptr;
  g_started = true;
  plat::UseHeadless(true);
  plat::UseVirtualClock(true, 1000);
  KivSystemParameters p;
  KivDefaultCreate(&p);
  p.clientWidth = p.screenWidth = kW;
  p.clientHeight = p.screenHeight = kH;
  p.mode &= ~KIV_MODE_GPU;
  p.flags |= KIV_FLAG_HIDDEN;
  p.startCallback = Start;
  p.endCallback = End;
  if (!KivInit(&p)) return false;
  g_list = KivRenderInit();
  KivRenderSetActive(g_list);
  KivFontSetType(0);
  KivFontSetEffect(1);
  KivFontSetColor(0xFFFFFF, 0x000000);
  return true;
}

// What the engine's round did, for Pango: the rows of each page, and the
// entries its measuring walk laid out.
int g_rows[2] = {0, 0};
int g_measured = 0;
constexpr int kNameX = 140, kNameY = 0, kTextX = 140, kTextY = 30, kSpacing = 12;
constexpr int kPageTop = 40, kPageBottom = 680;

// Entry at position j (0 the newest) is the one added (127 - j)-th; every
// third added has no name.
int AddedAt(int j) { return kHistoryEntries - 1 - j; }
bool Named(int j) { return AddedAt(j) % 3 != 0; }

void BM_HistoryBeginAndScroll(benchmark::State& state) {
  if (!EngineUp()) {
    state.SkipWithError("engine did not start");
    return;
  }
  auto record = std::make_unique<GameRecord>();
  vm_context_attach(record.get());
  VmContext* ctx = &record->ctx;
  ctx->renderList = g_list;
  MessageWindow& w = ctx->text;
  w.initialised = 1;
  w.fontSize = kFont;
  w.textW = kTextW;
  w.textH = kTextH;
  HistoryState& h = ctx->history;
  h.nameX = kNameX, h.nameY = kNameY, h.textX = kTextX, h.textY = kTextY, h.spacing = kSpacing;
  h.normalColour = 0xFFE0E0E0u, h.hoverColour = 0xFFFFD040u;
  h.rect = {0, kPageTop, kW, kPageBottom};
  const std::string aoi = plat::Utf8ToCp932("葵");
  for (int i = 0; i < kHistoryEntries; ++i)
    history_entry_add(&h, i % 3 ? aoi.c_str() : "", EntryText(i).c_str(), i % 2 ? "V001" : "");
  history_begin(ctx);  // untimed, so that both sides start with their glyphs cached
  history_end(ctx);
  bench_thread::OnCleanThread(state, [&](benchmark::State& st) {
    for (auto _ : st) {
      history_begin(ctx);
      g_rows[0] = h.rows;
      history_page_build(ctx, 1);
      g_rows[1] = h.rows;
      benchmark::DoNotOptimize(h.rows);
      history_end(ctx);
    }
  });
  // The walk stopped at the entry before the last page (0: it measured all).
  g_measured = h.lastPage > 0 ? h.count - h.lastPage + 1 : h.count;
  state.counters["rows"] = g_rows[0] + g_rows[1];
  state.counters["measured"] = g_measured;
  state.counters["last_page"] = h.lastPage;
  history_reset(ctx);
}

// Text laid out in the box's width, wrapped at any character.
PangoLayout* Layout(PangoContext* pc, const PangoFontDescription* desc, const std::string& text) {
  PangoLayout* layout = pango_layout_new(pc);
  pango_layout_set_font_description(layout, desc);
  pango_layout_set_width(layout, kTextW * PANGO_SCALE);
  pango_layout_set_wrap(layout, PANGO_WRAP_CHAR);
  pango_layout_set_text(layout, text.c_str(), -1);
  return layout;
}

// Drawn as the engine outlines it: the edge colour at the four neighbouring
// offsets, the text colour over them.
void DrawOutlined(cairo_t* cr, PangoLayout* layout) {
  static const int kNeighbours[4][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}};
  cairo_set_source_rgb(cr, 0, 0, 0);
  for (const auto& d : kNeighbours) {
    cairo_move_to(cr, 1 + d[0], 1 + d[1]);
    pango_cairo_show_layout(cr, layout);
  }
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_move_to(cr, 1, 1);
  pango_cairo_show_layout(cr, layout);
}

void BM_PangoCairoSameTexts(benchmark::State& state) {
  std::vector<std::string> texts;  // by position, 0 the newest
  for (int j = 0; j < kHistoryEntries; ++j) texts.push_back(plat::Cp932ToUtf8(EntryText(AddedAt(j))));
  const std::string name = "葵";
  const int rows[2] = {g_rows[0] > 0 ? g_rows[0] : 5, g_rows[1] > 0 ? g_rows[1] : 5};
  PangoFontMap* map = pango_cairo_font_map_new();
  PangoContext* pc = pango_font_map_create_context(map);
  PangoFontDescription* desc = pango_font_description_from_string("IPAGothic");
  pango_font_description_set_absolute_size(desc, kFont * PANGO_SCALE);
  int measured = 0;
  auto round = [&] {
    // The measuring walk from the oldest entry until the page is full.
    int y = kPageTop;
    measured = 0;
    for (int j = kHistoryEntries - 1; j >= 0; --j) {
      PangoLayout* layout = Layout(pc, desc, texts[static_cast<size_t>(j)]);
      int lw = 0, lh = 0;
      pango_layout_get_pixel_size(layout, &lw, &lh);
      g_object_unref(layout);
      ++measured;
      y += std::min(lh, kTextH) + (Named(j) ? kTextY - kNameY : 0) + kSpacing;
      if (y >= kPageBottom) break;
    }
    benchmark::DoNotOptimize(y);
    // The rows of both pages (page p shows entries p, p + 1, ...), each
    // text into its own surface of the row's size, each name into one of
    // its own.
    for (int page = 0; page < 2; ++page)
      for (int r = 0; r < rows[page]; ++r) {
        const int j = page + r;
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kTextW + kFont, kTextH);
        cairo_t* cr = cairo_create(surface);
        pango_cairo_update_context(cr, pc);
        PangoLayout* layout = Layout(pc, desc, texts[static_cast<size_t>(j)]);
        DrawOutlined(cr, layout);
        g_object_unref(layout);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
        cairo_surface_destroy(surface);
        if (!Named(j)) continue;
        PangoLayout* nameLayout = pango_layout_new(pc);
        pango_layout_set_font_description(nameLayout, desc);
        pango_layout_set_text(nameLayout, name.c_str(), -1);
        int nw = 0, nh = 0;
        pango_layout_get_pixel_size(nameLayout, &nw, &nh);
        cairo_surface_t* nameSurface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, nw + 2, nh + 2);
        cairo_t* ncr = cairo_create(nameSurface);
        pango_cairo_update_context(ncr, pc);
        DrawOutlined(ncr, nameLayout);
        g_object_unref(nameLayout);
        cairo_destroy(ncr);
        cairo_surface_flush(nameSurface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(nameSurface));
        cairo_surface_destroy(nameSurface);
      }
  };
  round();  // untimed, so that both sides start with their glyphs cached
  bench_thread::OnCleanThread(state, [&](benchmark::State& st) {
    for (auto _ : st) round();
  });
  state.counters["rows"] = rows[0] + rows[1];
  state.counters["measured"] = measured;
  pango_font_description_free(desc);
  g_object_unref(pc);
  g_object_unref(map);
}

}  // namespace

BENCHMARK(BM_HistoryBeginAndScroll)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PangoCairoSameTexts)->Unit(benchmark::kMillisecond)->UseRealTime();
