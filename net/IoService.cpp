#include "net/IoService.h"

#include <asio.hpp>

#include <mutex>
#include <optional>
#include <thread>

namespace eh::net {

namespace {
constexpr int kIoThreads = 2;  // one reads while the other delivers; more buys nothing here
}

struct IoService::Impl {
  asio::io_context ctx{kIoThreads};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> threads;
  std::mutex threadsMu;   // guards threads, work and shutDown (start and shutdown)
  bool shutDown = false;  // final: a handler running during exit must not restart threads
  std::mutex resolverMu;
  Resolver resolver;
};

namespace {

std::mutex g_instanceMu;
IoService* g_instance = nullptr;

// Joins the I/O threads when the process exits. The service object itself is kept:
// sockets owned by objects that outlive static destruction must still find their context.
struct ExitGuard {
  ~ExitGuard() { IoService::Shutdown(); }
} g_exitGuard;

}  // namespace

IoService::IoService() : impl_(std::make_unique<Impl>()) {}
IoService::~IoService() = default;

IoService& IoService::Instance() {
  IoService* s;
  {
    std::lock_guard lk(g_instanceMu);
    if (!g_instance) g_instance = new IoService();
    s = g_instance;
  }
  s->StartThreads();
  return *s;
}

void IoService::StartThreads() {
  std::lock_guard lk(impl_->threadsMu);
  if (!impl_->threads.empty() || impl_->shutDown) return;
  impl_->work.emplace(impl_->ctx.get_executor());
  for (int i = 0; i < kIoThreads; ++i)
    impl_->threads.emplace_back([ctx = &impl_->ctx] { ctx->run(); });
}

void IoService::Shutdown() {
  IoService* s;
  {
    std::lock_guard lk(g_instanceMu);
    s = g_instance;
  }
  if (!s) return;
  std::vector<std::thread> threads;
  {
    std::lock_guard lk(s->impl_->threadsMu);
    s->impl_->shutDown = true;
    s->impl_->work.reset();
    s->impl_->ctx.stop();
    threads.swap(s->impl_->threads);
  }
  for (auto& t : threads) t.join();
}

asio::io_context& IoService::Context() {
  return impl_->ctx;
}

int IoService::ThreadCount() const {
  return kIoThreads;
}

void IoService::SetResolver(Resolver resolver) {
  std::lock_guard lk(impl_->resolverMu);
  impl_->resolver = std::move(resolver);
}

void IoService::ResolveAsync(const std::string& host, std::function<void(ResolveResult)> done) {
  Resolver injected;
  {
    std::lock_guard lk(impl_->resolverMu);
    injected = impl_->resolver;
  }
  if (injected) {
    asio::post(impl_->ctx, [injected = std::move(injected), host, done = std::move(done)] {
      done(injected(host));
    });
    return;
  }
  // Asio runs getaddrinfo on a private thread and completes on an I/O thread. Flags 0:
  // no AI_ADDRCONFIG, so no address family is filtered out.
  auto resolver = std::make_shared<asio::ip::tcp::resolver>(impl_->ctx);
  resolver->async_resolve(
      host, "", asio::ip::resolver_base::flags(),
      [resolver, done = std::move(done)](const asio::error_code& ec,
                                         const asio::ip::tcp::resolver::results_type& results) {
        ResolveResult r;
        r.error = ec;
        if (!ec)
          for (const auto& entry : results)
            r.addresses.push_back(entry.endpoint().address().to_string());
        done(std::move(r));
      });
}

}  // namespace eh::net
