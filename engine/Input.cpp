/*
 * Turns text lines and injected events into the touch and key state that scripts read during a
 * frame. Events wait in pending_, sorted by time. Once per frame OnFrame ages the state left from
 * the last frame, takes out the events that are due and hands them to Apply, which changes the
 * state, ignores the event or asks for it to be tried again. An event put off returns to the front
 * of the queue, so a press and its release show up in different frames. Touch listeners hear only
 * of touch events that were applied.
 */
#include "engine/Input.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace eh::engine {

const char* TouchPhaseName(TouchPhase p) {
  switch (p) {
    case TouchPhase::Began:
      return "Began";
    case TouchPhase::Moved:
      return "Moved";
    case TouchPhase::Stationary:
      return "Stationary";
    case TouchPhase::Ended:
      return "Ended";
    case TouchPhase::Canceled:
      return "Canceled";
  }
  return "Began";
}

namespace {

std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> out;
  std::istringstream in{std::string(line)};
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The whole word must be consumed, so "3x" fails, as does a value out of range for N.
template <class N>
bool Number(const std::string& s, N& out) {
  const char* end = s.data() + s.size();
  auto r = std::from_chars(s.data(), end, out);
  return r.ec == std::errc() && r.ptr == end;
}

}  // namespace

std::vector<InputEvent> ParseInputEvents(std::string_view text, const std::string& name) {
  std::vector<InputEvent> out;
  int lineNo = 0;
  size_t pos = 0;
  // The last line may lack a newline: for "a\nb" (size 3) pos goes 0, 2, then 4, which ends the
  // loop. Text ending in a newline gives one more, blank line, skipped below.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line =
        text.substr(pos, nl == std::string_view::npos ? text.size() - pos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    ++lineNo;
    if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    auto w = Words(line);
    if (w.empty()) continue;
    auto fail = [&](const std::string& why) {
      throw std::invalid_argument(name + ":" + std::to_string(lineNo) + ": " + why);
    };
    InputEvent e;
    // from_chars accepts "inf" and "nan", and nan < 0 is false, so finiteness needs its own test.
    if (!Number(w[0], e.time) || !std::isfinite(e.time) || e.time < 0)
      fail("a time in seconds (0 or more) expected, got '" + w[0] + "'");
    if (w.size() < 2) fail("an event expected after the time");
    const std::string& kind = w[1];
    // n counts the words after the time and the kind: "down" has n = 3, so five words in all. It
    // must run before touchId and point, which index w[2] to w[4] unchecked.
    auto args = [&](size_t n, const char* form) {
      if (w.size() != n + 2) fail("'" + kind + "' takes " + form);
    };
    auto touchId = [&] {
      if (!Number(w[2], e.id)) fail("a touch id (integer) expected, got '" + w[2] + "'");
    };
    auto point = [&] {
      if (!Number(w[3], e.position.x) || !Number(w[4], e.position.y) ||
          !std::isfinite(e.position.x) || !std::isfinite(e.position.y))
        fail("x and y (numbers) expected");
    };
    if (kind == "down" || kind == "move" || kind == "up") {
      args(3, "<id> <x> <y>");
      e.kind = kind == "down"   ? InputEvent::Kind::Down
               : kind == "move" ? InputEvent::Kind::Move
                                : InputEvent::Kind::Up;
      touchId();
      point();
    } else if (kind == "cancel") {
      args(1, "<id>");
      e.kind = InputEvent::Kind::Cancel;
      touchId();
    } else if (kind == "key" || kind == "keydown" || kind == "keyup") {
      args(1, "<name>");
      e.kind = kind == "key"       ? InputEvent::Kind::KeyPress
               : kind == "keydown" ? InputEvent::Kind::KeyDown
                                   : InputEvent::Kind::KeyUp;
      e.key = w[2];
    } else if (kind == "back") {
      args(0, "nothing");
      e.kind = InputEvent::Kind::Back;
    } else {
      fail("unknown event '" + kind + "' (down, move, up, cancel, key, keydown, keyup, back)");
    }
    out.push_back(std::move(e));
  }
  return out;
}

// upper_bound places an event behind those with an equal time, so simultaneous events keep the
// order in which they were injected: a new 2 in 1, 2, 3 goes just before the 3.
void Input::Inject(InputEvent e) {
  auto at = std::upper_bound(pending_.begin(), pending_.end(), e.time,
                             [](double t, const InputEvent& x) { return t < x.time; });
  pending_.insert(at, std::move(e));
}

// Stamped with the current frame's time, the event is due at the next OnFrame; from a listener
// that means the next frame.
void Input::InjectNow(InputEvent e) {
  e.time = engine_.Time();
  Inject(std::move(e));
}

void Input::Inject(const std::vector<InputEvent>& events) {
  for (auto& e : events) Inject(e);
}

void Input::LoadEventFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the input event file " + file.string());
  std::stringstream ss;
  ss << in.rdbuf();
  // The whole file is parsed before anything is queued, so a bad line throws and leaves the queue
  // as it was.
  Inject(ParseInputEvents(ss.str(), file.string()));
}

const Touch& Input::GetTouch(int index) const {
  if (index < 0 || index >= TouchCount())
    throw std::out_of_range("no touch " + std::to_string(index) + " (" +
                            std::to_string(TouchCount()) + " touches)");
  return touches_[static_cast<size_t>(index)];
}

bool Input::KeyHeld(std::string_view name) const {
  return held_.find(name) != held_.end();
}
bool Input::KeyDown(std::string_view name) const {
  return down_.find(name) != down_.end();
}
bool Input::KeyUp(std::string_view name) const {
  return up_.find(name) != up_.end();
}

