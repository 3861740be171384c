#include "WebTestServers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace eh::engine::testing {

using namespace std::chrono_literals;

void Gate::Open() {
  std::lock_guard lock(mu_);
  open_ = true;
  cv_.notify_all();
}

void Gate::Pass() {
  std::unique_lock lock(mu_);
  entered_ = true;
  cv_.wait_for(lock, 10s, [&] { return open_; });
}

bool Gate::entered() {
  std::lock_guard lock(mu_);
  return entered_;
}

std::string BaseUrl(const std::string& scheme, const std::string& host, int port) {
  const std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return scheme + "://" + h + ":" + std::to_string(port);
}

// ---- cpp-httplib

HttpServer::HttpServer(const std::string& host)
    : HttpServer(std::make_unique<httplib::Server>(), host, "http") {}

HttpServer::HttpServer(std::unique_ptr<httplib::Server> svr, std::string host, std::string scheme)
    : svr_(std::move(svr)), host_(std::move(host)), scheme_(std::move(scheme)) {
  // One request per connection: a kept-alive connection would hold stop() for the
  // server's keep-alive timeout.
  svr_->set_keep_alive_max_count(1);
}

std::unique_ptr<HttpServer> HttpServer::Tls(const std::string& host) {
  const std::string dir = EH_TEST_TLS_DIR;
  auto svr = std::make_unique<httplib::SSLServer>((dir + "/server.pem").c_str(),
                                                  (dir + "/server.key").c_str());
  if (!svr->is_valid()) throw std::runtime_error("test certificate not usable in " + dir);
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(svr), host, "https"));
}

std::unique_ptr<HttpServer> HttpServer::TlsWith(const std::string& certName,
                                                const std::string& host) {
  auto svr = std::make_unique<httplib::SSLServer>(TestTlsFile(certName + ".pem").c_str(),
                                                  TestTlsFile(certName + ".key").c_str());
  if (!svr->is_valid()) throw std::runtime_error("test certificate not usable: " + certName);
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(svr), host, "https"));
}

std::string TestCaFile() {
  return std::string(EH_TEST_TLS_DIR) + "/ca.pem";
}
std::string TestTlsFile(const std::string& name) {
  return std::string(EH_TEST_TLS_DIR) + "/" + name;
}

bool HttpServer::Start() {
  const int port = svr_->bind_to_any_port(host_);
  if (port <= 0) return false;
  thread_ = std::thread([this] { svr_->listen_after_bind(); });
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!svr_->is_running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  base_ = BaseUrl(scheme_, host_, port);
  return svr_->is_running();
}

HttpServer::~HttpServer() {
  svr_->stop();
  if (thread_.joinable()) thread_.join();
}

// ---- raw

bool RawServer::Conn::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    if (stopping) return false;
    if (ssl) {
      const int n = SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool RawServer::Conn::Pause(std::chrono::milliseconds d) {
  // A peer that hung up shows as readable with nothing to read.
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(d.count())) > 0) {
    char c;
    if (::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return false;
    std::this_thread::sleep_for(d);  // readable with data: still keep the pace
  }
  return !stopping;
}

RawServer::RawServer(Handler handler, const std::string& host, Transport transport)
    : handler_(std::move(handler)) {
  if (transport == Transport::Tls) {
    // OpenSSL writes with write(), not send(MSG_NOSIGNAL): a client that hangs up while
    // the server writes must not kill the test process.
    std::signal(SIGPIPE, SIG_IGN);
    const std::string dir = EH_TEST_TLS_DIR;
    tls_ = SSL_CTX_new(TLS_server_method());
    if (!tls_ || SSL_CTX_use_certificate_chain_file(tls_, (dir + "/server.pem").c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_, (dir + "/server.key").c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("test certificate not usable in " + dir);
  }
  const bool v6 = host.find(':') != std::string::npos;
  listenFd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return;
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage ss{};
  socklen_t len;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    ::inet_pton(AF_INET, host.c_str(), &a->sin_addr);
    len = sizeof *a;
  }
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
      ::listen(listenFd_, 256) != 0)
    return;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&ss), &len);
  port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                   : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  base_ = BaseUrl(tls_ ? "https" : "http", host, port_);
  acceptor_ = std::thread([this] {
    while (!stopping_) {
      pollfd p{listenFd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mu_);
      conns_.push_back(fd);
      threads_.emplace_back([this, fd] { Serve(fd); });
    }
  });
}

