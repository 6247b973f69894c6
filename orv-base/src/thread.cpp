/*
 * Sets and reads the calling thread's name; longer names are cut first because pthread_setname_np
 * rejects them.
 */
#include <orv/base/thread.hpp>

#include <pthread.h>

namespace orv::base {

void set_thread_name(const std::string& name) { pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()); }

std::string thread_name() {
  char buf[16] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

}  // namespace orv::base
