/*
 * Tests the event path between the shell and the page. EventListeners maps event names to page
 * callback numbers. EventQueue gathers events from many threads and asks for one drain per batch.
 * event_batch_script turns a drained batch into one delivery call for the listened events. The
 * bridge script runs in a bare JavaScriptCore context with stubbed page objects, and the tests
 * check invoke replies, batch delivery and the routing of link clicks.
 */
#include "shell/events.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <atomic>
#include <thread>

#include "shell/bridge.hpp"

namespace vorin::shell {
namespace {

// listen returns a fresh id on each call, and callbacks lists the callback numbers of one event in
// subscription order. unlisten succeeds only for a live id under the event it was made for.
TEST(EventListeners, ReachTheCallbacksInSubscriptionOrder) {
  EventListeners listeners;
  const auto a = listeners.listen("queue-updated", 5);
  const auto b = listeners.listen("queue-updated", 3);
  listeners.listen("download-progress", 8);
  EXPECT_NE(a, b);
  EXPECT_EQ(listeners.callbacks("queue-updated"), (std::vector<std::uint64_t>{5, 3}));
  EXPECT_TRUE(listeners.unlisten("queue-updated", a));
  EXPECT_FALSE(listeners.unlisten("queue-updated", a));
  // b was made under "queue-updated", so it ends nothing under "download-progress": an id is bound
  // to its event name as well as to its number.
  EXPECT_FALSE(listeners.unlisten("download-progress", b));
  EXPECT_EQ(listeners.callbacks("queue-updated"), (std::vector<std::uint64_t>{3}));
  listeners.clear();
  EXPECT_TRUE(listeners.callbacks("download-progress").empty());
  // Ids keep counting across pages, so an old id never ends a new subscription.
  EXPECT_GT(listeners.listen("queue-updated", 1), b);
}

// Four threads push 2000 events each with no take in between. Only a push into an empty queue asks
// for a drain, and each thread's events must keep their relative order.
TEST(EventQueue, AsksForOneDrainPerBatchAndKeepsEmitOrder) {
  std::atomic<int> drains = 0;
  EventQueue queue([&] { ++drains; });
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) queue.push("e", fmt::format("[{},{}]", t, i));
    });
  }
  for (auto& thread : threads) thread.join();
  // Exactly one drain request, because the first push found the queue empty and nothing was taken
  // until every thread had joined.
  EXPECT_EQ(drains.load(), 1);
  const auto batch = queue.take();
  ASSERT_EQ(batch.size(), std::size_t{kThreads * kEach});
  std::vector<int> next(kThreads, 0);
  for (const auto& event : batch) {
    // Each payload is "[t,i]", and next[t] holds the i the thread t must show next. For example
    // [2,5] passes only after [2,4] has moved next[2] to 5.
    const auto pair = nlohmann::json::parse(event.payload);
    EXPECT_EQ(pair[1].get<int>(), next[pair[0].get<int>()]++);
  }
  // take leaves the queue empty, so the next push starts a new batch and asks for a second drain.
  EXPECT_TRUE(queue.take().empty());
  queue.push("e", "null");
  EXPECT_EQ(drains.load(), 2);
}

// Refused payloads: an empty text, an unclosed object, two values, a bare word that is not JSON,
// and a string holding a byte that is invalid in UTF-8. A refused push neither queues the event
// nor asks for a drain.
TEST(EventQueue, RefusesAPayloadThatIsNotOneJsonValue) {
  int drains = 0;
  EventQueue queue([&] { ++drains; });
  for (std::string payload : {"", "{", "1 2", "undefined", "\"\xff\""}) {
    EXPECT_FALSE(queue.push("e", payload)) << payload;
  }
  EXPECT_EQ(drains, 0);
  EXPECT_TRUE(queue.take().empty());
}