RawServer::~RawServer() {
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard lock(mu_);
    for (int fd : conns_) ::shutdown(fd, SHUT_RDWR);  // wakes handlers blocked on the peer
  }
  for (auto& t : threads_) t.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  if (tls_) SSL_CTX_free(tls_);
}

namespace {

// The Content-Length of a request head; 0 when it has none.
size_t ContentLengthOf(const std::string& head) {
  std::string lower(head);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  const std::string key = "\r\ncontent-length:";
  const size_t at = lower.find(key);
  return at == std::string::npos ? 0 : std::stoul(head.substr(at + key.size()));
}

}  // namespace

void RawServer::Serve(int fd) {
  struct Closer {  // the peer sees the end at once; the list drops the number first
    RawServer& s;
    int fd;
    ~Closer() {
      std::lock_guard lock(s.mu_);
      s.conns_.erase(std::find(s.conns_.begin(), s.conns_.end(), fd));
      ::close(fd);
    }
  } closer{*this, fd};
  // Freed before the descriptor is closed; the handshake fails once the server stops
  // (the destructor shuts the socket down).
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(tls_ ? SSL_new(tls_) : nullptr, &SSL_free);
  if (tls_ && (!ssl || SSL_set_fd(ssl.get(), fd) != 1 || SSL_accept(ssl.get()) != 1)) return;
  std::string buf;
  Conn conn{fd, stopping_, ssl.get()};
  // Appends what the peer sent; false once it has gone or the server stops.
  auto readMore = [&] {
    for (;;) {
      if (!ssl || SSL_pending(ssl.get()) == 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) == 0) {
          if (stopping_) return false;
          continue;
        }
      }
      char chunk[4096];
      const ssize_t n =
          ssl ? SSL_read(ssl.get(), chunk, sizeof chunk) : ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buf.append(chunk, static_cast<size_t>(n));
      return true;
    }
  };
  while (!stopping_ && !conn.close) {
    size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos)
      if (!readMore()) return;
    const std::string head = buf.substr(0, end + 4);
    buf.erase(0, end + 4);
    const size_t length = ContentLengthOf(head);
    while (buf.size() < length)
      if (!readMore()) return;
    conn.body = buf.substr(0, length);
    buf.erase(0, length);
    ++requests_;
    handler_(conn, head);
  }
  if (ssl) SSL_shutdown(ssl.get());
}

std::string RawServer::PathOf(const std::string& head) {
  const size_t a = head.find(' ');
  const size_t b = head.find(' ', a + 1);
  return a == std::string::npos || b == std::string::npos ? "" : head.substr(a + 1, b - a - 1);
}

std::string Response(const std::string& status, const std::string& body,
                     const std::string& extraHeaders) {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         extraHeaders + "\r\n" + body;
}

std::string GzipOfZeros(size_t n) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  const std::string zeros(1 << 20, '\0');
  std::string out;
  char buf[64 * 1024];
  size_t left = n;
  int flush;
  do {
    const size_t take = std::min(left, zeros.size());
    left -= take;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(take);
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&z);
  return out;
}

int ClientSocketsTo(int port) {
  // From the kernel's socket table rather than by probing descriptors, which the server
  // threads open and close meanwhile. The table is the whole network namespace's, so only
  // sockets whose inode is one of this process's descriptors count (other test processes
  // run at the same time, and their ephemeral ports may equal ours), and only client ends:
  // remote 127.0.0.1:port, local port another. Counted: connections still held open by
  // their client (established, or closed by the server only); a client that closed its
  // end is in a FIN_WAIT or TIME_WAIT state and not counted.
  std::set<std::string> ours;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code lec;
    const std::string link = std::filesystem::read_symlink(fd.path(), lec).string();
    if (!lec && link.rfind("socket:[", 0) == 0) ours.insert(link.substr(8, link.size() - 9));
  }
  char hex[8];
  std::snprintf(hex, sizeof hex, "%04X", port);
  const std::string target = std::string("0100007F:") + hex;
  // The table is read in pieces while other sockets come and go, so one socket can be
  // listed twice: each counts once, by its inode.
  std::set<std::string> counted;
  std::ifstream in("/proc/self/net/tcp");
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    if (remote != target || local.substr(local.size() - 4) == hex) continue;
    if ((state == "01" || state == "08") && ours.count(inode)) counted.insert(inode);
  }
  return static_cast<int>(counted.size());
}

}  // namespace eh::engine::testing
