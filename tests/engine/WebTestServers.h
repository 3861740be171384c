// Servers for the web request tests, each on a loopback address and its own threads:
// a well-behaved HTTP server (cpp-httplib), an HTTPS one with the test CA made at build
// time, and a raw one that answers with whatever bytes a test writes, for the answers a
// well-behaved library would never send.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace eh::engine::testing {

// Lets a server handler hold its answer until the test opens it.
class Gate {
 public:
  void Open();
  // Called by the handler: reports that it is waiting, then waits (bounded).
  void Pass();
  bool entered();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  bool entered_ = false;
};

// "http://127.0.0.1:port" or "http://[::1]:port".
std::string BaseUrl(const std::string& scheme, const std::string& host, int port);

// cpp-httplib's server, listening on a free port of host until destroyed. Routes are
// added with server().Get(...) before Start.
class HttpServer {
 public:
  explicit HttpServer(const std::string& host = "127.0.0.1");
  // An https server with the build-time certificate for localhost, 127.0.0.1 and ::1.
  static std::unique_ptr<HttpServer> Tls(const std::string& host = "127.0.0.1");
  // An https server with another build-time certificate (TestTlsFile names): "wronghost"
  // (the test CA's, for wrong.example.test only) or "untrusted" (self-signed, for
  // localhost, 127.0.0.1 and ::1).
  static std::unique_ptr<HttpServer> TlsWith(const std::string& certName,
                                             const std::string& host = "127.0.0.1");
  ~HttpServer();
  httplib::Server& server() { return *svr_; }
  bool Start();  // answers false when it cannot listen
  const std::string& base() const { return base_; }

 private:
  HttpServer(std::unique_ptr<httplib::Server> svr, std::string host, std::string scheme);
  std::unique_ptr<httplib::Server> svr_;
  std::string host_, scheme_, base_;
  std::thread thread_;
};

// The CA that signed the test server certificate.
std::string TestCaFile();
// A file of the build-time test certificates: TestTlsFile("wronghost.pem").
std::string TestTlsFile(const std::string& name);

// A raw HTTP/1.1 server, plain or https (with the build-time certificate for localhost,
// 127.0.0.1 and ::1). Each connection runs on its own thread: the request head (up to the
// blank line) goes to the handler, with the body its Content-Length announces already
// read into Conn::body; the handler writes the answer with Send. The next request on the
// same connection follows, until the handler sets close or the peer goes. A handler that
// sets close without sending anything hangs up on a request it has read.
class RawServer {
 public:
  enum class Transport { Plain, Tls };
  struct Conn {
    int fd;
    const std::atomic<bool>& stopping;
    struct ssl_st* ssl = nullptr;  // Transport::Tls: the connection's TLS session
    std::string body;              // the request's body
    bool close = false;            // set by the handler: close after this answer
    // Answers false once the peer has gone (or the server stops).
    bool Send(std::string_view bytes);
    // Sleeps a little of real time, the pace of a trickling server; false when stopping.
    bool Pause(std::chrono::milliseconds d);
  };
  using Handler = std::function<void(Conn&, const std::string& head)>;

  explicit RawServer(Handler handler, const std::string& host = "127.0.0.1",
                     Transport transport = Transport::Plain);
  ~RawServer();
  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  const std::string& base() const { return base_; }
  int requests() const { return requests_.load(); }
  // The path of a request head: "GET /x HTTP/1.1" -> "/x".
  static std::string PathOf(const std::string& head);

 private:
  void Serve(int fd);
  Handler handler_;
  struct ssl_ctx_st* tls_ = nullptr;
  int listenFd_ = -1;
  int port_ = -1;
  std::string base_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::mutex mu_;
  std::vector<int> conns_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// An HTTP/1.1 response with a Content-Length.
std::string Response(const std::string& status, const std::string& body,
                     const std::string& extraHeaders = "");
// gzip of n zero bytes (a body that is small on the wire and large once decoded).
std::string GzipOfZeros(size_t n);
// Open client-side connections to 127.0.0.1:port (a RawServer of this process).
int ClientSocketsTo(int port);

}  // namespace eh::engine::testing
