// BusOnLoop: serves an sd-bus connection from a RunLoop, so a program that already has its
// loop (the recorder, the tray) hears of signals and method calls without a thread of its own.
//
// Incoming messages are processed when the socket is readable; output the bus could not write
// at once leaves when the socket becomes writable; a method call waiting for its reply times out
// on a timer that is armed only while one waits. An idle connection therefore costs no wake-ups.
// When the connection breaks (the bus went away) `onBroken` runs once, on the loop; the bus is
// then left alone.
//
// The bus stays the caller's and must outlive this object. Call `kick` after sending anything
// from outside one of this bus's own callbacks (a signal, an asynchronous call), so it is
// written and its reply awaited. Loop thread only.
#pragma once

#include <functional>
#include <memory>

#include "Foundation/FileDescriptor.h"
#include "Platform/RunLoop.h"

typedef struct sd_bus sd_bus;

namespace tarvona {

class BusOnLoop {
public:
    BusOnLoop(RunLoop& loop, sd_bus* bus, std::function<void()> onBroken = {});
    ~BusOnLoop();
    BusOnLoop(const BusOnLoop&) = delete;
    BusOnLoop& operator=(const BusOnLoop&) = delete;

    // Writes what is queued and processes what has arrived, then waits for the bus again.
    void kick();

private:
    void process();
    void rearm();

    RunLoop& loop_;
    sd_bus* bus_;
    std::function<void()> onBroken_;
    UniqueFd outFd_;
    RunLoop::Source in_, out_, timer_;
    bool broken_ = false;
    bool kickQueued_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tarvona
