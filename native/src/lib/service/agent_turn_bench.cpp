// Benchmarks of the agent turn (figures printed, nothing asserted). Run inside a private keyring:
//   scripts/with-test-keyring.sh build/native/src/lib/agent_turn_bench
// - cancel-to-answer latency while the response head and while a chunk is awaited, and inside a
//   burst of blocks;
// - events per second from a fast stream to the channel;
// - peak memory of a turn that streams 100 MB.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>

#include "service/agent_turn.h"
#include "service/session_store.h"
#include "service/test_server.h"

using namespace zandrel;
using namespace zandrel::service;
using zandrel::testing::Piece;
using zandrel::testing::ReceivedRequest;
using zandrel::testing::Script;
using Clock = std::chrono::steady_clock;

namespace {

// The process's peak resident size (VmHWM), in KiB.
long peak_rss_kib() {
  long kib = 0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    std::fclose(f);
  }
  return kib;
}

long current_rss_kib() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void print_latency(const char* what, std::vector<double> us) {
  std::sort(us.begin(), us.end());
  std::printf("%-44s median %8.1f us   p90 %8.1f us   max %8.1f us   (%zu runs)\n", what, us[us.size() / 2],
              us[us.size() * 9 / 10], us.back(), us.size());
}

// Runs one turn against `ep` on its own thread, waits for `ready`, cancels once and answers the
// microseconds from the wake-all to the turn's answer.
double time_one_cancel(const Endpoint& ep, const EventSink& sink, const std::function<void()>& ready) {
  CancellationState cancel;
  std::atomic<long long> answered_ns{0};
  std::thread turn([&] {
    auto r = run_agent_turn(ep, Json::array(), std::nullopt, sink, cancel);
    answered_ns = Clock::now().time_since_epoch().count();
    if (r || r.error() != kTaskCancelled) std::fprintf(stderr, "unexpected outcome\n");
  });
  ready();
  auto woke = Clock::now();
  cancel.cancelled = true;
  cancel.notifier.notify_waiters();
  turn.join();
  return double(answered_ns.load() - woke.time_since_epoch().count()) / 1000.0;
}

// Starts a turn, waits until it waits on the service, wakes the notification and measures the
// time until the turn has answered.
std::vector<double> cancel_latency(const Endpoint& base, bool after_first_chunk, int runs) {
  std::vector<double> out;
  for (int i = 0; i < runs; ++i) {
    zandrel::testing::TestServer server([&](const ReceivedRequest&) {
      Script s;
      if (after_first_chunk) s.push_back(Piece{"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\ndata: 1\n\n"});
      s.push_back(Piece{"", 0, true});
      return s;
    });
    Endpoint ep = base;
    ep.origin = server.origin();
    std::promise<void> first_event;
    bool seen = false;
    EventSink sink = [&](const Json&) -> std::optional<std::string> {
      if (!seen) seen = true, first_event.set_value();
      return std::nullopt;
    };
    out.push_back(time_one_cancel(ep, sink, [&] {
      if (after_first_chunk) first_event.get_future().wait();
      while (server.requests().empty()) std::this_thread::sleep_for(std::chrono::microseconds(200));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the turn is now in its wait
    }));
  }
  return out;
}

// A burst of 3,000 blocks in one write; Stop lands once, from another thread, while the turn is
// cutting and forwarding it. Measures the time from the wake-all to the turn's answer.
std::vector<double> burst_cancel_latency(const Endpoint& base, int runs) {
  std::string burst;
  for (int i = 0; i < 3000; ++i) burst += "event: delta\ndata: {\"text\":\"" + std::to_string(i) + "\"}\n\n";
  std::vector<double> out;
  for (int i = 0; i < runs; ++i) {
    zandrel::testing::TestServer server([&](const ReceivedRequest&) {
      return Script{Piece{"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n" + burst}, Piece{"", 0, true}};
    });
    Endpoint ep = base;
    ep.origin = server.origin();
    std::promise<void> midway;
    long seen = 0;
    EventSink sink = [&](const Json&) -> std::optional<std::string> {
      if (++seen == 100) midway.set_value();
      return std::nullopt;
    };
    out.push_back(time_one_cancel(ep, sink, [&] { midway.get_future().wait(); }));
  }
  return out;
}

}  // namespace

int main() {
  Endpoint base;
  base.account = "bench-" + std::to_string(::getpid());
  if (!store_session_token(*session_entry(base), "bench-token")) {
    std::fprintf(stderr, "no secret store: run inside scripts/with-test-keyring.sh\n");
    return 1;
  }

  print_latency("cancel while the response head is awaited:", cancel_latency(base, false, 30));
  print_latency("cancel while a chunk is awaited:", cancel_latency(base, true, 30));
  print_latency("cancel inside a burst of 3,000 blocks:", burst_cancel_latency(base, 30));

  {
    // 500,000 small delta events sent as fast as the socket takes them, in 64 KiB pieces.
    const std::string event = "event: delta\ndata: {\"text\":\"word \"}\n\n";
    const long events = 500000;
    std::string block;
    while (block.size() + event.size() <= 65536) block += event;
    long per_block = long(block.size() / event.size());
    long blocks = events / per_block;
    zandrel::testing::TestServer server([&](const ReceivedRequest&) {
      return Script{Piece{"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n"}, Piece{block, 0, false, blocks},
                    Piece{"event: done\ndata: {}\n\n"}};
    });
    Endpoint ep = base;
    ep.origin = server.origin();
    CancellationState cancel;
    long count = 0;
    std::size_t bytes = 0;
    EventSink sink = [&](const Json& e) -> std::optional<std::string> {
      bytes += json_text(e).size();  // what a channel does with each event
      ++count;
      return std::nullopt;
    };
    auto start = Clock::now();
    auto r = run_agent_turn(ep, Json::array(), std::nullopt, sink, cancel);
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%-44s %ld events in %.3f s = %.0f events/s (%s)\n", "fast stream to the channel:", count, secs,
                count / secs, r ? "done" : r.error().c_str());
  }

  // 100 MB as 1 KiB delta events, then as ten 10 MB delta events (the largest blocks a turn holds).
  for (std::size_t text_size : {std::size_t(1000), std::size_t(10'000'000)}) {
    std::string text(text_size, 'x');
    const std::string event = "event: delta\ndata: {\"text\":\"" + text + "\"}\n\n";
    const long repeat = 100'000'000L / long(event.size());
    zandrel::testing::TestServer server([&](const ReceivedRequest&) {
      return Script{Piece{"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n"}, Piece{event, 0, false, repeat},
                    Piece{"event: done\ndata: {}\n\n"}};
    });
    Endpoint ep = base;
    ep.origin = server.origin();
    CancellationState cancel;
    long count = 0;
    EventSink sink = [&](const Json& e) -> std::optional<std::string> {
      (void)json_text(e);
      ++count;
      return std::nullopt;
    };
    long before = current_rss_kib();
    auto start = Clock::now();
    auto r = run_agent_turn(ep, Json::array(), std::nullopt, sink, cancel);
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("turn streaming 100 MB in %zu-byte events: %ld events in %.2f s; resident before %ld KiB, peak %ld KiB (%s)\n",
                text_size, count, secs, before, peak_rss_kib(), r ? "done" : r.error().c_str());
  }
  delete_session_token(base);
  return 0;
}
