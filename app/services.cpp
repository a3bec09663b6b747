/*
 * Implements the shutdown service with systemd-logind's Manager interface on the system bus.
 * PowerOff asks logind to power the machine off. InhibitSleep takes a "block" sleep inhibitor and
 * keeps its file descriptor in lock_ until ReleaseSleep drops it. Each call opens a fresh bus
 * proxy, and only the lock descriptor is kept between calls.
 */
#include "app/services.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>

namespace velmora::app {
namespace {

constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kInterface = "org.freedesktop.login1.Manager";

class LogindShutdownService : public ShutdownService {
 public:
  QString PowerOff() override {
    QDBusInterface manager(kService, kPath, kInterface, QDBusConnection::systemBus());
    if (!manager.isValid()) return manager.lastError().message();
    // Interactive: logind may ask for authorisation (polkit) instead of refusing.
    QDBusMessage reply = manager.call("PowerOff", true);
    return reply.type() == QDBusMessage::ErrorMessage ? reply.errorMessage() : QString();
  }

  bool InhibitSleep(const QString& why) override {
    // A second InhibitSleep while a lock is held returns true without asking logind for another.
    if (lock_.isValid()) return true;
    QDBusInterface manager(kService, kPath, kInterface, QDBusConnection::systemBus());
    if (!manager.isValid()) return false;
    QDBusReply<QDBusUnixFileDescriptor> reply =
        manager.call("Inhibit", QStringLiteral("sleep"), QStringLiteral("Velmora"), why, QStringLiteral("block"));
    if (!reply.isValid()) return false;
    // The lock lasts as long as this descriptor stays open.
    lock_ = reply.value();
    return lock_.isValid();
  }

  // Replacing lock_ with an empty descriptor drops the held one, and the inhibitor ends with it.
  void ReleaseSleep() override { lock_ = QDBusUnixFileDescriptor(); }

 private:
  QDBusUnixFileDescriptor lock_;
};

}  // namespace

std::unique_ptr<ShutdownService> MakeLogindShutdownService() { return std::make_unique<LogindShutdownService>(); }

}  // namespace velmora::app
