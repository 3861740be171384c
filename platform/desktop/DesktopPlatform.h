// The desktop's platform services, the ones `emberhost run` and `emberhost script` give
// their engine: real where a headless desktop can do the work (URLs through xdg-open, the
// clipboard held in the process, a UI thread of its own), logged and recorded where it
// cannot (alert dialogs, notifications), and the device facts of a profile.
//
//   engine::EngineConfig cfg;
//   cfg.platformServices = platform::MakeDesktopPlatform({.deviceModel = "Desktop"});
//
// Thread: MakeDesktopPlatform on the thread that makes the engine, before it is made.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/PlatformServices.h"

namespace eh::platform {

// What a desktop run says about its device and package.
struct DesktopProfile {
  std::string deviceModel = "Desktop";
  // The device's identifier; empty: a new one for this process (DeviceIdFromFile keeps
  // one per data folder).
  std::string deviceId;
  // The device's name; empty: the computer's host name.
  std::string deviceName;
  // The operating system description; empty: the kernel's (KernelDescription).
  std::string operatingSystem;
  // A POSIX locale name ("de_AT.UTF-8") for the device's country and language; empty:
  // the process's own (LC_ALL, LC_MESSAGES, LANG).
  std::string locale;
  // The package's values by PackageInfo key ("id", "version", "versionCode", "name",
  // meta-data names); none by default, as a desktop has no installed package.
  std::map<std::string, std::string> package;
  std::vector<std::string> installedPackages;
  // The store page is <storeAddress>/store/apps/details?id=<package id>; without an "id"
  // there is none.
  std::string storeAddress = "https://play.google.com";
};

engine::PlatformServices MakeDesktopPlatform(const DesktopProfile& profile = {});

}  // namespace eh::platform
