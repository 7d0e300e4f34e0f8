// A prepared SQLite statement that finalizes itself, and a one-shot exec:
// the little of SQLite's C interface the index and the queries use.
#ifndef QUILLBANK_TOOLS_QBFIND_SQL_H_
#define QUILLBANK_TOOLS_QBFIND_SQL_H_

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace qbfind {

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind(int i, int64_t v) {
    if (stmt_ != nullptr) sqlite3_bind_int64(stmt_, i, v);
  }
  void bind(int i, int v) { bind(i, static_cast<int64_t>(v)); }
  void bind(int i, std::string_view v) {
    if (stmt_ != nullptr) {
      sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
  }
  void bind(int i, const char* v) { bind(i, std::string_view(v)); }
  void bind(int i, const std::string& v) { bind(i, std::string_view(v)); }

  // True while a row is there; the error, if any, is kept for ok().
  bool step() {
    if (stmt_ == nullptr || rc_ != SQLITE_OK) return false;
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) rc_ = rc;
    return false;
  }
  // Runs it to its end. False, with SQLite's words in `why`, on an error.
  bool run(std::string& why) {
    while (step()) {
    }
    return ok(why);
  }
  bool ok(std::string& why) const {
    if (rc_ == SQLITE_OK) return true;
    why = sqlite3_errmsg(db_);
    return false;
  }
  int64_t integer(int col) { return sqlite3_column_int64(stmt_, col); }
  std::string text(int col) {
    const unsigned char* t = sqlite3_column_text(stmt_, col);
    return t == nullptr ? std::string()
                        : std::string(reinterpret_cast<const char*>(t),
                                      static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
};

inline bool exec(sqlite3* db, const char* sql, std::string& why) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) == SQLITE_OK) return true;
  why = err != nullptr ? err : "SQLite failed";
  sqlite3_free(err);
  return false;
}

}  // namespace qbfind

#endif  // QUILLBANK_TOOLS_QBFIND_SQL_H_
