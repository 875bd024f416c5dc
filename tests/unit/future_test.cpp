#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/event_loop.hpp"
#include "platform/failure_report.hpp"
#include "platform/future.hpp"

namespace veldrask {
namespace {

class FutureTest : public ::testing::Test {
protected:
    // Work or handles left over from another test would change queuedCount() and would keep an
    // otherwise idle poll from raising.
    void SetUp() override { eventLoop().reset(); }
    void TearDown() override { eventLoop().reset(); }
};

// The coroutine keeps a reference to trace across the wait, so the caller's vector has to outlive
// the returned future's work.
Future<int> addOne(Future<int> input, std::vector<std::string>& trace) {
    trace.push_back("before wait");
    int value = co_await input;
    trace.push_back("after wait");
    co_return value + 1;
}

Future<int> failsAtOnce() {
    throw ValueError("bad value");
    // Not reached, yet needed: a co_return in the body is what makes this a coroutine. Without it
    // the exception would go straight to the caller instead of into the future.
    co_return 0;
}

Future<int> waitsOn(Future<int> input) { co_return co_await input; }

TEST_F(FutureTest, NothingRegisteredRaises) {
    try {
        // With nothing queued or registered there is nothing a poll could wait for, so it raises
        // even with a time-out of zero.
        eventLoop().poll(0);
        FAIL() << "poll did not raise";
    } catch (const Failure& failure) {
        EXPECT_STREQ(failure.what(), "No handles or timers registered in dispatcher.");
    }
}

TEST_F(FutureTest, StartsEagerlyAndResumesOnlyInsideAPoll) {
    std::vector<std::string> trace;
    Promise<int> source;
    Future<int> result = addOne(source.future(), trace);
    EXPECT_EQ(trace, std::vector<std::string>{"before wait"});

    source.complete(41);  // finishing never runs the waiter inline
    EXPECT_EQ(trace.size(), 1u);
    EXPECT_FALSE(result.finished());
    // The one queued entry is the resumption of addOne.
    EXPECT_EQ(eventLoop().queuedCount(), 1u);

    eventLoop().poll(0);
    EXPECT_EQ(trace.back(), "after wait");
    ASSERT_TRUE(result.finished());
    EXPECT_EQ(result.get(), 42);
}

TEST_F(FutureTest, WaitOnAFinishedFutureGoesOnAtOnce) {
    std::vector<std::string> trace;
    Promise<int> source;
    source.complete(1);
    // Clears whatever complete() may have queued, so the count of zero at the end speaks for
    // addOne alone.
    eventLoop().reset();
    Future<int> result = addOne(source.future(), trace);
    EXPECT_TRUE(result.finished());
    EXPECT_EQ(result.get(), 2);
    EXPECT_EQ(eventLoop().queuedCount(), 0u);
}

TEST_F(FutureTest, AFailureNeverReachesTheCallerAndIsRewrittenAtTheWait) {
    Future<int> failed = failsAtOnce();  // does not raise here
    ASSERT_TRUE(failed.failed());
    Future<int> waiting = waitsOn(failed);
    // The awaited future has already finished, so waitsOn goes on at once and takes over the
    // failure without a poll.
    ASSERT_TRUE(waiting.failed());
    try {
        waiting.get();
        FAIL() << "no failure";
    } catch (const ValueError& failure) {
        std::string message = failure.what();
        // rfind with position 0 can match only at the start, which makes it a prefix test.
        EXPECT_EQ(message.rfind("bad value\nAsync traceback:\n", 0), 0u) << message;
        EXPECT_NE(message.find("failsAtOnce"), std::string::npos) << message;
        EXPECT_NE(message.find("waitsOn"), std::string::npos) << message;
        // "bad value" and its line break take 10 characters, so the first heading starts at index
        // 10. Searching from 20 passes over it and would find only a second one.
        EXPECT_EQ(message.find("Async traceback:", 20), std::string::npos) << "one section only: " << message;
        std::string tail = "Exception message: bad value\n";
        EXPECT_EQ(message.substr(message.size() - tail.size()), tail);
        EXPECT_EQ(failure.ownMessage(), "bad value");
    }
}

Future<int> raisesFrom(std::function<void()> raise) {
    raise();
    co_return 0;
}

TEST_F(FutureTest, AStandardExceptionPassingAWaitIsRewrittenLikeTheProgramsOwn) {
    struct Case {
        std::function<void()> raise;
        std::string message;
        std::string type;
    };
    const Case cases[] = {
        {[] { throw std::out_of_range("index 7"); }, "index 7", "std::out_of_range"},
        {[] { throw std::bad_alloc(); }, "std::bad_alloc", "std::bad_alloc"},
        {[] { (void)std::string("ab").at(5); }, "", "std::out_of_range"},
    };
    for (const Case& c : cases) {
        Future<int> failed = raisesFrom(c.raise);
        Future<int> waiting = waitsOn(waitsOn(failed));
        ASSERT_TRUE(waiting.failed()) << c.type;
        try {
            waiting.get();
            FAIL() << "no failure: " << c.type;
        } catch (const std::exception& failure) {
            const std::string message = failure.what();
            const std::string own = c.message.empty() ? message.substr(0, message.find('\n')) : c.message;
            EXPECT_EQ(message.rfind(own + "\nAsync traceback:\n", 0), 0u) << message;
            EXPECT_EQ(message.find("Async traceback:", own.size() + 2), std::string::npos) << "one section: " << message;
            EXPECT_NE(message.find("raisesFrom"), std::string::npos) << message;
            EXPECT_NE(message.find("waitsOn"), std::string::npos) << message;
            const std::string tail = "Exception message: " + own + "\n";
            EXPECT_EQ(message.substr(message.size() - tail.size()), tail) << message;

            const std::exception_ptr raised = std::current_exception();
            EXPECT_TRUE(isDefect(raised)) << c.type;
            const std::string report = formatFailureReport(raised);
            EXPECT_EQ(report.substr(report.size() - message.size() - c.type.size() - 4),
                      message + " [" + c.type + "]\n")
                << report;
        }
    }
}

TEST_F(FutureTest, CallbacksRunInAttachOrderAndThoseQueuedMeanwhileInTheSamePoll) {
    std::vector<int> order;
    Promise<void> source;
    Future<void> future = source.future();
    future.then([&] {
        order.push_back(1);
        future.then([&] { order.push_back(3); });  // attached to a finished future: queued at once
    });
    // Completion queues callbacks 1 and 2. Running 1 puts 3 behind 2, and the poll goes on until
    // the queue is empty, which gives 1, 2, 3.
    future.then([&] { order.push_back(2); });
    source.complete();
    eventLoop().poll(0);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(FutureTest, AFailingCallbackLeavesThePollAndTheRestWaitsForTheNext) {
    std::vector<int> order;
    eventLoop().enqueue([&] { order.push_back(1); });
    eventLoop().enqueue([] { throw IOError("callback failed"); });
    eventLoop().enqueue([&] { order.push_back(3); });
    EXPECT_THROW(eventLoop().poll(0), IOError);
    // The failing callback ends the poll but has already left the queue: the next poll goes on
    // with the third one and does not raise again.
    EXPECT_EQ(order, std::vector<int>{1});
    eventLoop().poll(0);
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
}

Future<void> failsInFirstStep() {
    throw IOError("first step failed");
    co_return;
}

TEST_F(FutureTest, BackgroundStartRaisesInALaterPollEvenAfterAFirstStepFailure) {
    // The future has failed before it is handed over, yet the start must not raise; the failure is
    // left to a handler that runs inside a poll.
    EXPECT_NO_THROW(startInBackground(failsInFirstStep()));
    try {
        eventLoop().poll(0);
        FAIL() << "the handler did not raise";
    } catch (const IOError& failure) {
        EXPECT_NE(std::string(failure.what()).find("Async traceback:"), std::string::npos);
    }
    // The handler has run; nothing is left.
    EXPECT_THROW(eventLoop().poll(0), IOError);
}

TEST_F(FutureTest, BackgroundStartOfASuccessRaisesNothing) {
    Promise<void> source;
    startInBackground(source.future());
    source.complete();
    EXPECT_NO_THROW(eventLoop().poll(0));
}

TEST_F(FutureTest, ARegisteredIdleSocketMakesPollWaitOutItsTimeOut) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    eventLoop().registerHandle(fds[0]);
    // The pipe stays empty, so no event arrives. The registered handle alone turns the "nothing
    // registered" failure into a plain wait.
    EXPECT_NO_THROW(eventLoop().poll(5));
    // Comes before the close so that the loop does not keep watching a descriptor number the
    // system may hand out again.
    eventLoop().unregisterHandle(fds[0]);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST_F(FutureTest, PollTakesOneCompletedTransferAtATime) {
    int a[2], b[2];
    ASSERT_EQ(::pipe(a), 0);
    ASSERT_EQ(::pipe(b), 0);
    ASSERT_EQ(::write(a[1], "x", 1), 1);
    ASSERT_EQ(::write(b[1], "y", 1), 1);
    Future<void> first = eventLoop().waitFor(a[0], POLLIN);
    Future<void> second = eventLoop().waitFor(b[0], POLLIN);
    eventLoop().poll(0);
    // Both pipes hold a byte before the first poll. Unequal flags mean exactly one wait has
    // finished, and the test leaves open which.
    EXPECT_NE(first.finished(), second.finished());
    eventLoop().poll(0);
    EXPECT_TRUE(first.finished() && second.finished());
    for (int fd : {a[0], a[1], b[0], b[1]}) ::close(fd);
}

}  // namespace
}  // namespace veldrask
