#include "state/thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>

namespace zebbo {

bool RaiseCallingThread() {
    // On Linux the nice value belongs to each thread: `who` is this thread's id. A refusal
    // (no CAP_SYS_NICE) leaves the nice value the thread has.
    return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kRaisedNice) == 0;
}

}  // namespace zebbo
