// SDL2 window backend. Supports: one native window per backend, its events
// turned into window messages on the window thread, software frames shown
// through SDL's software renderer. Lacks: non-client areas (caption clicks reach
// the program only as the window manager's maximise), so a caption double
// click arrives as the maximise command.
//
// Frames may be presented from any thread: they are copied into a front
// buffer under a lock and drawn by the window thread the next time it serves
// its queue, since SDL rendering belongs to the thread that made the window.
// The SDL renderer is made at the first frame drawn that way: while the GPU
// device draws straight into the window (direct present) there is none.
// The window is made for OpenGL from the start, so a renderer made later
// does not make SDL re-create the native window under a surface the GPU
// device holds on it.
#include <SDL.h>
#include <SDL_syswm.h>
#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#endif
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

#include "platform/core/clock.h"
#include "platform/window/cursor.h"
#include "platform/window/display_connection.h"
#include "platform/window/messages.h"
#include "platform/input/sdl_input.h"
#include "platform/window/sdl_video.h"
#include "platform/core/text_encoding.h"
#include "platform/window/window.h"

namespace plat {
bool SdlDebugViewsOnEvent(const SDL_Event& e);  // sdl_debug_view.cpp


namespace {

uint32_t WakeEventType() {
  static const uint32_t type = SDL_RegisterEvents(1);
  return type;
}

uintptr_t VirtualKeyFor(SDL_Keycode k) {
  if (k >= SDLK_a && k <= SDLK_z) return 'A' + (k - SDLK_a);
  if (k >= SDLK_0 && k <= SDLK_9) return '0' + (k - SDLK_0);
  if (k >= SDLK_F1 && k <= SDLK_F12) return 0x70 + (k - SDLK_F1);
  switch (k) {
    case SDLK_RETURN: case SDLK_KP_ENTER: return 0x0D;
    case SDLK_ESCAPE: return 0x1B;
    case SDLK_SPACE: return 0x20;
    case SDLK_TAB: return 0x09;
    case SDLK_BACKSPACE: return 0x08;
    case SDLK_DELETE: return 0x2E;  // the text field's editing keys
    case SDLK_HOME: return 0x24;
    case SDLK_END: return 0x23;
    case SDLK_LEFT: return 0x25;
    case SDLK_UP: return 0x26;
    case SDLK_RIGHT: return 0x27;
    case SDLK_DOWN: return 0x28;
    case SDLK_LSHIFT: case SDLK_RSHIFT: return 0x10;
    case SDLK_LCTRL: case SDLK_RCTRL: return 0x11;
    case SDLK_LALT: case SDLK_RALT: return 0x12;
    default: return 0;
  }
}

class SdlWindow : public WindowBackend {
 public:
  explicit SdlWindow(Window* owner) : owner_(owner) {}
  ~SdlWindow() override {
    Destroy();
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  bool Create(const WindowDesc& d) override {
    const std::string className = Cp932ToUtf8(d.class_name);
    if (!className.empty()) SdlVideoSetClass(className);
    const bool video = SdlVideoAcquire();
    SdlVideoEndStartHold();  // the window's own acquisition keeps video from here
    if (!video) return false;
    video_ = true;
    std::string title = Cp932ToUtf8(d.title);
    // SDL2 offers a frame with or without a caption and resizable edges;
    // the maximise box is the window manager's, so a refused maximise is
    // undone when it arrives.
    uint32_t flags = SDL_WINDOW_HIDDEN;
    if (!d.decorated) flags |= SDL_WINDOW_BORDERLESS;
    if (d.resizable) flags |= SDL_WINDOW_RESIZABLE;
    decorated_ = d.decorated;
    resizable_ = d.resizable;
    maximizable_ = d.maximizable;
    // No OpenGL flag: on X11 SDL would load GLX and the driver (llvmpipe
    // with its threads where there is no GPU) just to pick the visual, and
    // keep them while the software renderer draws. The GPU device makes its
    // EGL surface on the window's own visual.
    window_ = SDL_CreateWindow(title.c_str(), d.x, d.y, d.width, d.height, flags);
    if (!window_) return false;
    id_ = SDL_GetWindowID(window_);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
#if defined(SDL_VIDEO_DRIVER_X11)
    if (SDL_GetWindowWMInfo(window_, &info) && info.subsystem == SDL_SYSWM_X11) {
      x11_window_ = static_cast<unsigned long>(info.info.x11.window);
      if (const char* name = DisplayString(info.info.x11.display)) x11_display_ = name;
      // Video may have started before this class was asked for (another
      // window, a box): the class goes onto the window itself, before it
      // is ever shown.
      if (!className.empty()) {
        std::string name = className;
        XClassHint hint{name.data(), name.data()};
        XSetClassHint(info.info.x11.display, info.info.x11.window, &hint);
      }
      // A lost display ends the program in order; and the window thread
      // waits on this connection itself (WaitNative), so SDL never uses the
      // private connection it keeps for waking a waiting thread.
      WatchDisplayConnection(info.info.x11.display);
      x11_fd_ = ConnectionNumber(info.info.x11.display);
      if (wake_fd_ < 0) wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      OfferMaximise();
      // The X server orders requests only within one connection: the window
      // is there before its id reaches another (the GPU device's own).
      XSync(info.info.x11.display, False);
    }
#endif
    WakeEventType();
    // SDL starts text input by default; it stays off until a text field
    // shows, so keys are keys and no candidate window opens.
    SDL_StopTextInput();
    return true;
  }

  void TextInputStart(Rect client) override {
    if (!Live()) return;
    SDL_Rect r{client.left, client.top, client.right - client.left, client.bottom - client.top};
    SDL_SetTextInputRect(&r);
    SDL_StartTextInput();
  }
  void TextInputStop() override {
    if (Live()) SDL_StopTextInput();
  }

  void SetIcon(const uint32_t* pixels, int w, int h) override {
    icon_ = Frame{};
    if (!Live() || !pixels || w <= 0 || h <= 0) return;
    icon_.width = w;
    icon_.height = h;
    icon_.pixels.assign(pixels, pixels + static_cast<size_t>(w) * h);
    // Packed ARGB words: B G R A in memory, as the program's pixels are.
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(icon_.pixels.data(), w, h, 32, w * 4,
                                                        SDL_PIXELFORMAT_ARGB8888);
    if (!s) return;
    SDL_SetWindowIcon(window_, s);  // SDL keeps its own copy
    SDL_FreeSurface(s);
  }
  Frame Icon() override { return icon_; }
  void AllowScreenSaver(bool allowed) override {
    if (!Live()) return;
    if (allowed) SDL_EnableScreenSaver();
    else SDL_DisableScreenSaver();
  }
  bool ScreenSaverAllowed() override { return SDL_IsScreenSaverEnabled() == SDL_TRUE; }
  bool Decorated() override { return decorated_; }
  bool Resizable() override { return resizable_; }

  void Destroy() override {
    if (video_) SdlCursorRelease();  // cursors belong to the video subsystem
    x11_window_ = 0;
    x11_fd_ = -1;
    // After the display was lost, SDL would wait for the server's answer
    // for ever: the window and its renderer are left as they are.
    if (!DisplayLost()) {
      DropRenderer();
      if (window_) SDL_DestroyWindow(window_);
    }
    window_ = nullptr;
    if (video_) SdlVideoRelease();
    video_ = false;
  }

  void PollNative() override {
    if (!Live()) return;
    SDL_Event e;
    while (SDL_PollEvent(&e)) Translate(e);
    DrawIfDirty();
  }

  // SDL answers a window manager's ping as it reads the connection; the
  // events read wait in SDL's queue for the next poll.
  void AnswerWindowSystem() override {
    if (Live()) SDL_PumpEvents();
  }

  void WaitNative(uint32_t ms) override {
    if (!window_) return;
    SDL_Event e;
    if (x11_fd_ >= 0 && wake_fd_ >= 0 && DisplayLost()) {
      // Nothing comes from the display any more: only wake-ups count.
      pollfd fd{wake_fd_, POLLIN, 0};
      ::poll(&fd, 1, ms == kInfinite ? -1 : static_cast<int>(std::min<uint32_t>(ms, INT_MAX)));
      uint64_t count;
      while (::read(wake_fd_, &count, sizeof count) > 0) {
      }
      return;
    }
    if (x11_fd_ < 0 || wake_fd_ < 0) {
      int got = ms == kInfinite ? SDL_WaitEvent(&e) : SDL_WaitEventTimeout(&e, static_cast<int>(ms));
      if (got) Translate(e);
      DrawIfDirty();
      return;
    }
    // On X11: what SDL's own wait does (the connection, with a timeout),
    // plus this window's wake-ups, which come from other threads. Polling
    // for events first reads and flushes the connection.
    if (!SDL_PollEvent(&e)) {
      pollfd fds[2] = {{x11_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      ::poll(fds, 2, ms == kInfinite ? -1 : static_cast<int>(std::min<uint32_t>(ms, INT_MAX)));
      uint64_t count;
      while (::read(wake_fd_, &count, sizeof count) > 0) {
      }
      if (!SDL_PollEvent(&e)) {
        DrawIfDirty();
        return;
      }
    }
    Translate(e);
    DrawIfDirty();
  }

  void Wake() override {
    if (wake_fd_ >= 0) {
      const uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
      return;
    }
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = WakeEventType();
    SDL_PushEvent(&e);
  }

  void Show(bool v) override {
    if (!Live()) return;
    if (v) SDL_ShowWindow(window_); else SDL_HideWindow(window_);
  }
  bool Visible() override {
    return Live() && (SDL_GetWindowFlags(window_) & SDL_WINDOW_SHOWN);
  }
  void SetTitle(const std::string& cp932) override {
    if (Live()) SDL_SetWindowTitle(window_, Cp932ToUtf8(cp932).c_str());
  }
  // x, y is where the outer rectangle (frame included) goes, as OuterRect
  // reports it, so a position read back and set again does not drift.
  void Move(int x, int y) override {
    if (!Live()) return;
#if defined(SDL_VIDEO_DRIVER_X11)
    // On X11 the window manager places the frame's corner where the window
    // is asked to go (its gravity is north-west), so the frame's size,
    // which the window manager may not have told yet, plays no part.
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window_, &info) && info.subsystem == SDL_SYSWM_X11) {
      XMoveWindow(info.info.x11.display, info.info.x11.window, x, y);
      XFlush(info.info.x11.display);
      return;
    }
#endif
    const Borders b = FrameBorders();
    SDL_SetWindowPosition(window_, x + b.left, y + b.top);
  }
  void SetClientSize(int w, int h) override {
    if (!Live()) return;
    SDL_SetWindowSize(window_, w, h);
    if (!full_screen_) OfferMaximise();
  }
  Rect OuterRect() override {
    if (!window_) return {};
    int x, y, w, h;
    SDL_GetWindowPosition(window_, &x, &y);
    SDL_GetWindowSize(window_, &w, &h);
    const Borders b = FrameBorders();
    return Rect{x - b.left, y - b.top, x + w + b.right, y + h + b.bottom};
  }
  Rect ClientRectOnScreen() override {
    if (!window_) return {};
    int x, y, w, h;
    SDL_GetWindowPosition(window_, &x, &y);
    SDL_GetWindowSize(window_, &w, &h);
    return Rect{x, y, x + w, y + h};
  }
  bool Iconic() override {
    return Live() && (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED);
  }
  void Restore() override {
    if (Live()) SDL_RestoreWindow(window_);
  }
  void Maximize() override {
    maximize_allowed_ = true;
    if (Live()) SDL_MaximizeWindow(window_);
  }
  void Minimize() override {
    if (Live()) SDL_MinimizeWindow(window_);
  }
  // Desktop full screen: the window system's own full-screen state (a
  // window manager takes the frame away and keeps the window above the
  // others) on the display that holds the window's centre; the display mode
  // never changes. Leaving it, the window gets its size, frame and place
  // back exactly; until the window manager tells its frame again, the
  // frame it had before stands in when its place is read.
  void SetFullScreen(bool on) override {
    if (!Live() || on == full_screen_) return;
    if (on) {
      windowed_borders_ = FrameBorders();
      saved_ = OuterRect();
      SDL_GetWindowSize(window_, &saved_w_, &saved_h_);
      by_hand_ = !WindowManagerRuns();
      if (by_hand_) {
        // No window manager to ask (a bare X server): a borderless window
        // over the display, which nothing frames or moves.
        const int display = SDL_GetWindowDisplayIndex(window_);
        SDL_Rect r;
        if (display < 0 || SDL_GetDisplayBounds(display, &r) != 0) return;
        full_screen_ = true;
        SDL_SetWindowBordered(window_, SDL_FALSE);
        SDL_SetWindowPosition(window_, r.x, r.y);
        SDL_SetWindowSize(window_, r.w, r.h);
      } else {
        full_screen_ = true;
        FixedSizeHints();  // full screen's size is the display's, in one step
        if (SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) {
          full_screen_ = false;
          return;
        }
      }
      SDL_RaiseWindow(window_);
    } else {
      if (by_hand_) SDL_SetWindowBordered(window_, decorated_ ? SDL_TRUE : SDL_FALSE);
      else SDL_SetWindowFullscreen(window_, 0);
      full_screen_ = false;
      leaving_full_screen_ = true;
      SDL_SetWindowSize(window_, saved_w_, saved_h_);
      OfferMaximise();
      Move(saved_.left, saved_.top);
    }
  }

  bool FullScreen() override { return window_ && full_screen_; }

  bool Present(const uint32_t* px, int w, int h, int pitch, Rect dst, bool smooth,
               const Rect* changed = nullptr) override {
    if (!px || w <= 0 || h <= 0 || !window_) return false;
    {
      std::lock_guard lock(front_mutex_);
      // A part is taken as a part only over a frame of the same size shown
      // in the same place: everything else of the kept frame is the same.
      Rect part{0, 0, w, h};
      const bool same = changed && front_.width == w && front_.height == h &&
                        front_.pixels.size() == static_cast<size_t>(w) * h && front_dst_ == dst &&
                        front_smooth_ == smooth;
      if (same) {
        part = Rect{std::max(changed->left, 0), std::max(changed->top, 0), std::min(changed->right, w),
                    std::min(changed->bottom, h)};
        if (part.width() <= 0 || part.height() <= 0) part = Rect{};
      }
      front_.width = w;
      front_.height = h;
      front_.pixels.resize(static_cast<size_t>(w) * h);
      for (int y = part.top; y < part.bottom; ++y)
        std::memcpy(&front_.pixels[static_cast<size_t>(y) * w + part.left],
                    px + static_cast<size_t>(y) * pitch + part.left, static_cast<size_t>(part.width()) * 4);
      // What the window has yet to show: this part added to what the last
      // frames left undrawn.
      if (!same) {
        pending_whole_ = true;
      } else if (!dirty_) {
        pending_ = part;
      } else if (part.width() > 0) {
        pending_ = pending_.width() > 0 ? Rect{std::min(pending_.left, part.left), std::min(pending_.top, part.top),
                                               std::max(pending_.right, part.right),
                                               std::max(pending_.bottom, part.bottom)}
                                        : part;
      }
      front_dst_ = dst;
      front_smooth_ = smooth;
      dirty_ = true;
      ++presents_;
    }
    Wake();
    // The frame is drawn on the window thread; a draw that failed there
    // (no renderer, no texture) is what the next present reports.
    return !draw_failed_.load();
  }
  void PressCloseButton() override {
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    e.window.windowID = id_;
    SDL_PushEvent(&e);
    Wake();
  }
  uint32_t Exposures() override { return exposures_.load(); }
  int PresentCount() override {
    std::lock_guard lock(front_mutex_);
    return presents_;
  }
  Frame LastFrame() override {
    std::lock_guard lock(front_mutex_);
    return front_;
  }
  void* NativeHandle() override { return window_; }
  unsigned long NativeX11Window() override { return x11_window_.load(); }
  std::string NativeX11DisplayName() override { return x11_display_; }
  void SetDirectPresent(bool on) override {
    direct_.store(on);
    {
      std::lock_guard lock(front_mutex_);
      dirty_ = true;  // back to CPU frames: the last one shows again
      pending_whole_ = true;
    }
    Wake();
  }
  bool DirectPresent() override { return direct_.load(); }

 private:
  void Post(uint32_t m, uintptr_t w, intptr_t l) { owner_->Post(m, w, l); }

  // The window can be asked things: it exists and its display is there.
  bool Live() const { return window_ && !DisplayLost(); }

  // A window manager runs on the window's X display (it names its check
  // window on the root); other video drivers always have one of their own.
  bool WindowManagerRuns() {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window_, &info) && info.subsystem == SDL_SYSWM_X11) {
      ::Display* d = info.info.x11.display;
      Atom type = 0;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      const bool found = XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False),
                                            0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
                         data && count == 1;
      if (data) XFree(data);
      return found;
    }
#endif
    return true;
  }

