// Shared fixture of the account service client tests: a stepped engine with a test phone,
// temporary data and resource folders, the test CA trusted as the run's extra CA, a log
// capture and a log file, one LoginSystem, and an HTTPS account service double on a
// loopback address whose answers each test chooses.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Preferences.h"
#include "engine/WebRequest.h"
#include "net/LoginSystem.h"
#include "tests/common/TempDir.h"
#include "tests/common/TestPlatform.h"
#include "tests/engine/WebTestServers.h"

namespace eh::net::testing {

using namespace std::chrono_literals;
using engine::testing::HttpServer;

// What the double received: the endpoint and the raw form body, in arrival order.
struct Received {
  std::string endpoint;
  std::string body;
  std::string contentType;
};

// The account service double. Each endpoint answers with respond(endpoint, body, res);
// by default 200 and {"result":"ok"}.
class FakeAccountService {
 public:
  using Respond =
      std::function<void(const std::string& endpoint, const std::string& body, httplib::Response&)>;

  explicit FakeAccountService(std::unique_ptr<HttpServer> server) : server_(std::move(server)) {
    for (const char* ep : {"login-user", "new-user", "report-data"}) {
      const std::string endpoint = ep;
      server_->server().Post("/quintrel/" + endpoint, [this, endpoint](const httplib::Request& req,
                                                                       httplib::Response& res) {
        Respond r;
        {
          std::lock_guard lock(mu_);
          received_.push_back({endpoint, req.body, req.get_header_value("Content-Type")});
          r = respond_;
        }
        if (r)
          r(endpoint, req.body, res);
        else
          res.set_content("{\"result\":\"ok\"}", "application/json");
      });
    }
  }
  bool Start() { return server_->Start(); }
  std::string base() const { return server_->base() + "/quintrel/"; }
  void SetRespond(Respond r) {
    std::lock_guard lock(mu_);
    respond_ = std::move(r);
  }
  std::vector<Received> received() {
    std::lock_guard lock(mu_);
    return received_;
  }

 private:
  std::unique_ptr<HttpServer> server_;
  std::mutex mu_;
  Respond respond_;
  std::vector<Received> received_;
};

// The answers a callback received, in order; nullopt stands for nil.
struct Answers {
  std::vector<std::optional<std::string>> got;
  LoginSystem::Callback Callback() {
    return [this](std::optional<std::string> text) { got.push_back(std::move(text)); };
  }
};

class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = engine::LogCapture::Start();
    file_ = std::make_shared<engine::FileSink>(tmp_ / "host.log");
    engine::Log::AddSink(file_);
    phone_.device->uniqueIdentifier = "udid-0001";
    phone_.device->name = "Anna's phone & co";
    phone_.device->operatingSystem = "Android OS 13 / API-33";
    phone_.package->values["version"] = "1.0.43";
    MakeEngine();
  }
  void TearDown() override {
    engine_.reset();
    engine::Log::RemoveSink(file_);
    file_.reset();
    log_.reset();
  }

  void MakeEngine(const std::string& dataFolder = "data") {
    engine_.reset();
    engine::EngineConfig cfg;
    cfg.persistentDataDir = tmp_ / dataFolder;
    cfg.resourcesDir = tmp_ / "resources";
    cfg.platformServices = phone_.Services();
    engine_ = std::make_unique<engine::Engine>(cfg);
    engine_->Service<engine::WebRequests>().TrustExtraCa(engine::testing::TestCaFile());
    login_ = &engine_->CreateSceneObject("Login").AddComponent<LoginSystem>();
  }
  engine::Preferences& Prefs() { return engine_->Service<engine::Preferences>(); }

  // Steps frames until pred holds (or 10 s pass) while the service answers on its threads.
  bool StepUntil(const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      engine_->Step(1.0 / 60);
      if (pred()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return pred();
  }
  // Steps until no request is left in flight, then one more frame for callbacks.
  bool StepUntilIdle() {
    const bool idle =
        StepUntil([&] { return engine_->Service<engine::WebRequests>().Pending() == 0; });
    engine_->Step(1.0 / 60);
    return idle;
  }

  // Every line of every sink: the capture's and the log file's.
  std::vector<std::string> CapturedLines() const { return log_->Texts(); }
  std::string FileText() const {
    std::ifstream in(tmp_ / "host.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  eh::testing::TempDir tmp_{"eh_login_"};
  eh::testing::TestPlatform phone_;
  std::shared_ptr<engine::LogCapture> log_;
  std::shared_ptr<engine::FileSink> file_;
  std::unique_ptr<engine::Engine> engine_;
  LoginSystem* login_ = nullptr;
};

}  // namespace eh::net::testing
