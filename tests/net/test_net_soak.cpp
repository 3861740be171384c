// Soak: 200,000 frames of mixed sizes, written in randomly sized pieces, through the
// facade, the queue and the script binding to a receive callback set from Lua, in order
// and byte-exact; afterwards the resident memory is back near where it started.
#include <gtest/gtest.h>
#include <malloc.h>

#include <asio.hpp>
#include <random>
#include <thread>

#include "engine/lua/EngineBinding.h"
#include "net/lua/NetBinding.h"
#include "script/lua/LuaEnv.h"
#include "tests/net/NetFixture.h"

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define EH_SANITIZED_ALLOCATOR 1
#else
#define EH_SANITIZED_ALLOCATOR 0
#endif

namespace eh::net::testing {
namespace {

// Sanitizers slow every byte down by 5 to 20 times; a fifth of the frames keeps the
// test inside the ctest timeout there and still covers thousands of reads.
constexpr size_t kFrames = EH_SANITIZED_ALLOCATOR ? 40'000 : 200'000;

// Frame i's payload is defined by its size and index, so nothing is stored to check it.
char PayloadByte(size_t frame, size_t at) {
  return static_cast<char>((frame * 131 + at * 7) & 0xFF);
}

std::vector<uint32_t> FrameSizes(uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pick(0, 999);
  std::uniform_int_distribution<uint32_t> small(0, 256), large(0, 70'000);
  std::vector<uint32_t> sizes(kFrames);
  for (auto& s : sizes) s = pick(rng) < 5 ? large(rng) : small(rng);  // ~0.5% large
  return sizes;
}

// Checks each delivered payload against the next expected one. Frame loop only.
struct Verifier {
  const std::vector<uint32_t>* sizes = nullptr;
  size_t delivered = 0;
  std::string firstError;

  void Check(std::string_view payload) {
    const size_t i = delivered++;
    if (!firstError.empty()) return;
    if (i >= sizes->size()) {
      firstError = "extra frame " + std::to_string(i);
      return;
    }
    if (payload.size() != (*sizes)[i]) {
      firstError = "frame " + std::to_string(i) + ": size " + std::to_string(payload.size());
      return;
    }
    for (size_t j = 0; j < payload.size(); ++j)
      if (payload[j] != PayloadByte(i, j)) {
        firstError = "frame " + std::to_string(i) + ": byte " + std::to_string(j);
        return;
      }
  }
};

// The script side: the socket is made and wired in Lua, and every payload goes from the
// script callback to the host checker as the Lua string it received.
constexpr const char* kScript = R"lua(
  sock = network.ProtobufSocket(nil)
  sock.OnReceivedMessage = function(bytes, ms)
    if math.type(ms) ~= "integer" then error("delay is not an integer") end
    check(bytes)
  end
  function connect(port)
    return sock:ConnectToServer("127.0.0.1", port, function(ok) connected = ok end)
  end
)lua";

// Writes every frame over one accepted connection, in pieces of random size.
void ServeFrames(asio::ip::tcp::acceptor& acceptor, const std::vector<uint32_t>& sizes,
                 uint32_t seed, std::atomic<bool>& done) {
  asio::error_code ec;
  asio::ip::tcp::socket peer(acceptor.get_executor());
  acceptor.accept(peer, ec);
  if (ec) return;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<size_t> piece(1, 40'000);
  std::string out;
  for (size_t i = 0; i < sizes.size() && !ec; ++i) {
    const uint32_t n = sizes[i];
    const char header[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                            static_cast<char>(n >> 8), static_cast<char>(n)};
    out.append(header, 4);
    for (size_t j = 0; j < n; ++j) out.push_back(PayloadByte(i, j));
    size_t want = piece(rng);
    while (out.size() >= want && !ec) {  // flush random-sized pieces as they fill
      asio::write(peer, asio::buffer(out.data(), want), ec);
      out.erase(0, want);
      want = piece(rng);
    }
  }
  if (!ec && !out.empty()) asio::write(peer, asio::buffer(out), ec);
  done = true;
  // Keep the connection open until the client has read everything and closes.
  char sink[256];
  while (!ec) peer.read_some(asio::buffer(sink), ec);
}

TEST_F(NetTest, SoakDeliversEveryFrameInOrder) {
  const uint32_t seed = 20240611;
  const auto sizes = FrameSizes(seed);
  malloc_trim(0);
  const size_t rssBefore = ResidentBytes();

  {
    asio::io_context ctx;
    asio::ip::tcp::acceptor acceptor(
        ctx, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const int port = acceptor.local_endpoint().port();
    std::atomic<bool> allWritten{false};
    std::thread server([&] { ServeFrames(acceptor, sizes, seed + 1, allWritten); });

    // Joined however the test body ends, so a failed assertion cannot leave it running.
    // A server still waiting to accept gets a connection that closes at once, so its
    // writes fail and it ends; a server already serving ends when the client closes.
    struct Joiner {
      std::thread& t;
      asio::io_context& ctx;
      int port;
      void Join() {
        if (!t.joinable()) return;
        asio::error_code ec;
        asio::ip::tcp::socket poke(ctx);
        poke.connect({asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)}, ec);
        poke.close(ec);
        t.join();
      }
      ~Joiner() { Join(); }
    } joiner{server, ctx, port};

    Verifier v;
    v.sizes = &sizes;
    {
      script::RegisterEngineBindings();
      script::LuaEnv env(script::LuaEnv::Bindings::None);
      BindNet(env);
      env.SetFunction("check", [&v](std::string_view payload) { v.Check(payload); });
      env.DoString(kScript);
      ASSERT_TRUE(env.Eval<bool>("return connect(" + std::to_string(port) + ")"));
      const bool finished =
          StepUntil([&] { return v.delivered >= kFrames || !v.firstError.empty(); }, 240s);
      EXPECT_TRUE(finished) << "delivered " << v.delivered << " of " << kFrames;
      EXPECT_TRUE(env.Eval<bool>("return connected == true"));
      EXPECT_EQ(v.firstError, "");
      EXPECT_EQ(v.delivered, kFrames);
      env.DoString("sock:Disconnect(); sock = nil; collectgarbage()");
    }
    joiner.Join();
    EXPECT_TRUE(allWritten);
  }
  Frames(2);  // queued leftovers, if any, are released

  if (EH_SANITIZED_ALLOCATOR) return;  // their allocators keep freed memory
  malloc_trim(0);
  EXPECT_LT(ResidentBytes(), rssBefore + (24u << 20)) << "before " << rssBefore;
}

}  // namespace
}  // namespace eh::net::testing
