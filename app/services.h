// System services used around a batch: powering the machine off afterwards and
// keeping it awake meanwhile. Tests use a recording fake; nothing here runs in them.
#pragma once

#include <QString>
#include <memory>

namespace velmora::app {

class ShutdownService {
 public:
  virtual ~ShutdownService() = default;
  // Asks the system to power off. Empty on success, else why it was refused.
  virtual QString PowerOff() = 0;
  // Keeps the system from suspending until ReleaseSleep. Failures are not fatal: the
  // batch runs anyway.
  virtual bool InhibitSleep(const QString& why) = 0;
  virtual void ReleaseSleep() = 0;
};

// systemd-logind over the system bus.
std::unique_ptr<ShutdownService> MakeLogindShutdownService();

}  // namespace velmora::app
