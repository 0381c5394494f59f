// Platform threads, queues, events, sent messages, the clock and text
// encoding.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/backend.h"
#include "platform/core/clock.h"
#include "platform/window/messages.h"
#include "platform/core/text_encoding.h"
#include "platform/core/threads.h"
#include "platform/window/window.h"

namespace {

TEST(Queue, PostPeekOrderAndEndedThread) {
  plat::Event go(true);
  std::vector<uint32_t> got;
  auto t = plat::Thread::Start([&] {
    go.Wait(plat::kInfinite);
    plat::Msg m;
    while (plat::PeekMessage(&m, true)) got.push_back(m.message);
  });
  ASSERT_TRUE(t);
  for (uint32_t i = 1; i <= 5; ++i) EXPECT_TRUE(plat::PostThreadMessage(t.get(), 0x400 + i, i, 0));
  go.Set();
  EXPECT_TRUE(t->WaitEnded(5000));
  EXPECT_EQ(got, (std::vector<uint32_t>{0x401, 0x402, 0x403, 0x404, 0x405}));
  EXPECT_FALSE(plat::PostThreadMessage(t.get(), 0x400, 0, 0)) << "a post to an ended thread fails";
  t->Release();
}

TEST(Queue, WaitMessageWakesOnPost) {
  std::atomic<int> seen{0};
  auto t = plat::Thread::Start([&] {
    for (;;) {
      plat::Msg m;
      if (plat::PeekMessage(&m, true)) {
        if (m.message == plat::kMsgQuit) return;
        seen.fetch_add(1);
      } else {
        plat::WaitMessage();
      }
    }
  });
  for (int i = 0; i < 100; ++i) plat::PostThreadMessage(t.get(), plat::kMsgUser, 0, 0);
  plat::PostThreadMessage(t.get(), plat::kMsgQuit, 0, 0);
  EXPECT_TRUE(t->WaitEnded(5000));
  EXPECT_EQ(seen.load(), 100);
  t->Release();
}

intptr_t CountingProc(plat::Window* w, uint32_t msg, uintptr_t wp, intptr_t lp) {
  if (msg == plat::kMsgUser) return static_cast<intptr_t>(wp) * 2;
  if (msg == plat::kMsgDestroy) return 0;
  return plat::DefWindowProc(w, msg, wp, lp);
}

TEST(Window, SendFromAnotherThreadIsServedWhileWaiting) {
  plat::UseHeadless(true);
  plat::Window* w = plat::Window::Create(plat::WindowDesc{}, CountingProc);
  ASSERT_NE(w, nullptr);
  plat::Event done(true);
  std::atomic<intptr_t> result{0};
  auto t = plat::Thread::Start([&] {
    result = w->Send(plat::kMsgUser, 21, 0);
    done.Set();
  });
  // The window thread waits on an event but still serves the sent call
  // (input the window queued meanwhile ends a wait too: it is taken and the
  // wait goes on).
  plat::WaitResult waited = plat::WaitResult::kTimeout;
  for (int i = 0; i < 100 && (waited = plat::MsgWaitForEvent(&done, 5000)) == plat::WaitResult::kInput; ++i) {
    plat::Msg queued;
    while (plat::PeekMessage(&queued, true)) {
    }
  }
  EXPECT_EQ(waited, plat::WaitResult::kEvent);
  EXPECT_EQ(result.load(), 42);
  EXPECT_TRUE(t->WaitEnded(5000));
  t->Release();
  w->Destroy();
  EXPECT_FALSE(w->Post(plat::kMsgUser, 0, 0)) << "posts to a destroyed window fail";
  EXPECT_EQ(w->Send(plat::kMsgUser, 1, 0), 0);
  plat::Msg m;
  while (plat::PeekMessage(&m, true)) {
  }
}

TEST(Window, SendToAThreadThatEndsReturnsZero) {
  plat::UseHeadless(true);
  plat::Window* w = nullptr;
  plat::Event made(true), stop(true);
  auto owner = plat::Thread::Start([&] {
    w = plat::Window::Create(plat::WindowDesc{}, CountingProc);
    made.Set();
    stop.Wait(plat::kInfinite);  // never serves its queue
  });
  made.Wait(plat::kInfinite);
  std::atomic<intptr_t> r{-1};
  auto sender = plat::Thread::Start([&] { r = w->Send(plat::kMsgUser, 5, 0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop.Set();
  EXPECT_TRUE(owner->WaitEnded(5000));
  EXPECT_TRUE(sender->WaitEnded(5000)) << "the sender is released when the owner's queue closes";
  EXPECT_EQ(r.load(), 0);
  owner->Release();
  sender->Release();
}

TEST(Event, AutoAndManualReset) {
  plat::Event manual(true), automatic(false);
  manual.Set();
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(manual.Wait(0));
  automatic.Set();
  EXPECT_TRUE(automatic.Wait(0));
  EXPECT_FALSE(automatic.Wait(0));
  EXPECT_FALSE(automatic.Wait(5));
}

TEST(Clock, VirtualClockWrapsAndSleepAdvances) {
  plat::UseVirtualClock(true, 0xFFFFFFFEu);
  EXPECT_EQ(plat::TimeGetMs(), 0xFFFFFFFEu);
  plat::Sleep(5);
  EXPECT_EQ(plat::TimeGetMs(), 3u);
  EXPECT_EQ(plat::TimeGetMs() - 0xFFFFFFFEu, 5u) << "unsigned differences survive the wrap";
  plat::UseVirtualClock(false);
  uint32_t a = plat::TimeGetMs();
  plat::Sleep(20);
  uint32_t b = plat::TimeGetMs();
  EXPECT_GE(b - a, 19u);
}

TEST(TextEncoding, Cp932RoundTripAndBadBytes) {
  const char* utf8 = "本当に終了しますか？";
  std::string sj = plat::Utf8ToCp932(utf8);
  // Shift-JIS: two bytes a character here, starting with a lead byte.
  EXPECT_EQ(sj.size(), 20u);
  EXPECT_TRUE(plat::IsSjisLead(static_cast<unsigned char>(sj[0])));
  EXPECT_EQ(plat::Cp932ToUtf8(sj), utf8);
  EXPECT_EQ(plat::Cp932ToUtf8("plain"), "plain");
  // A lone lead byte at the end does not crash or vanish silently.
  EXPECT_EQ(plat::Cp932ToUtf8(std::string("a\x81", 2)), "a?");
  // Half-width katakana and the yen-free backslash stay as they are.
  EXPECT_EQ(plat::Cp932ToUtf8("\xB1"), "ｱ");
  EXPECT_STREQ(plat::Sjis(utf8), sj.c_str());
}

// Names of the file system in the system's own form and back: any bytes
// come back as they were; what Shift-JIS writes is plain Shift-JIS there;
// the rest never shows a separator, so a name is never split or joined.
TEST(TextEncoding, NativeNamesComeBackByteForByte) {
  const std::vector<std::string> names = {
      "plain", "ゲーム", "josé", "Größe é", "Aoi's game", "caf\xE9 \xFF", "a\\b", "～〜",  // U+FF5E, U+301C
      "\xC2\xA5", "\xE2\x80\xBE", "\xEE\x80\x80", "\xF0\x9F\x98\x80", "e\xCC\x81", "\xC0\xAF",
      "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE3\x81"};
  auto separators = [](const std::string& sj) {
    int n = 0;
    for (size_t i = 0; i < sj.size(); ++i) {
      if (plat::IsSjisLead(static_cast<unsigned char>(sj[i])) && i + 1 < sj.size()) ++i;
      else n += sj[i] == '\\' || sj[i] == '/';
    }
    return n;
  };
  for (const std::string& n : names) {
    const std::string sj = plat::NativeToCp932(n);
    EXPECT_EQ(plat::Cp932ToNative(sj), n) << n;
    EXPECT_EQ(separators(sj), 0) << n;
  }
  EXPECT_EQ(plat::NativeToCp932("ゲーム/セーブ"), plat::Utf8ToCp932("ゲーム/セーブ"));
  EXPECT_EQ(plat::Cp932ToNative(plat::Utf8ToCp932("背景")), "背景");
  // Shown: the letters as they are, a byte that is no UTF-8 as U+FFFD.
  EXPECT_EQ(plat::Cp932ToUtf8(plat::NativeToCp932("Größe é")), "Größe é");
  EXPECT_EQ(plat::Cp932ToUtf8(plat::NativeToCp932("caf\xE9")), "caf\uFFFD");
  // Any bytes at all: random names of every byte but 0.
  uint32_t seed = 12345;
  for (int k = 0; k < 3000; ++k) {
    std::string n(k % 13, '\0');
    for (char& c : n) {
      seed = seed * 1664525u + 1013904223u;
      c = static_cast<char>(1 + (seed >> 24) % 255);
    }
    ASSERT_EQ(plat::Cp932ToNative(plat::NativeToCp932(n)), n);
  }
}

}  // namespace
