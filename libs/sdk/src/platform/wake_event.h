#pragma once

namespace velmora {

// A wake-up for a loop thread: a descriptor that polls readable once raised, until cleared.
// Raising it is one system call that never blocks and never waits for the loop, from any
// thread; any number of raises before a clear wake the loop once.

// A new wake event, not raised; -1 when the process is out of descriptors. The caller owns it
// and closes it with closeWakeEvent.
int openWakeEvent();

// Makes `event` readable. Safe from any thread while the event is open.
void raiseWakeEvent(int event);

// Makes `event` unreadable again, taking every raise so far.
void clearWakeEvent(int event);

void closeWakeEvent(int event);

}  // namespace velmora
