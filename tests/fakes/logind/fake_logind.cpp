// Stands in for systemd-logind on the bus named by DBUS_SESSION_BUS_ADDRESS:
// owns "org.freedesktop.login1" and answers the manager's CanPowerOff and
// PowerOff. Each PowerOff call appends "PowerOff interactive=<true|false>" to
// the record file; nothing is powered off.
//   fake_logind <record file> [refuse]
// With "refuse" every PowerOff is answered with an access-denied error. Once
// the name is owned, "ready" is written to <record file>.ready.

#include "FakeBusService.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QVariant>
#include <cstdio>

namespace {

class Manager : public QDBusVirtualObject {
public:
    Manager(QString record, bool refuse) : record_(std::move(record)), refuse_(refuse) {}

    QString introspect(const QString&) const override
    {
        return QStringLiteral("<interface name=\"org.freedesktop.login1.Manager\">"
                              "<method name=\"CanPowerOff\"><arg type=\"s\" direction=\"out\"/></method>"
                              "<method name=\"PowerOff\"><arg type=\"b\" direction=\"in\"/></method>"
                              "</interface>");
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.interface() != QLatin1String("org.freedesktop.login1.Manager"))
            return false;
        if (message.member() == QLatin1String("CanPowerOff")) {
            connection.send(message.createReply(QVariant(QStringLiteral("yes"))));
            return true;
        }
        if (message.member() == QLatin1String("PowerOff")) {
            const QList<QVariant> args = message.arguments();
            if (args.size() != 1 || args.first().userType() != QMetaType::Bool) {
                connection.send(message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("PowerOff(b)")));
                return true;
            }
            QFile f(record_);
            if (f.open(QIODevice::Append)) {
                f.write(args.first().toBool() ? "PowerOff interactive=true\n" : "PowerOff interactive=false\n");
                f.close();
            }
            if (refuse_)
                connection.send(message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("not allowed")));
            else
                connection.send(message.createReply());
            return true;
        }
        return false;
    }

private:
    QString record_;
    bool refuse_;
};

} // namespace

int main(int argc, char** argv)
{
    return tvx::test::RunFakeBusService(argc, argv, "fake_logind", QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1"),
                                        [](QString record, bool refuse) {
                                            return std::make_unique<Manager>(std::move(record), refuse);
                                        });
}
