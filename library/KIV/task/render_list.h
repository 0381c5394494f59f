// Render lists: draw nodes in descending priority, drawn once a frame from
// the head (highest priority, furthest back) down.
#pragma once
#include <atomic>
#include <mutex>
#include <thread>

#include "kiv.h"

struct KivRenderNode {
  void* object;
  KivDrawProc draw;
  int priority;
  int lockFlag;  // unused in nodes
  KivRenderNode* next;
  KivRenderNode* prev;
};

// The lock flag is a real lock: one holder at a time, re-entrant for the
// thread that holds it, so a task that locks during the walk cannot stall
// its own frame.
struct KivRenderList {
  KivRenderNode head{};
  std::mutex cs;
  std::atomic<int> lockFlag{0};
  std::atomic<std::thread::id> owner{};
  std::atomic<int> depth{0};  // cleared by a foreign unlock too
};

bool KivRenderListTryLock(KivRenderList* list);
void KivRenderListLock(KivRenderList* list);
void KivRenderListUnlock(KivRenderList* list);
int KivRenderRemoveNode(KivRenderList* list, void* object);
int KivRenderFrame(void);
// The render pass inside damage alone (screen pixels; NULL: the whole
// frame) when the renderer can draw part of a frame: every other pixel of
// the back buffer keeps the last frame. 1 drawn, 2 nothing of the damage
// lies on the screen, 0 not drawn.
int KivRenderFrameIn(const KivRect* damage);
// The render pass when this frame shows anything new (frame_change.cpp):
// 1 drawn, 2 the screen holds this frame already, 0 not drawn.
int KivRenderFrameIfChanged(void);
// Forgets the last drawn frame: the next one is drawn whatever it shows.
void KivFrameChangeReset(void);
