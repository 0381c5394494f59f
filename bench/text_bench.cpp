// A message page of four lines (about 120 characters of kana, kanji and
// ASCII) in the Gothic face at 24 pixels, outline style, drawn into a
// 32-bit 720 x 120 surface: by the engine's text (KivFontDrawText) with the
// glyph cache cold (emptied before every page) and warm, and by Pango and
// Cairo drawing the same text with the same face into an ARGB surface of
// the same size, as their users draw an outlined line: the laid-out text
// shown from Cairo's glyph cache in the edge colour at the four neighbouring
// offsets (up, down, left, right: the engine's outline), then in the text
// colour over it. Cold, both start every page without faces or glyphs but
// keep their font lookup: the engine empties its face and glyph cache (the
// face's file stays found), Pango gets a new font map whose fontset for the
// page's face is looked up before the clock runs (fontconfig's match is the
// lookup; the fonts, their faces and glyphs are still made anew in the timed
// page). For reference, the page with the lookup timed too
// (BM_PangoCairoColdWithLookup). Every timed loop runs on a thread of its
// own. Times in ms per page.
//
//   build/bench/text_bench
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <string>
#include <vector>

#include "clean_thread.h"
#include "kiv.h"
#include "platform/core/text_encoding.h"
#include "platform/font/font.h"

namespace {

constexpr int kW = 720, kH = 120;
const char* const kLines[4] = {
    "今日は朝から雨が降っていた。窓の外を眺めて、Aoiは息をついた。",
    "「ねえ、Ben。この手紙は届くと思う？」彼は頷いた。",
    "The letter was dated 1998-04-12.",
    "二人は傘を一本持って、駅までゆっくり歩き出した。",
};

std::string Utf8Page() {
  std::string s;
  for (int i = 0; i < 4; ++i) s += std::string(kLines[i]) + (i < 3 ? "\n" : "");
  return s;
}

void EngineSetup() {
  KivFontSetType(0);
  KivFontSetFontSize(24);
  KivFontSetEffect(1);
  KivFontSetColor(0xFFFFFF, 0x000000);
}

void BM_EngineCold(benchmark::State& state) {
  EngineSetup();
  const std::string page = plat::Utf8ToCp932(Utf8Page());
  std::vector<uint32_t> px(kW * kH);
  bench_thread::OnCleanThread(state, [&](benchmark::State& st) {
    for (auto _ : st) {
      plat::FontCacheClear();
      std::fill(px.begin(), px.end(), 0u);
      KivFontDrawText(px.data(), page.c_str(), 0, 0, kW, kH);
      benchmark::DoNotOptimize(px.data());
    }
  });
  state.counters["chars"] = 114;
}

void BM_EngineWarm(benchmark::State& state) {
  EngineSetup();
  const std::string page = plat::Utf8ToCp932(Utf8Page());
  std::vector<uint32_t> px(kW * kH);
  KivFontDrawText(px.data(), page.c_str(), 0, 0, kW, kH);
  bench_thread::OnCleanThread(state, [&](benchmark::State& st) {
    for (auto _ : st) {
      std::fill(px.begin(), px.end(), 0u);
      KivFontDrawText(px.data(), page.c_str(), 0, 0, kW, kH);
      benchmark::DoNotOptimize(px.data());
    }
  });
}

// One page as a Pango user outlines it: the layout shown from the glyph
// cache in black at the four neighbouring offsets, then in white.
void PangoPage(PangoFontMap* map, cairo_surface_t* surface, const std::string& text, bool outline = true) {
  cairo_t* cr = cairo_create(surface);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  PangoContext* pc = pango_font_map_create_context(map);
  pango_cairo_update_context(cr, pc);
  PangoLayout* layout = pango_layout_new(pc);
  PangoFontDescription* desc = pango_font_description_from_string("IPAGothic");
  pango_font_description_set_absolute_size(desc, 24 * PANGO_SCALE);
  pango_layout_set_font_description(layout, desc);
  pango_layout_set_text(layout, text.c_str(), -1);
  if (outline) {
    static const int kNeighbours[4][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}};
    cairo_set_source_rgb(cr, 0, 0, 0);
    for (const auto& d : kNeighbours) {
      cairo_move_to(cr, 1 + d[0], 1 + d[1]);
      pango_cairo_show_layout(cr, layout);
    }
  }
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_move_to(cr, 1, 1);
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(desc);
  g_object_unref(layout);
  g_object_unref(pc);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
}

// A new font map with the page's fontset looked up in it: what the
// engine's cold page keeps.
PangoFontMap* MapWithLookup(cairo_surface_t* surface) {
  PangoFontMap* map = pango_cairo_font_map_new();
  cairo_t* cr = cairo_create(surface);
  PangoContext* pc = pango_font_map_create_context(map);
  pango_cairo_update_context(cr, pc);
  PangoFontDescription* desc = pango_font_description_from_string("IPAGothic");
  pango_font_description_set_absolute_size(desc, 24 * PANGO_SCALE);
  PangoFontset* set = pango_context_load_fontset(pc, desc, pango_context_get_language(pc));
  if (set) g_object_unref(set);
  pango_font_description_free(desc);
  g_object_unref(pc);
  cairo_destroy(cr);
  return map;
}

void BM_PangoCairoCold(benchmark::State& state) {
  const std::string text = Utf8Page();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  bench_thread::OnCleanThread(state, [&](benchmark::State& st) {
    for (auto _ : st) {
      st.PauseTiming();
      PangoFontMap* map = MapWithLookup(surface);
      st.ResumeTiming();
      PangoPage(map, surface, text);
      st.PauseTiming();
      g_object_unref(map);
      st.ResumeTiming();
    }
  });
  cairo_surface_destroy(surface);
}

void BM_PangoCairoColdWithLookup(benchmark::State& state) {
  const std::string text = Utf8Page();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  bench_thread::OnCleanThread(state, [&](benchmark::State& st) {
    for (auto _ : st) {
      PangoFontMap* map = pango_cairo_font_map_new();
      PangoPage(map, surface, text);
      g_object_unref(map);
    }
  });
  cairo_surface_destroy(surface);
}

void BM_PangoCairoWarm(benchmark::State& state) {
  const std::string text = Utf8Page();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  PangoFontMap* map = pango_cairo_font_map_new();
  PangoPage(map, surface, text);
  bench_thread::OnCleanThread(state, [&](benchmark::State& st) {
    for (auto _ : st) PangoPage(map, surface, text);
  });
  g_object_unref(map);
  cairo_surface_destroy(surface);
}

// For reference: the plain fill alone, without the outline.
void BM_PangoCairoWarmPlain(benchmark::State& state) {
  const std::string text = Utf8Page();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  PangoFontMap* map = pango_cairo_font_map_new();
  PangoPage(map, surface, text, false);
  bench_thread::OnCleanThread(state, [&](benchmark::State& st) {
    for (auto _ : st) PangoPage(map, surface, text, false);
  });
  g_object_unref(map);
  cairo_surface_destroy(surface);
}

}  // namespace

BENCHMARK(BM_EngineCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineWarm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PangoCairoCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PangoCairoColdWithLookup)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PangoCairoWarm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PangoCairoWarmPlain)->Unit(benchmark::kMillisecond)->UseRealTime();
