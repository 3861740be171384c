// What the host may ask about the device it runs on. One implementation per platform:
// the desktop's in platform/desktop, a phone's over its Java bridge, tests' own.
//
// Thread: called on the frame loop; an implementation answers on the calling thread.
// A failure of the platform is thrown (std::exception); callers decide what to catch.
#pragma once

#include <string>

namespace eh::engine {

class DeviceInfo {
 public:
  virtual ~DeviceInfo() = default;

  // The device's model name ("Pixel 7").
  virtual std::string Model() = 0;
  // An identifier of this device (or this installation) that stays the same from run to
  // run; services use it to recognise the device.
  virtual std::string UniqueIdentifier() = 0;
  // The device's own name, as its owner set it ("Anna's phone").
  virtual std::string Name() = 0;
  // The operating system with its version ("Android OS 13 / API-33").
  virtual std::string OperatingSystem() = 0;
  // The country code of the device's locale ("DE"), "" when it has none.
  virtual std::string Country() = 0;
  // The language code of the device's locale ("de"), "" when it has none.
  virtual std::string Language() = 0;
  // The availability code of the platform's store services (Google Play services on
  // Android): 0 when they can be used, any other value says why not.
  virtual int StoreServicesStatus() = 0;
  // The height in pixels of the part of the screen the on-screen keyboard (or another
  // system bar) covers; 0 when nothing does.
  virtual float KeyboardHeight() = 0;
};

}  // namespace eh::engine
