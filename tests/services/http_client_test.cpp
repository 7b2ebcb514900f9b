#include "services/http_client.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "services/update/ytdlp_update.hpp"
#include "support/case_name.hpp"
#include "support/http_test_server.hpp"

namespace vorin {
namespace {

using test::PrintTo;

using test::loopback::closed_port;
using test::loopback::HttpsTestServer;
using test::loopback::HttpTestResponse;
using test::loopback::HttpTestServer;
using test::loopback::kStallDownload;
using test::loopback::kStallLimits;
using test::loopback::Trickle;
using namespace std::chrono_literals;

constexpr const char* kRelease = "/repos/yt-dlp/yt-dlp/releases/latest";
constexpr const char* kGoodBody =
    R"({"tag_name":"2030.01.02","assets":[{"name":"yt-dlp_linux","browser_download_url":"u"}]})";

GitHubApi api_of(const HttpTestServer& server) { return {server.url(), ""}; }

// A release body of exactly `size` bytes: the record, padded with a member nobody reads.
std::string release_of_size(std::size_t size) {
  std::string head = R"({"tag_name":"2030.01.02","assets":[],"body":")";
  return head + std::string(size - head.size() - 2, 'x') + "\"}";
}

TEST(StatusDescription, NamesTheReasonOrSaysItIsUnknown) {
  struct Case {
    long status;
    const char* text;
  };
  for (auto [status, text] :
       {Case{403, "403 Forbidden"}, Case{404, "404 Not Found"}, Case{429, "429 Too Many Requests"},
        Case{503, "503 Service Unavailable"}, Case{299, "299 <unknown status code>"},
        Case{599, "599 <unknown status code>"}, Case{100, "100 Continue"},
        Case{511, "511 Network Authentication Required"}, Case{306, "306 <unknown status code>"},
        Case{0, "0 <unknown status code>"}})
    EXPECT_EQ(status_description(status), text);
}

TEST(FetchLatestRelease, SendsTheTwoHeadersInOrderAndNothingElseOfItsOwn) {
  HttpTestServer server;
  server.route_body(kRelease, kGoodBody);
  auto release = fetch_latest_release(api_of(server));
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->tag_name, "2030.01.02");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, kRelease);
  std::vector<std::string> names;
  for (const auto& [name, value] : requests[0].headers) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "User-Agent", "Accept"}));
  EXPECT_EQ(requests[0].header("User-Agent"), "zirk-vorin-updater");
  EXPECT_EQ(requests[0].header("Accept"), "application/vnd.github+json");
}

TEST(FetchLatestRelease, EveryCallSendsItsOwnRequest) {
  HttpTestServer server;
  server.route_body(kRelease, kGoodBody);
  ASSERT_TRUE(fetch_latest_release(api_of(server)));
  ASSERT_TRUE(fetch_latest_release(api_of(server)));
  EXPECT_EQ(server.request_count(kRelease), 2u);
}

TEST(FetchLatestRelease, AcceptsEverySuccessStatus) {
  for (int status : {200, 201, 226, 299}) {
    HttpTestServer server;
    server.route_body(kRelease, kGoodBody, status);
    auto release = fetch_latest_release(api_of(server));
    EXPECT_TRUE(release) << status << ": " << release.error();
  }
}

struct Failure {
  const char* name;
  HttpTestResponse response;
  // {} stands for the address of the request.
  const char* text;
};

class FetchFailures : public ::testing::TestWithParam<Failure> {};

