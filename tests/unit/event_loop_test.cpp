// The event loop's turns: a step whose bytes are already at hand completes inside the next poll
// as that poll's one transfer, without waiting on its socket and without crowding out the others.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "platform/event_loop.hpp"
#include "platform/future.hpp"

namespace veldrask {
namespace {

class EventLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        eventLoop().reset();
        ASSERT_EQ(::pipe(idle), 0);
        ASSERT_EQ(::pipe(busy), 0);
        ASSERT_EQ(::write(busy[1], "x", 1), 1);
    }
    void TearDown() override {
        eventLoop().reset();
        for (int fd : {idle[0], idle[1], busy[0], busy[1]}) ::close(fd);
    }
    int idle[2];  // never readable
    int busy[2];  // readable throughout
};

// A poll that waited on the idle pipe would sit out its whole time-out and leave the turn open.
TEST_F(EventLoopTest, ATurnIsTakenByTheNextPollWithoutWaitingOnItsSocket) {
    Future<void> turn = eventLoop().waitForTurn(idle[0]);
    EXPECT_TRUE(eventLoop().isRegistered(idle[0]));
    EXPECT_FALSE(turn.finished());  // never inside the call
    eventLoop().poll(60'000);
    EXPECT_TRUE(turn.finished());

    // Taken once: the socket is then waited on as usual, and an idle one keeps the poll waiting.
    Future<void> readable = eventLoop().waitFor(idle[0], POLLIN);
    eventLoop().poll(5);
    EXPECT_FALSE(readable.finished());
}

TEST_F(EventLoopTest, ATurnIsOnePollsOneTransferTakenInTurnWithReadySockets) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Future<void> turn = eventLoop().waitForTurn(idle[0]);
        Future<void> ready = eventLoop().waitFor(busy[0], POLLIN);
        eventLoop().poll(0);
        EXPECT_NE(turn.finished(), ready.finished()) << "a poll took two transfers, or none";
        eventLoop().poll(0);
        EXPECT_TRUE(turn.finished() && ready.finished());
    }
}

}  // namespace
}  // namespace veldrask
