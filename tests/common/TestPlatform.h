// A phone for tests: every platform service an engine can be given, each recording what
// reached it and answering what the test sets, so a test installs them at start-up and
// checks that host code called the platform as it should.
//
//   eh::testing::TestPlatform phone;
//   phone.device->model = "Pixel 7";
//   engine::EngineConfig cfg;
//   cfg.platformServices = phone.Services();
//
// Nothing runs on a thread of its own: UI-thread tasks wait in `ui->tasks` until the test
// runs them (RunUiTasks), and button and token callbacks are called by the test.
//
// Thread: the test's thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/PlatformServices.h"
#include "engine/platform/AlertDialogs.h"
#include "engine/platform/Clipboard.h"
#include "engine/platform/DeviceInfo.h"
#include "engine/platform/Notifications.h"
#include "engine/platform/PackageInfo.h"
#include "engine/platform/UiThread.h"
#include "engine/platform/UrlLauncher.h"

namespace eh::testing {

struct TestDevice : engine::DeviceInfo {
  std::string model = "Test Phone";
  std::string uniqueIdentifier = "test-device-0001";
  std::string name = "Test Device";
  std::string operatingSystem = "Android OS 13 / API-33";
  std::string country = "US";
  std::string language = "en";
  int storeServicesStatus = 0;
  float keyboardHeight = 0;
  std::string Model() override { return model; }
  std::string UniqueIdentifier() override { return uniqueIdentifier; }
  std::string Name() override { return name; }
  std::string OperatingSystem() override { return operatingSystem; }
  std::string Country() override { return country; }
  std::string Language() override { return language; }
  int StoreServicesStatus() override { return storeServicesStatus; }
  float KeyboardHeight() override { return keyboardHeight; }
};

struct TestPackage : engine::PackageInfo {
  std::map<std::string, std::string> values;
  std::optional<std::string> certificate;
  std::vector<std::string> installed;
  std::optional<std::string> Value(const std::string& key) override {
    auto it = values.find(key);
    return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  std::optional<std::string> SigningCertificate() override { return certificate; }
  std::vector<std::string> InstalledPackages() override { return installed; }
};

struct TestUrlLauncher : engine::UrlLauncher {
  std::vector<std::string> opened;
  int storePageOpened = 0;
  void Open(const std::string& url) override { opened.push_back(url); }
  void OpenStorePage() override { ++storePageOpened; }
};

struct TestClipboard : engine::Clipboard {
  std::vector<std::string> written;  // every SetText, in order
  void SetText(const std::string& text) override { written.push_back(text); }
};

struct TestAlertDialogs : engine::AlertDialogs {
  std::vector<engine::Alert> shown;
  void Show(engine::Alert alert) override { shown.push_back(std::move(alert)); }
};

struct TestNotifications : engine::Notifications {
  int nextId = 1;  // the id the next Schedule answers
  std::vector<std::pair<int, engine::LocalNotification>> scheduled;
  std::vector<int> cancelled;
  int cancelAll = 0;
  std::optional<std::string> token;
  std::function<void(const std::string&)> tokenListener;
  int Schedule(const engine::LocalNotification& n) override {
    scheduled.emplace_back(nextId, n);
    return nextId++;
  }
  void Cancel(int id) override { cancelled.push_back(id); }
  void CancelAll() override { ++cancelAll; }
  std::optional<std::string> PushToken() override { return token; }
  void SetPushTokenListener(std::function<void(const std::string&)> listener) override {
    tokenListener = std::move(listener);
  }
};

struct TestUiThread : engine::UiThread {
  std::vector<std::function<void()>> tasks;
  void Post(std::function<void()> task) override {
    if (task) tasks.push_back(std::move(task));
  }
};

struct TestPlatform {
  std::shared_ptr<TestDevice> device = std::make_shared<TestDevice>();
  std::shared_ptr<TestPackage> package = std::make_shared<TestPackage>();
  std::shared_ptr<TestUrlLauncher> urls = std::make_shared<TestUrlLauncher>();
  std::shared_ptr<TestClipboard> clipboard = std::make_shared<TestClipboard>();
  std::shared_ptr<TestAlertDialogs> alerts = std::make_shared<TestAlertDialogs>();
  std::shared_ptr<TestNotifications> notifications = std::make_shared<TestNotifications>();
  std::shared_ptr<TestUiThread> ui = std::make_shared<TestUiThread>();

  engine::PlatformServices Services() const {
    return {device, package, urls, clipboard, alerts, notifications, ui};
  }
  // Runs the queued UI-thread tasks in order (and those they post), dropping their
  // exceptions as a UI thread does.
  void RunUiTasks() {
    for (size_t i = 0; i < ui->tasks.size(); ++i) {
      auto task = std::move(ui->tasks[i]);
      try {
        task();
      } catch (...) {
      }
    }
    ui->tasks.clear();
  }
};

}  // namespace eh::testing
