#include "db/postgres/postgres_backend.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace evd::db {

std::string postgresSqlState(int code) {
  if (code < DB_PG_ERROR_BASE || code >= DB_PG_ERROR_BASE + 60466176) return "";
  int v = code - DB_PG_ERROR_BASE;
  std::string s(5, '0');
  for (int i = 4; i >= 0; --i, v /= 36) {
    const int d = v % 36;
    s[static_cast<size_t>(i)] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
  }
  return s;
}

int postgresErrorCode(const char* sqlstate) {
  if (sqlstate == nullptr || std::strlen(sqlstate) != 5) return DB_PG_ERROR_BASE;
  int v = 0;
  for (int i = 0; i < 5; ++i) {
    char c = sqlstate[i];
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'Z') ? c - 'A' + 10 : 0;
    v = v * 36 + d;
  }
  return DB_PG_ERROR_BASE + v;
}

std::string redactUri(const std::string& uri) {
  // postgresql://user:secret@host/... -> postgresql://user:***@host/...
  std::string out = uri;
  auto scheme = out.find("://");
  if (scheme == std::string::npos) return out;
  const auto query = out.find('?', scheme + 3);
  auto at = out.find('@', scheme + 3);
  if (at != std::string::npos && at < query) {
    auto colon = out.find(':', scheme + 3);
    if (colon != std::string::npos && colon < at) out = out.substr(0, colon + 1) + "***" + out.substr(at);
  }
  // ...?password=secret&... -> ...?password=***&... (libpq decodes %XX in keys)
  for (size_t p = out.find('?', scheme + 3); p != std::string::npos; p = out.find('&', p + 1)) {
    const size_t eq = out.find('=', p + 1);
    const size_t end = std::min(out.find('&', p + 1), out.size());
    if (eq == std::string::npos || eq > end) continue;
    std::string key;
    for (size_t i = p + 1; i < eq; ++i) {
      if (out[i] == '%' && i + 2 < eq) {
        key += static_cast<char>(std::strtol(out.substr(i + 1, 2).c_str(), nullptr, 16));
        i += 2;
      } else {
        key += out[i];
      }
    }
    if (key == "password") out.replace(eq + 1, end - eq - 1, "***");
  }
  return out;
}

