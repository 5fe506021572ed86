// Stands in for systemd-timedated on the bus named by DBUS_SESSION_BUS_ADDRESS:
// owns "org.freedesktop.timedate1" and answers SetTime. Each call appends
// "SetTime <usec> relative=<b> interactive=<b>" to the record file; no clock
// is touched.
//   fake_timedated <record file> [refuse]
// With "refuse" every call is answered as the system's policy answers a user
// that may not set the time. Once the name is owned, "ready" is written to
// <record file>.ready.

#include "FakeBusService.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <cstdio>

namespace {

class Timedate : public QDBusVirtualObject {
public:
    Timedate(QString record, bool refuse) : record_(std::move(record)), refuse_(refuse) {}

    QString introspect(const QString&) const override
    {
        return QStringLiteral("<interface name=\"org.freedesktop.timedate1\">"
                              "<method name=\"SetTime\"><arg type=\"x\" direction=\"in\"/>"
                              "<arg type=\"b\" direction=\"in\"/><arg type=\"b\" direction=\"in\"/></method>"
                              "</interface>");
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.interface() != QLatin1String("org.freedesktop.timedate1") ||
            message.member() != QLatin1String("SetTime"))
            return false;
        const QList<QVariant> a = message.arguments();
        if (a.size() != 3 || a[0].userType() != QMetaType::LongLong || a[1].userType() != QMetaType::Bool ||
            a[2].userType() != QMetaType::Bool) {
            connection.send(message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("SetTime(xbb)")));
            return true;
        }
        QFile f(record_);
        if (f.open(QIODevice::Append)) {
            f.write(QStringLiteral("SetTime %1 relative=%2 interactive=%3\n")
                        .arg(a[0].toLongLong())
                        .arg(a[1].toBool() ? "true" : "false")
                        .arg(a[2].toBool() ? "true" : "false")
                        .toUtf8());
            f.close();
        }
        if (refuse_)
            connection.send(message.createErrorReply(
                QStringLiteral("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"),
                QStringLiteral("Interactive authentication required.")));
        else
            connection.send(message.createReply());
        return true;
    }

private:
    QString record_;
    bool refuse_;
};

} // namespace

int main(int argc, char** argv)
{
    return tvx::test::RunFakeBusService(argc, argv, "fake_timedated", QStringLiteral("/org/freedesktop/timedate1"), QStringLiteral("org.freedesktop.timedate1"),
                                        [](QString record, bool refuse) {
                                            return std::make_unique<Timedate>(std::move(record), refuse);
                                        });
}