// The script passes each event as [name, payload, callbacks], with the payload spliced in as raw
// JSON. Events that no one listens to are dropped, and a batch left with nothing to deliver gives
// an empty script.
TEST(EventBatchScript, NamesOnlyEventsThatHaveListeners) {
  EventListeners listeners;
  listeners.listen("queue-updated", 1);
  listeners.listen("queue-updated", 2);
  const std::vector<QueuedEvent> batch = {
      {"queue-updated", "null"}, {"nobody", "1"}, {"queue-updated", R"({"a":[1]})"}};
  EXPECT_EQ(
      event_batch_script(batch, listeners),
      R"(window.__vorinDeliver([["queue-updated",null,[1,2]],["queue-updated",{"a":[1]},[1,2]]]);)");
  EXPECT_EQ(event_batch_script(std::vector<QueuedEvent>{{"nobody", "1"}}, listeners), "");
}

// The bridge script in a bare JavaScript engine, with the page's objects stubbed.
class BridgeScript : public ::testing::Test {
 protected:
  // Each test starts on a page served over the application's own "vorin:" protocol.
  void SetUp() override { load("vorin:"); }
  void TearDown() override { g_clear_object(&js_); }

  // Builds a fresh context per load. Braces are doubled for fmt. setTimeout only records its
  // function, addEventListener collects the click handlers, and postMessage records the message
  // and keeps its resolve and reject in `pending` so a test can settle it later.
  void load(std::string_view protocol) {
    g_clear_object(&js_);
    js_ = jsc_context_new();
    run(fmt::format(R"(
      var window = globalThis;
      var location = {{ protocol: "{}", href: "vorin://localhost/index.html" }};
      var Element = function () {{}};
      var URL = function (href) {{ this.href = href; this.protocol = href.slice(0, href.indexOf(":") + 1); }};
      var timeouts = [], posted = [], pending = [], clicks = [];
      var setTimeout = function (fn) {{ timeouts.push(fn); }};
      window.addEventListener = function (type, fn) {{ clicks.push(fn); }};
      window.webkit = {{ messageHandlers: {{ vorin: {{ postMessage: function (m) {{
        posted.push(m);
        return new Promise(function (resolve, reject) {{ pending.push({{ resolve, reject }}); }});
      }} }} }} }};)",
                    protocol));
    // The bridge runs only after the stubs exist, because it reads location and window while it
    // loads.
    run(std::string(bridge_script()));
  }

  // Any exception becomes a test failure and is then cleared, so later runs in the same context
  // still work. The result is the value's JSON text. Undefined is mapped to the text "undefined",
  // and a missing JSON text becomes an empty string.
  std::string run(const std::string& code) {
    JSCValue* value = jsc_context_evaluate(js_, code.c_str(), -1);
    if (JSCException* e = jsc_context_get_exception(js_)) {
      ADD_FAILURE() << jsc_exception_report(e);
      jsc_context_clear_exception(js_);
    }
    char* text =
        jsc_value_is_undefined(value) ? g_strdup("undefined") : jsc_value_to_json(value, 0);
    std::string result = text != nullptr ? text : "";
    g_free(text);
    g_object_unref(value);
    return result;
  }

  // Owned by the fixture and released in TearDown and before each reload.
  JSCContext* js_ = nullptr;
};

// Each invoke posts one JSON text {cmd, args}, with args defaulting to {}. A resolved reply text
// is parsed, so 100.0 comes back as 100. A rejection reaches catch with the Error's message.
TEST_F(BridgeScript, InvokeSendsOneTextAndResolvesWithTheParsedReply) {
  run(R"(var outcome = [];
    window.__vorin.invoke("get_queue").then(v => outcome.push(["value", v]));
    window.__vorin.invoke("remove_from_queue", { id: "a" }).catch(e => outcome.push(["error", e.message]));)");
  EXPECT_EQ(
      run("posted"),
      R"(["{\"cmd\":\"get_queue\",\"args\":{}}","{\"cmd\":\"remove_from_queue\",\"args\":{\"id\":\"a\"}}"])");
  run(R"(pending[0].resolve('[{"id":"x","progress":100.0}]');
         pending[1].reject(new Error("Command remove_from_queue not found"));)");
  EXPECT_EQ(
      run("outcome"),
      R"([["value",[{"id":"x","progress":100}]],["error","Command remove_from_queue not found"]])");
}

