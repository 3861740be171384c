// The services of the platform an engine runs on, given to it at start-up in
// EngineConfig::platformServices. The composition root fills the set: the desktop's for
// `emberhost run` and `emberhost script` (platform/desktop), a phone's over its Java
// bridge, a test's own implementations in tests. The engine only carries them; host code
// reaches them as Engine::Current().Platform<Clipboard>() and so on.
//
// A member left empty is a PlatformError when it is asked for, naming the service.
//
// The set belongs to the core, beneath engine/platform/: it names the services by
// declaration only, so the engine carries them without including their interfaces.
//
// Thread: filled before the engine is made and never changed afterwards, so any thread
// may read it; each service's header says which thread calls that service.
#pragma once

#include <memory>
#include <stdexcept>

namespace eh::engine {

class AlertDialogs;
class Clipboard;
class DeviceInfo;
class MoviePlayer;
class Notifications;
class PackageInfo;
class UiThread;
class UrlLauncher;

// Asked for a platform service the engine was not given.
class PlatformError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PlatformServices {
  std::shared_ptr<DeviceInfo> device;
  std::shared_ptr<PackageInfo> package;
  std::shared_ptr<UrlLauncher> urlLauncher;
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<AlertDialogs> alertDialogs;
  std::shared_ptr<Notifications> notifications;
  std::shared_ptr<UiThread> uiThread;
  std::shared_ptr<MoviePlayer> moviePlayer;

  // The installed service of type T (one of the eight above), or PlatformError naming it
  // ("this platform has no clipboard").
  template <class T>
  T& Get() const;
};

template <>
DeviceInfo& PlatformServices::Get<DeviceInfo>() const;
template <>
PackageInfo& PlatformServices::Get<PackageInfo>() const;
template <>
UrlLauncher& PlatformServices::Get<UrlLauncher>() const;
template <>
Clipboard& PlatformServices::Get<Clipboard>() const;
template <>
AlertDialogs& PlatformServices::Get<AlertDialogs>() const;
template <>
Notifications& PlatformServices::Get<Notifications>() const;
template <>
UiThread& PlatformServices::Get<UiThread>() const;
template <>
MoviePlayer& PlatformServices::Get<MoviePlayer>() const;

}  // namespace eh::engine
