// Soak: 200,000 frames of mixed sizes, written in randomly sized pieces, through the
// facade and the queue to the receive callback, in order and byte-exact; afterwards the
// resident memory is back near where it started.
#include <gtest/gtest.h>
#include <malloc.h>

#include <asio.hpp>
#include <random>
#include <thread>

#include "net/ProtobufSocket.h"
#include "tests/net/NetFixture.h"

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define EH_SANITIZED_ALLOCATOR 1
#else
#define EH_SANITIZED_ALLOCATOR 0
#endif

namespace eh::net::testing {
namespace {

constexpr size_t kFrames = 200'000;

// Frame i's payload is defined by its size and index, so nothing is stored to check it.
char PayloadByte(size_t frame, size_t at) { return static_cast<char>((frame * 131 + at * 7) & 0xFF); }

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

  void Check(const std::string& payload) {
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

// The one place that connects the facade's receive field to the checker; a script
// callback can take its place without touching the rest of the test.
void InstallReceiver(ProtobufSocket& socket, Verifier& v) {
  socket.OnReceivedMessage = [&v](std::string payload, int64_t) { v.Check(payload); };
}

// Writes every frame over one accepted connection, in pieces of random size.
void ServeFrames(asio::ip::tcp::acceptor& acceptor, const std::vector<uint32_t>& sizes, uint32_t seed,
                 std::atomic<bool>& done) {
  asio::error_code ec;
  asio::ip::tcp::socket peer(acceptor.get_executor());
  acceptor.accept(peer, ec);
  if (ec) return;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<size_t> piece(1, 40'000);
  std::string out;
  for (size_t i = 0; i < sizes.size() && !ec; ++i) {
    const uint32_t n = sizes[i];
    const char header[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                            static_cast<char>(n)};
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
    asio::ip::tcp::acceptor acceptor(ctx, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const int port = acceptor.local_endpoint().port();
    std::atomic<bool> allWritten{false};
    std::thread server([&] { ServeFrames(acceptor, sizes, seed + 1, allWritten); });

    Verifier v;
    v.sizes = &sizes;
    {
      ProtobufSocket socket(nullptr);
      InstallReceiver(socket, v);
      std::optional<bool> connected;
      ASSERT_TRUE(socket.ConnectToServer(std::string("127.0.0.1"), port, [&](bool ok) { connected = ok; }));
      const bool finished = StepUntil([&] { return v.delivered >= kFrames || !v.firstError.empty(); }, 240s);
      EXPECT_TRUE(finished) << "delivered " << v.delivered << " of " << kFrames;
      EXPECT_EQ(connected, true);
      EXPECT_EQ(v.firstError, "");
      EXPECT_EQ(v.delivered, kFrames);
      socket.Disconnect();
    }
    server.join();
    EXPECT_TRUE(allWritten);
  }
  Frames(2);  // queued leftovers, if any, are released

  if (EH_SANITIZED_ALLOCATOR) return;  // their allocators keep freed memory
  malloc_trim(0);
  EXPECT_LT(ResidentBytes(), rssBefore + (24u << 20)) << "before " << rssBefore;
}

}  // namespace
}  // namespace eh::net::testing
