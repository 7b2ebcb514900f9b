#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "services/http_client.hpp"
#include "support/fake_app.hpp"
#include "support/temp_folder.hpp"

// Loopback servers for the update tests. Everything listens on 127.0.0.1 only.
namespace vorin::test::loopback {

// Limits for a test that waits for a stalled server to be given up on, which takes the
// deadline or the window; every answer that does come has seconds of room, however loaded the
// machine.
inline constexpr HttpLimits kStallAnswer{.connect = std::chrono::seconds(10),
                                         .deadline = std::chrono::seconds(5)};
inline constexpr HttpLimits kStallDownload{.connect = std::chrono::seconds(10),
                                           .window = std::chrono::seconds(3)};
inline constexpr UpdateLimits kStallLimits{kStallAnswer, kStallDownload};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpTestRequest {
  std::string method;
  std::string target;
  // In the order they were sent.
  HeaderList headers;

  std::optional<std::string> header(std::string_view name) const;
};

// An answer sent one byte at a time, with `pause` before each byte; the head all at once first
// when `head_at_once`.
struct Trickle {
  std::chrono::milliseconds pause;
  bool head_at_once = false;
};

struct HttpTestResponse {
  int status = 200;
  HeaderList headers{};
  std::string body{};
  // Announce the whole body, send only this many bytes, then hang up.
  std::optional<std::size_t> cut_after{};
  std::optional<Trickle> trickle = std::nullopt;
  // Read the request, then never answer.
  bool silent = false;
  // Runs on the server's thread once the request is recorded, before any answer: a test holds
  // the answer there until it is ready for it.
  std::function<void()> before_answer{};
};

// A small HTTP/1.1 server on 127.0.0.1: one connection at a time, "Connection: close" on every
// answer, 404 for a path without a route. Every request is recorded. A silent or trickling
// answer holds the connection until the client gives up or the server ends. A TLS client gets
// no answer at all: its handshake never completes.
class HttpTestServer {
 public:
  HttpTestServer();
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" followed by `path`.
  std::string url(std::string_view path = "") const;

  // Answers the exact request target `path`.
  void route(std::string path, HttpTestResponse response);
  void route_body(std::string path, std::string body, int status = 200);
  void redirect(std::string path, std::string location, int status = 302);

  std::vector<HttpTestRequest> requests() const;
  std::size_t request_count(std::string_view path) const;

 private:
  void serve();
  void answer(int connection);
  // Waits until `connection` has something to read (or has been closed), in short steps so
  // that the end of the server is noticed; false once the server ends or `wait` has passed.
  bool readable(int connection, std::chrono::milliseconds wait = std::chrono::hours(1)) const;

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, HttpTestResponse> routes_;
  std::vector<HttpTestRequest> requests_;
  std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens.
int closed_port();

// Runs a program to its end with an argument vector; the exit code, -1 when it cannot start.
int run_tool(const std::vector<std::string>& argv, const std::filesystem::path& folder = {});

// HTTPS on 127.0.0.1 through `openssl s_server -HTTP`, with a certificate for 127.0.0.1 that
// the test makes at start. Each path is a file holding the whole HTTP answer.
class HttpsTestServer {
 public:
  HttpsTestServer();
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  bool started() const { return port_ > 0; }
  // "https://127.0.0.1:PORT" followed by `path`.
  std::string url(std::string_view path = "") const;
  // The certificate, to be trusted as the only authority.
  std::string ca_file() const;

  void serve(std::string_view path, std::string body, int status = 200,
             std::string_view reason = "OK");
  void redirect(std::string_view path, std::string_view location);

 private:
  void write_answer(std::string_view path, std::string_view answer);

  TempFolder folder_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A minisign key pair made by Debian's `minisign` program, without a password.
class MinisignSigner {
 public:
  MinisignSigner();
  // The public key as the configuration stores it: the Base64 text of the key file.
  const std::string& public_key() const { return public_key_; }
  // The Base64 text of the .minisig file for `bytes`; `legacy` signs the raw bytes ("Ed").
  std::string sign(std::string_view bytes, bool legacy = false,
                   std::string_view trusted_comment = "") const;

 private:
  TempFolder folder_;
  std::string public_key_;
};

std::string base64(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

}  // namespace vorin::test::loopback
