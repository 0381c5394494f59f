// Render lists and the render pass.
#include <chrono>
#include <thread>

#include "platform/core/error.h"
#include "platform/window/messages.h"
#include "render/renderer.h"
#include "core/system_state.h"
#include "sprite/sprite.h"

void KivEffectTransitionPass(void);

// The holding thread only deepens its hold, so a draw proc that locks its own list still succeeds.
// Any other thread claims lockFlag from 0 to 1 under cs and fails at once, without waiting, while
// someone else holds it.
bool KivRenderListTryLock(KivRenderList* list) {
  auto me = std::this_thread::get_id();
  if (list->owner.load() == me) {
    ++list->depth;
    return true;
  }
  std::lock_guard cs(list->cs);
  int expected = 0;
  if (!list->lockFlag.compare_exchange_strong(expected, 1)) return false;
  list->owner.store(me);
  list->depth = 1;
  return true;
}

// Sleeps 200 µs between tries and never gives up, so it blocks for as long as another thread holds
// the list.
void KivRenderListLock(KivRenderList* list) {
  while (!KivRenderListTryLock(list)) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// Each successful try needs one unlock: after two nested locks depth is 2, the first unlock leaves
// depth 1 with the flag still set, and the second releases the list.
void KivRenderListUnlock(KivRenderList* list) {
  if (list->owner.load() != std::this_thread::get_id()) return;  // not ours to release
  if (--list->depth > 0) return;
  // Owner is cleared before the flag. In the other order, another thread could claim the flag and
  // store itself as owner, and this store would then erase it.
  list->owner.store(std::thread::id{});
  list->lockFlag.store(0);
}

extern "C" KIV_API KivRenderList* KivRenderInit(void) {
  // The list is built in place in engine memory, so it must be torn down through KivRenderUninit,
  // which runs the destructor before freeing the block.
  void* block = KivMemoryAlloc(sizeof(KivRenderList), 1);
  if (!block) return nullptr;
  return new (block) KivRenderList;
}

extern "C" KIV_API void KivRenderUninit(KivRenderList* list) {
  if (!list) return;
  // head is an embedded sentinel, so only the nodes after it are freed; the objects they point to
  // are left alone.
  KivRenderNode* n = list->head.next;
  while (n) {
    KivRenderNode* next = n->next;
    KivMemoryFree(n);
    n = next;
  }
  if (KivSystemState* s = g_kiv) {
    // The compare-exchange clears the active list only when it is this list; a different active
    // list stays in place.
    KivRenderList* expected = list;
    s->activeList.compare_exchange_strong(expected, nullptr);
  }
  list->~KivRenderList();
  KivMemoryFree(list);
}

extern "C" KIV_API int KivRenderInsert(KivRenderList* list, void* object, KivDrawProc draw, int priority) {
  // Returns 1 once the node is linked, and 0 for a null list (with the error set) or for a failed
  // allocation.
  if (!list) {
    plat::SetLastError(plat::kErrorInvalidHandle);
    return 0;
  }
  auto* node = static_cast<KivRenderNode*>(KivMemoryAlloc(sizeof(KivRenderNode), 0));
  if (!node) return 0;
  node->object = object;
  node->draw = draw;
  node->priority = priority;
  node->lockFlag = 0;
  KivRenderNode* at = &list->head;  // the node to insert behind
  while (at->next && at->next->priority >= priority) at = at->next;
  node->next = at->next;
  node->prev = at;
  if (at->next) at->next->prev = node;
  at->next = node;
  return 1;
}

namespace {
void Unlink(KivRenderNode* n) {
  // Every listed node has a prev, because the head sentinel stands before the first one. The node
  // itself is freed here.
  n->prev->next = n->next;
  if (n->next) n->next->prev = n->prev;
  KivMemoryFree(n);
}
}  // namespace

int KivRenderRemoveNode(KivRenderList* list, void* object) {
  // Only the first node holding the object is removed. Returns 1 when one was found, and 0
  // otherwise or for a null list.
  if (!list) return 0;
  for (KivRenderNode* n = list->head.next; n; n = n->next) {
    if (n->object == object) {
      Unlink(n);
      return 1;
    }
  }
  return 0;
}

extern "C" KIV_API KivRenderList* KivRenderSetActive(KivRenderList* list) {
  // With no system state the list is not stored, but it is still returned.
  if (g_kiv) g_kiv->activeList.store(list);
  return list;
}

extern "C" KIV_API KivRenderList* KivRenderGetActive(void) { return g_kiv ? g_kiv->activeList.load() : nullptr; }

extern "C" KIV_API int KivRenderLock(void) {
  // Nested calls on the holding thread stack up, and each one needs its own KivRenderUnlock; other
  // threads wait in KivRenderListLock.
  KivRenderList* list = KivRenderGetActive();
  if (!list) {
    plat::SetLastError(plat::kErrorInvalidHandle);
    return 0;
  }
  KivRenderListLock(list);
  return 1;
}

extern "C" KIV_API int KivRenderUnlock(void) {
  KivRenderList* list = KivRenderGetActive();
  if (!list) {
    plat::SetLastError(plat::kErrorInvalidHandle);
    return 0;
  }
  // The flag is cleared whoever calls: a host may lock on one thread and
  // unlock on another. The lock's own holder unwinds its nesting first.
  if (list->owner.load() == std::this_thread::get_id()) {
    KivRenderListUnlock(list);
  } else {
    // Taking cs keeps this forced clear from interleaving with a TryLock that is claiming the flag
    // and storing its owner.
    std::lock_guard cs(list->cs);
    if (list->lockFlag.load()) {
      list->depth.store(0);
      list->owner.store(std::thread::id{});
      list->lockFlag.store(0);
    }
  }
  return 1;
}

void KivRenderListsReleaseHeldBy(std::thread::id id) {
  // Drops the given thread's hold on the active list outright, whatever its depth. An empty id, or
  // a list held by another thread, is left untouched.
  KivRenderList* list = KivRenderGetActive();
  if (!list || id == std::thread::id{} || list->owner.load() != id) return;
  list->depth = 0;
  list->owner.store(std::thread::id{});
  list->lockFlag.store(0);
}

extern "C" KIV_API int KivRenderLockWait(void) {
  KivRenderList* list = KivRenderGetActive();
  if (!list) {
    plat::SetLastError(plat::kErrorInvalidHandle);
    return 0;
  }
  // The holder returns at once, because waiting for its own lock would never end. Everyone else
  // waits until the list is free, but takes no lock.
  if (list->owner.load() == std::this_thread::get_id()) return 1;
  while (list->lockFlag.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  return 1;
}

int KivRenderFrame(void) { return KivRenderFrameIn(nullptr); }

int KivRenderFrameIn(const KivRect* damage) {
  KivSystemState* s = g_kiv;
  // While a movie plays, the pass reports 1 without drawing anything.
  if (s->moviePlaying.load()) return 1;
  KivRenderList* list = s->activeList.load();
  if (!list) {
    plat::SetLastError(plat::kErrorInvalidHandle);
    return 0;
  }
  if (!KivRenderListTryLock(list)) return 0;  // someone changes the list: skip this frame
  void* core = KivGetCore();
  const KivRenderer* renderer = s->renderer;
  if (!renderer) {
    KivRenderListUnlock(list);
    return 0;
  }
  KivRect clip{};
  int part = 0;
  // part stays 0, and the full frame is drawn, unless there is damage and the renderer can draw
  // part of a frame. A result of 1 means drawing happens inside clip.
  if (damage && renderer->beginPartial) part = renderer->beginPartial(core, s->clearColour, *damage, &clip);
  // 2 means none of the damage lies on the screen and is passed on to the caller; a negative part
  // is a failure, reported as 0.
  if (part == 2 || part < 0) {
    KivRenderListUnlock(list);
    return part == 2 ? 2 : 0;
  }
  if (part == 0 && !renderer->beginFrame(core, s->clearColour)) {
    KivRenderListUnlock(list);
    return 0;
  }
  KivRenderNode* n = list->head.next;
  while (n) {
    // next is read before the draw, because a node whose draw fails or is missing is unlinked and
    // freed on the spot; that node is gone for every later frame.
    KivRenderNode* next = n->next;
    KivRect b;
    // Drawn in part: a sprite wholly outside the part has nothing to add
    // (one with an Fx record still draws: its draw moves the record on).
    const bool outside = part == 1 && n->draw == KivSpriteDraw && n->object &&
                         !static_cast<const KivSprite*>(n->object)->fx &&
                         (!KivSpriteScreenBounds(static_cast<const KivSprite*>(n->object), &b) ||
                          b.right <= clip.left || b.left >= clip.right || b.bottom <= clip.top || b.top >= clip.bottom);
    if (!outside && (!n->draw || !n->draw(core, n->object))) Unlink(n);
    n = next;
  }
  // The transition pass runs after every node has drawn and before present.
  KivEffectTransitionPass();
  // A failed present still returns 1; the device is not restored on this thread.
  if (!renderer->present(core)) {
    // The game thread has the window restore the device.
    KivPostRetry(s->gameThread.get(), plat::kMsgApp + 0x66, 0, 0);
  }
  KivRenderListUnlock(list);
  return 1;
}