TEST_P(FetchFailures, GiveTheirText) {
  HttpTestServer server;
  server.route(kRelease, GetParam().response);
  auto release = fetch_latest_release(api_of(server));
  ASSERT_FALSE(release);
  EXPECT_EQ(release.error(), fmt::format(fmt::runtime(GetParam().text), server.url(kRelease)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FetchFailures,
    ::testing::Values(
        Failure{"not_found", {404, {}, kGoodBody, {}}, "GitHub API lỗi: 404 Not Found"},
        Failure{"forbidden",
                {403, {}, "{\"message\":\"rate limit\"}", {}},
                "GitHub API lỗi: 403 Forbidden"},
        Failure{"unknown_status", {599, {}, "", {}}, "GitHub API lỗi: 599 <unknown status code>"},
        Failure{"no_content",
                {204, {}, "", {}},
                "Không thể parse GitHub response: error decoding response body for url ({})"},
        Failure{"without_tag_name",
                {200, {}, R"({"assets":[]})", {}},
                "Không thể parse GitHub response: error decoding response body for url ({})"},
        Failure{"body_cut_short",
                {200, {}, kGoodBody, 10},
                "Không thể parse GitHub response: error decoding response body for url ({})"}),
    test::CaseName());

TEST(FetchLatestRelease, NothingListeningIsASendError) {
  GitHubApi api{fmt::format("http://127.0.0.1:{}", closed_port()), ""};
  auto release = fetch_latest_release(api);
  ASSERT_FALSE(release);
  EXPECT_EQ(release.error(), fmt::format("Không thể gọi GitHub API: error sending request for url "
                                         "(http://127.0.0.1:{}{})",
                                         closed_port(), kRelease));
}

TEST(FetchLatestRelease, ARedirectLoopEndsWithARedirectError) {
  HttpTestServer server;
  server.redirect(kRelease, kRelease);
  auto release = fetch_latest_release(api_of(server));
  ASSERT_FALSE(release);
  EXPECT_EQ(release.error(),
            fmt::format("Không thể gọi GitHub API: error following redirect for url ({})",
                        server.url(kRelease)));
  // The first request and ten redirects.
  EXPECT_EQ(server.request_count(kRelease), 11u);
}

TEST(FetchLatestRelease, FollowsTenRedirectsButNotEleven) {
  for (int hops : {10, 11}) {
    HttpTestServer server;
    server.redirect(kRelease, "/hop/1");
    for (int i = 1; i < hops; ++i)
      server.redirect(fmt::format("/hop/{}", i), fmt::format("/hop/{}", i + 1), i % 2 ? 301 : 307);
    server.route_body(fmt::format("/hop/{}", hops), kGoodBody);
    auto release = fetch_latest_release(api_of(server));
    EXPECT_EQ(release.has_value(), hops == 10) << hops;
    if (hops == 11) {
      EXPECT_TRUE(
          release.error().starts_with("Không thể gọi GitHub API: error following redirect"));
    }
  }
}

TEST(FetchLatestRelease, ARefusedAnswerAfterARedirectGivesItsStatus) {
  HttpTestServer server;
  server.redirect(kRelease, "/moved");
  server.route_body("/moved", "gone", 404);
  auto release = fetch_latest_release(api_of(server));
  ASSERT_FALSE(release);
  EXPECT_EQ(release.error(), "GitHub API lỗi: 404 Not Found");
}

// Servers that hold a request, whatever they send meanwhile: each is given up on at the
// deadline, with a text that says so.
class StalledServers : public ::testing::TestWithParam<Failure> {};

TEST_P(StalledServers, EndTheRequestAtItsDeadline) {
  HttpTestServer server;
  server.route(kRelease, GetParam().response);
  auto release = fetch_latest_release({server.url(), "", kStallLimits});
  ASSERT_FALSE(release);
  EXPECT_EQ(release.error(), fmt::format(fmt::runtime(GetParam().text), server.url(kRelease)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StalledServers,
    ::testing::Values(
        Failure{"accepts_and_never_answers",
                {.silent = true},
                "Không thể gọi GitHub API: operation timed out (no whole answer within 5 s) for "
                "url ({})"},
        Failure{"answers_a_byte_a_minute",
                {.body = kGoodBody, .trickle = Trickle{60s}},
                "Không thể gọi GitHub API: operation timed out (no whole answer within 5 s) for "
                "url ({})"},
        Failure{"sends_the_body_a_byte_a_minute",
                {.body = kGoodBody, .trickle = Trickle{60s, true}},
                "Không thể gọi GitHub API: operation timed out (no whole answer within 5 s) for "
                "url ({})"},
        // Fast enough for any window: only the deadline ends it, long before its 40 minutes.
        Failure{"sends_the_body_at_two_bytes_a_second",
                {.body = release_of_size(4800), .trickle = Trickle{500ms, true}},
                "Không thể gọi GitHub API: operation timed out (no whole answer within 5 s) for "
                "url ({})"}),
    test::CaseName());

TEST(HttpGet, ADownloadUnderItsFloorSpeedForAWholeWindowEnds) {
  HttpTestServer server;
  // Ten bytes a second, for forty seconds of body: under the floor from the first byte.
  server.route("/slow", {.body = std::string(400, 'b'), .trickle = Trickle{100ms, true}});
  HttpGet request;
  request.url = server.url("/slow");
  request.limits = {.connect = 10s, .window = 2s, .floor_speed = kDownloadFloorSpeed};
  auto response = http_get(request);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().description(),
            fmt::format("operation timed out (less than 4096 bytes a second for 2 s) for url ({})",
                        request.url));
}

TEST(HttpGet, ABodyThatKeepsComingOverItsFloorOutlastsTheWindow) {
  HttpTestServer server;
  // Four seconds or more of body at ten bytes a second, against a window of three.
  std::string body(40, 'b');
  server.route("/slow", {.body = body, .trickle = Trickle{100ms, true}});
  HttpGet request;
  request.url = server.url("/slow");
  request.limits = kStallDownload;
  auto response = http_get(request);
  ASSERT_TRUE(response) << response.error().description();
  EXPECT_EQ(response->body, body);
}

TEST(HttpGet, AHandshakeThatNeverEndsHitsTheConnectLimit) {
  // A plain server never answers a TLS greeting; the idle limit does not cover the handshake.
  HttpTestServer server;
  HttpGet request;
  request.url = fmt::format("https://127.0.0.1:{}/x", server.port());
  request.limits = {.connect = 300ms};
  auto started = std::chrono::steady_clock::now();
  auto response = http_get(request);
  ASSERT_FALSE(response);
  EXPECT_EQ(
      response.error().description(),
      fmt::format("operation timed out (no connection within 300 ms) for url ({})", request.url));
  // Well before the window, and libcurl's own limit of five minutes.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST(FetchLatestRelease, AJsonBodyOverEightMebibytesIsRefused) {
  HttpTestServer server;
  server.route_body(kRelease, release_of_size(kMaxJsonBody));
  auto release = fetch_latest_release(api_of(server));
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->tag_name, "2030.01.02");

  server.route_body(kRelease, release_of_size(9 * 1024 * 1024));
  release = fetch_latest_release(api_of(server));
  ASSERT_FALSE(release);
  EXPECT_EQ(release.error(),
            fmt::format("Không thể parse GitHub response: response body over 8388608 bytes for url "
                        "({})",
                        server.url(kRelease)));

  // The limit is the request's own: a download of the same size is read whole.
  auto download = http_get({server.url(kRelease), {}, "", {}});
  ASSERT_TRUE(download) << download.error().description();
  EXPECT_EQ(download->body.size(), 9u * 1024 * 1024);
}

TEST(HttpGet, AnAddressItCannotUseIsABuilderErrorAndSendsNothing) {
  for (const char* address : {"not a url", "ftp://127.0.0.1/x", ""}) {
    auto response = http_get({address, {}, "", {}});
    ASSERT_FALSE(response) << address;
    EXPECT_EQ(response.error().description(), fmt::format("builder error for url ({})", address));
  }
}

TEST(AddressWithoutCredentials, DropsTheUserAndPasswordOnly) {
  struct Case {
    const char* address;
    const char* shown;
  };
  for (auto [address, shown] : {
           Case{"https://user:secret@host.test/a?b#c", "https://host.test/a?b#c"},
           Case{"https://user@host.test:8443/a", "https://host.test:8443/a"},
           Case{"http://:secret@127.0.0.1/x", "http://127.0.0.1/x"},
           Case{"https://host.test/a@b", "https://host.test/a@b"},
           Case{"https://host.test/x", "https://host.test/x"},
           Case{"//user:secret@host.test/x", "//host.test/x"},
           // Addresses the client cannot use lose them all the same.
           Case{"ftp://user:secret@host.test/x", "ftp://host.test/x"},
           Case{"https://user:sec ret@host .test/x", "https://host .test/x"},
           Case{"not a url", "not a url"},
       })
    EXPECT_EQ(address_without_credentials(address), shown) << address;
}

TEST(HttpGet, CredentialsInTheAddressAreNeitherSentNorShown) {
  HttpTestServer server;
  server.route_body("/file", "body");
  server.route("/cut", {200, {}, std::string(100, 'x'), 10});
  server.redirect("/to-credentials",
                  fmt::format("http://user:secret@127.0.0.1:{}/file", server.port()));
  server.redirect("/to-credentials-scheme-relative",
                  fmt::format("//user:secret@127.0.0.1:{}/file", server.port()));
  auto with_credentials = [&](std::string_view path) {
    return fmt::format("http://user:secret@127.0.0.1:{}{}", server.port(), path);
  };
  auto response = http_get({with_credentials("/file"), {}, "", {}});
  ASSERT_TRUE(response) << response.error().description();
  EXPECT_EQ(response->url, server.url("/file"));
  EXPECT_EQ(server.requests().at(0).header("Authorization"), std::nullopt);

  struct Case {
    std::string address;
    std::string description;
  };
  std::string closed = fmt::format("127.0.0.1:{}/x", closed_port());
  for (const auto& [address, description] : {
           Case{with_credentials("/cut"),
                fmt::format("error decoding response body for url ({})", server.url("/cut"))},
           Case{"http://user:secret@" + closed,
                fmt::format("error sending request for url (http://{})", closed)},
           Case{"http://user:secret@127.0.0.1:port/x",
                "builder error for url (http://127.0.0.1:port/x)"},
           // libcurl would send a redirect's credentials, so such a redirect is not followed.
           Case{server.url("/to-credentials"),
                fmt::format("error following redirect for url ({})", server.url("/file"))},
           Case{server.url("/to-credentials-scheme-relative"),
                fmt::format("error following redirect for url (//127.0.0.1:{}/file)",
                            server.port())},
       }) {
    auto failed = http_get({address, {}, "", {}});
    ASSERT_FALSE(failed) << address;
    EXPECT_EQ(failed.error().description(), description);
  }
  for (const auto& request : server.requests())
    EXPECT_EQ(request.header("Authorization"), std::nullopt) << request.target;
  EXPECT_EQ(server.request_count("/file"), 1u);
}

TEST(HttpGet, GoesDirectWhateverProxyTheEnvironmentNames) {
  HttpTestServer server;
  server.route_body("/file", "direct");
  std::string proxy = fmt::format("http://127.0.0.1:{}", closed_port());
  const char* variables[] = {"http_proxy", "https_proxy", "ALL_PROXY", "all_proxy"};
  for (const char* name : variables) ::setenv(name, proxy.c_str(), 1);
  auto response = http_get({server.url("/file"), {}, "", {}});
  for (const char* name : variables) ::unsetenv(name);
  ASSERT_TRUE(response) << response.error().description();
  EXPECT_EQ(response->body, "direct");
}

TEST(HttpGet, ReportsEachChunkWithTheAnnouncedTotal) {
  HttpTestServer server;
  std::string body(200000, 'x');
  server.route_body("/file", body);
  std::size_t received = 0;
  std::optional<std::uint64_t> total;
  auto response = http_get({server.url("/file"), {}, "", [&](std::size_t chunk, auto announced) {
                              received += chunk;
                              total = announced;
                            }});
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, body);
  EXPECT_EQ(received, body.size());
  EXPECT_EQ(total, body.size());
}

TEST(FetchLatestReleaseOverTls, TrustsTheGivenAuthorityOnly) {
  HttpsTestServer server;
  ASSERT_TRUE(server.started()) << "openssl s_server did not start";
  server.serve(kRelease, kGoodBody);

  auto release = fetch_latest_release({server.url(), server.ca_file()});
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->tag_name, "2030.01.02");

  // Without the test's authority the certificate is refused before any answer.
  auto untrusted = fetch_latest_release({server.url(), ""});
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error(), fmt::format("Không thể gọi GitHub API: error sending request for "
                                           "url ({})",
                                           server.url(kRelease)));
}

TEST(FetchLatestReleaseOverTls, NeverFollowsARedirectDownToPlainHttp) {
  HttpsTestServer tls;
  ASSERT_TRUE(tls.started()) << "openssl s_server did not start";
  HttpTestServer plain;
  plain.route_body(kRelease, kGoodBody);
  GitHubApi api{tls.url(), tls.ca_file()};

  tls.redirect(kRelease, plain.url(kRelease));
  auto release = fetch_latest_release(api);
  ASSERT_FALSE(release);
  EXPECT_EQ(release.error(),
            fmt::format("Không thể gọi GitHub API: error following redirect for url ({})",
                        plain.url(kRelease)));
  EXPECT_TRUE(plain.requests().empty());

  // Within HTTPS, and from plain HTTP up to HTTPS, redirects are followed.
  tls.redirect(kRelease, tls.url("/moved"));
  tls.serve("/moved", kGoodBody);
  EXPECT_TRUE(fetch_latest_release(api));
  plain.redirect(kRelease, tls.url("/moved"));
  EXPECT_TRUE(fetch_latest_release({plain.url(), tls.ca_file()}));
}

}  // namespace
}  // namespace vorin
