#pragma once
// Idle connections kept for reuse, keyed by connection string, so that an
// operation that "opens its own connection" does not pay a new server login
// each time. A lease gives one thread a connection of its own; the lease
// hands it back when it ends normally and drops it when it ends during an
// exception or after a connection error, so the next operation starts with a
// fresh connection. A link found dead (server restarted, network dropped)
// takes the idle connections of the same string with it: they went the same
// way, and each would otherwise fail one more operation.

#include "platform/odbc/OdbcConnection.h"

#include <functional>
#include <memory>
#include <string>

namespace tvx::odbc {

class ConnectionLease {
public:
    ConnectionLease() = default;
    ConnectionLease(std::unique_ptr<OdbcConnection> c, std::string key);
    ~ConnectionLease();
    ConnectionLease(ConnectionLease&& other) noexcept;
    ConnectionLease& operator=(ConnectionLease&& other) noexcept;

    OdbcConnection& operator*() const { return *conn_; }
    OdbcConnection* operator->() const { return conn_.get(); }
    explicit operator bool() const { return conn_ != nullptr; }
    // Closes the connection instead of keeping it.
    void Discard();

private:
    void Return();
    std::unique_ptr<OdbcConnection> conn_;
    std::string key_;
    int uncaught_ = 0;
};

class ConnectionPool {
public:
    // The process's pool.
    static ConnectionPool& Instance();

    // An idle connection for the string, or a new one (raises DbException).
    // onOpen runs once on every newly opened connection.
    ConnectionLease Acquire(const std::string& connect,
                            const std::function<void(OdbcConnection&)>& onOpen = {});
    // Closes every idle connection.
    void Clear();
    // Most idle connections kept per connection string.
    void SetMaxIdle(size_t n);

private:
    friend class ConnectionLease;
    void Release(std::unique_ptr<OdbcConnection> c, const std::string& key);
    void DropIdle(const std::string& key);
    struct Impl;
    Impl& impl();
};

} // namespace tvx::odbc
