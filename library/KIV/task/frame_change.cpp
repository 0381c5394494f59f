// Whether this frame would show anything the last drawn one did not, and
// where: a signature of everything the render pass reads (the active list's
// nodes, every sprite's placement, colour, mode and surface version, the
// clear colour, the window's geometry, the device's resets) and of this
// frame's input. While it stays the same, the frame loop keeps its timing,
// tasks and sound but draws and presents nothing: the window, the back
// buffer and the render target still hold that frame, so captures read it
// as drawn.
// When only some sprites changed (moved, changed their picture, came or
// went), the frame is drawn and presented only inside the rectangle they
// covered before and cover now: the back buffer keeps every other pixel of
// the last frame, which is what a whole draw would put there again.
// Whatever moves by itself (a running transition, a screen or sprite Fx, a
// movie sprite, the text field, any draw callback this file does not know)
// makes every frame new and whole.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/system_state.h"
#include "effect/effect.h"
#include "movie/movie.h"
#include "render/gpu_context.h"
#include "render/soft_screen.h"
#include "sprite/sprite.h"
#include "task/render_list.h"

namespace {

// FNV-1a over the bytes of each value.
struct Signature {
  uint64_t h = 1469598103934665603ull;
  bool moving = false;  // something changes on its own: always draw
  template <typename T>
  void Add(const T& v) {
    unsigned char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    for (unsigned char c : b) h = (h ^ c) * 1099511628211ull;
  }
};

void AddSprite(Signature& sig, const KivSprite* s) {
  sig.Add(s);
  if (!s) return;
  sig.Add(s->visible);
  sig.Add(s->transitionCode);
  if (!s->visible) return;
  sig.Add(s->x);
  sig.Add(s->y);
  sig.Add(s->offsetX);
  sig.Add(s->offsetY);
  sig.Add(s->rect);
  sig.Add(s->colour);
  sig.Add(s->scale);
  sig.Add(s->rotX);
  sig.Add(s->rotY);
  sig.Add(s->rotZ);
  sig.Add(s->centreX);
  sig.Add(s->centreY);
  sig.Add(s->width);
  sig.Add(s->height);
  sig.Add(s->renderMode);
  sig.Add(s->movie);
  if (s->locked.load()) sig.moving = true;  // a writer has the pixels now
  // A running Fx changes the picture each frame; with effects off it draws
  // nothing, but an ending one still needs its draws to reach its end.
  if (s->fx && g_kivSpriteFx.progress) {
    const int state = static_cast<const KivFxEffect*>(s->fx)->state;
    if (state == 2 || (state != 0 && g_kiv->effectsEnabled)) sig.moving = true;
  }
  auto* surface = static_cast<const KivSoftSurface*>(s->surface);
  sig.Add(surface);
  if (surface && surface->entry) {
    sig.Add(surface->entry);
    sig.Add(surface->width);
    sig.Add(surface->height);
    sig.Add(KivSoftSurfaceVersion(surface->entry));
  }
}

void AddNode(Signature& sig, const KivRenderNode* n) {
  sig.Add(n->object);
  sig.Add(n->draw);
  sig.Add(n->priority);
  if (n->draw == KivSpriteDraw) {
    AddSprite(sig, static_cast<const KivSprite*>(n->object));
  } else if (n->draw == KivSpriteTransitionDraw && n->object) {
    auto* t = static_cast<const KivTransition*>(n->object);
    sig.Add(t->state);
    if (t->state == 1) sig.moving = true;
    AddSprite(sig, t->incoming);
    AddSprite(sig, t->outgoing);
  } else {
    // Movie sprites, the screen Fx and draw callbacks of their own change
    // with time.
    sig.moving = true;
  }
}

// One node of a drawn frame: what it is, its own signature and, for a
// sprite drawn by its own node, the pixels it covers.
struct NodeRecord {
  const void* object;
  KivDrawProc draw;
  int priority;
  uint64_t hash;
  bool sprite;   // a plain sprite: its change is confined to its bounds
  bool covers;   // it draws anything
  KivRect bounds;
};

uint64_t g_drawnSignature = 0;
uint64_t g_drawnFrameHash = 0;
bool g_drawnValid = false;
uint32_t g_skipped = 0;
uint32_t g_shownAfterDraw = 0;
std::vector<NodeRecord> g_drawnNodes, g_nodes;
std::vector<const NodeRecord*> g_byObjectOld, g_byObjectNew;

// A frame is drawn at least this often while nothing changes, so a window
// whose contents the window system dropped without telling shows again.
constexpr uint32_t kRefreshFrames = 60;

// The screen's size: bounds off it add nothing.
int g_screenWidth = 0, g_screenHeight = 0;

struct Damage {
  bool whole = false;
  bool any = false;
  KivRect r{};
  void Add(const NodeRecord& n) {
    if (!n.covers) return;
    if (g_screenWidth <= 0 || g_screenHeight <= 0) {
      whole = true;  // no screen size to cut to
      return;
    }
    const KivRect b{std::max(n.bounds.left, 0), std::max(n.bounds.top, 0), std::min(n.bounds.right, g_screenWidth),
                    std::min(n.bounds.bottom, g_screenHeight)};
    if (b.right <= b.left || b.bottom <= b.top) return;
    if (!any) {
      r = b;
      any = true;
      return;
    }
    r.left = std::min(r.left, b.left);
    r.top = std::min(r.top, b.top);
    r.right = std::max(r.right, b.right);
    r.bottom = std::max(r.bottom, b.bottom);
  }
};

bool ByObject(const NodeRecord* a, const NodeRecord* b) {
  return std::less<const void*>()(a->object, b->object);
}

// Where this frame's nodes differ from the drawn frame's. Whole when a node
// that is not a plain sprite changed, came or went, when an object appears
// twice, or when the nodes both frames hold are drawn in another order.
Damage Diff(const std::vector<NodeRecord>& was, const std::vector<NodeRecord>& now) {
  Damage d;
  auto change = [&](const NodeRecord* a, const NodeRecord* b) {
    if ((a && !a->sprite) || (b && !b->sprite)) {
      d.whole = true;
      return;
    }
    if (a) d.Add(*a);
    if (b) d.Add(*b);
  };
  bool sameShape = was.size() == now.size();
  for (size_t i = 0; sameShape && i < now.size(); ++i)
    sameShape = was[i].object == now[i].object && was[i].draw == now[i].draw && was[i].priority == now[i].priority;
  if (sameShape) {
    for (size_t i = 0; i < now.size() && !d.whole; ++i)
      if (was[i].hash != now[i].hash) change(&was[i], &now[i]);
    return d;
  }
  // Matched by object: those in one frame only changed, as did those whose
  // signature did; those in both keep their order.
  auto index = [](const std::vector<NodeRecord>& v, std::vector<const NodeRecord*>& out) {
    out.clear();
    for (const NodeRecord& n : v) out.push_back(&n);
    std::sort(out.begin(), out.end(), ByObject);
    for (size_t i = 1; i < out.size(); ++i)
      if (out[i]->object == out[i - 1]->object) return false;
    return true;
  };
  if (!index(was, g_byObjectOld) || !index(now, g_byObjectNew)) {
    d.whole = true;
    return d;
  }
  auto find = [](const std::vector<const NodeRecord*>& v, const void* object) -> const NodeRecord* {
    auto it = std::lower_bound(v.begin(), v.end(), object, [](const NodeRecord* n, const void* o) {
      return std::less<const void*>()(n->object, o);
    });
    return it != v.end() && (*it)->object == object ? *it : nullptr;
  };
  size_t next = 0;  // the next node of the drawn frame both frames hold
  for (const NodeRecord& n : now) {
    const NodeRecord* old = find(g_byObjectOld, n.object);
    if (!old) {
      change(nullptr, &n);
    } else {
      while (next < was.size() && !find(g_byObjectNew, was[next].object)) ++next;
      if (next >= was.size() || was[next].object != n.object) {
        d.whole = true;  // reordered
        return d;
      }
      ++next;
      if (old->draw != n.draw || old->priority != n.priority || old->hash != n.hash) change(old, &n);
    }
    if (d.whole) return d;
  }
  for (const NodeRecord& o : was)
    if (!find(g_byObjectNew, o.object)) change(&o, nullptr);
  return d;
}

}  // namespace

