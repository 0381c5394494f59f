/*
 * Reads the headless run's settings from the environment once and turns the input script into a
 * frame-sorted list of events. ReadSettings does nothing unless the window backend is headless. It
 * parses each variable, keeps the first fault in error, and makes the capture folders before the
 * run starts. ParseInputScript works line by line through Number, KeyCode and ButtonCode.
 * ScriptedRunSettings caches the result, and atomics hold the failure flag and the frame counter
 * so threads other than the setter can read them.
 */
#include "platform/core/scripted_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/core/backend.h"
#include "platform/input/input.h"

namespace plat {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Names match in any case because the name is lowered first, so "ESC" and "Esc" both give
// vk::kEscape. A single letter or digit gives its uppercase ASCII code, so "q" gives 'Q'.
int KeyCode(const std::string& name) {
  const std::string n = Lower(name);
  struct Named {
    const char* name;
    int code;
  };
  static constexpr Named kNames[] = {
      {"space", vk::kSpace},   {"return", vk::kReturn}, {"enter", vk::kReturn}, {"escape", vk::kEscape},
      {"esc", vk::kEscape},    {"tab", vk::kTab},       {"shift", vk::kShift},  {"control", vk::kControl},
      {"ctrl", vk::kControl},  {"alt", vk::kMenu},      {"up", vk::kUp},        {"down", vk::kDown},
      {"left", vk::kLeft},     {"right", vk::kRight},   {"backspace", 0x08},    {"delete", 0x2E},
      {"home", 0x24},          {"end", 0x23},
  };
  for (const Named& k : kNames)
    if (n == k.name) return k.code;
  // Only "f1" to "f12" count here: "f10" gives vk::kF1 + 9. "f13" and "f0" fall through and, being
  // longer than one character, give -1, while a lone "f" is the letter F.
  if (n.size() >= 2 && n[0] == 'f' && std::all_of(n.begin() + 1, n.end(), ::isdigit)) {
    int f = std::atoi(n.c_str() + 1);
    if (f >= 1 && f <= 12) return vk::kF1 + f - 1;
  }
  if (n.size() == 1 && ((n[0] >= 'a' && n[0] <= 'z') || (n[0] >= '0' && n[0] <= '9')))
    return std::toupper(static_cast<unsigned char>(n[0]));
  return -1;
}

int ButtonCode(const std::string& name) {
  const std::string n = Lower(name);
  if (n == "left") return vk::kLButton;
  if (n == "right") return vk::kRButton;
  if (n == "middle") return vk::kMButton;
  return -1;
}

// The whole word must be a base-10 number within [lo, hi]. "12x" leaves end on 'x' and fails, and
// a value strtoll clamps at long long's limits fails the bound. *out is untouched on failure.
bool Number(const std::string& word, long long lo, long long hi, long long* out) {
  if (word.empty()) return false;
  char* end = nullptr;
  long long v = std::strtoll(word.c_str(), &end, 10);
  if (*end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Frame numbers the capture list names: "N,N,...".
bool ParseFrameList(const char* text, std::vector<uint32_t>* out) {
  // Each comma-separated word must be a frame from 1 up, so an empty word, as in "1,,2", fails.
  // The list is then sorted and repeats dropped: "30,10,30" gives 10,30.
  std::stringstream in(text);
  std::string word;
  while (std::getline(in, word, ',')) {
    long long v = 0;
    if (!Number(word, 1, 0xFFFFFFF, &v)) return false;
    out->push_back(static_cast<uint32_t>(v));
  }
  std::sort(out->begin(), out->end());
  out->erase(std::unique(out->begin(), out->end()), out->end());
  return true;
}

std::string ReadText(const char* path, bool* ok) {
  std::string text;
  *ok = false;
  FILE* f = std::fopen(path, "rb");
  if (!f) return text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    text.append(buf, n);
    // Past 16 MiB the read stops and *ok stays false, so an overlong script counts as unreadable
    // rather than being cut short.
    if (text.size() > (16u << 20)) break;  // no input script is this long
  }
  *ok = !std::ferror(f) && text.size() <= (16u << 20);
  std::fclose(f);
  return text;
}

// The folder a run writes into, made level by level when it is not there
// (the path's bytes as given); false with the system's reason.
bool MakeFolders(const std::string& path, std::string* why) {
  // The search starts at 1 so an absolute path's leading slash makes no empty first level: "/a/b"
  // checks "/a" then "/a/b", and "out/x" checks "out" then "out/x". An empty path makes nothing
  // and succeeds.
  for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    const std::string part = path.substr(0, at);
    struct stat st {};
    if (!part.empty() && ::stat(part.c_str(), &st) != 0) {
      // EEXIST is let through for a folder made by someone else between stat and mkdir.
      if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
        *why = std::strerror(errno);
        return false;
      }
    } else if (!part.empty() && !S_ISDIR(st.st_mode)) {
      *why = "\"" + part + "\" is not a folder";
      return false;
    }
    if (at == std::string::npos) return true;
  }
}

