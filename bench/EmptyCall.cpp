// An output operation that does nothing, in a module of its own: the floor
// that the output channel's per-byte call is timed against. The channel is
// reached in another module, so its floor is too: on some processors a call
// into another module and its return cost more than a call within the
// program can (on AMD's Zen 3 about 8 cycles, where one within can take 5).
#include "OutputChannel.h"

extern "C" __attribute__((visibility("default"), noinline)) INT vlbench_write_nothing(OutputChannel*, DWORD)
{
    return 1;
}
