// Binds WebRequest (engine/WebRequest.h); its body reaches scripts as a Lua string made
// once. Thread: frame loop only.
#include "engine/lua/EngineBinders.h"

#include <map>

#include "engine/WebRequest.h"
#include "script/lua/Bind.h"

namespace eh::script {

namespace {

using engine::WebRequest;

// A request's body on its way to a script; pushed by Stack<Body> below.
struct Body {
  const WebRequest* r;
};

}  // namespace

template <>
inline constexpr const char* kApiTypeName<Body> = "string";

// The body as a Lua string. Once the request is done the string is made on the first read
// and kept beside the request's userdata (weakly), so reading `Bytes` or `Text` again
// copies nothing. Before that, and while the environment closes, it is made afresh.
template <>
struct Stack<Body> {
  static void Push(lua_State* L, const Body& b) {
    static const char kCacheKey = 0;
    const std::string& body = b.r->Bytes();
    if (!b.r->IsDone() || !LuaEnv::From(L) || !lua_checkstack(L, 4)) {
      lua_pushlstring(L, body.data(), body.size());
      return;
    }
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kCacheKey) != LUA_TTABLE) {  // userdata -> body
      lua_pop(L, 1);
      lua_createtable(L, 0, 0);
      lua_createtable(L, 0, 1);
      lua_pushliteral(L, "k");
      lua_setfield(L, -2, "__mode");
      lua_setmetatable(L, -2);
      lua_pushvalue(L, -1);
      lua_rawsetp(L, LUA_REGISTRYINDEX, &kCacheKey);
    }
    // The request's own userdata: one per object while scripts hold it.
    Stack<std::shared_ptr<const WebRequest>>::Push(L, b.r->shared_from_this());
    lua_pushvalue(L, -1);
    if (lua_rawget(L, -3) != LUA_TSTRING) {  // cache, ud, nil
      lua_pop(L, 1);
      lua_pushlstring(L, body.data(), body.size());
      lua_pushvalue(L, -2);
      lua_pushvalue(L, -2);
      lua_rawset(L, -5);  // cache, ud, body
    }
    lua_replace(L, -3);  // body, ud
    lua_pop(L, 1);
  }
};

void BindWebRequest(LuaEnv& env) {
  // Requests started while the environment closes (a __gc finaliser run by the disposal)
  // still go out, owned by the engine until they end, but scripts get nil: a host object
  // made then would never be finalised, and no callback of theirs can run any more.
  auto handOver = [&env](std::shared_ptr<WebRequest> r) { return env.IsAlive() ? r : nullptr; };
  BindClass<WebRequest>(env, "WebRequest")
      .Base<engine::AsyncWork>()
      .StaticMethod(
          "Get", [handOver](const std::string& url) { return handOver(WebRequest::Get(url)); },
          Params("url"), "Starts a GET of the address; answers the request.")
      .StaticMethod(
          "PostForm",
          [handOver](const std::string& url, const std::map<std::string, std::string>& form) {
            std::vector<std::pair<std::string, std::string>> fields(form.begin(), form.end());
            return handOver(WebRequest::PostForm(url, fields));
          },
          Params("url, form"),
          "Starts a POST of the form fields to the address; answers the request.")
      .StaticMethod(
          "Download",
          [handOver](const std::string& url, const std::string& path) {
            return handOver(WebRequest::Download(url, path));
          },
          Params("url, path"),
          "Starts a download of the address into the file; answers the request.")
      .Property(
          "IsDone", [](const WebRequest& r) { return r.IsDone(); },
          "Whether the request has ended (with or without an error).")
      .Property(
          "Progress", [](const WebRequest& r) { return r.Progress(); },
          "How much has arrived, 0..1.")
      .Property(
          "Url", [](const WebRequest& r) { return r.Url(); }, "The address requested.")
      .Property(
          "DownloadPath", [](const WebRequest& r) { return r.DownloadPath(); },
          "The file a download writes, or the empty string.")
      .Property(
          "ResponseCode",
          [](const WebRequest& r) { return static_cast<int64_t>(r.ResponseCode()); },
          "The HTTP status, 0 before a response.")
      .Property(
          "Error", [](const WebRequest& r) { return r.Error(); },
          "What went wrong, or the empty string.")
      .Property(
          "BytesReceived", [](const WebRequest& r) { return r.BytesReceived(); },
          "Bytes of body received so far.")
      .Property(
          "Text", [](const WebRequest& r) { return Body{&r}; }, "The body as text.")
      .Property(
          "Bytes", [](const WebRequest& r) { return Body{&r}; }, "The body as bytes.")
      .Property(
          "MaxBytes", [](const WebRequest& r) { return r.MaxBytes(); },
          [](WebRequest& r, int64_t n) { r.SetMaxBytes(n); },
          "The largest body accepted; a larger one fails the request.")
      .Property(
          "Timeout", [](const WebRequest& r) { return r.Timeout(); },
          [](WebRequest& r, double s) { r.SetTimeout(s); },
          "Seconds the request may take; 0 for no limit.")
      .Property(
          "StallTimeout", [](const WebRequest& r) { return r.StallTimeout(); },
          [](WebRequest& r, double s) { r.SetStallTimeout(s); },
          "Seconds of real time the transfer may receive nothing before it fails; 0 for never.")
      .Method(
          "OnComplete",
          [&env](WebRequest& r, std::function<void(std::shared_ptr<WebRequest>)> fn) {
            if (!env.IsAlive()) return;  // from a finaliser at disposal: it could never run
            // The callback is the environment's: it goes with it, and a request that ends
            // after the environment was disposed calls nothing.
            r.OnComplete([fn = std::move(fn),
                          core = std::weak_ptr<detail::EnvCore>(env.Core())](WebRequest& done) {
              const auto c = core.lock();
              if (!c || !c->alive) return;
              if (fn) fn(done.shared_from_this());
            });
          },
          Params("onDone(request)"), "Calls the function with the request once it has ended.")
      .Method(
          "Abort", [](WebRequest& r) { r.Abort(); }, "Stops the request; it ends with an error.");
}

}  // namespace eh::script