Touch* Input::Find(int id) {
  for (auto& t : touches_)
    if (t.id == id) return &t;
  return nullptr;
}

// Ignored and Later both leave the state untouched, which is what lets OnFrame offer a Later event
// again.
Input::Outcome Input::Apply(const InputEvent& e) {
  using K = InputEvent::Kind;
  constexpr auto Applied = Outcome::Applied, Ignored = Outcome::Ignored, Later = Outcome::Later;
  Touch* t = (e.kind == K::Down || e.kind == K::Move || e.kind == K::Up || e.kind == K::Cancel)
                 ? Find(e.id)
                 : nullptr;
  auto over = [](const Touch* x) {
    return x->phase == TouchPhase::Ended || x->phase == TouchPhase::Canceled;
  };
  switch (e.kind) {
    case K::Down:
      // A finished touch stays listed until the next OnFrame, so a new touch with the same id
      // waits for it to go.
      if (t) return over(t) ? Later : Ignored;  // already down: a second down changes nothing
      touches_.push_back({e.id, e.position, {0.f, 0.f}, TouchPhase::Began});
      return Applied;
    case K::Move:
      if (!t || over(t)) return Ignored;
      // Deltas add up over a frame: moves from x 10 to 14 and then to 11 give 4 - 3 = 1.
      t->delta += e.position - t->position;
      t->position = e.position;
      // A touch that began in this frame stays Began even if it moves, or scripts would miss its
      // start.
      if (t->phase != TouchPhase::Began) t->phase = TouchPhase::Moved;
      return Applied;
    case K::Up:
    case K::Cancel:
      if (!t || over(t)) return Ignored;
      if (t->phase == TouchPhase::Began) return Later;  // let scripts see it begin first
      if (e.kind == K::Up) {
        t->delta += e.position - t->position;
        t->position = e.position;
      }
      t->phase = e.kind == K::Up ? TouchPhase::Ended : TouchPhase::Canceled;
      return Applied;
    case K::KeyDown:
    case K::KeyPress:
      // Only a key not yet held counts as pressed, so repeated downs do not set KeyDown again.
      if (held_.insert(e.key).second) down_.insert(e.key);
      if (e.kind == K::KeyPress) releaseNext_.insert(e.key);
      return Applied;
    case K::KeyUp:
      if (down_.count(e.key)) return Later;  // pressed this frame: released in the next
      // Releasing a key that is not held reports nothing.
      if (held_.erase(e.key)) up_.insert(e.key);
      return Applied;
    case K::Back:
      // Services run after the frame has taken the pending back key, so this press is seen one
      // frame later than a key event applied here.
      engine_.PressBackKey();
      return Applied;
  }
  return Applied;
}

int Input::AddTouchListener(TouchListener listener) {
  listeners_.emplace_back(nextListener_, std::move(listener));
  return nextListener_++;
}

void Input::RemoveTouchListener(int token) {
  std::erase_if(listeners_, [token](const auto& l) { return l.first == token; });
}

void Input::OnFrame() {
  // Ended and canceled touches stayed readable for the rest of the frame that finished them; they
  // go before new events are applied, which frees their ids.
  std::erase_if(touches_, [](const Touch& t) {
    return t.phase == TouchPhase::Ended || t.phase == TouchPhase::Canceled;
  });
  for (auto& t : touches_) {
    t.phase = TouchPhase::Stationary;
    t.delta = {0.f, 0.f};
  }
  down_.clear();
  up_.clear();
  // A KeyPress applied in frame 10 is down in 10 and up in 11. The erase test avoids a second
  // release if the key is no longer held.
  for (auto& k : std::exchange(releaseNext_, {}))
    if (held_.erase(k)) up_.insert(k);
  // The due events leave the queue before any is applied: a listener may queue more,
  // which then wait for the next frame.
  const double now = engine_.Time();
  // The small tolerance absorbs rounding in a summed clock: ten steps of 0.1 end just below 1, yet
  // an event at 1 should count as due.
  const auto dueEnd = std::find_if(pending_.begin(), pending_.end(),
                                   [now](const InputEvent& e) { return e.time > now + 1e-9; });
  std::vector<InputEvent> due(std::make_move_iterator(pending_.begin()),
                              std::make_move_iterator(dueEnd));
  pending_.erase(pending_.begin(), dueEnd);
  std::vector<InputEvent> later;
  for (auto& e : due) {
    const Outcome outcome = Apply(e);
    if (outcome == Outcome::Later) {
      // Skipping the listeners here means they hear of the event once, in the frame where it is
      // applied.
      later.push_back(std::move(e));
      continue;
    }
    const bool touch = e.kind == InputEvent::Kind::Down || e.kind == InputEvent::Kind::Move ||
                       e.kind == InputEvent::Kind::Up || e.kind == InputEvent::Kind::Cancel;
    if (outcome != Outcome::Applied || !touch) continue;
    // By token, so that a listener removing itself or another one is safe.
    std::vector<int> tokens;
    // The tokens are fixed before the first call, so a listener added during this event first
    // hears the next one.
    for (auto& l : listeners_) tokens.push_back(l.first);
    for (int token : tokens) {
      auto it = std::find_if(listeners_.begin(), listeners_.end(),
                             [token](const auto& l) { return l.first == token; });
      if (it == listeners_.end()) continue;
      // The copy keeps the callable alive while it runs, even if it removes its own entry.
      TouchListener fn = it->second;
      engine_.Guard("touch listener", [&] { fn(e); });
    }
  }
  // Events put off were already due, so they belong ahead of what is still waiting, and they keep
  // their order among themselves.
  pending_.insert(pending_.begin(), std::make_move_iterator(later.begin()),
                  std::make_move_iterator(later.end()));
}

}  // namespace eh::engine