ScriptedRun ReadSettings() {
  ScriptedRun r;
  // Outside the headless backend every setting stays off, even when the variables are set.
  if (WindowBackendKind() != Backend::kHeadless) return r;
  // Only the first fault is kept, so error names the earliest bad variable in the order read
  // below.
  auto fail = [&r](const std::string& why) {
    if (r.error.empty()) r.error = why;
  };
  if (const char* v = std::getenv("KIV_HEADLESS_CLOCK"); v && *v) {
    if (std::string(v) == "virtual") r.frameClock = true;
    else if (std::string(v) != "real") fail(std::string("KIV_HEADLESS_CLOCK: unknown clock \"") + v + "\"");
  }
  if (const char* v = std::getenv("KIV_INPUT_SCRIPT"); v && *v) {
    bool ok = false;
    std::string text = ReadText(v, &ok);
    std::string why;
    if (!ok) fail(std::string("KIV_INPUT_SCRIPT: cannot read ") + v);
    else if (!ParseInputScript(text, &r.events, &why)) fail(std::string("KIV_INPUT_SCRIPT: ") + v + ": " + why);
  }
  if (const char* v = std::getenv("KIV_CAPTURE_FRAMES"); v && *v) {
    if (!ParseFrameList(v, &r.captureFrames)) fail("KIV_CAPTURE_FRAMES: not a list of frame numbers");
    // Both frame lists write into KIV_CAPTURE_DIR, which defaults to the current folder.
    const char* dir = std::getenv("KIV_CAPTURE_DIR");
    r.captureDir = dir && *dir ? dir : ".";
  }
  if (const char* v = std::getenv("KIV_STATE_DUMP_FRAMES"); v && *v) {
    if (!ParseFrameList(v, &r.stateDumpFrames)) fail("KIV_STATE_DUMP_FRAMES: not a list of frame numbers");
    const char* dir = std::getenv("KIV_CAPTURE_DIR");
    r.captureDir = dir && *dir ? dir : ".";
  }
  if (const char* v = std::getenv("KIV_CAPTURE_SOUND"); v && *v) r.captureSound = v;
  if (const char* v = std::getenv("KIV_FRAME_TIMES"); v && *v) r.frameTimes = v;
  // Where the run writes: made now, or the run does not start.
  std::string why;
  // Folders are made only when something will be written into them. A sound path with no slash, or
  // one directly under "/", needs none.
  if ((!r.captureFrames.empty() || !r.stateDumpFrames.empty()) && !MakeFolders(r.captureDir, &why))
    fail("KIV_CAPTURE_DIR: the folder " + r.captureDir + " cannot be made: " + why);
  if (const size_t slash = r.captureSound.rfind('/'); slash != std::string::npos && slash > 0 &&
                                                     !MakeFolders(r.captureSound.substr(0, slash), &why))
    fail("KIV_CAPTURE_SOUND: the folder of " + r.captureSound + " cannot be made: " + why);
  if (const char* v = std::getenv("KIV_RUN_FRAMES"); v && *v) {
    long long n = 0;
    // The count runs from 1 up. On failure runFrames stays 0, which means no limit.
    if (!Number(v, 1, 0xFFFFFFF, &n)) fail("KIV_RUN_FRAMES: not a frame count");
    else r.runFrames = static_cast<uint32_t>(n);
  }
  return r;
}

}  // namespace

