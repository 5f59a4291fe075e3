// The pause of a worker's cycle: it waits on the driver's queue rather than
// sleeping, so that messages are run while it lasts and a stop of the worker
// ends it at once.
#ifndef DRAVEX_DRIVERS_PAUSE_H
#define DRAVEX_DRIVERS_PAUSE_H

class ThreadedDriver;

// Runs the driver's messages for seconds of the monotonic clock (nothing
// when seconds is 0 or less). Called from the driver's worker.
void PauseProcessing(ThreadedDriver* driver, double seconds);

#endif