// callback registers a function and returns its number, which run hands back as JSON text and
// stoull parses. Listener b throws on each delivery. Number 999 has no function in the page and is
// skipped.
TEST_F(BridgeScript, DeliversABatchToEveryListenerInOrder) {
  EventListeners listeners;
  const auto a = std::stoull(
      run(R"(var seen = []; window.__vorin.callback(e => seen.push(["a", e.event, e.payload])))"));
  const auto b = std::stoull(
      run(R"(window.__vorin.callback(e => { seen.push(["b", e.event]); throw new Error("x"); }))"));
  listeners.listen("queue-updated", a);
  listeners.listen("queue-updated", b);
  listeners.listen("download-progress", a);
  listeners.listen("download-progress", 999);  // a callback the page no longer has
  const std::vector<QueuedEvent> batch = {
      {"queue-updated", "null"},
      // A raw line separator is valid in both JSON and script text.
      {"download-progress", "{\"task_id\":\"t\",\"stage\":\"a\\\"b \u2028\",\"percent\":1.5}"},
      {"queue-updated", "null"}};
  // The expected order walks the batch event by event, and within each event the callbacks in
  // listen order.
  run(event_batch_script(batch, listeners));
  EXPECT_EQ(run("seen"), R"([["a","queue-updated",null],["b","queue-updated"],)"
                         "[\"a\",\"download-progress\",{\"task_id\":\"t\",\"stage\":\"a\\\"b "
                         "\u2028\",\"percent\":1.5}],"
                         R"(["a","queue-updated",null],["b","queue-updated"]])");
  // The failing listener's errors are rethrown later, one each, without stopping the others.
  EXPECT_EQ(run("timeouts.length"), "2");
}

// click fakes a click whose target resolves through closest to the given link. It feeds the event
// to every recorded click handler and returns whether one called preventDefault.
TEST_F(BridgeScript, OpensNewWindowLinksThroughTheOpener) {
  run(R"(function click(link, extra) {
      var e = Object.assign({ defaultPrevented: false, button: 0, ctrlKey: false, shiftKey: false,
                              prevented: false, preventDefault() { this.prevented = true; } }, extra);
      e.target = Object.assign(new Element(), { closest: () => link });
      clicks.forEach(fn => fn(e));
      return e.prevented;
    })");
  // A "_blank" web link is opened through the opener, and so are same-tab mailto and tel links
  // clicked with ctrl or shift. A plain same-tab click, a "file:" link and an event already
  // prevented are left to the page.
  EXPECT_EQ(run(R"(click({ target: "_blank", href: "https://example.com/a" }))"), "true");
  EXPECT_EQ(run(R"(click({ target: "", href: "mailto:a@b.c" }, { ctrlKey: true }))"), "true");
  EXPECT_EQ(run(R"(click({ target: "", href: "tel:123" }, { shiftKey: true }))"), "true");
  EXPECT_EQ(run(R"(click({ target: "", href: "https://example.com/b" }))"), "false");
  EXPECT_EQ(run(R"(click({ target: "_blank", href: "file:///etc/passwd" }))"), "false");
  EXPECT_EQ(
      run(R"(click({ target: "_blank", href: "https://example.com/c" }, { defaultPrevented: true }))"),
      "false");
  // Only the three opened links were posted, each as a plugin:opener|open_url command carrying the
  // url.
  EXPECT_EQ(
      run("posted"),
      R"(["{\"cmd\":\"plugin:opener|open_url\",\"args\":{\"url\":\"https://example.com/a\"}}",)"
      R"("{\"cmd\":\"plugin:opener|open_url\",\"args\":{\"url\":\"mailto:a@b.c\"}}",)"
      R"("{\"cmd\":\"plugin:opener|open_url\",\"args\":{\"url\":\"tel:123\"}}"])");
}

// On a page served over any other protocol the bridge defines no __vorin object and adds no click
// handler.
TEST_F(BridgeScript, StaysOutOfOtherPages) {
  load("https:");
  EXPECT_EQ(run("typeof window.__vorin"), R"("undefined")");
  EXPECT_EQ(run("clicks.length"), "0");
}

}  // namespace
}  // namespace vorin::shell
