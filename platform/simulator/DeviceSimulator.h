// The desktop's stand-in for a phone: starts the embedded JVM with the simulator's Java
// classes, sets them up from a device profile, launches the game's activity, and gives
// tests and `emberhost run` what a user and the phone's services would do: press a
// dialog's button, refresh the push token, at given times on the frame clock.
//
// What the host asks of the phone is recorded by the simulator (Records) and, when
// logging is on, written to the host log as "[device] <what>" lines, e.g.
// "[device] notification 3 scheduled in 60 s: Title - Text [sound vibrate]",
// "[device] clipboard: ABC123", "[device] store page opened: https://...",
// "[device] dialog shown: Update - Get it now [OK] [Later]".
//
// Thread: Start, Advance and Configure on the frame loop's thread; the rest from any
// thread (the Java side is synchronized). PressDialogButton waits for the UI thread, so
// call it where the frame loop is not needed for the press to finish (a test's thread, or
// the frame loop itself: button actions for scripts are queued, never waited for).
#pragma once

#include <string>
#include <vector>

#include "platform/simulator/DeviceProfile.h"

namespace eh::platform {

class DeviceSimulator {
 public:
  // Starts the VM if it is not running (with extra VM options), applies the profile and
  // launches the activity. Calling it again resets the phone to the new profile.
  static void Start(const DeviceProfile& profile, bool logLines,
                    const std::vector<std::string>& vmOptions = {});

  // Fires the profile's timed events due at frame-clock time `now` (each once), and shows
  // the notifications due on the phone's own clock (real time times "clockRate").
  static void Advance(double now);

  // Presses a button of the oldest open dialog; false when there is none to press.
  static bool PressDialogButton(bool positive);
  // The back key ("back") or a touch outside the dialog ("outside") while one is open: the
  // dialog in front takes it (a cancelable one is cancelled). False when none is open.
  // Thread: any.
  static bool CancelDialog(const std::string& how);
  // A new push token, delivered to the listener on a plugin thread (waits for delivery).
  static void RefreshToken(const std::string& token);
  // Waits until the UI thread has run what was posted to it.
  static void DrainUiThread();
  // Waits until the vendor callback thread and the UI thread are both idle (vendor
  // callbacks, and screens' results, have all been delivered).
  static void DrainVendor();
  // An activity result under any request code to the companion plugin's listeners, as
  // another screen of the app would send it (on the UI thread, later).
  static void DeliverActivityResult(int requestCode, int resultCode);

  static std::vector<std::string> Records();
  static void ClearRecords();
  static int OpenDialogCount();
  static std::string ClipboardText();
  // The engine's screen height of this phone, in pixels.
  static int ScreenHeight();
};

}  // namespace eh::platform
