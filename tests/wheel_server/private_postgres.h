// A PostgreSQL server of a test's own: a new cluster in a folder under the temporary
// directory, listening on 127.0.0.1 at a free port and on a socket in that folder,
// stopped (exactly the process it started) and removed with the object. No test
// framework here, so that any test program can use it; failures throw
// std::runtime_error with the server's log attached.
//
// As root the server runs as the user "postgres" (initdb refuses root); otherwise as
// the user running the test. The server's programs are taken from GYRELOT_PG_BIN, else
// from the newest /usr/lib/postgresql/<version>/bin.
//
// Durability is traded for speed (fsync off): a test never crashes the machine.
//
// The server is told to shut down when the thread that made the object ends (so that a
// crashed test leaves no server running): make it on a thread that outlives it, such
// as the test's main thread. A crashed test's folder is removed by the next one.
#pragma once

#include <libpq-fe.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

// One connection, for a test to read and write the database beside the code under test
// (and to hold a transaction open across calls).
class PgSession {
 public:
  // Throws std::runtime_error when it cannot connect.
  explicit PgSession(const std::string& uri);
  ~PgSession();
  PgSession(const PgSession&) = delete;
  PgSession& operator=(const PgSession&) = delete;

  // Runs `sql` (several statements allowed). Throws std::runtime_error on failure.
  void Exec(const std::string& sql);
  // The first column of the first row as text ("" for no row or NULL). Throws.
  std::string One(const std::string& sql);
  PGconn* get() const { return conn_; }

 private:
  PGconn* conn_ = nullptr;
};

class PrivatePostgres {
 public:
  // Empty when the server's programs are here; otherwise why a test cannot have a server.
  static std::string Missing();

  // initdb, start, and CREATE DATABASE `database`. Throws std::runtime_error.
  explicit PrivatePostgres(std::string database = "gyrelot");
  // Stops the server and removes the folder.
  ~PrivatePostgres();
  PrivatePostgres(const PrivatePostgres&) = delete;
  PrivatePostgres& operator=(const PrivatePostgres&) = delete;

  // postgresql://postgres@127.0.0.1:<port>/<database> (trust authentication: no password).
  std::string Uri() const { return Uri(database_); }
  std::string Uri(const std::string& database) const;
  // A new, empty database on this server; returns its URI.
  std::string CreateDatabase(const std::string& name);

  // Fast shutdown (SIGINT: sessions are ended, the server writes its checkpoint), then
  // SIGKILL when it has not exited within 10 s. The data stays for Start().
  void Stop();
  // Starts the server again on the same port, with the same data. Throws.
  void Start();
  bool Running() const { return pid_ > 0; }

  uint16_t Port() const { return port_; }
  pid_t Pid() const { return pid_; }
  const std::string& Folder() const { return folder_; }
  // Seconds the constructor took (initdb, start, CREATE DATABASE).
  double SetUpSeconds() const { return setUpSeconds_; }

  // On the default database, over a connection of its own. Throw std::runtime_error.
  void Exec(const std::string& sql) { PgSession(Uri()).Exec(sql); }
  std::string One(const std::string& sql) { return PgSession(Uri()).One(sql); }

 private:
  void Launch(bool anyPort);
  std::string LogTail() const;

  std::string bin_;
  std::string folder_;
  std::string database_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool switchUser_ = false;
  uint16_t port_ = 0;
  pid_t pid_ = 0;
  double setUpSeconds_ = 0;
};
