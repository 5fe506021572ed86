#pragma once
// The common part of the stand-in system services (logind, timedated): a
// program "<fake> <record file> [refuse]" that serves one object on the bus
// named by DBUS_SESSION_BUS_ADDRESS, owns the service's name and, once it
// does, writes "ready" to <record file>.ready.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QFile>
#include <QString>

#include <cstdio>
#include <functional>
#include <memory>

namespace tvx::test {

// make builds the object from the record file's path and the refuse flag.
inline int RunFakeBusService(int argc, char** argv, const char* program, const QString& path, const QString& service,
                             const std::function<std::unique_ptr<QDBusVirtualObject>(QString, bool)>& make)
{
    if (argc < 2)
        return 64;
    QCoreApplication app(argc, argv);
    const QString record = QString::fromLocal8Bit(argv[1]);
    const bool refuse = argc > 2 && QLatin1String(argv[2]) == QLatin1String("refuse");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "%s: no bus\n", program);
        return 1;
    }
    const std::unique_ptr<QDBusVirtualObject> object = make(record, refuse);
    if (!bus.registerVirtualObject(path, object.get()) || !bus.registerService(service)) {
        std::fprintf(stderr, "%s: cannot own the name\n", program);
        return 1;
    }
    QFile ready(record + QStringLiteral(".ready"));
    if (ready.open(QIODevice::WriteOnly))
        ready.write("ready\n");
    ready.close();
    return app.exec();
}

} // namespace tvx::test
