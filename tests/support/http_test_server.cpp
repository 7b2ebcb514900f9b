/*
 * Loopback test servers and signing helpers. HttpTestServer accepts on one background thread and
 * answers each connection to its end before the next. For each request it parses the head, records
 * the request and looks up an exact-target route under a mutex shared with the test thread, then
 * writes the answer whole, cut short, trickled byte by byte or not at all. HttpsTestServer makes a
 * certificate with the openssl tool, forks `openssl s_server` to serve raw answer files from a www
 * folder, and reads its port from the log. MinisignSigner drives the minisign program through
 * run_tool, and base64 and sha256_hex wrap libsodium.
 */
#include "support/http_test_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vorin::test::loopback {

namespace fs = std::filesystem;

namespace {

// Only ASCII letters change, whatever the locale.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Only the status line uses this text. A code not listed still goes out with its number and a
// placeholder reason.
std::string_view reason_of(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Whatever";
  }
}

void send_all(int connection, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may write only part, so the loop resends the rest. MSG_NOSIGNAL turns a peer that hung
    // up into an error instead of a SIGPIPE that would end the test program.
    ssize_t sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

sockaddr_in loopback_address(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Port 0 lets the kernel pick a free port, which port_of then reads back.
int bound_socket(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address = loopback_address(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("bind");
  }
  return fd;
}

int port_of(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

}  // namespace

std::optional<std::string> HttpTestRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (lower(key) == lower(name)) return value;
  return std::nullopt;
}

HttpTestServer::HttpTestServer() {
  listener_ = bound_socket(0);
  if (::listen(listener_, 16) != 0) throw std::runtime_error("listen");
  port_ = port_of(listener_);
  // Started last, so serve() already sees the listener and port in place.
  thread_ = std::thread([this] { serve(); });
}

HttpTestServer::~HttpTestServer() {
  // Set before shutdown, so the failing accept is read in serve() as the end and not as an error
  // to retry.
  stopping_ = true;
  // Wakes the accept call; Linux answers it with an error on a shut-down listener.
  ::shutdown(listener_, SHUT_RDWR);
  thread_.join();
  ::close(listener_);
}

std::string HttpTestServer::url(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", port_, path);
}

void HttpTestServer::route(std::string path, HttpTestResponse response) {
  std::lock_guard lock(mutex_);
  // A later route for the same path replaces the earlier one.
  routes_[std::move(path)] = std::move(response);
}

void HttpTestServer::route_body(std::string path, std::string body, int status) {
  route(std::move(path), {status, {}, std::move(body), std::nullopt});
}

void HttpTestServer::redirect(std::string path, std::string location, int status) {
  route(std::move(path), {status, {{"Location", std::move(location)}}, "", std::nullopt});
}

std::vector<HttpTestRequest> HttpTestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t HttpTestServer::request_count(std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& request : requests_)
    if (request.target == path) ++count;
  return count;
}

void HttpTestServer::serve() {
  while (!stopping_) {
    int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      // Interrupted and aborted accepts are retried; any other error ends the thread.
      if (stopping_ || (errno != EINTR && errno != ECONNABORTED)) return;
      continue;
    }
    // A connection held open by a silent or trickling answer keeps every later client waiting in
    // the backlog.
    answer(connection);
    ::close(connection);
  }
}

bool HttpTestServer::readable(int connection, std::chrono::milliseconds wait) const {
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
    pollfd waiting{connection, POLLIN, 0};
    // The 20 ms steps bound how late a stop is noticed.
    if (::poll(&waiting, 1, 20) > 0) return true;
  }
  return false;
}

void HttpTestServer::answer(int connection) {
  std::string received;
  char buffer[4096];
  // Reads only up to the blank line that ends the head; a request body is never read. A client
  // that closes, or a server that stops, ends it with no answer.
  while (received.find("\r\n\r\n") == std::string::npos) {
    if (!readable(connection)) return;
    ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    received.append(buffer, static_cast<std::size_t>(got));
  }

  HttpTestRequest request;
  std::istringstream lines(received.substr(0, received.find("\r\n\r\n")));
  std::string line;
  std::getline(lines, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::istringstream request_line(line);
  // Example: "GET /a?b=1 HTTP/1.1" gives method GET and target "/a?b=1", query included, so routes
  // must match it exactly.
  request_line >> request.method >> request.target;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    // Only leading spaces are trimmed; trailing blanks stay in the value.
    value.erase(0, value.find_first_not_of(' '));
    request.headers.emplace_back(line.substr(0, colon), value);
  }

  HttpTestResponse response{404, {}, "no route", std::nullopt};
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    // The response is copied under the lock, so before_answer runs outside it and a test can still
    // add routes or read requests while the answer is held.
    if (auto found = routes_.find(request.target); found != routes_.end()) response = found->second;
  }
  if (response.before_answer) response.before_answer();

  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", response.status, reason_of(response.status));
  for (const auto& [name, value] : response.headers) head += fmt::format("{}: {}\r\n", name, value);
  if (response.status != 204 && response.status != 304)
    head += fmt::format("Content-Length: {}\r\n", response.body.size());
  head += "Connection: close\r\n\r\n";
  std::string_view body = response.body;
  // substr clamps, so a cut_after past the body's end sends the whole body.
  if (response.cut_after) body = body.substr(0, *response.cut_after);

  if (response.silent) {
    // Until the client hangs up: then the connection reads as the end of its stream.
    while (readable(connection) && ::recv(connection, buffer, sizeof buffer, 0) > 0) {
    }
    return;
  }
  if (!response.trickle) {
    send_all(connection, head);
    send_all(connection, body);
    return;
  }
  // Example: a body "abc" with a 100 ms pause and head_at_once arrives over about 300 ms after the
  // head.
  std::string answer = head + std::string(body);
  std::string_view rest = answer;
  if (response.trickle->head_at_once) {
    send_all(connection, head);
    rest.remove_prefix(head.size());
  }
  for (char byte : rest) {
    // A client that has given up makes the connection readable; the pause then ends early.
    if (readable(connection, response.trickle->pause) || stopping_) return;
    if (::send(connection, &byte, 1, MSG_NOSIGNAL) != 1) return;
  }
}

