/*
 * Asks logind over D-Bus to power the machine off and turns the answer into true or an error text.
 * An empty address selects Qt's shared system bus connection; otherwise a connection of its own is
 * opened for the one call and dropped again on both ways out.
 */
#include "platform/net/PowerControl.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QString>
#include <QVariant>
#include <atomic>

namespace tvx::net {
namespace {
constexpr int kCallTimeoutMs = 10000;
std::atomic<unsigned> g_connectionSerial{0};
} // namespace

bool LogindPowerControl::PowerOff(std::string& error)
{
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                       "org.freedesktop.login1.Manager", "PowerOff");
    // interactive = false: no authentication agent is asked; the policy decides.
    call << false;
    QDBusMessage reply;
    if (busAddress_.empty()) {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected()) {
            error = "the system bus cannot be reached";
            return false;
        }
        reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    } else {
        // Qt keeps connections by name for the whole process, so the serial gives overlapping
        // calls separate ones: tvx-power-0, then tvx-power-1.
        const QString name = QStringLiteral("tvx-power-%1").arg(g_connectionSerial.fetch_add(1));
        {
            QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(busAddress_), name);
            if (!bus.isConnected()) {
                error = "the bus at " + busAddress_ + " cannot be reached";
                QDBusConnection::disconnectFromBus(name);
                return false;
            }
            reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
        }
        QDBusConnection::disconnectFromBus(name);
    }
    // A call that times out also comes back as an error message, so this test covers it.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        error = (reply.errorName() + QStringLiteral(": ") + reply.errorMessage()).toStdString();
        return false;
    }
    return true;
}

} // namespace tvx::net