bool ParseInputScript(const std::string& text, std::vector<ScriptedEvent>* out, std::string* error) {
  std::stringstream in(text);
  std::string line;
  int number = 0;
  // last is the previous line's frame and starts at 0. So "+5" on the first line means frame 5,
  // and "+0" there gives frame 0, which the range check rejects.
  uint32_t last = 0;
  std::vector<ScriptedEvent> events;
  auto fail = [&](const std::string& why) {
    *error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++number;
    // A '#' anywhere ends the line's words, including inside the text of "type".
    if (size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::stringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.empty()) continue;
    long long frame = 0;
    if (w[0][0] == '+') {
      long long step = 0;
      if (!Number(w[0].substr(1), 0, 0xFFFFFFF, &step)) return fail("bad frame step \"" + w[0] + "\"");
      frame = static_cast<long long>(last) + step;
    } else if (!Number(w[0], 1, 0xFFFFFFF, &frame)) {
      return fail("bad frame number \"" + w[0] + "\"");
    }
    // Lines may repeat a frame but never go back: "120" then "+0" is fine, while "120" then "100"
    // fails.
    if (frame < last) return fail("frame " + std::to_string(frame) + " comes before frame " + std::to_string(last));
    if (frame < 1 || frame > 0xFFFFFFF) return fail("frame out of range");
    last = static_cast<uint32_t>(frame);
    if (w.size() < 2) return fail("no event");
    const std::string what = Lower(w[1]);
    ScriptedEvent e;
    e.frame = last;
    // position needs exactly two words from at to the end of the line, so any trailing word fails
    // the event. It turns *m into a move.
    auto position = [&](size_t at, ScriptedEvent* m) {
      long long x = 0, y = 0;
      if (w.size() != at + 2 || !Number(w[at], -100000, 100000, &x) || !Number(w[at + 1], -100000, 100000, &y))
        return false;
      m->kind = ScriptedEvent::kMouseMove;
      m->x = static_cast<int>(x);
      m->y = static_cast<int>(y);
      return true;
    };
    if (what == "key" || what == "press") {
      // "key NAME down", "key down NAME", "press NAME".
      std::string name, dir;
      if (what == "press" && w.size() == 3) {
        name = w[2];
      } else if (what == "key" && w.size() == 4) {
        const std::string a = Lower(w[2]), b = Lower(w[3]);
        // The direction may come before or after the name, so "key up down" reads w[2] as the
        // direction and lifts the Down key.
        if (a == "down" || a == "up") {
          dir = a;
          name = w[3];
        } else {
          dir = b;
          name = w[2];
        }
        if (dir != "down" && dir != "up") return fail("a key goes down or up");
      } else {
        return fail("usage: key NAME down|up, or press NAME");
      }
      e.kind = ScriptedEvent::kKey;
      e.code = KeyCode(name);
      if (e.code < 0) return fail("unknown key \"" + name + "\"");
      e.down = what == "press" || dir == "down";
      events.push_back(e);
      // A press adds its up at the next frame. That up may sort after events from later lines; for
      // example, "10 press A" then "10 key down B" gives A down, B down, A up.
      if (what == "press") {
        e.frame = last + 1;
        e.down = false;
        events.push_back(e);
      }
    } else if (what == "mouse") {
      if (w.size() < 3) return fail("usage: mouse move X Y, or mouse down|up BUTTON [X Y]");
      const std::string act = Lower(w[2]);
      if (act == "move") {
        if (!position(3, &e)) return fail("usage: mouse move X Y");
        events.push_back(e);
      } else if (act == "down" || act == "up") {
        if (w.size() != 4 && w.size() != 6) return fail("usage: mouse down|up BUTTON [X Y]");
        // With a position, a move on the same frame goes in first so the button acts at that
        // point.
        if (w.size() == 6) {
          ScriptedEvent m;
          m.frame = last;
          if (!position(4, &m)) return fail("bad position");
          events.push_back(m);
        }
        e.kind = ScriptedEvent::kMouseButton;
        e.code = ButtonCode(w[3]);
        if (e.code < 0) return fail("unknown button \"" + w[3] + "\"");
        e.down = act == "down";
        events.push_back(e);
      } else {
        return fail("unknown mouse event \"" + w[2] + "\"");
      }
    } else if (what == "click") {
      if (w.size() != 5) return fail("usage: click BUTTON X Y");
      ScriptedEvent m;
      m.frame = last;
      if (!position(3, &m)) return fail("bad position");
      e.kind = ScriptedEvent::kMouseButton;
      e.code = ButtonCode(w[2]);
      if (e.code < 0) return fail("unknown button \"" + w[2] + "\"");
      events.push_back(m);
      e.down = true;
      events.push_back(e);
      e.frame = last + 1;
      e.down = false;
      events.push_back(e);
    } else if (what == "type") {
      // The rest of the line, as the input method commits it.
      const size_t at = line.find_first_not_of(" \t", line.find(w[1]) + w[1].size());
      const size_t end = line.find_last_not_of(" \t\r");
      if (w.size() < 3 || at == std::string::npos) return fail("usage: type TEXT");
      e.kind = ScriptedEvent::kText;
      e.text = line.substr(at, end + 1 - at);
      events.push_back(e);
    } else if (what == "close") {
      if (w.size() != 2) return fail("close takes nothing more");
      e.kind = ScriptedEvent::kClose;
      events.push_back(e);
    } else if (what == "focus") {
      // Unlike the other words, "in" and "out" are matched as written, so "focus IN" fails.
      if (w.size() != 3 || (w[2] != "in" && w[2] != "out")) return fail("usage: focus in|out");
      e.kind = ScriptedEvent::kFocus;
      e.down = w[2] == "in";
      events.push_back(e);
    } else {
      return fail("unknown event \"" + w[1] + "\"");
    }
  }
  // The ups of presses and clicks may fall after later lines' events.
  std::stable_sort(events.begin(), events.end(),
                   [](const ScriptedEvent& a, const ScriptedEvent& b) { return a.frame < b.frame; });
  *out = std::move(events);
  return true;
}

