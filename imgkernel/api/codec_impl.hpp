// What a Codec holds: the host with the plug-in loaded, and whether it loaded.
#pragma once

#include "bmpfilter/bmpfilter.hpp"
#include "imgkernel/host/host.hpp"

namespace bmpfilter {

struct Codec::Impl {
  explicit Impl(const Settings& settings)
      : host(settings.filterPath.empty() ? imgk::defaultFilterPath() : settings.filterPath,
             hostSettings(settings)) {
    if (!host.ok()) status = Status(Code::NoFilter, host.error());
  }
  static imgk::HostSettings hostSettings(const Settings& settings) {
    imgk::HostSettings host;
    host.maxPixels = settings.maxPixels;
    host.maxMemory = settings.maxMemory;
    host.readBufferSize = settings.readBufferSize;
    if (settings.syncEveryWrite) host.durability = imgk::Durability::Always;
    return host;
  }
  mutable imgk::Host host;
  Status status;
};

}  // namespace bmpfilter