int KivRenderFrameIfChanged(void) {
  KivSystemState* s = g_kiv;
  KivRenderList* list = s->activeList.load();
  if (s->moviePlaying.load() || !list) {
    g_drawnValid = false;  // the movie's frames go into the back buffer
    return KivRenderFrame();
  }
  if (!KivRenderListTryLock(list)) return 0;  // someone changes the list: skip this frame
  Signature sig;
  sig.Add(list);
  sig.Add(s->clearColour);
  sig.Add(s->renderer);
  sig.Add(s->params.fullScreen);
  sig.Add(s->params.aspect);
  sig.Add(s->view);
  if (s->transitionRunning.load() || KivTextFieldShown()) sig.moving = true;
  if (KivSoftScreen* soft = s->soft) {
    sig.Add(soft->view);
    sig.Add(soft->clientWidth);
    sig.Add(soft->clientHeight);
    sig.Add(soft->wholeClient);
    sig.Add(soft->notReady);
  }
  if (s->gpu && (s->params.mode & KIV_MODE_GPU)) {
    auto* c = static_cast<Kiv3DContext*>(s->gpu);
    // A device lost while the screen rests is noticed now: the render pass
    // restores it and draws the frame again.
    if (c->lost || (Kiv3DCurrentHere(c) && Kiv3DDeviceTest(c) != 0)) sig.moving = true;
    sig.Add(c->resetAttempts);
    sig.Add(c->lost);
    sig.Add(c->windowed);
    sig.Add(c->aspectRect);
  }
  if (s->window) sig.Add(s->window->backend()->Exposures());
  // A frame shown from outside the render pass (a movie's, a CPU frame put
  // up by hand) stands on the screen in place of the drawn one.
  if (s->screenShown.load() != g_shownAfterDraw) sig.moving = true;
  // Everything but the nodes and the input: when it holds, a frame may be
  // drawn in part (input alone changes no pixel).
  const uint64_t frameHash = sig.h;
  // Input this frame: a player at work is not idle.
  const KivInputState& in = s->input;
  sig.Add(in.eventWord.load());
  sig.Add(in.wheel.load());
  sig.Add(in.keyPush.load() | in.keyPull.load() | in.joyPush.load() | in.joyPull.load());
  sig.Add(in.mouseX.load());
  sig.Add(in.mouseY.load());
  g_nodes.clear();
  for (const KivRenderNode* n = list->head.next; n && !sig.moving; n = n->next) {
    // Each node's own signature, folded into the frame's.
    Signature own;
    AddNode(own, n);
    sig.Add(own.h);
    if (own.moving) sig.moving = true;
    NodeRecord r{n->object, n->draw, n->priority, own.h, false, false, {}};
    if (n->draw == KivSpriteDraw) {
      auto* sprite = static_cast<const KivSprite*>(n->object);
      // A sprite with an Fx record may draw through the screen-sized Fx
      // buffers: its change is not confined to its own bounds.
      r.sprite = sprite && !sprite->fx;
      r.covers = r.sprite && KivSpriteScreenBounds(sprite, &r.bounds);
    }
    g_nodes.push_back(r);
  }

  int drawn = 1;
  const bool same = !sig.moving && g_drawnValid && sig.h == g_drawnSignature;
  if (same && ++g_skipped < kRefreshFrames) {
    drawn = 2;  // the frame on screen is this frame
  } else {
    // Only some sprites changed since a frame drawn in full knowledge: that
    // part of the screen alone.
    Damage damage;
    damage.whole = true;
    g_screenWidth = s->params.screenWidth;
    g_screenHeight = s->params.screenHeight;
    if (!same && !sig.moving && g_drawnValid && frameHash == g_drawnFrameHash) damage = Diff(g_drawnNodes, g_nodes);
    g_skipped = 0;
    if (!damage.whole && !damage.any) {
      drawn = 2;  // what changed draws nothing either way
    } else {
      drawn = KivRenderFrameIn(damage.whole ? nullptr : &damage.r);  // the list lock is ours: re-entered
    }
    g_drawnValid = drawn != 0 && !sig.moving;
    g_drawnSignature = sig.h;
    g_drawnFrameHash = frameHash;
    g_drawnNodes.swap(g_nodes);
    g_shownAfterDraw = s->screenShown.load();
  }
  KivRenderListUnlock(list);
  return drawn;
}

void KivFrameChangeReset(void) {
  g_drawnValid = false;
  g_skipped = 0;
}
