#pragma once
// The shared database of the installation: its connection string from the
// settings, connections for the recordsets, and the three shared tables,
// which are created with their indexes when they are missing.
//
// "Database Type" of "Database Settings":
//   0  embedded: one SQLite file ("Data.db") under "Database Path", opened
//      through the SQLite3 ODBC driver without any data-source set-up, with
//      a busy time-out and WAL journaling; no login. A path that the
//      connection string cannot carry as it is (a ';', braces, '%', '?',
//      '#', control bytes, blanks at either end) goes as an SQLite URI.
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

// The "Database=" value of the SQLite3 driver for a file, and back.
std::string SqliteDatabaseValue(const std::string& file);
std::string SqliteDatabaseFile(const std::string& value);

// A connection to the shared database (raises odbc::DbException when it
// cannot be opened). Each operation takes its own and ends it before it
// returns. The first connection of the process to a database sets its
// tables up; a table whose set-up fails is tried again 30 s later, and the
// other tables keep working meanwhile.
odbc::ConnectionLease OpenSharedDatabase();

// Creates the missing tables "Fotografie", "Spooler", "Story", the columns an
// older station's tables lack, and their indexes; duplicate counter rows of
// older stations are merged first. True when all three are ready; the station
// calls it at start-up. The second form raises the first failure after it
// tried every table.
bool EnsureSharedTables();
void EnsureSharedTables(odbc::OdbcConnection& connection);

// The name of this station in its claims: host name and "Spooler ID",
// stored in [STAZIONE_STAMPA] of a printing job for people to read; claims
// are told apart by their instance (spooler/PrintClaims.h).
std::string StationClaimName();

} // namespace tvx::spooler