int closed_port() {
  // Bound but never listening: a connection to it is refused, and no one else gets the port
  // while the socket stays open for the rest of the test program.
  static const int fd = bound_socket(0);
  // The socket is static: one for the whole program, so every call answers the same port.
  return port_of(fd);
}

int run_tool(const std::vector<std::string>& argv, const fs::path& folder) {
  std::string where = folder.string();
  std::vector<char*> args;
  // The argument vector is built before fork, so the child only changes folder, redirects and
  // execs.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // An empty folder keeps the working folder. Exit code 127 marks a failed chdir or exec and
    // cannot be told apart from a program that exits 127.
    if (!where.empty() && ::chdir(where.c_str()) != 0) ::_exit(127);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program ended by a signal also answers -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

HttpsTestServer::HttpsTestServer() {
  const fs::path& dir = folder_.path();
  // On failure nothing is forked and port_ stays 0, so started() answers false.
  if (run_tool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                "-nodes", "-keyout", (dir / "key.pem").string(), "-out",
                (dir / "cert.pem").string(), "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                "subjectAltName=IP:127.0.0.1"}) != 0)
    return;
  fs::create_directories(dir / "www");

  std::string out = (dir / "server.out").string();
  std::string www = (dir / "www").string();
  std::vector<std::string> argv = {"openssl",
                                   "s_server",
                                   "-HTTP",
                                   "-accept",
                                   "127.0.0.1:0",
                                   "-cert",
                                   (dir / "cert.pem").string(),
                                   "-key",
                                   (dir / "key.pem").string()};
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) return;
  if (pid_ == 0) {
    // The answers are files under www, found relative to the working folder.
    if (::chdir(www.c_str()) != 0) ::_exit(127);
    int null = ::open("/dev/null", O_RDWR);
    // stdout and stderr both go to server.out, which the loop below polls for the port.
    int log = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(null, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }

  // openssl prints "ACCEPT 127.0.0.1:PORT" once it listens.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls every 20 ms for up to 20 seconds. On timeout port_ stays 0 while the child runs on; the
  // destructor still ends it.
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = read_file(out);
    if (auto at = text.find("ACCEPT 127.0.0.1:"); at != std::string::npos) {
      auto end = text.find('\n', at);
      if (end != std::string::npos) {
        port_ = std::stoi(text.substr(at + 17, end - at - 17));
        return;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

HttpsTestServer::~HttpsTestServer() {
  // Only a forked child is signalled and reaped.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::string HttpsTestServer::url(std::string_view path) const {
  return fmt::format("https://127.0.0.1:{}{}", port_, path);
}

std::string HttpsTestServer::ca_file() const { return (folder_.path() / "cert.pem").string(); }

void HttpsTestServer::serve(std::string_view path, std::string body, int status,
                            std::string_view reason) {
  // Content-Length is worked out from `body`, so the file holds a complete answer with the body
  // after the blank line.
  write_answer(path,
               fmt::format("HTTP/1.1 {} {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                           status, reason, body.size(), body));
}

void HttpsTestServer::redirect(std::string_view path, std::string_view location) {
  write_answer(path, fmt::format("HTTP/1.1 302 Found\r\nLocation: {}\r\nContent-Length: 0\r\n"
                                 "Connection: close\r\n\r\n",
                                 location));
}

void HttpsTestServer::write_answer(std::string_view path, std::string_view answer) {
  // relative_path drops the leading "/", so "/dl/a.bin" lands at www/dl/a.bin instead of the
  // filesystem root.
  fs::path file = folder_.path() / "www" / fs::path(std::string(path)).relative_path();
  fs::create_directories(file.parent_path());
  write_file(file, answer);
}

MinisignSigner::MinisignSigner() {
  const fs::path& dir = folder_.path();
  if (run_tool({"minisign", "-G", "-W", "-p", (dir / "key.pub").string(), "-s",
                (dir / "key.sec").string()}) != 0)
    throw std::runtime_error("minisign -G failed");
  // The whole key file, comment line included, is encoded.
  public_key_ = base64(read_file(dir / "key.pub"));
}

std::string MinisignSigner::sign(std::string_view bytes, bool legacy,
                                 std::string_view trusted_comment) const {
  const fs::path& dir = folder_.path();
  // Each call overwrites the same message file, and minisign writes signed.minisig beside it, read
  // back below.
  fs::path file = dir / "signed";
  write_file(file, bytes);
  std::vector<std::string> argv = {"minisign", "-S",         "-s", (dir / "key.sec").string(),
                                   "-m",       file.string()};
  if (legacy) argv.push_back("-l");
  if (!trusted_comment.empty()) {
    argv.push_back("-t");
    argv.emplace_back(trusted_comment);
  }
  if (run_tool(argv) != 0) throw std::runtime_error("minisign -S failed");
  return base64(read_file(dir / "signed.minisig"));
}

std::string base64(std::string_view bytes) {
  // The encoded length counts the terminating zero. Example: 3 bytes need 4 characters plus 1.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  // The hex buffer holds 64 digits and a terminating zero, which ends the string built from it.
  return hex;
}

}  // namespace vorin::test::loopback
