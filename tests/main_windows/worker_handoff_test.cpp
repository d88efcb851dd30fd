// The hand-off between workers and the window without a window: the boundary
// around a worker's body, which result a finish routine may take, and the
// install's confirmation rendezvous.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "main_windows/handoff.h"
#include "main_windows/operation.h"
#include "main_windows/shell_state.h"
#include "main_windows/worker_thread.h"

namespace bvl {
namespace {

using namespace std::chrono_literals;

struct Thrown {
  std::string_view name;
  void (*body)();
  std::string shown;
};

const Thrown kThrown[] = {
    {"std::exception with Korean what()",
     [] { throw std::runtime_error("디스크가 없습니다"); },
     "작업 중 예외가 발생했습니다: 디스크가 없습니다"},
    {"memory exhausted", [] { throw std::bad_alloc(); },
     "작업 중 예외가 발생했습니다: std::bad_alloc"},
    {"not a std::exception", [] { throw 7; },
     "작업 중 예외가 발생했습니다: unknown"},
};

TEST(WorkerBoundaryTest, AnExceptionBecomesTheOperationsFailure) {
  for (const Thrown& thrown : kThrown) {
    SCOPED_TRACE(thrown.name);
    std::vector<std::string> failures;
    runWorkerBody(thrown.body,
                  [&](Error error) { failures.push_back(error.message()); });
    EXPECT_EQ(failures, std::vector<std::string>{thrown.shown});
  }
  int failures = 0;
  runWorkerBody([] {}, [&](Error) { ++failures; });
  EXPECT_EQ(failures, 0) << "a body that returns has not failed";
}

TEST(WorkerBoundaryTest, AFailureThatThrowsInItsTurnEndsNothing) {
  // Were it to escape, the noexcept boundary would end the test process.
  runWorkerBody([] { throw std::bad_alloc(); },
                [](Error) { throw std::bad_alloc(); });
}

TEST(WorkerBoundaryTest, StartedWorkerReportsItsExceptionFromItsOwnThread) {
  std::promise<std::pair<std::string, std::thread::id>> failed;
  auto reported = failed.get_future();
  startWorker([] { throw std::length_error("too long"); },
              [&](Error error) {
                failed.set_value({error.message(), std::this_thread::get_id()});
              });
  ASSERT_EQ(reported.wait_for(10s), std::future_status::ready);
  const auto [message, thread] = reported.get();
  EXPECT_EQ(message, "작업 중 예외가 발생했습니다: too long");
  EXPECT_NE(thread, std::this_thread::get_id());
  joinWorkers();
}

// A worker still waiting for the window never holds up the next start;
// the window thread would otherwise wait on a worker that waits on it.
TEST(WorkerBoundaryTest, StartingNeverWaitsForAWorkerThatStillRuns) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> firstWaiting{true};
  // Bounded, so that a start that does wait fails the test instead of
  // hanging it.
  startWorker(
      [&, released] {
        (void)released.wait_for(30s);
        firstWaiting = false;
      },
      [](Error) {});
  std::promise<void> second;
  auto secondRan = second.get_future();
  startWorker([&] { second.set_value(); }, [](Error) {});
  EXPECT_TRUE(firstWaiting) << "the second start waited for the first";
  EXPECT_EQ(secondRan.wait_for(10s), std::future_status::ready);
  release.set_value();
  joinWorkers();
}

// Which stored result a finish routine may take: only the running
// operation's, and only once its own run has stored it.
TEST(FinishedResultTest, OnlyTheRunningRunsStoredResultCounts) {
  const auto store = [](std::uint64_t run, std::string text) {
    opResult result;
    result.Text = std::move(text);
    return storeAndPost<opResult>(
        nullptr, msgInstallDone, &ResultSlots::install, run, std::move(result));
  };
  const auto finished = [] {
    const auto result =
        finishedResult(Operation::Install, &ResultSlots::install);
    return result ? std::optional<std::string>(result->Text) : std::nullopt;
  };

  const std::uint64_t first = beginOperation(Operation::Install);
  EXPECT_EQ(finished(), std::nullopt) << "nothing stored yet";
  EXPECT_TRUE(store(first, "first"));
  EXPECT_FALSE(store(first, "late failure")) << "a run stores once";
  EXPECT_EQ(finished(), "first");
  endOperation();
  EXPECT_EQ(finished(), std::nullopt) << "nothing runs";

  const std::uint64_t scan = beginOperation(Operation::BackupScan);
  EXPECT_EQ(finished(), std::nullopt) << "another operation runs";
  endOperation();

  const std::uint64_t second = beginOperation(Operation::Install);
  EXPECT_NE(second, first);
  EXPECT_NE(second, scan);
  EXPECT_EQ(finished(), std::nullopt) << "the earlier run's result is stale";
  EXPECT_TRUE(store(second, "second"));
  EXPECT_EQ(finished(), "second");
  endOperation();
}

// The whole way of one run: started once while busy, a failure escaping the
// body stored as the route's result, finished once, and the busy period
// ended by the finish.
TEST(OperationTest, OneRunFromStartToFinish) {
  constexpr OperationRoute<opResult> kRoute{Operation::Restore, msgRestoreDone,
                                            &ResultSlots::restore, opFailure};
  const auto throwing = [](const OperationStore<opResult>&) {
    throw std::runtime_error("디스크");
  };
  ASSERT_TRUE(startOperation(kRoute, "", throwing));
  EXPECT_TRUE(shell().busy);
  const std::uint64_t run = shell().run;
  EXPECT_FALSE(startOperation(kRoute, "", throwing)) << "dropped while busy";
  EXPECT_EQ(shell().run, run);
  joinWorkers();

  std::vector<std::string> shown;
  const auto show = [&](const opResult& result) {
    shown.push_back(result.Err ? result.Err->message() : result.Text);
    EXPECT_TRUE(shell().busy) << "shown before the busy period ends";
  };
  EXPECT_TRUE(finishOperation(kRoute, show));
  EXPECT_FALSE(shell().busy);
  EXPECT_FALSE(finishOperation(kRoute, show)) << "a repeated message";
  EXPECT_EQ(shown,
            std::vector<std::string>{"작업 중 예외가 발생했습니다: 디스크"});
}

TEST(ConfirmRequestTest, AskedOnceAnsweredOnceStrayTakesFindNothing) {
  for (const bool yes : {true, false}) {
    SCOPED_TRACE(yes);
    constexpr std::uint64_t kRun = 41;
    auto answer = std::async(std::launch::async, [] {
      return askAndWait(nullptr, kRun, "설치할까요?");
    });
    std::shared_ptr<confirmRequest> request;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!request && std::chrono::steady_clock::now() < deadline) {
      EXPECT_EQ(takeConfirmRequest(kRun + 1), nullptr) << "another run's";
      request = takeConfirmRequest(kRun);
      std::this_thread::yield();
    }
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->Text, "설치할까요?");
    EXPECT_EQ(takeConfirmRequest(kRun), nullptr) << "shown once";
    request->Answer.set_value(yes);
    EXPECT_EQ(answer.get(), yes);
    EXPECT_EQ(takeConfirmRequest(kRun), nullptr) << "no stale request";
  }
}

TEST(ConfirmRequestTest, AnAbandonedQuestionIsAnsweredNo) {
  auto answer = std::async(std::launch::async,
                           [] { return askAndWait(nullptr, 7, "?"); });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (withResults([](ResultSlots& slots) {
           return slots.pendingConfirm == nullptr;
         }) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  abandonConfirmRequest();
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(answer.get());

  // A worker that asks only after the window is gone (its loop ended by a
  // stray quit) is answered No at once rather than waiting for ever.
  auto late = std::async(std::launch::async,
                         [] { return askAndWait(nullptr, 8, "?"); });
  ASSERT_EQ(late.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(late.get());
  withResults([](ResultSlots& slots) { slots.confirmAbandoned = false; });
}

}  // namespace
}  // namespace bvl
