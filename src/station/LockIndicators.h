#pragma once
// The keyboard's lock lights (caps, num and scroll lock) as the X server's
// keyboard extension shows them, read through the X display the
// application's windows use. On other window systems (offscreen, Wayland)
// nothing is known.

namespace tvx::station {

struct LockStates {
    bool known = false;  // whether the window system told them
    bool caps = false, num = false, scroll = false;
};

// User-interface thread.
LockStates ReadLockStates();

} // namespace tvx::station
