#pragma once
// The shared database of the installation: its connection string from the
// settings, connections for the recordsets, and the three shared tables,
// which are created with their indexes when they are missing.
//
// "Database Type" of "Database Settings":
//   0  embedded: one SQLite file ("Data.db") under "Database Path", opened
//      through the SQLite3 ODBC driver without any data-source set-up, with
//      a busy time-out and WAL journaling; no login.
//   1  shared server: PostgreSQL through psqlODBC, data source "Data_pg",
//      user postgres; the password comes from the libpq password file
//      (~/.pgpass, mode 0600), never from the setting's default.
//   else: no default connection.
// The setting "ODBC Default Connection" overrides the default in every case.

#include "platform/odbc/ConnectionPool.h"

#include <string>

namespace tvx::spooler {

// The default connection string for a "Database Type".
std::string DefaultConnectionString(int databaseType);
// "ODBC Default Connection", its default chosen by "Database Type".
std::string SharedConnectionString();

// A connection to the shared database whose tables exist (raises
// odbc::DbException). Each operation takes its own and ends it before it
// returns.
odbc::ConnectionLease OpenSharedDatabase();

// Creates the missing tables "Fotografie", "Spooler", "Story" and their
// indexes. True on success; the station calls it at start-up, and the first
// connection of the process to a database does it too.
bool EnsureSharedTables();
void EnsureSharedTables(odbc::OdbcConnection& connection);

// The name under which this station claims the jobs it prints: host name
// and "Spooler ID", stored in [STAZIONE_STAMPA] of a printing job.
std::string StationClaimName();

} // namespace tvx::spooler
