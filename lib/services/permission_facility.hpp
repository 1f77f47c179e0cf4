#pragma once
// What the desktop grants this process: location through the system's
// location service, desktop notifications (which need no grant). A kind the
// system has no service for fails with PermissionNotImplemented, so callers
// can treat that permission as not required.
#include <stdexcept>
#include <string>

#include "lib/services/gps_service.hpp"
#include "lib/utils/async.hpp"

namespace quarn {

enum class NotificationPermission { granted, limited, denied };

class PermissionNotImplemented : public std::runtime_error {
public:
  explicit PermissionNotImplemented(const std::string& what) : std::runtime_error(what) {}
};

class PermissionFacility {
public:
  virtual ~PermissionFacility() = default;
  virtual Task<bool> locationServicesEnabled() = 0;
  // Only an answer this process already has; never makes the system ask.
  virtual Task<LocationPermission> checkLocation() = 0;
  virtual Task<LocationPermission> requestLocation() = 0;
  virtual Task<NotificationPermission> checkNotifications() = 0;
  virtual Task<NotificationPermission> requestNotifications() = 0;

  // The process-wide desktop facility.
  static PermissionFacility& desktop();
};

} // namespace quarn