const ScriptedRun& ScriptedRunSettings() {
  // The environment is read at the first call, once even when threads race, and later changes to
  // it are not seen.
  static const ScriptedRun settings = ReadSettings();
  return settings;
}

namespace {
std::atomic<uint32_t> g_frame{0};
std::atomic<bool> g_failed{false};
}  // namespace

void ScriptedRunFail(const std::string& why) {
  std::fprintf(stderr, "scripted run: %s\n", why.c_str());
  std::fflush(stderr);
  g_failed.store(true);
}

bool ScriptedRunFailed() { return g_failed.load(); }

// The acquire load pairs with the release store, so a reader that sees frame n also sees what the
// frame loop wrote before setting it.
uint32_t ScriptedFrameNumber() { return g_frame.load(std::memory_order_acquire); }
void SetScriptedFrameNumber(uint32_t frame) { g_frame.store(frame, std::memory_order_release); }

std::string CaptureFramePath(const std::string& dir, uint32_t frame) {
  char name[32];
  // The number has at least six digits: frame 7 gives frame-000007.png and frame 1234567 gives
  // frame-1234567.png.
  std::snprintf(name, sizeof name, "frame-%06u.png", frame);
  return (dir.empty() ? std::string(".") : dir) + "/" + name;
}

std::string StateDumpPath(const std::string& dir, uint32_t frame) {
  char name[32];
  std::snprintf(name, sizeof name, "state-%06u.txt", frame);
  return (dir.empty() ? std::string(".") : dir) + "/" + name;
}

}  // namespace plat