  // A window of one size whose maximise reaches the program: a window
  // manager offers maximise (the button, a title-bar double click) only to
  // a window that may grow, so the size hints let it grow in steps larger
  // than any screen. Edges dragged leave the size as it is; a maximise
  // leaves the size too, and reaches the program, which undoes it.
  void OfferMaximise() {
#if defined(SDL_VIDEO_DRIVER_X11)
    if (!maximizable_ || resizable_) return;
    SetSizeHints(true);
#endif
  }
  // The size hints as SDL makes them for a window of one size.
  void FixedSizeHints() {
#if defined(SDL_VIDEO_DRIVER_X11)
    if (!maximizable_ || resizable_) return;
    SetSizeHints(false);
#endif
  }
#if defined(SDL_VIDEO_DRIVER_X11)
  void SetSizeHints(bool growable) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window_, &info) || info.subsystem != SDL_SYSWM_X11) return;
    XSizeHints* hints = XAllocSizeHints();
    if (!hints) return;
    long supplied = 0;
    XGetWMNormalHints(info.info.x11.display, info.info.x11.window, hints, &supplied);
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    hints->min_width = hints->base_width = hints->max_width = w;
    hints->min_height = hints->base_height = hints->max_height = h;
    hints->width_inc = hints->height_inc = growable ? kSizeStep : 1;
    hints->flags &= ~(PMaxSize | PResizeInc | PBaseSize);
    hints->flags |= PMinSize | (growable ? (PBaseSize | PResizeInc) : PMaxSize);
    XSetWMNormalHints(info.info.x11.display, info.info.x11.window, hints);
    XFree(hints);
    XFlush(info.info.x11.display);
  }
  static constexpr int kSizeStep = 16384;
