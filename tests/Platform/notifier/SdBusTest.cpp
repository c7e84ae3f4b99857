// The bus owners: a connection flushed when it goes delivers what it has just sent, even while
// it is still finishing its handshake with the bus.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "Platform/linux/SdBus.h"
#include "support/PrivateBus.h"

namespace tarvona {
namespace {

using namespace std::chrono_literals;

TEST(SdBus, AFlushingBusDeliversWhatItSentBeforeItWent)
{
    testing::PrivateBus bus;
    ASSERT_FALSE(bus.address.empty()) << "dbus-daemon did not start";
    auto listener = openBus(BusKind::session, bus.address);
    ASSERT_TRUE(listener) << std::strerror(-listener.error());
    int heard = 0;
    sd_bus_slot* raw = nullptr;
    ASSERT_GE(sd_bus_match_signal(listener->get(), &raw, nullptr, "/org/tarvona/Test", "org.tarvona.Test", "Said",
                                  [](sd_bus_message*, void* count, sd_bus_error*) {
                                      ++*static_cast<int*>(count);
                                      return 0;
                                  },
                                  &heard),
              0);
    const UniqueBusSlot match(raw);

    {
        // Sent at once after connecting, while the connection still waits for the bus's hello:
        // it sits in the queue until the owner flushes it out.
        auto speaker = openFlushingBus(BusKind::session, bus.address, "tarvona-test-speaker");
        ASSERT_TRUE(speaker) << std::strerror(-speaker.error());
        ASSERT_GE(sd_bus_emit_signal(speaker->get(), "/org/tarvona/Test", "org.tarvona.Test", "Said", "s", "goodbye"), 0);
    }
    for (auto until = std::chrono::steady_clock::now() + 10s; heard == 0 && std::chrono::steady_clock::now() < until;) {
        if (sd_bus_process(listener->get(), nullptr) == 0) sd_bus_wait(listener->get(), 50'000);
    }
    EXPECT_EQ(heard, 1);
}

} // namespace
} // namespace tarvona