namespace {

// Zero date-times have no calendar value in PostgreSQL; they are stored as
// -infinity, which sorts before every real time, and read back as zero.
std::string dateText(const tagTIMESTAMP_STRUCT& ts) {
  DB_DATETIME dt;
  dt = ts;
  if (dt.isZero()) return "-infinity";
  return dt.toString(true);
}

std::string firstLine(const char* msg) {
  std::string s = msg ? msg : "";
  for (const char* prefix : {"ERROR:  ", "FATAL:  "})
    if (s.rfind(prefix, 0) == 0) s = s.substr(std::strlen(prefix));
  auto nl = s.find('\n');
  if (nl != std::string::npos) s.resize(nl);
  return s;
}

// SQLSTATE of an error the client library raised itself (no server answer):
// the connection is gone.
constexpr const char* kConnectionFailure = "08006";

// The layer's code for a failed result R and, in *text, the server's message
// with its SQLSTATE, e.g. "relation \"x\" does not exist (SQLSTATE 42P01)".
// Errors libpq raises itself (a lost connection) carry no result text, so the
// connection's message stands in for it.
int describeFailure(PGconn* conn, const PGresult* r, std::string* text) {
  const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  std::string msg = firstLine(r ? PQresultErrorMessage(r) : nullptr);
  if (msg.empty()) msg = firstLine(PQerrorMessage(conn));
  if (msg.empty()) msg = "PostgreSQL request failed";
  if (state == nullptr || std::strlen(state) != 5)
    state = PQstatus(conn) == CONNECTION_BAD ? kConnectionFailure : "XX000";
  *text = msg + " (SQLSTATE " + state + ")";
  return postgresErrorCode(state);
}

bool succeeded(const PGresult* r) {
  ExecStatusType st = PQresultStatus(r);
  return st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK || st == PGRES_EMPTY_QUERY;
}

// Everything the server sent for one query of a pipeline: the first result
// is kept, the rest (there is none for our statements) dropped.
PGresult* nextQueryResult(PGconn* conn) {
  PGresult* first = nullptr;
  while (PGresult* r = PQgetResult(conn)) {
    if (first == nullptr) first = r; else PQclear(r);
  }
  return first;
}

// Highest $n in a statement, ignoring quoted text.
int countParams(const std::string& sql) {
  int maxN = 0;
  char quote = 0;
  for (size_t i = 0; i < sql.size(); ++i) {
    char c = sql[i];
    if (quote) { if (c == quote) quote = 0; continue; }
    if (c == '\'' || c == '"') { quote = c; continue; }
    if (c == '$' && i + 1 < sql.size() && sql[i + 1] >= '0' && sql[i + 1] <= '9') {
      int n = std::atoi(sql.c_str() + i + 1);
      if (n > maxN) maxN = n;
    }
  }
  return maxN;
}

// Inside a transaction a failed statement would abort the whole of it on
// this server (every later statement refused, COMMIT turned into ROLLBACK),
// where SQLite undoes only the statement. So each request runs under a
// savepoint, sent with it in one pipeline: SAVEPOINT, request, RELEASE cost
// one round trip; only a failure costs a second one, to roll back to the
// savepoint. SEND queues the request; returns its result (null when nothing
// came back) and, on failure, its code with *text.
template <class Send>
PGresult* runUnderSavepoint(PGconn* conn, Send&& send, int* code, std::string* text) {
  *code = 0;
  if (PQenterPipelineMode(conn) != 1) {
    *code = describeFailure(conn, nullptr, text);
    return nullptr;
  }
  const bool sent = PQsendQueryParams(conn, "SAVEPOINT evd_stmt", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1 &&
                    send() == 1 &&
                    PQsendQueryParams(conn, "RELEASE SAVEPOINT evd_stmt", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1 &&
                    PQpipelineSync(conn) == 1;
  PGresult* savepoint = sent ? nextQueryResult(conn) : nullptr;
  PGresult* request = sent ? nextQueryResult(conn) : nullptr;
  PGresult* release = sent ? nextQueryResult(conn) : nullptr;
  // The pipeline's end marker; on a lost connection there is none.
  if (sent && PQstatus(conn) == CONNECTION_OK) PQclear(PQgetResult(conn));
  PQexitPipelineMode(conn);

  if (!succeeded(savepoint)) {
    *code = describeFailure(conn, savepoint, text);
  } else if (!succeeded(request)) {
    *code = describeFailure(conn, request, text);
    // Back to the state before the request; the transaction goes on.
    if (PQstatus(conn) == CONNECTION_OK)
      PQclear(PQexec(conn, "ROLLBACK TO SAVEPOINT evd_stmt; RELEASE SAVEPOINT evd_stmt"));
  } else if (!succeeded(release)) {
    *code = describeFailure(conn, release, text);
  }
  PQclear(savepoint);
  PQclear(release);
  if (*code != 0) {
    PQclear(request);
    return nullptr;
  }
  return request;
}

bool inOpenTransaction(PGconn* conn) { return PQtransactionStatus(conn) == PQTRANS_INTRANS; }

class PgStatement final : public StatementBackend {
 public:
  PgStatement(PGconn* conn, std::string name, int nParams, std::string* lastError)
      : conn_(conn), name_(std::move(name)), nParams_(nParams), lastError_(lastError) {}
  ~PgStatement() override {
    reset();
    // Deallocate so a long-lived connection does not collect prepared plans.
    if (PQstatus(conn_) == CONNECTION_OK) {
      std::string sql = "DEALLOCATE " + name_;
      PQclear(PQexec(conn_, sql.c_str()));
    }
  }

  int execute(const std::vector<Param>& params) override {
    reset();
    std::vector<std::string> texts(nParams_);
    std::vector<const char*> values(nParams_, nullptr);
    for (int i = 0; i < nParams_ && i < static_cast<int>(params.size()); ++i) {
      const Param& p = params[i];
      switch (p.kind) {
        case Param::Null: continue;
        case Param::Int: texts[i] = std::to_string(p.i); break;
        case Param::Real: {
          char buf[64];
          std::snprintf(buf, sizeof buf, "%.17g", p.d);
          texts[i] = buf;
          break;
        }
        case Param::Text: texts[i] = p.s; break;
        case Param::DateTime: texts[i] = dateText(p.dt); break;
      }
      values[i] = texts[i].c_str();
    }
    if (inOpenTransaction(conn_)) return executeGuarded(values);
    res_ = PQexecPrepared(conn_, name_.c_str(), nParams_, values.data(), nullptr, nullptr, 0);
    if (succeeded(res_)) return done();
    return fail(res_);
  }

  int fetch() override {
    if (res_ == nullptr) return DB_NO_DATA;
    if (row_ + 1 >= PQntuples(res_)) return DB_NO_DATA;
    ++row_;
    return 0;
  }

  int columnCount() const override { return res_ ? PQnfields(res_) : 0; }
  bool isNull(int col) const override { return PQgetisnull(res_, row_, col) != 0; }
  int64_t getInt(int col) const override {
    const char* v = PQgetvalue(res_, row_, col);
    if (v[0] == 't' && v[1] == '\0') return 1;  // booleans from expressions
    return std::strtoll(v, nullptr, 10);
  }
  const char* getText(int col, size_t* len) const override {
    if (len) *len = static_cast<size_t>(PQgetlength(res_, row_, col));
    return PQgetvalue(res_, row_, col);
  }
  bool getDateTime(int col, DB_DATETIME& out) const override {
    out.clear();
    if (isNull(col)) return true;
    const char* v = PQgetvalue(res_, row_, col);
    if (std::strcmp(v, "-infinity") == 0) return true;
    return out.parse(v);
  }
  int64_t changes() const override { return changes_; }
  void reset() override {
    if (res_) PQclear(res_);
    res_ = nullptr;
    row_ = -1;
    changes_ = 0;
  }

 private:
  int done() {
    row_ = -1;
    const char* n = PQcmdTuples(res_);
    changes_ = (n && *n) ? std::atoll(n) : 0;
    return 0;
  }

  int fail(const PGresult* r) {
    int code = describeFailure(conn_, r, lastError_);
    reset();
    return code;
  }

  int executeGuarded(const std::vector<const char*>& values) {
    int code = 0;
    res_ = runUnderSavepoint(
        conn_, [&] { return PQsendQueryPrepared(conn_, name_.c_str(), nParams_, values.data(), nullptr, nullptr, 0); },
        &code, lastError_);
    if (code != 0) {
      reset();
      return code;
    }
    return done();
  }

  PGconn* conn_;
  std::string name_;
  int nParams_;
  std::string* lastError_;
  PGresult* res_ = nullptr;
  int row_ = -1;
  int64_t changes_ = 0;
};

class PgSession final : public SessionBackend {
 public:
  explicit PgSession(PGconn* conn) : conn_(conn) {}
  ~PgSession() override { PQfinish(conn_); }

  Dialect dialect() const override { return Dialect::PostgreSQL; }

  int exec(const std::string& sql) override {
    PGresult* r = PQexec(conn_, sql.c_str());
    int code = succeeded(r) ? 0 : describeFailure(conn_, r, &lastError_);
    PQclear(r);
    return code;
  }

  int commit() override {
    PGresult* r = PQexec(conn_, "COMMIT");
    int code = 0;
    if (!succeeded(r)) {
      code = describeFailure(conn_, r, &lastError_);
    } else if (std::strcmp(PQcmdStatus(r), "ROLLBACK") == 0) {
      // The server answers COMMIT of an aborted transaction with ROLLBACK.
      lastError_ = "COMMIT was turned into ROLLBACK: a statement of the transaction had failed (SQLSTATE 25P02)";
      code = postgresErrorCode("25P02");
    }
    PQclear(r);
    return code;
  }

  bool connectionLost() const override { return PQstatus(conn_) == CONNECTION_BAD; }

  bool inTransaction() const override {
    PGTransactionStatusType st = PQtransactionStatus(conn_);
    return st == PQTRANS_INTRANS || st == PQTRANS_INERROR || st == PQTRANS_ACTIVE;
  }

  std::unique_ptr<StatementBackend> prepare(const std::string& sql, int* rc) override {
    std::string name = "evd_s" + std::to_string(++counter_);
    const int n = countParams(sql);
    PGresult* r;
    if (inOpenTransaction(conn_)) {
      // A statement that does not parse must not abort the transaction either.
      r = runUnderSavepoint(
          conn_, [&] { return PQsendPrepare(conn_, name.c_str(), sql.c_str(), n, nullptr); }, rc, &lastError_);
      if (r == nullptr) return nullptr;
    } else {
      r = PQprepare(conn_, name.c_str(), sql.c_str(), n, nullptr);
      if (PQresultStatus(r) != PGRES_COMMAND_OK) {
        *rc = describeFailure(conn_, r, &lastError_);
        PQclear(r);
        return nullptr;
      }
    }
    PQclear(r);
    *rc = 0;
    return std::make_unique<PgStatement>(conn_, name, n, &lastError_);
  }

  const std::string& lastError() const override { return lastError_; }

  bool hasTable(const std::string& name) override {
    const char* v[1] = {name.c_str()};
    PGresult* r = PQexecParams(conn_,
                               "SELECT 1 FROM pg_catalog.pg_tables WHERE schemaname = current_schema() "
                               "AND tablename = lower($1)",
                               1, nullptr, v, nullptr, nullptr, 0);
    bool found = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0;
    PQclear(r);
    return found;
  }

 private:
  PGconn* conn_;
  std::string lastError_;
  unsigned counter_ = 0;
};

void ignoreNotice(void*, const char*) {}

}  // namespace

std::unique_ptr<SessionBackend> openPostgres(const std::string& uri, std::string* error) {
  PGconn* conn = PQconnectdb(uri.c_str());
  if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
    *error = "cannot connect to PostgreSQL '" + redactUri(uri) + "': " +
             firstLine(conn ? PQerrorMessage(conn) : "out of memory");
    if (conn) PQfinish(conn);
    return nullptr;
  }
  PQsetNoticeProcessor(conn, ignoreNotice, nullptr);
  auto session = std::make_unique<PgSession>(conn);
  if (session->exec("SET DateStyle = 'ISO, YMD'; SET client_min_messages = warning; "
                    "SET standard_conforming_strings = on") != 0) {
    *error = "cannot set up PostgreSQL session '" + redactUri(uri) + "': " + session->lastError();
    return nullptr;
  }
  return session;
}

}  // namespace evd::db
