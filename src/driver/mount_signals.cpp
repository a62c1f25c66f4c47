/*
 * Stores the mounted and unmounted callbacks and calls them on request; an unset callback makes
 * the call do nothing.
 */
#include "driver/mount_signals.h"

namespace norvex::daemon {

void MountSignals::setCallbacks(std::pair<Callback, Callback> callbacks) {
  onMounted_ = std::move(callbacks.first);
  onUnmounted_ = std::move(callbacks.second);
}

void MountSignals::mounted() const {
  if (onMounted_) {
    onMounted_();
  }
}

void MountSignals::unmounted() const {
  if (onUnmounted_) {
    onUnmounted_();
  }
}

} // namespace norvex::daemon
