/*
 * Simulates an ad mediation SDK on the engine's frame clock, driven by settings parsed from JSON.
 * Calls such as ShowRewardedVideo only change state or queue events; subscribed handlers run
 * later, inside Dispatch. Init creates a persistent scene object whose Update calls Dispatch once
 * per frame with the engine time. Each Dispatch compares the clock with the schedule measured from
 * Init and with the running video's end, queues what has become due, then delivers the whole queue
 * in order.
 */
#include "sdk/SimulatedAdSdk.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/Engine.h"
#include "engine/Error.h"
#include "engine/Log.h"
#include "engine/Object.h"

namespace eh::sdk {
namespace {

using Outcome = SimulatedAdSettings::Outcome;
using nlohmann::json;

constexpr const char* kPlacement = "DefaultRewardedVideo";
constexpr const char* kAdInfo = "simulated network";

// Runs the SDK's dispatch from the frame loop, as a real SDK's event object does.
class AdMediationEvents : public engine::Component {
  // Holds the SDK weakly, so the scene object, which outlives scene loads, does not keep it alive.
  // Once the SDK is gone, Update does nothing.
  EH_COMPONENT(AdMediationEvents)
 public:
  std::weak_ptr<SimulatedAdSdk> sdk;
  void Update() override {
    if (auto s = sdk.lock()) s->Dispatch(Owner().GetEngine().Time());
  }
};

// Always throws, so callers can go on as if the value were valid, without an else or a return.
[[noreturn]] void Bad(const std::string& key, const std::string& want) {
  throw AdSettingsError("ad settings: \"" + key + "\" must be " + want);
}

// A missing key gives the fallback, while a key that is present with an unfit value throws, so a
// mistyped duration is not silently replaced by the default.
double Seconds(const json& j, const char* key, double fallback) {
  auto it = j.find(key);
  if (it == j.end()) return fallback;
  if (!it->is_number() || !std::isfinite(it->get<double>()) || it->get<double>() < 0)
    Bad(key, "a number of seconds, 0 or more");
  return it->get<double>();
}

}  // namespace

// Starts from the struct's defaults and overwrites only the keys that are present. An unfit value
// throws, so the caller never receives a half-filled result.
SimulatedAdSettings ParseSimulatedAdSettings(const std::string& text) {
  // With exceptions off, malformed text yields a discarded value, so a syntax error surfaces as
  // AdSettingsError like the other misfits.
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object())
    throw AdSettingsError("ad settings: must be a JSON object");
  SimulatedAdSettings s;
  if (auto it = j.find("rewardedVideo"); it != j.end()) {
    const char* want = "\"afterDelay\", \"never\" or \"flapping\"";
    if (!it->is_string()) Bad("rewardedVideo", want);
    const std::string v = it->get<std::string>();
    if (v == "afterDelay")
      s.availability = SimulatedAdSettings::Availability::AfterDelay;
    else if (v == "never")
      s.availability = SimulatedAdSettings::Availability::Never;
    else if (v == "flapping")
      s.availability = SimulatedAdSettings::Availability::Flapping;
    else
      Bad("rewardedVideo", want);
  }
  s.availableAfter = Seconds(j, "availableAfter", s.availableAfter);
  s.availableFor = Seconds(j, "availableFor", s.availableFor);
  s.unavailableFor = Seconds(j, "unavailableFor", s.unavailableFor);
  s.showSeconds = Seconds(j, "showSeconds", s.showSeconds);
  // The two spans add up to the flapping period, which AvailableAt uses as the divisor of fmod; a
  // period of 0 would give NaN. One of them alone may be 0.
  if (s.availability == SimulatedAdSettings::Availability::Flapping &&
      s.availableFor + s.unavailableFor <= 0)
    Bad("availableFor", "more than 0 together with \"unavailableFor\"");
  if (auto it = j.find("outcomes"); it != j.end()) {
    const char* want =
        "a non-empty list of \"rewardThenClose\", \"closeThenReward\", \"closedWithoutReward\", "
        "\"showFailed\"";
    if (!it->is_array() || it->empty()) Bad("outcomes", want);
    // Drops the default outcome, so the given list replaces it instead of following it.
    s.outcomes.clear();
    for (const json& o : *it) {
      // An entry that is not a string becomes "", which matches no outcome name and so ends in the
      // same error as an unknown name.
      const std::string v = o.is_string() ? o.get<std::string>() : "";
      if (v == "rewardThenClose")
        s.outcomes.push_back(Outcome::RewardThenClose);
      else if (v == "closeThenReward")
        s.outcomes.push_back(Outcome::CloseThenReward);
      else if (v == "closedWithoutReward")
        s.outcomes.push_back(Outcome::ClosedWithoutReward);
      else if (v == "showFailed")
        s.outcomes.push_back(Outcome::ShowFailed);
      else
        Bad("outcomes", want);
    }
  }
  if (auto it = j.find("events"); it != j.end()) {
    const char* want = "a list of {\"at\": seconds, \"event\": an ad event name}";
    if (!it->is_array()) Bad("events", want);
    for (const json& e : *it) {
      if (!e.is_object() || !e.contains("at") || !e["at"].is_number() ||
          e["at"].get<double>() < 0 || !e.contains("event") || !e["event"].is_string())
        Bad("events", want);
      const std::string name = e["event"].get<std::string>();
      int found = -1;
      // Finds the event by comparing against AdEventName for each value, which relies on the enum
      // running from 0 to kAdEventCount - 1 without gaps.
      for (int i = 0; i < kAdEventCount; ++i)
        if (AdEventName(static_cast<AdEvent>(i)) == name) found = i;
      if (found < 0) Bad("events", want);
      s.events.push_back({e["at"].get<double>(), static_cast<AdEvent>(found)});
    }
    // Dispatch stops at the first entry that is not yet due, so the list must be in time order.
    // The stable sort keeps entries with equal times in the order they were written.
    std::stable_sort(s.events.begin(), s.events.end(),
                     [](const auto& a, const auto& b) { return a.at < b.at; });
  }
  if (auto it = j.find("fail"); it != j.end()) {
    if (!it->is_array() ||
        !std::all_of(it->begin(), it->end(), [](const json& e) { return e.is_string(); }))
      Bad("fail", "a list of operation names");
    s.fail = it->get<std::vector<std::string>>();
  }
  return s;
}

