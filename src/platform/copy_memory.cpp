#include "platform/copy_memory.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

namespace veldrano::platform {

namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS handed_on("
    "digest BLOB PRIMARY KEY, name TEXT NOT NULL, what TEXT NOT NULL, at INTEGER NOT NULL, "
    "inbound TEXT, draft TEXT) WITHOUT ROWID";

}  // namespace

// A prepared statement, finalized when it goes.
class CopyMemory::Statement {
 public:
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr); }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  explicit operator bool() const { return statement_ != nullptr; }
  sqlite3_stmt* get() const { return statement_; }
  void bind(int at, const Digest& digest) {
    sqlite3_bind_blob(statement_, at, digest.data(), static_cast<int>(digest.size()),
                      SQLITE_TRANSIENT);
  }
  void bind(int at, const std::string& text) {
    sqlite3_bind_text(statement_, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void bind(int at, std::int64_t number) { sqlite3_bind_int64(statement_, at, number); }
  std::string text(int column) const {
    const auto* bytes = sqlite3_column_text(statement_, column);
    return bytes ? std::string(reinterpret_cast<const char*>(bytes),
                               static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                 : std::string();
  }
  bool is_null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
  // The next row (SQLITE_ROW), SQLITE_DONE, or the failure's code; ready to be run again.
  int step() { return sqlite3_step(statement_); }
  void again() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

namespace {

std::int64_t now() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

std::string identity_of(int fd) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return {};
  return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

}  // namespace

CopyMemory::CopyMemory(sqlite3* db, std::string path, UniqueFd inbound_fd,
                       std::chrono::seconds keep)
    : db_(db),
      path_(std::move(path)),
      inbound_fd_(std::move(inbound_fd)),
      inbound_(identity_of(inbound_fd_.get())),
      keep_(keep) {}

CopyMemory::~CopyMemory() {
  sqlite3_close_v2(db_);
}

std::unique_ptr<CopyMemory> CopyMemory::open(const std::string& path, std::chrono::seconds keep,
                                             std::string& why) {
  UniqueFd inbound(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!inbound) {
    why = std::strerror(errno);
    return nullptr;
  }
  sqlite3* db = nullptr;
  const int opened =
      sqlite3_open_v2(path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (opened != SQLITE_OK) {
    why = db ? sqlite3_errmsg(db) : sqlite3_errstr(opened);
    sqlite3_close_v2(db);
    return nullptr;
  }
  std::unique_ptr<CopyMemory> memory(new CopyMemory(db, path, std::move(inbound), keep));
  // Runs in other inbounds may share the memory: a writer waits for another's transaction.
  sqlite3_busy_timeout(db, 60'000);
  sqlite3_extended_result_codes(db, 1);
  for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", kSchema}) {
    if (memory->run(sql) != 0) {
      why = sqlite3_errmsg(db);
      return nullptr;
    }
  }
  if (memory->settle_pending() != 0) {
    why = sqlite3_errmsg(db);
    return nullptr;
  }
  return memory;
}

int CopyMemory::error_of(int code) const {
  if (int system = sqlite3_system_errno(db_); system != 0 && (code & 0xff) != SQLITE_BUSY)
    return system;
  switch (code & 0xff) {
    case SQLITE_FULL:
      return ENOSPC;
    case SQLITE_READONLY:
      return EROFS;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return EBUSY;
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_CANTOPEN:
      return EACCES;
    case SQLITE_NOMEM:
      return ENOMEM;
  }
  return EIO;
}

// Runs statements that return no rows, the pragmas' answers aside.
int CopyMemory::run(const char* sql) {
  const int code = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  return code == SQLITE_OK ? 0 : error_of(code);
}

bool CopyMemory::draft_in_inbound(const std::string& draft) const {
  struct stat status;
  return ::fstatat(inbound_fd_.get(), draft.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

int CopyMemory::transaction(const std::function<int()>& body) {
  if (int error = run("BEGIN IMMEDIATE")) return error;
  if (int error = body()) {
    run("ROLLBACK");
    return error;
  }
  return run("COMMIT");
}

int CopyMemory::step(Statement& statement) {
  const int code = statement.step();
  statement.again();
  return code == SQLITE_DONE ? 0 : error_of(code);
}

int CopyMemory::settle_pending() {
  return transaction([&] {
    Statement pending(db_, "SELECT digest, draft FROM handed_on WHERE inbound = ?1");
    Statement handed(db_, "UPDATE handed_on SET inbound = NULL, draft = NULL WHERE digest = ?1");
    Statement never(db_, "DELETE FROM handed_on WHERE digest = ?1");
    Statement old(db_, "DELETE FROM handed_on WHERE at < ?1 AND draft IS NULL");
    if (!pending || !handed || !never || !old) return error_of(sqlite3_errcode(db_));
    struct Entry {
      Digest digest;
      bool sent;
    };
    std::vector<Entry> entries;
    pending.bind(1, inbound_);
    int code;
    while ((code = pending.step()) == SQLITE_ROW) {
      Entry entry{};
      const void* blob = sqlite3_column_blob(pending.get(), 0);
      if (blob && sqlite3_column_bytes(pending.get(), 0) == static_cast<int>(entry.digest.size()))
        std::memcpy(entry.digest.data(), blob, entry.digest.size());
      entry.sent = !draft_in_inbound(pending.text(1));
      entries.push_back(entry);
    }
    if (code != SQLITE_DONE) return error_of(code);
    for (const Entry& entry : entries) {
      Statement& settle = entry.sent ? handed : never;
      settle.bind(1, entry.digest);
      if (int error = step(settle)) return error;
    }
    old.bind(1, now() - static_cast<std::int64_t>(keep_.count()));
    return step(old);
  });
}

std::optional<CopyMemory::Handed> CopyMemory::find(const Digest& digest, int& error) {
  error = 0;
  Statement lookup(db_, "SELECT name, what, at, inbound, draft FROM handed_on WHERE digest = ?1");
  if (!lookup) {
    error = error_of(sqlite3_errcode(db_));
    return std::nullopt;
  }
  lookup.bind(1, digest);
  const int code = lookup.step();
  if (code == SQLITE_DONE) return std::nullopt;
  if (code != SQLITE_ROW) {
    error = error_of(code);
    return std::nullopt;
  }
  Handed handed{lookup.text(0), lookup.text(1), sqlite3_column_int64(lookup.get(), 2)};
  if (handed.at < now() - static_cast<std::int64_t>(keep_.count())) return std::nullopt;
  // A copy of this run's inbound still under its draft's name was never handed on.
  if (!lookup.is_null(4) && lookup.text(3) == inbound_ && draft_in_inbound(lookup.text(4)))
    return std::nullopt;
  return handed;
}

int CopyMemory::enter_pending(std::span<const Pending> copies) {
  if (copies.empty()) return 0;
  return transaction([&] {
    Statement insert(db_, "INSERT OR REPLACE INTO handed_on VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!insert) return error_of(sqlite3_errcode(db_));
    const std::int64_t at = now();
    for (const Pending& copy : copies) {
      insert.bind(1, copy.digest);
      insert.bind(2, copy.name);
      insert.bind(3, copy.what);
      insert.bind(4, at);
      insert.bind(5, inbound_);
      insert.bind(6, copy.draft);
      if (int error = step(insert)) return error;
    }
    return 0;
  });
}

int CopyMemory::forget(std::span<const Digest> digests) {
  if (digests.empty()) return 0;
  return transaction([&] {
    Statement remove(db_, "DELETE FROM handed_on WHERE digest = ?1 AND draft IS NOT NULL");
    if (!remove) return error_of(sqlite3_errcode(db_));
    for (const Digest& digest : digests) {
      remove.bind(1, digest);
      if (int error = step(remove)) return error;
    }
    return 0;
  });
}

}  // namespace veldrano::platform
