#include "db/postgres/postgres_backend.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace evd::db {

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
  if (s.rfind("ERROR:  ", 0) == 0) s = s.substr(8);
  auto nl = s.find('\n');
  if (nl != std::string::npos) s.resize(nl);
  return s;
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
    res_ = PQexecPrepared(conn_, name_.c_str(), nParams_, values.data(), nullptr, nullptr, 0);
    ExecStatusType st = PQresultStatus(res_);
    if (st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK) {
      row_ = -1;
      const char* n = PQcmdTuples(res_);
      changes_ = (n && *n) ? std::atoll(n) : 0;
      return 0;
    }
    return fail();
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
  int fail() {
    const char* state = PQresultErrorField(res_, PG_DIAG_SQLSTATE);
    *lastError_ = firstLine(PQresultErrorMessage(res_));
    if (lastError_->empty()) *lastError_ = firstLine(PQerrorMessage(conn_));
    int code = state ? postgresErrorCode(state) : postgresErrorCode("08006");
    reset();
    return code;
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
    ExecStatusType st = PQresultStatus(r);
    int code = 0;
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && st != PGRES_EMPTY_QUERY) {
      lastError_ = firstLine(PQresultErrorMessage(r));
      if (lastError_.empty()) lastError_ = firstLine(PQerrorMessage(conn_));
      const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
      code = postgresErrorCode(state ? state : "08006");
    }
    PQclear(r);
    return code;
  }

  std::unique_ptr<StatementBackend> prepare(const std::string& sql, int* rc) override {
    std::string name = "evd_s" + std::to_string(++counter_);
    const int n = countParams(sql);
    PGresult* r = PQprepare(conn_, name.c_str(), sql.c_str(), n, nullptr);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) {
      lastError_ = firstLine(PQresultErrorMessage(r));
      const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
      *rc = postgresErrorCode(state ? state : "08006");
      PQclear(r);
      return nullptr;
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
