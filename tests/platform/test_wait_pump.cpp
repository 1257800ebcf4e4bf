#include "platform/WaitPump.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tabulo;

// The pump belongs to the thread that installed it: an office driven from a worker thread
// must never run the window's event handling, and a wait inside the pump must not recurse.
TEST(WaitPumpTest, RunsOnlyOnItsThreadOnceAtATimeAndNests)
{
    PumpWhileWaiting(); // nothing installed: nothing happens
    int outer = 0;
    int inner = 0;
    {
        ScopedWaitPump installed([&] {
            ++outer;
            PumpWhileWaiting(); // a wait reached from inside the pump
        });
        PumpWhileWaiting();
        EXPECT_EQ(outer, 1) << "runs once, without recursing";

        std::thread worker([] { PumpWhileWaiting(); });
        worker.join();
        EXPECT_EQ(outer, 1) << "not on another thread";

        {
            ScopedWaitPump nested([&] { ++inner; });
            PumpWhileWaiting();
        }
        EXPECT_EQ(inner, 1);
        PumpWhileWaiting();
        EXPECT_EQ(outer, 2) << "the outer pump is back";
    }
    PumpWhileWaiting();
    EXPECT_EQ(outer, 2) << "removed with its scope";
}
