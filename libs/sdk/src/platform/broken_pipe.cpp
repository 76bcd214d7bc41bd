/*
 * Sets SIGPIPE to ignored for the whole process, every thread included.
 */
#include "platform/broken_pipe.h"

#include <csignal>

namespace velmora {

void ignoreBrokenPipes() {
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace velmora
