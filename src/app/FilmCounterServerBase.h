#pragma once

namespace tvx::app {

// What the application object holds of the film counter's server: it owns it
// and deletes it at the end of the process, which stops its listener.
class CFilmCounterServerBase {
public:
    virtual ~CFilmCounterServerBase() = default;
};

} // namespace tvx::app