SimulatedAdSdk::SimulatedAdSdk(SimulatedAdSettings settings, bool logLines)
    : settings_(std::move(settings)), logLines_(logLines), handlers_(kAdEventCount) {
  // Settings may also be built in code, without the parser, so the constructor restores what later
  // code relies on: at least one outcome, since ShowRewardedVideo indexes with size() - 1, and
  // events sorted by time.
  if (settings_.outcomes.empty()) settings_.outcomes.push_back(Outcome::RewardThenClose);
  std::stable_sort(settings_.events.begin(), settings_.events.end(),
                   [](const auto& a, const auto& b) { return a.at < b.at; });
}

// An empty record or an empty deviceLine skips that half, so a caller can write to the records, to
// the log, or to both.
void SimulatedAdSdk::Note(const std::string& record, const std::string& deviceLine) {
  if (!record.empty()) records_.push_back(record);
  if (logLines_ && !deviceLine.empty()) engine::Log::Info("[device] " + deviceLine);
}

void SimulatedAdSdk::MaybeFail(const char* op) {
  if (std::find(settings_.fail.begin(), settings_.fail.end(), op) != settings_.fail.end())
    throw std::runtime_error(std::string("simulated ad SDK failure in ") + op);
}

void SimulatedAdSdk::Init(const std::string& appKey) {
  MaybeFail("Init");
  Note("Init", "ad SDK initialised");
  engine::Engine& e = engine::Engine::Current();
  // Only the first Init sets the time origin. A repeated call replaces the key but does not
  // restart the availability schedule or the timed events.
  if (!initialized_) initAt_ = e.Time();
  initialized_ = true;
  appKey_ = appKey;
  auto events = events_.lock();
  // The weak pointer may still lock while the object is no longer alive in the scene, so both are
  // checked. A repeated Init makes a new dispatch object only when the former one is gone, which
  // keeps it to one Dispatch per frame.
  if (!events || !events->IsAlive()) {
    engine::SceneObject& made = e.CreateSceneObject("AdMediationEvents");
    e.PersistAcrossSceneLoads(made);
    // weak_from_this yields an empty pointer unless a shared_ptr owns this SDK, and Update would
    // then never dispatch.
    made.AddComponent<AdMediationEvents>().sdk = weak_from_this();
    events_ = made.shared_from_this();
  }
}

void SimulatedAdSdk::SetClientSideRewardCallbacks(bool on) {
  clientSideRewards_ = on;
  Note(fmt::format("SetClientSideRewardCallbacks {}", on));
}

void SimulatedAdSdk::Subscribe(AdEvent event, AdEventHandler handler) {
  Note(fmt::format("Subscribe {}", AdEventName(event)));
  // Handlers are appended without a duplicate check, so one subscribed twice runs twice per event.
  handlers_[static_cast<size_t>(event)].push_back(std::move(handler));
}

int SimulatedAdSdk::SubscriberCount(AdEvent event) const {
  return static_cast<int>(handlers_[static_cast<size_t>(event)].size());
}

bool SimulatedAdSdk::AvailableAt(double now) const {
  if (!initialized_) return false;
  const double since = now - initAt_;
  switch (settings_.availability) {
    case SimulatedAdSettings::Availability::AfterDelay:
      return since >= settings_.availableAfter;
    case SimulatedAdSettings::Availability::Never:
      return false;
    case SimulatedAdSettings::Availability::Flapping:
      // The remainder is the position within the current period. With 5 s on and 5 s off, 12 s
      // after Init gives 2, which is below 5 and so available; 7 s gives 7, which is not.
      return std::fmod(since, settings_.availableFor + settings_.unavailableFor) <
             settings_.availableFor;
  }
  return false;
}

bool SimulatedAdSdk::IsRewardedVideoAvailable() {
  MaybeFail("IsRewardedVideoAvailable");
  return AvailableAt(engine::Engine::Current().Time());
}

