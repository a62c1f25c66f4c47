/*
 * Builds the Volume from the settings, name store and factory, and passes the mount and unmount
 * notifications on to the driver's MountSignals.
 */
#include "driver/dokan_driver_impl.h"

namespace norvex::daemon {

DokanDriverImpl::DokanDriverImpl(const VolumeSettings& settings, std::unique_ptr<NameStore> names,
                                 EncryptorFactory& factory, MountSignals& signals)
    : volume_(settings, std::move(names), factory), signals_(signals) {}

void DokanDriverImpl::mounted() {
  // The volume is told first, so the owner hears of the mount only after the volume's own handling
  // has returned.
  volume_.mounted();
  signals_.mounted();
}

void DokanDriverImpl::unmounted() { signals_.unmounted(); }

} // namespace norvex::daemon
