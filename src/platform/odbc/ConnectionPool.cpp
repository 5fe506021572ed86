#include "platform/odbc/ConnectionPool.h"

#include <exception>
#include <map>
#include <mutex>
#include <vector>

namespace tvx::odbc {

struct ConnectionPool::Impl {
    std::mutex mutex;
    std::map<std::string, std::vector<std::unique_ptr<OdbcConnection>>> idle;
    size_t maxIdle = 16;
};

ConnectionPool& ConnectionPool::Instance()
{
    static ConnectionPool pool;
    return pool;
}

ConnectionPool::Impl& ConnectionPool::impl()
{
    // Never destroyed: leases may end during static destruction.
    static Impl* i = new Impl;
    return *i;
}

ConnectionLease ConnectionPool::Acquire(const std::string& connect,
                                        const std::function<void(OdbcConnection&)>& onOpen)
{
    std::vector<std::unique_ptr<OdbcConnection>> dead; // closed after the lock
    {
        std::lock_guard<std::mutex> lock(impl().mutex);
        auto it = impl().idle.find(connect);
        while (it != impl().idle.end() && !it->second.empty()) {
            auto c = std::move(it->second.back());
            it->second.pop_back();
            if (!c->IsDead())
                return ConnectionLease(std::move(c), connect);
            dead.push_back(std::move(c));
        }
    }
    auto c = std::make_unique<OdbcConnection>();
    c->Open(connect);
    if (onOpen)
        onOpen(*c);
    return ConnectionLease(std::move(c), connect);
}

void ConnectionPool::Release(std::unique_ptr<OdbcConnection> c, const std::string& key)
{
    std::unique_ptr<OdbcConnection> drop;
    {
        std::lock_guard<std::mutex> lock(impl().mutex);
        auto& list = impl().idle[key];
        if (list.size() < impl().maxIdle)
            list.push_back(std::move(c));
        else
            drop = std::move(c);
    }
}

void ConnectionPool::DropIdle(const std::string& key)
{
    std::vector<std::unique_ptr<OdbcConnection>> gone;
    {
        std::lock_guard<std::mutex> lock(impl().mutex);
        auto it = impl().idle.find(key);
        if (it != impl().idle.end())
            gone.swap(it->second);
    }
}

void ConnectionPool::Clear()
{
    std::map<std::string, std::vector<std::unique_ptr<OdbcConnection>>> gone;
    {
        std::lock_guard<std::mutex> lock(impl().mutex);
        gone.swap(impl().idle);
    }
}

void ConnectionPool::SetMaxIdle(size_t n)
{
    std::lock_guard<std::mutex> lock(impl().mutex);
    impl().maxIdle = n;
}

ConnectionLease::ConnectionLease(std::unique_ptr<OdbcConnection> c, std::string key)
    : conn_(std::move(c)), key_(std::move(key)), uncaught_(std::uncaught_exceptions())
{}

ConnectionLease::~ConnectionLease() { Return(); }

ConnectionLease::ConnectionLease(ConnectionLease&& other) noexcept
    : conn_(std::move(other.conn_)), key_(std::move(other.key_)), uncaught_(other.uncaught_)
{}

ConnectionLease& ConnectionLease::operator=(ConnectionLease&& other) noexcept
{
    if (this != &other) {
        Return();
        conn_ = std::move(other.conn_);
        key_ = std::move(other.key_);
        uncaught_ = other.uncaught_;
    }
    return *this;
}

void ConnectionLease::Discard() { conn_.reset(); }

void ConnectionLease::Return()
{
    if (!conn_)
        return;
    // A lease ending while an exception unwinds, or after a connection error,
    // may leave a half-done statement or a dead link: never reuse it.
    const bool dead = conn_->IsBroken() || conn_->IsDead();
    if (dead || std::uncaught_exceptions() > uncaught_) {
        conn_.reset();
        if (dead)
            ConnectionPool::Instance().DropIdle(key_);
        return;
    }
    ConnectionPool::Instance().Release(std::move(conn_), key_);
}

} // namespace tvx::odbc
