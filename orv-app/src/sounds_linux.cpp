/*
 * Gives the kernel's id of the calling thread, unique among running threads.
 */
#include <unistd.h>

#include "orv/app/sounds.hpp"

namespace lumivo::sounds {

long current_thread_id() { return static_cast<long>(::gettid()); }

}  // namespace lumivo::sounds
