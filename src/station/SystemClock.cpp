#include "station/SystemClock.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

#include <atomic>

namespace tvx::station {

bool TimedatedClock::SetTime(int64_t utcMicroseconds, std::string& error)
{
    static std::atomic<int> counter{0};
    const QString name = QStringLiteral("tvx-timedated-%1").arg(counter++);
    bool ok = false;
    {
        QDBusConnection bus = busAddress_.empty()
                                  ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, name)
                                  : QDBusConnection::connectToBus(QString::fromStdString(busAddress_), name);
        if (!bus.isConnected()) {
            error = "no system bus: " + bus.lastError().message().toStdString();
        } else {
            QDBusInterface timedate("org.freedesktop.timedate1", "/org/freedesktop/timedate1",
                                    "org.freedesktop.timedate1", bus);
            const QDBusReply<void> reply = timedate.call("SetTime", QVariant::fromValue<qlonglong>(utcMicroseconds),
                                                         false, false);
            ok = reply.isValid();
            if (!ok)
                error = reply.error().message().toStdString();
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return ok;
}

} // namespace tvx::station