#endif

  struct Borders {
    int top = 0, left = 0, bottom = 0, right = 0;
    bool Empty() const { return !top && !left && !bottom && !right; }
  };
  // The frame as the window manager last told it (_NET_FRAME_EXTENTS),
  // read from the server: SDL's copy is updated only as events are read.
  // False where there is no such property (no window manager, not X11).
  bool ReadFrameExtents(Borders* out) {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window_, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    ::Display* d = info.info.x11.display;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(d, info.info.x11.window, XInternAtom(d, "_NET_FRAME_EXTENTS", False), 0, 4,
                                          False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
                       data && format == 32 && count == 4;
    if (found) {
      const long* v = reinterpret_cast<const long*>(data);
      *out = Borders{static_cast<int>(v[2]), static_cast<int>(v[0]), static_cast<int>(v[3]), static_cast<int>(v[1])};
    }
    if (data) XFree(data);
    return found;
#else
    (void)out;
    return false;
#endif
  }
  // The frame the window manager puts around the window. Just after full
  // screen, the window manager has not yet told the frame it gives back
  // (SDL still reports none): the frame the window had before stands in.
  Borders FrameBorders() {
    Borders b;
    if (!ReadFrameExtents(&b)) SDL_GetWindowBordersSize(window_, &b.top, &b.left, &b.bottom, &b.right);
    if (full_screen_) return Borders{};
    if (leaving_full_screen_) {
      if (!b.Empty() || windowed_borders_.Empty()) leaving_full_screen_ = false;
      else return windowed_borders_;
    }
    return b;
  }

  void Translate(const SDL_Event& e) {
    // Events of the debug views' extra windows go to them.
    if (SdlDebugViewsOnEvent(e)) return;
    SdlInputOnEvent(e, window_, id_);  // the input snapshot sees every event first
    switch (e.type) {
      case SDL_WINDOWEVENT:
        if (e.window.windowID != id_) return;
        switch (e.window.event) {
          case SDL_WINDOWEVENT_CLOSE: Post(kMsgClose, 0, 0); break;
          case SDL_WINDOWEVENT_MOVED:
            // Full screen places the window where the display is: that
            // place is not the window's own.
            if (!full_screen_) Post(kMsgMove, 0, MakeLParam(e.window.data1, e.window.data2));
            break;
          case SDL_WINDOWEVENT_MINIMIZED: Post(kMsgSize, kSizeMinimized, 0); break;
          case SDL_WINDOWEVENT_MAXIMIZED: {
            // The window manager maximised us; the program may refuse it.
            maximize_allowed_ = false;
            if (maximizable_) owner_->CallProc(kMsgSysCommand, kScMaximize, 0);
            if (!maximize_allowed_ && window_) SDL_RestoreWindow(window_);
            break;
          }
          case SDL_WINDOWEVENT_FOCUS_GAINED: Post(kMsgActivate, 1, 0); break;
          case SDL_WINDOWEVENT_FOCUS_LOST:
            Post(kMsgActivate, 0, 0);
            Post(kMsgActivateApp, 0, 0);
            break;
          case SDL_WINDOWEVENT_EXPOSED:
          case SDL_WINDOWEVENT_SHOWN:
          case SDL_WINDOWEVENT_SIZE_CHANGED: {
            exposures_.fetch_add(1);
            std::lock_guard lock(front_mutex_);
            dirty_ = true;
            pending_whole_ = true;  // the window's pixels may be gone
            break;
          }
          default: break;
        }
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        if (e.key.windowID != id_) return;
        uintptr_t vk = VirtualKeyFor(e.key.keysym.sym);
        if (!vk) return;
        bool alt = (e.key.keysym.mod & KMOD_ALT) != 0;
        uint32_t m = e.type == SDL_KEYDOWN ? (alt ? kMsgSysKeyDown : kMsgKeyDown)
                                           : (alt ? kMsgSysKeyUp : kMsgKeyUp);
        Post(m, vk, 0);
        break;
      }
      case SDL_TEXTINPUT: {
        if (e.text.windowID != id_) return;
        auto* t = new TextInputEvent{e.text.text, 0};
        if (!owner_->Post(kMsgTextCommit, 0, reinterpret_cast<intptr_t>(t))) delete t;
        break;
      }
      case SDL_TEXTEDITING: {
        if (e.edit.windowID != id_) return;
        auto* t = new TextInputEvent{e.edit.text, e.edit.start};
        if (!owner_->Post(kMsgTextComposition, 0, reinterpret_cast<intptr_t>(t))) delete t;
        break;
      }
      case SDL_MOUSEMOTION:
        if (e.motion.windowID != id_) return;
        Post(kMsgMouseMove, 0, MakeLParam(e.motion.x, e.motion.y));
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        if (e.button.windowID != id_) return;
        bool down = e.type == SDL_MOUSEBUTTONDOWN;
        bool dbl = down && e.button.clicks == 2;
        uint32_t m;
        switch (e.button.button) {
          case SDL_BUTTON_LEFT: m = dbl ? kMsgLButtonDblClk : down ? kMsgLButtonDown : kMsgLButtonUp; break;
          case SDL_BUTTON_RIGHT: m = dbl ? kMsgRButtonDblClk : down ? kMsgRButtonDown : kMsgRButtonUp; break;
          case SDL_BUTTON_MIDDLE: m = dbl ? kMsgMButtonDblClk : down ? kMsgMButtonDown : kMsgMButtonUp; break;
          default: return;
        }
        Post(m, 0, MakeLParam(e.button.x, e.button.y));
        break;
      }
      case SDL_MOUSEWHEEL: {
        if (e.wheel.windowID != id_ || e.wheel.y == 0) return;
        int delta = e.wheel.y > 0 ? kWheelDelta : -kWheelDelta;
        Post(kMsgMouseWheel, static_cast<uintptr_t>(static_cast<uint32_t>(delta) << 16), 0);
        break;
      }
      default:
        break;
    }
  }

  // The renderer for CPU frames, made when the first one is drawn: SDL's
  // software renderer over the window surface, so no GL renderer runs under
  // frames drawn on the processor (where the GPU renderer draws, it shows
  // them itself); an accelerated one only where that cannot be made.
  bool MakeRenderer() {
    if (renderer_) return true;
    if (renderer_failed_) return false;
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
    renderer_failed_ = renderer_ == nullptr;
    SDL_RendererInfo info;
    renderer_software_ = renderer_ && SDL_GetRendererInfo(renderer_, &info) == 0 &&
                         (info.flags & SDL_RENDERER_SOFTWARE) != 0;
    texture_whole_ = false;
    return renderer_ != nullptr;
  }

  void DropRenderer() {
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    texture_ = nullptr;
    renderer_ = nullptr;
    texture_whole_ = false;
  }

  void DrawIfDirty() {
    std::lock_guard lock(front_mutex_);
    if (direct_.load()) {
      // The GPU device draws the window: nothing of ours goes over it.
      dirty_ = false;
      if (renderer_) DropRenderer();
      return;
    }
    if (!dirty_ || front_.pixels.empty() || !Live()) return;
    if (!MakeRenderer()) {
      draw_failed_.store(true);
      return;
    }
    dirty_ = false;
    if (!texture_ || tex_w_ != front_.width || tex_h_ != front_.height) {
      if (texture_) SDL_DestroyTexture(texture_);
      texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                   front_.width, front_.height);
      tex_w_ = front_.width;
      tex_h_ = front_.height;
      texture_whole_ = false;
      if (!texture_) {
        draw_failed_.store(true);
        return;
      }
    }
    SDL_SetTextureScaleMode(texture_, front_smooth_ ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    SDL_Rect d{front_dst_.left, front_dst_.top, front_dst_.width(), front_dst_.height()};
    const Rect part = pending_;
    const bool whole = pending_whole_ || !texture_whole_ || !renderer_software_ ||
                       front_dst_.width() != front_.width || front_dst_.height() != front_.height;
    pending_whole_ = false;
    pending_ = Rect{};
    bool ok = true;
    if (!whole) {
      // Only the changed part: into the texture, over black as a whole frame
      // is drawn, and from the window surface to the screen.
      if (part.width() <= 0 || part.height() <= 0) return;
      const SDL_Rect r{part.left, part.top, part.width(), part.height()};
      const SDL_Rect to{d.x + r.x, d.y + r.y, r.w, r.h};
      ok = SDL_UpdateTexture(texture_, &r, front_.pixels.data() + static_cast<size_t>(r.y) * front_.width + r.x,
                             front_.width * 4) == 0 &&
           SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255) == 0 && SDL_RenderFillRect(renderer_, &to) == 0 &&
           SDL_RenderCopy(renderer_, texture_, &r, &to) == 0 && SDL_RenderFlush(renderer_) == 0 &&
           SDL_UpdateWindowSurfaceRects(window_, &to, 1) == 0;
      draw_failed_.store(!ok);
      if (!ok) texture_whole_ = false;
      return;
    }
    ok = SDL_UpdateTexture(texture_, nullptr, front_.pixels.data(), front_.width * 4) == 0 &&
         SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255) == 0 && SDL_RenderClear(renderer_) == 0 &&
         SDL_RenderCopy(renderer_, texture_, nullptr, &d) == 0;
    if (ok) SDL_RenderPresent(renderer_);
    texture_whole_ = ok;
    draw_failed_.store(!ok);
  }

  Window* owner_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  bool renderer_failed_ = false;
  SDL_Texture* texture_ = nullptr;
  std::atomic<unsigned long> x11_window_{0};
  int x11_fd_ = -1;   // the X connection the window's events arrive on
  int wake_fd_ = -1;  // written by Wake from any thread
  std::string x11_display_;
  std::atomic<bool> direct_{false};
  std::atomic<uint32_t> exposures_{0};
  std::atomic<bool> draw_failed_{false};
  int tex_w_ = 0, tex_h_ = 0;
  uint32_t id_ = 0;
  bool video_ = false;
  bool maximize_allowed_ = false;
  bool decorated_ = true, resizable_ = false, maximizable_ = true;
  Frame icon_;
  bool full_screen_ = false;
  bool by_hand_ = false;  // full screen made by hand, without a window manager
  bool leaving_full_screen_ = false;  // until the window manager tells the frame again
  Rect saved_;  // the outer rectangle before full screen
  int saved_w_ = 0, saved_h_ = 0;  // and the client size
  Borders windowed_borders_;

  std::mutex front_mutex_;
  Frame front_;
  Rect front_dst_;
  bool front_smooth_ = false;
  bool dirty_ = false;
  // What of front_ the window has not shown yet: pending_ alone, or all of
  // it. Parts are shown alone only through SDL's software renderer, over a
  // texture that holds a whole frame.
  Rect pending_;
  bool pending_whole_ = true;
  bool texture_whole_ = false;
  bool renderer_software_ = false;
  int presents_ = 0;
};

}  // namespace

std::unique_ptr<WindowBackend> MakeSdlWindowBackend(Window* window) {
  return std::make_unique<SdlWindow>(window);
}

}  // namespace plat
