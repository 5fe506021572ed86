#pragma once
// Blocking calls (the film counter's exchanges) run off the user-interface
// thread: each on a thread of its own, registered with the application's
// thread registry when there is an application, and its result handed back
// on the user-interface thread. The answer is dropped when the context
// object is gone by then.

#include "app/KeyWinApp.h"
#include "app/WaitThreads.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <thread>

namespace tvx::station {

// false when the thread registry is stopped (the station is closing).
template <typename R>
bool RunOffUiThread(QObject* context, std::function<R()> work, std::function<void(R)> done)
{
    app::CWaitThreads* registry = app::AfxGetApp() ? &app::AfxGetApp()->ThreadRegistry() : nullptr;
    if (registry && !registry->Enter())
        return false;
    QPointer<QObject> target(context);
    std::thread([registry, target, work = std::move(work), done = std::move(done)]() mutable {
        R result = work();
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                app,
                [target, done = std::move(done), result = std::move(result)]() mutable {
                    if (target)
                        done(std::move(result));
                },
                Qt::QueuedConnection);
        }
        if (registry) {
            registry->Nudge();
            registry->Leave();
        }
    }).detach();
    return true;
}

} // namespace tvx::station