void SimulatedAdSdk::ShowRewardedVideo() {
  Note("ShowRewardedVideo");
  // Throws after the call is recorded but before an outcome is used up or an event is queued.
  MaybeFail("ShowRewardedVideo");
  const double now = engine::Engine::Current().Time();
  std::string refusal;
  if (!initialized_)
    refusal = "the SDK is not initialised";
  else if (showing_)
    refusal = "a video is already showing";
  else if (!AvailableAt(now))
    refusal = "no video available";
  if (!refusal.empty()) {
    Note("", "rewarded video show failed: " + refusal);
    Raise(AdEvent::RewardedVideoShowFailed, {kAdInfo, "", refusal});
    return;
  }
  // Takes the outcomes in turn and stays on the last: with two in the list, shows_ of 0, 1, 2
  // picks index 0, 1, 1. Refused requests return earlier and use up none.
  current_ = settings_.outcomes[std::min(shows_, settings_.outcomes.size() - 1)];
  ++shows_;
  if (current_ == Outcome::ShowFailed) {
    Note("", "rewarded video show failed: the network had no fill");
    Raise(AdEvent::RewardedVideoShowFailed, {kAdInfo, "", "the network had no fill"});
    return;
  }
  showing_ = true;
  opened_ = false;
  showEndsAt_ = now + settings_.showSeconds;
  if (logLines_)
    engine::Log::Info(
        fmt::format("[device] rewarded video playing for {} s", settings_.showSeconds));
}

void SimulatedAdSdk::LoadInterstitial() {
  Note("LoadInterstitial", "interstitial loading");
  MaybeFail("LoadInterstitial");
}

void SimulatedAdSdk::OnApplicationPause(bool paused) {
  Note(fmt::format("OnApplicationPause {}", paused));
}

void SimulatedAdSdk::Raise(AdEvent event, AdEventArgs args) {
  queue_.emplace_back(event, std::move(args));
}

void SimulatedAdSdk::Dispatch(double now) {
  if (initialized_) {
    const bool available = AvailableAt(now);
    // Starts from false, so "never" raises no change at all, while a delay of 0 raises one on the
    // first dispatch after Init.
    if (available != lastAvailable_) {
      lastAvailable_ = available;
      AdEventArgs a;
      a.available = available;
      Raise(AdEvent::RewardedVideoAvailabilityChanged, a);
    }
    // A loop, not a single check, so that after a long frame all the entries that came due are
    // raised together, in time order. timedDone_ only grows, so each is raised once.
    for (; timedDone_ < settings_.events.size() && now - initAt_ >= settings_.events[timedDone_].at;
         ++timedDone_)
      Raise(settings_.events[timedDone_].event, {kAdInfo});
  }
  // Opening and ending are exclusive branches, so even a video of 0 seconds opens in one dispatch
  // and ends in a later one.
  if (showing_ && !opened_) {
    opened_ = true;
    Raise(AdEvent::RewardedVideoOpened, {kAdInfo});
    Raise(AdEvent::ImpressionDataReady, {kAdInfo});
  } else if (showing_ && now >= showEndsAt_) {
    // Cleared before the handlers run below, so a reward or close handler can request the next
    // video without being refused.
    showing_ = false;
    const AdEventArgs rewarded{kAdInfo, kPlacement};
    switch (current_) {
      case Outcome::RewardThenClose:
        Raise(AdEvent::RewardedVideoRewarded, rewarded);
        Raise(AdEvent::RewardedVideoClosed, {kAdInfo});
        Note("", "rewarded video watched: rewarded, then closed");
        break;
      case Outcome::CloseThenReward:
        Raise(AdEvent::RewardedVideoClosed, {kAdInfo});
        Raise(AdEvent::RewardedVideoRewarded, rewarded);
        Note("", "rewarded video watched: closed, then rewarded");
        break;
      case Outcome::ClosedWithoutReward:
        Raise(AdEvent::RewardedVideoClosed, {kAdInfo});
        Note("", "rewarded video closed before its end: no reward");
        break;
      case Outcome::ShowFailed:
        break;
    }
  }
  // Events raised by the handlers below wait for the next dispatch.
  std::deque<std::pair<AdEvent, AdEventArgs>> due;
  // Taking the queue out first leaves queue_ free for handlers to append to while due is iterated,
  // and a handler that raises its own event again cannot keep this loop running forever.
  due.swap(queue_);
  for (auto& [event, args] : due) {
    records_.push_back(fmt::format("raise {}", AdEventName(event)));
    // A copy: a handler may subscribe more handlers.
    const std::vector<AdEventHandler> hs = handlers_[static_cast<size_t>(event)];
    for (const auto& h : hs) {
      try {
        h(args);
      } catch (...) {  // a script callback inside the handler: the error path of them all
        // The failure is logged and the loop goes on, so one throwing handler does not cost the
        // remaining handlers or events their turn.
        engine::LogCurrentError("an ad event handler");
      }
    }
  }
}

}  // namespace eh::sdk
