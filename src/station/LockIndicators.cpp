#include "station/LockIndicators.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#if TVX_HAVE_XKB
#include <X11/XKBlib.h>
#endif

namespace tvx::station {

LockStates ReadLockStates()
{
    LockStates states;
#if TVX_HAVE_XKB
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return states;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display)
        return states;
    // The lights by their names: which bit of the indicator word is which
    // light depends on the server's keyboard description.
    struct Light {
        const char* name;
        bool* on;
    } lights[] = {{"Caps Lock", &states.caps}, {"Num Lock", &states.num}, {"Scroll Lock", &states.scroll}};
    states.known = true;
    for (const Light& light : lights) {
        const Atom atom = XInternAtom(display, light.name, True);
        Bool on = False;
        if (atom != None && XkbGetNamedIndicator(display, atom, nullptr, &on, nullptr, nullptr))
            *light.on = on != False;
    }
#endif
    return states;
}

} // namespace tvx::station
