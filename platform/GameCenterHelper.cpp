/*
 * Runs the Game Center sign-in as a chain of two stored handlers. SignIn stores the first;
 * InitGameCenterDelegate calls it, and on outcome 1 it stores the second, which
 * VerificationGameCenterAuthDelegate calls to hand over the player id and token. A token reported
 * before any successful authentication finds no handler and is dropped. One mutex guards both
 * handlers and the id source; each is copied under it and called after its release.
 */
#include "platform/GameCenterHelper.h"

#include <memory>
#include <mutex>

#include "engine/Log.h"

namespace eh::platform {
namespace {

std::mutex g_mu;
std::function<void(int)> initGameCenterResult;
std::function<void(const std::optional<std::string>&)> verificationGameCenterResult;
std::function<std::string()> g_playerId;

}  // namespace

void GameCenterHelper::SignIn(SignInResult act) {
  engine::Log::Info("GameCenterHelper.SignIn");
  // One verification handler per sign-in, reused when authentication succeeds again.
  auto shared = std::make_shared<SignInResult>(std::move(act));
  auto onToken = [shared](const std::optional<std::string>& token) {
    // The id is read when the token arrives, not at sign-in. With no id source set the callback
    // gets an empty string, not nullopt.
    if (*shared && token && !token->empty()) (*shared)(1, getId(), *token);
  };
  initGameCenter([shared, onToken](int result) {
    if (result != 1) {
      if (*shared) (*shared)(result, std::nullopt, std::nullopt);
      return;
    }
    getToken(onToken);
  });
}

std::string GameCenterHelper::getId() {
  std::function<std::string()> source;
  {
    std::lock_guard lock(g_mu);
    source = g_playerId;
  }
  return source ? source() : std::string();
}

void GameCenterHelper::initGameCenter(std::function<void(int)> onInit) {
  std::lock_guard lock(g_mu);
  initGameCenterResult = std::move(onInit);
  // On iOS the iOS side is asked to authenticate the local player here; nothing on this target.
}

void GameCenterHelper::getToken(std::function<void(const std::optional<std::string>&)> onToken) {
  std::lock_guard lock(g_mu);
  verificationGameCenterResult = std::move(onToken);
  // On iOS the iOS side is asked for identity verification here.
}

void GameCenterHelper::InitGameCenterDelegate(int value) {
  std::function<void(int)> handler;
  {
    std::lock_guard lock(g_mu);
    // The copy keeps the captures alive while it runs: on outcome 1 the handler locks g_mu again
    // in getToken, and the callback may replace initGameCenterResult through SignIn.
    handler = initGameCenterResult;
  }
  if (handler) handler(value);
}

void GameCenterHelper::VerificationGameCenterAuthDelegate(const std::optional<std::string>& value) {
  std::function<void(const std::optional<std::string>&)> handler;
  {
    std::lock_guard lock(g_mu);
    handler = verificationGameCenterResult;
  }
  if (handler) handler(value);
}

void GameCenterHelper::SetLocalPlayerIdSource(std::function<std::string()> source) {
  std::lock_guard lock(g_mu);
  g_playerId = std::move(source);
}

void GameCenterHelper::ResetForTests() {
  std::lock_guard lock(g_mu);
  initGameCenterResult = nullptr;
  verificationGameCenterResult = nullptr;
  g_playerId = nullptr;
}

}  // namespace eh::platform
