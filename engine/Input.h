// Touches and keys as scripts read them, and the events that drive them: from a window,
// from a test, or from a file of timed events (emberhost run --input FILE).
//
// Each frame (frame services step, engine/Engine.h) first ages last frame's state (ended
// touches go, Began and Moved become Stationary, deltas return to zero, key edges clear),
// then applies every queued event whose time has come by this frame's clock, in time
// order. A touch that begins in a frame ends at the earliest in the next one, so a
// script always sees its Began. Every touch event that changes a touch is also passed,
// as it is applied, to the touch listeners: the UI's pointer processing is one, so the
// same touches press buttons and drag sliders.
//
// Event file: one event per line, "#" starts a comment:
//   <seconds> down <id> <x> <y>      a touch begins (screen pixels, y up)
//   <seconds> move <id> <x> <y>
//   <seconds> up <id> <x> <y>
//   <seconds> cancel <id>
//   <seconds> key <name>             pressed in that frame, released in the next
//   <seconds> keydown <name> / keyup <name>
//   <seconds> back                   the back key
//
// Thread: frame loop only.
#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Engine.h"
#include "engine/Math.h"

namespace eh::engine {

enum class TouchPhase { Began, Moved, Stationary, Ended, Canceled };
const char* TouchPhaseName(TouchPhase p);

struct Touch {
  int id = 0;
  Vector2 position{0.f};
  Vector2 delta{0.f};  // movement since the last frame
  TouchPhase phase = TouchPhase::Began;
};

struct InputEvent {
  enum class Kind { Down, Move, Up, Cancel, KeyDown, KeyUp, KeyPress, Back };
  double time = 0;  // frame clock, seconds
  Kind kind = Kind::Down;
  int id = 0;
  Vector2 position{0.f};
  std::string key;
  friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

// Parses an event file's text; std::invalid_argument naming `name` and the line.
std::vector<InputEvent> ParseInputEvents(std::string_view text, const std::string& name);

class Input : public EngineService {
 public:
  explicit Input(Engine& e) : engine_(e) {}
  void OnFrame() override;

  // Queued until the frame clock reaches its time (an earlier time: the next frame).
  void Inject(InputEvent e);
  void Inject(const std::vector<InputEvent>& events);
  // Queued for the next frame, after every event already due: what a window delivers.
  void InjectNow(InputEvent e);
  // Reads and queues an event file; std::invalid_argument (file and line) or
  // std::runtime_error (unreadable) before anything is queued.
  void LoadEventFile(const std::filesystem::path& file);
  size_t PendingEvents() const { return pending_.size(); }

  // Told of each down, move, up and cancel that changes a touch, in order, while the
  // frame applies it. A listener that throws is logged; the frame's events go on.
  using TouchListener = std::function<void(const InputEvent&)>;
  int AddTouchListener(TouchListener listener);
  void RemoveTouchListener(int token);

  int TouchCount() const { return static_cast<int>(touches_.size()); }
  // std::out_of_range for an index outside 0..TouchCount()-1.
  const Touch& GetTouch(int index) const;
  bool KeyHeld(std::string_view name) const;
  bool KeyDown(std::string_view name) const;  // went down in this frame
  bool KeyUp(std::string_view name) const;    // went up in this frame

 private:
  enum class Outcome { Applied, Ignored, Later };  // Later: keep it for the next frame
  Outcome Apply(const InputEvent& e);
  Touch* Find(int id);

  Engine& engine_;
  std::vector<InputEvent> pending_;  // in time order
  std::vector<Touch> touches_;
  std::set<std::string, std::less<>> held_, down_, up_, releaseNext_;
  std::vector<std::pair<int, TouchListener>> listeners_;
  int nextListener_ = 1;
};

}  // namespace eh::engine
