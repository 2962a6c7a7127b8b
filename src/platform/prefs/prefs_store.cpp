#include "platform/prefs/prefs_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <variant>
#include <vector>

#include "platform/app/log.h"

namespace kelm {
namespace fs = std::filesystem;

namespace {

// Stored type codes; they are part of the file format, never renumber.
enum TypeCode : int { kInt = 0, kFloat = 1, kString = 2 };

// A row none of the game's types can read (a BLOB, or NULL where no float is meant, as a hand
// edit may leave): the key is there and reads as the default, and the row stays as it is until
// the game writes the key.
struct Unreadable {
    std::string what;  // for the warning
};
using Value = std::variant<int, float, std::string, Unreadable>;
using ValueMap = std::map<std::string, Value, std::less<>>;
// A pending change: a value to write, or nullopt for a deletion.
using PendingMap = std::map<std::string, std::optional<Value>, std::less<>>;

constexpr int kSchemaVersion = 1;
constexpr char kSqliteHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                    'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

std::string sqliteMessage(sqlite3* db, int rc) {
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return msg + " (code " + std::to_string(rc) + ")";
}

// ---- Reading a value as another type than it holds --------------------------------------------
// Only where nothing is lost: 12 reads as "12" and "12" as 12, 3.0 as 3, 7 as 7.0f; "abc" as an
// int, 5.5 as an int or 16777217 as a float do not convert.

std::optional<int> intFrom(const Value& v) {
    if (const int* i = std::get_if<int>(&v)) return *i;
    if (const float* f = std::get_if<float>(&v)) {
        if (!std::isfinite(*f) || std::trunc(*f) != *f) return std::nullopt;
        double d = *f;
        if (d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max())
            return std::nullopt;
        return static_cast<int>(d);
    }
    if (const std::string* s = std::get_if<std::string>(&v)) {
        int out = 0;
        const char* end = s->data() + s->size();
        auto [p, ec] = std::from_chars(s->data(), end, out, 10);
        if (s->empty() || ec != std::errc() || p != end) return std::nullopt;
        return out;
    }
    return std::nullopt;
}

std::optional<float> floatFrom(const Value& v) {
    if (const float* f = std::get_if<float>(&v)) return *f;
    if (const int* i = std::get_if<int>(&v)) {
        float f = static_cast<float>(*i);
        if (static_cast<double>(f) != static_cast<double>(*i)) return std::nullopt;
        return f;
    }
    if (const std::string* s = std::get_if<std::string>(&v)) {
        float out = 0;
        const char* end = s->data() + s->size();
        auto [p, ec] = std::from_chars(s->data(), end, out);
        if (s->empty() || ec != std::errc() || p != end) return std::nullopt;
        return out;
    }
    return std::nullopt;
}

std::optional<std::string> stringFrom(const Value& v) {
    if (const std::string* s = std::get_if<std::string>(&v)) return *s;
    if (const int* i = std::get_if<int>(&v)) return std::to_string(*i);
    if (const float* f = std::get_if<float>(&v)) {
        char buf[64];
        auto [p, ec] = std::to_chars(buf, buf + sizeof buf, *f);  // shortest that reads back
        if (ec != std::errc()) return std::nullopt;
        return std::string(buf, p);
    }
    return std::nullopt;
}

template <class T>
std::optional<T> convertTo(const Value& v) {
    if constexpr (std::is_same_v<T, int>) return intFrom(v);
    else if constexpr (std::is_same_v<T, float>) return floatFrom(v);
    else return stringFrom(v);
}

const char* typeName(const Value& v) {
    switch (v.index()) {
        case 0: return "an int";
        case 1: return "a float";
        case 2: return "a string";
        default: return "a value of no known type";
    }
}

template <class T>
const char* wantedName() {
    if constexpr (std::is_same_v<T, int>) return "an int";
    else if constexpr (std::is_same_v<T, float>) return "a float";
    else return "a string";
}

std::string shown(const Value& v) {
    if (const Unreadable* u = std::get_if<Unreadable>(&v)) return u->what;
    if (const std::string* s = std::get_if<std::string>(&v)) return "\"" + log::printable(*s, 40) + "\"";
    return stringFrom(v).value_or("?");
}

// ---- What the file on disk looks like before SQLite touches it -----------------------------

enum class Probe { Missing, Empty, LooksLikeDb, NotADb, NotRegular, NoAccess, Transient };

struct ProbeResult {
    Probe kind;
    std::string detail;
};

// Read the header ourselves: SQLite's own errors do not tell a file we may not read from a
// passing shortage of file handles, and only the first must lead to setting the file aside.
ProbeResult probeFile(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        if (errno == ENOENT) return {Probe::Missing, {}};
        if (errno == EACCES || errno == EPERM) return {Probe::NoAccess, std::strerror(errno)};
        return {Probe::Transient, std::strerror(errno)};
    }
    if (!S_ISREG(st.st_mode)) return {Probe::NotRegular, "not a regular file"};
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM) return {Probe::NoAccess, std::strerror(errno)};
        return {Probe::Transient, std::strerror(errno)};
    }
    char header[16] = {};
    ssize_t n = ::read(fd, header, sizeof header);
    int readErr = errno;
    ::close(fd);
    if (n < 0) {
        if (readErr == EIO || readErr == EISDIR) return {Probe::NoAccess, std::strerror(readErr)};
        return {Probe::Transient, std::strerror(readErr)};
    }
    if (n == 0) return {Probe::Empty, {}};
    if (n < static_cast<ssize_t>(sizeof header) ||
        std::memcmp(header, kSqliteHeader, sizeof header) != 0) {
        return {Probe::NotADb, "not a database file"};
    }
    return {Probe::LooksLikeDb, {}};
}

// ---- An advisory lock that keeps two processes from checking and renaming at once ----------

class OpenLock {
public:
    explicit OpenLock(const fs::path& file) {
        fs::path lockPath = file;
        lockPath += ".lock";
        fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) return;  // read-only folder: nothing to rename there anyway
        auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(PrefsStore::kBusyTimeoutMs);
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) break;
            if (std::chrono::steady_clock::now() > deadline) {
                log::warn("prefs: " + lockPath.string() + " stays locked; opening without it");
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~OpenLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    OpenLock(const OpenLock&) = delete;
    OpenLock& operator=(const OpenLock&) = delete;

private:
    int fd_ = -1;
};

std::string utcStamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

bool pathExists(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// Renames `file` (and its -wal/-shm companions) to a name that is not taken yet.
std::optional<fs::path> setAside(const fs::path& file, std::string& error) {
    std::string base = file.string() + ".corrupt-" + utcStamp();
    fs::path target = base;
    for (int n = 1; pathExists(target) || pathExists(fs::path(target.string() + "-wal")); ++n) {
        target = base + "-" + std::to_string(n);
    }
    if (::rename(file.c_str(), target.c_str()) != 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    for (const char* suffix : {"-wal", "-shm"}) {
        fs::path from = file.string() + suffix;
        if (pathExists(from)) ::rename(from.c_str(), (target.string() + suffix).c_str());
    }
    return target;
}

// ---- SQLite helpers -------------------------------------------------------------------------

class Stmt {
public:
    Stmt() = default;
    ~Stmt() { sqlite3_finalize(s_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    int prepare(sqlite3* db, const char* sql) {
        sqlite3_finalize(s_);
        s_ = nullptr;
        return sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s_, nullptr);
    }
    sqlite3_stmt* get() const { return s_; }
    void finalize() {
        sqlite3_finalize(s_);
        s_ = nullptr;
    }
    void reset() {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }

private:
    sqlite3_stmt* s_ = nullptr;
};

bool isBusy(int rc) {
    int primary = rc & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

bool isCorruption(int rc) {
    int primary = rc & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Out of space: SQLite's own code, the system's (a write or the shared-memory file that could not
// grow), or a file-size limit, which the player meets the same way.
bool isNoSpace(int rc, int sysErrno) {
    return (rc & 0xff) == SQLITE_FULL || sysErrno == ENOSPC || sysErrno == EFBIG || sysErrno == EDQUOT;
}

// After a write failed with an I/O error: whether lack of space explains it. SQLite reads the
// system's error late, after other calls may have replaced it, so the folder is looked at too:
// no free blocks, or a file size limit on this process (it fails writes the same way).
bool folderIsFull(const fs::path& file) {
    struct statvfs st {};
    fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
    if (::statvfs(dir.c_str(), &st) == 0 && st.f_bavail == 0) return true;
    rlimit lim{};
    return ::getrlimit(RLIMIT_FSIZE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY;
}

bool folderIsReadOnly(const fs::path& file) {
    fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
    return ::access(dir.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS || errno == EPERM);
}

// A file: URI for sqlite3_open_v2, with the characters a URI gives a meaning escaped.
std::string fileUri(const fs::path& file, const char* query) {
    std::string out = "file:";
    for (unsigned char c : fs::absolute(file).string()) {
        if (c == '?' || c == '#' || c == '%' || c < 0x20 || c >= 0x7f) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "?" + query;
}

}  // namespace

// ---- The store ------------------------------------------------------------------------------

struct PrefsStore::Impl {
    mutable std::mutex mutex;
    fs::path path;
    sqlite3* db = nullptr;
    bool readOnly = false;  // the file could be read but not written
    std::string openError;  // why a file-backed store runs without its file
    // Why progress cannot be saved now, in the player's words ("" when it can). While the disk
    // is full every write first tries to get the file back for writing.
    std::string saveProblem;
    bool diskFull = false;
    int commitErrno = 0;  // the system's reason for the last failed commit
    std::optional<fs::path> asidePath;

    Stmt upsert, remove, removeAll, selectAll, dataVersion;
    std::int64_t seenVersion = -1;

    ValueMap values;
    PendingMap pending;
    // Keys already warned about for being read as a type they cannot give (once per value).
    std::set<std::string, std::less<>> warned;
    bool pendingDeleteAll = false;
    std::string lastError;
    bool degradedLogged = false;

    ~Impl() { closeDb(); }

    void closeDb() {
        for (Stmt* s : {&upsert, &remove, &removeAll, &selectAll, &dataVersion}) s->finalize();
        if (db) sqlite3_close_v2(db);
        db = nullptr;
    }

    bool fileBacked() const { return !path.empty(); }

    // -- opening --

    struct OpenResult {
        int rc = SQLITE_OK;
        bool badContent = false;  // the file is there but is not a usable store of ours
        std::string message;
        int sysErrno = 0;  // the system's reason, when a system call failed
    };

    OpenResult fail(int rc, const std::string& what) {
        OpenResult r{rc, isCorruption(rc), what + ": " + sqliteMessage(db, rc), db ? sqlite3_system_errno(db) : 0};
        closeDb();
        return r;
    }

    int exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

    // Runs a pragma that returns one text row.
    int pragmaText(const char* sql, std::string& out) {
        Stmt s;
        int rc = s.prepare(db, sql);
        if (rc != SQLITE_OK) return rc;
        rc = sqlite3_step(s.get());
        if (rc == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(s.get(), 0);
            out = t ? reinterpret_cast<const char*>(t) : "";
            return SQLITE_OK;
        }
        return rc == SQLITE_DONE ? SQLITE_OK : rc;
    }

    // How openDb() opens the file. ReadOnly still needs the journal's shared-memory file when
    // the file uses the write-ahead journal; Immutable needs nothing beside the file (it reads
    // the file as it is, which is all there is when the folder cannot be written).
    enum class Mode { ReadWrite, ReadOnly, Immutable };

    OpenResult openDb(Mode mode = Mode::ReadWrite) {
        int rc = mode == Mode::ReadWrite
                     ? sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr)
                     : sqlite3_open_v2(fileUri(path, mode == Mode::ReadOnly ? "mode=ro" : "immutable=1").c_str(), &db,
                                       SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) return fail(rc, "cannot open");
        sqlite3_extended_result_codes(db, 1);
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        readOnly = sqlite3_db_readonly(db, "main") == 1;

        // Everything up to the schema check only reads, so a file that turns out not to be
        // ours is set aside exactly as it was found.
        std::string text;
        rc = pragmaText("PRAGMA quick_check", text);
        if (rc != SQLITE_OK) return fail(rc, "cannot check the file");
        if (text != "ok") {
            OpenResult r{SQLITE_CORRUPT, true, "integrity check failed: " + text};
            closeDb();
            return r;
        }
        int tables = 0;
        bool hasPrefs = false;
        {
            Stmt s;
            rc = s.prepare(db, "SELECT name FROM sqlite_schema WHERE type = 'table'");
            if (rc != SQLITE_OK) return fail(rc, "cannot read the schema");
            while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
                ++tables;
                const unsigned char* n = sqlite3_column_text(s.get(), 0);
                if (n && std::strcmp(reinterpret_cast<const char*>(n), "prefs") == 0)
                    hasPrefs = true;
            }
            if (rc != SQLITE_DONE) return fail(rc, "cannot read the schema");
        }
        if (!hasPrefs && tables > 0) {
            OpenResult r{SQLITE_NOTADB, true, "a database of another kind (no prefs table)"};
            closeDb();
            return r;
        }
        if (hasPrefs) {
            rc = selectAll.prepare(db, "SELECT key, type, value FROM prefs");
            if (rc != SQLITE_OK) {
                OpenResult r{rc, true, "not a prefs store: " + sqliteMessage(db, rc)};
                closeDb();
                return r;
            }
        }

        if (!readOnly) {
            // A mode change needs a moment of exclusive access; the busy timeout covers it.
            rc = pragmaText("PRAGMA journal_mode=WAL", text);
            if (rc != SQLITE_OK) return fail(rc, "cannot use the write-ahead journal");
            if (text != "wal") {
                log::warn("prefs: " + path.string() + " cannot use the write-ahead journal (" +
                          text + "); writes stay durable but slower");
            }
            rc = exec("PRAGMA synchronous=FULL");
            if (rc != SQLITE_OK) return fail(rc, "cannot set synchronous writes");
            if (!hasPrefs) {
                // Another process may create it at the same moment: IF NOT EXISTS, one
                // transaction.
                rc = exec(("BEGIN IMMEDIATE; CREATE TABLE IF NOT EXISTS prefs("
                           "key TEXT PRIMARY KEY NOT NULL, type INTEGER NOT NULL, value); "
                           "PRAGMA user_version=" +
                           std::to_string(kSchemaVersion) + "; COMMIT")
                              .c_str());
                if (rc != SQLITE_OK) {
                    if (!sqlite3_get_autocommit(db)) exec("ROLLBACK");
                    return fail(rc, "cannot create the table");
                }
                rc = selectAll.prepare(db, "SELECT key, type, value FROM prefs");
                if (rc != SQLITE_OK) return fail(rc, "cannot prepare statements");
            }
        } else if (!hasPrefs) {
            return fail(SQLITE_READONLY, "read-only and empty");
        }

        if (!readOnly) {
            const char* sqlUpsert =
                "INSERT OR REPLACE INTO prefs(key, type, value) VALUES(?1, ?2, ?3)";
            if ((rc = upsert.prepare(db, sqlUpsert)) != SQLITE_OK ||
                (rc = remove.prepare(db, "DELETE FROM prefs WHERE key = ?1")) != SQLITE_OK ||
                (rc = removeAll.prepare(db, "DELETE FROM prefs")) != SQLITE_OK) {
                return fail(rc, "cannot prepare statements");
            }
        }
        if ((rc = dataVersion.prepare(db, "PRAGMA data_version")) != SQLITE_OK) {
            return fail(rc, "cannot prepare statements");
        }
        rc = loadAll();
        if (rc != SQLITE_OK) return fail(rc, "cannot read the values");
        return {};
    }

    // Replaces the in-memory view with the file's rows, then lays pending changes over them.
    int loadAll() {
        ValueMap fresh;
        int skipped = 0;
        sqlite3_stmt* s = selectAll.get();
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            const char* k = static_cast<const char*>(sqlite3_column_blob(s, 0));
            std::string key(k ? k : "", static_cast<std::size_t>(sqlite3_column_bytes(s, 0)));
            int type = sqlite3_column_int(s, 1);
            int storage = sqlite3_column_type(s, 2);
            // Each row is taken by what SQLite holds, whatever its type code says: a hand edit
            // (an int written where a string is kept) is still read, converted when read.
            if (storage == SQLITE_INTEGER) {
                sqlite3_int64 v = sqlite3_column_int64(s, 2);
                if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
                    fresh[key] = std::to_string(v);  // no int holds it; its digits lose nothing
                else
                    fresh[key] = static_cast<int>(v);
            } else if (storage == SQLITE_FLOAT) {
                fresh[key] = static_cast<float>(sqlite3_column_double(s, 2));
            } else if (storage == SQLITE_TEXT) {
                const char* t = static_cast<const char*>(sqlite3_column_blob(s, 2));
                fresh[key] =
                    std::string(t ? t : "", static_cast<std::size_t>(sqlite3_column_bytes(s, 2)));
            } else if (storage == SQLITE_NULL && type == kFloat) {
                fresh[key] = std::numeric_limits<float>::quiet_NaN();  // SQLite stores NaN as NULL
            } else {
                fresh[key] = Unreadable{storage == SQLITE_NULL ? "NULL" : "a BLOB"};
                ++skipped;
            }
        }
        sqlite3_reset(s);
        if (rc != SQLITE_DONE) return rc;
        if (skipped > 0) {
            log::warn("prefs: " + path.string() + ": " + std::to_string(skipped) +
                      " value(s) of no known type; they read as absent and are kept");
        }
        if (pendingDeleteAll) fresh.clear();
        for (const auto& [key, change] : pending) {
            if (change) {
                fresh[key] = *change;
            } else if (auto it = fresh.find(key); it != fresh.end()) {
                fresh.erase(it);
            }
        }
        values = std::move(fresh);
        warned.clear();
        seenVersion = currentDataVersion();
        return SQLITE_OK;
    }

    std::int64_t currentDataVersion() {
        sqlite3_stmt* s = dataVersion.get();
        if (!s) return -1;
        std::int64_t v = -1;
        if (sqlite3_step(s) == SQLITE_ROW) v = sqlite3_column_int64(s, 0);
        sqlite3_reset(s);
        return v;
    }

    // Called before every read: picks up what another process wrote since the last look.
    void refresh() {
        if (!db) return;
        std::int64_t v = currentDataVersion();
        if (v < 0 || v == seenVersion) return;
        int rc = loadAll();
        if (rc != SQLITE_OK) {
            log::warn("prefs: cannot re-read " + path.string() + ": " + sqliteMessage(db, rc));
        }
    }

    // -- writing --

    int bindKey(sqlite3_stmt* s, const std::string& key) {
        return sqlite3_bind_text(s, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    }

    int writeOne(const std::string& key, const std::optional<Value>& change) {
        if (!change) {
            sqlite3_stmt* s = remove.get();
            int rc = bindKey(s, key);
            if (rc == SQLITE_OK) rc = sqlite3_step(s);
            remove.reset();
            return rc == SQLITE_DONE ? SQLITE_OK : rc;
        }
        sqlite3_stmt* s = upsert.get();
        int rc = bindKey(s, key);
        if (rc == SQLITE_OK) {
            if (const int* i = std::get_if<int>(&*change)) {
                rc = sqlite3_bind_int(s, 2, kInt);
                if (rc == SQLITE_OK) rc = sqlite3_bind_int(s, 3, *i);
            } else if (const float* f = std::get_if<float>(&*change)) {
                rc = sqlite3_bind_int(s, 2, kFloat);
                if (rc == SQLITE_OK) rc = sqlite3_bind_double(s, 3, static_cast<double>(*f));
            } else {
                const std::string& str = std::get<std::string>(*change);
                rc = sqlite3_bind_int(s, 2, kString);
                if (rc == SQLITE_OK) {
                    rc = sqlite3_bind_text64(s, 3, str.data(), str.size(), SQLITE_STATIC,
                                             SQLITE_UTF8);
                }
            }
        }
        if (rc == SQLITE_OK) rc = sqlite3_step(s);
        upsert.reset();
        return rc == SQLITE_DONE ? SQLITE_OK : rc;
    }

    int tryCommitPending() {
        int rc = exec("BEGIN IMMEDIATE");
        if (rc != SQLITE_OK) return rc;
        if (pendingDeleteAll) {
            rc = sqlite3_step(removeAll.get());
            sqlite3_reset(removeAll.get());
            rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
        }
        for (auto it = pending.begin(); rc == SQLITE_OK && it != pending.end(); ++it) {
            rc = writeOne(it->first, it->second);
        }
        if (rc == SQLITE_OK) rc = exec("COMMIT");
        // The system's reason is read before the rollback, which may replace it.
        commitErrno = rc == SQLITE_OK ? 0 : sqlite3_system_errno(db);
        if (rc != SQLITE_OK && !sqlite3_get_autocommit(db)) exec("ROLLBACK");
        return rc;
    }

    bool failWrite(const std::string& message) {
        lastError = message;
        log::error("prefs: " + message);
        return false;
    }

    // Writes everything pending in one transaction. Waits out other writers: the busy handler
    // covers most waits, and a few cases (a reader running recovery) return busy at once.
    bool commitPending() {
        if (!fileBacked()) {  // openInMemory: nothing to write
            pending.clear();
            pendingDeleteAll = false;
            return true;
        }
        if (pending.empty() && !pendingDeleteAll) {
            lastError.clear();
            return true;
        }
        if (diskFull && (!db || readOnly)) reopenForWriting();
        if (!db || readOnly) {
            lastError = diskFull ? std::string(kDiskFullNotice) : "changes are kept in memory only: " + openError;
            if (!degradedLogged) {
                log::error("prefs: " + lastError);
                degradedLogged = true;
            }
            return false;
        }
        auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
        int rc;
        while (isBusy(rc = tryCommitPending()) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (rc != SQLITE_OK) {
            if (isNoSpace(rc, commitErrno) || folderIsFull(path)) {
                // Said once per spell of a full disk; every value stays pending in memory.
                lastError = kDiskFullNotice;
                if (!diskFull) log::error("prefs: " + path.string() + ": " + kDiskFullNotice);
                diskFull = true;
                saveProblem = kDiskFullNotice;
                return false;
            }
            return failWrite("cannot write " + path.string() +
                             ", change kept in memory: " + sqliteMessage(db, rc));
        }
        pending.clear();
        pendingDeleteAll = false;
        lastError.clear();
        if (diskFull) {
            diskFull = false;
            saveProblem.clear();
            degradedLogged = false;
            log::info("prefs: " + path.string() + ": there is space again; progress is saved");
        }
        // Our own commits do not move data_version; only other connections' do.
        return true;
    }

    void readOnlyFolder() {
        std::string folder = path.has_parent_path() ? path.parent_path().string() : std::string(".");
        openError = "the folder " + folder + " is read-only";
        saveProblem = "progress cannot be saved in " + folder + ": the folder is read-only";
        degradedLogged = true;  // said once, here
        log::error("prefs: " + saveProblem);
    }

    // After a full disk left the file open for reading only: tries to open it for writing again,
    // and failing that reopens it for reading so other processes' writes still show.
    void reopenForWriting() {
        closeDb();
        if (openDb(Mode::ReadWrite).rc == SQLITE_OK && !readOnly) return;
        closeDb();
        if (openDb(Mode::ReadOnly).rc != SQLITE_OK) openDb(Mode::Immutable);
    }

    bool set(std::string_view key, Value v) {
        std::lock_guard l(mutex);
        std::string k(key);
        values[k] = v;
        if (auto w = warned.find(k); w != warned.end()) warned.erase(w);
        pending[k] = std::move(v);
        return commitPending();
    }

    template <class T>
    T get(std::string_view key, T def) {
        std::lock_guard l(mutex);
        refresh();
        auto it = values.find(key);
        if (it == values.end()) return def;
        if (const T* v = std::get_if<T>(&it->second)) return *v;
        if (std::optional<T> c = convertTo<T>(it->second)) return *c;
        if (warned.insert(it->first).second) {
            log::warn("prefs: \"" + log::printable(it->first) + "\" holds " +
                      typeName(it->second) + " (" + shown(it->second) + ") that cannot be read as " +
                      wantedName<T>() + "; the game uses its default and leaves the value as it is");
        }
        return def;
    }

    std::optional<PrefsStore::Type> typeOf(std::string_view key) {
        std::lock_guard l(mutex);
        refresh();
        auto it = values.find(key);
        if (it == values.end()) return std::nullopt;
        static constexpr PrefsStore::Type kTypes[] = {PrefsStore::Type::Int, PrefsStore::Type::Float,
                                                      PrefsStore::Type::String,
                                                      PrefsStore::Type::Unreadable};
        return kTypes[it->second.index()];
    }
};

// ---- Opening --------------------------------------------------------------------------------

PrefsStore::PrefsStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PrefsStore::~PrefsStore() = default;

std::unique_ptr<PrefsStore> PrefsStore::openInMemory() {
    return std::unique_ptr<PrefsStore>(new PrefsStore(std::make_unique<Impl>()));
}

std::unique_ptr<PrefsStore> PrefsStore::open(const fs::path& file) {
    auto impl = std::make_unique<Impl>();
    impl->path = file.empty() ? fs::path(kFileName) : file;
    Impl& s = *impl;
    const std::string name = s.path.string();

    auto runInMemory = [&](const std::string& why) {
        s.closeDb();
        s.values.clear();
        s.openError = why;
        s.lastError = why;
        s.saveProblem = "progress cannot be saved: " + why;
        log::error("prefs: " + why + "; this session's settings will not be saved");
        return std::unique_ptr<PrefsStore>(new PrefsStore(std::move(impl)));
    };
    auto startAfresh = [&](const std::string& why) -> std::unique_ptr<PrefsStore> {
        std::string renameError;
        s.closeDb();
        s.asidePath = setAside(s.path, renameError);
        if (!s.asidePath) {
            return runInMemory(name + " is unusable (" + why + ") and cannot be moved aside (" +
                               renameError + "); the file is left untouched");
        }
        log::error("prefs: " + name + " is unusable (" + why + "); kept as " +
                   s.asidePath->string() + ", starting with an empty store");
        Impl::OpenResult again = s.openDb();
        if (again.rc != SQLITE_OK)
            return runInMemory("cannot create " + name + ": " + again.message);
        return std::unique_ptr<PrefsStore>(new PrefsStore(std::move(impl)));
    };

    OpenLock lock(s.path);
    ProbeResult probe = probeFile(s.path);
    switch (probe.kind) {
        case Probe::NotRegular:
        case Probe::NoAccess:
            return startAfresh("cannot be read: " + probe.detail);
        case Probe::NotADb:
            return startAfresh(probe.detail);
        case Probe::Transient:
            return runInMemory("cannot look at " + name + ": " + probe.detail);
        case Probe::Missing:
        case Probe::Empty:
        case Probe::LooksLikeDb:
            break;
    }

    Impl::OpenResult r = s.openDb();
    if (r.rc == SQLITE_OK) {
        if (s.readOnly && folderIsReadOnly(s.path)) {
            s.readOnlyFolder();
        } else if (s.readOnly) {
            s.openError = name + " is read-only";
            s.saveProblem = "progress cannot be saved: " + s.openError;
            s.degradedLogged = true;  // said once, here
            log::error("prefs: " + s.openError + "; values are read but changes will not be saved");
        }
        return std::unique_ptr<PrefsStore>(new PrefsStore(std::move(impl)));
    }
    // Only a file that was there and whose content is bad is moved aside; anything else may be
    // passing (busy, out of handles) or about the folder, and the file stays as it is.
    bool hadFile = probe.kind != Probe::Missing;
    if (hadFile && r.badContent) return startAfresh(r.message);
    if (isBusy(r.rc)) return runInMemory(name + " stays locked by another process: " + r.message);

    // A folder that cannot be written or a full disk keeps SQLite from making its journal
    // files, not from reading: the stored progress is played and what changes stays in memory.
    const bool full = isNoSpace(r.rc, r.sysErrno) || folderIsFull(s.path);
    const bool lockedFolder = !full && folderIsReadOnly(s.path);
    if (hadFile && (full || lockedFolder)) {
        Impl::OpenResult ro = s.openDb(Impl::Mode::ReadOnly);
        if (ro.rc != SQLITE_OK) ro = s.openDb(Impl::Mode::Immutable);
        if (ro.rc == SQLITE_OK) {
            if (full) {
                s.diskFull = true;
                s.openError = kDiskFullNotice;
                s.saveProblem = kDiskFullNotice;
                log::error("prefs: " + name + ": " + kDiskFullNotice + " (the stored progress is loaded)");
                s.degradedLogged = true;  // said once, here
            } else {
                s.readOnlyFolder();
            }
            return std::unique_ptr<PrefsStore>(new PrefsStore(std::move(impl)));
        }
    }
    auto store = runInMemory("cannot use " + name + ": " + r.message);
    if (full && !hadFile) {
        // A new file is made on the first write after space is back.
        store->impl_->saveProblem = kDiskFullNotice;
        store->impl_->diskFull = true;
    }
    return store;
}

// ---- Values ---------------------------------------------------------------------------------

int PrefsStore::getInt(std::string_view key, int def) {
    return impl_->get<int>(key, def);
}

float PrefsStore::getFloat(std::string_view key, float def) {
    return impl_->get<float>(key, def);
}

std::string PrefsStore::getString(std::string_view key, std::string_view def) {
    return impl_->get<std::string>(key, std::string(def));
}

bool PrefsStore::setInt(std::string_view key, int value) {
    return impl_->set(key, value);
}
bool PrefsStore::setFloat(std::string_view key, float value) {
    return impl_->set(key, value);
}
bool PrefsStore::setString(std::string_view key, std::string_view value) {
    return impl_->set(key, std::string(value));
}

std::optional<PrefsStore::Type> PrefsStore::typeOf(std::string_view key) {
    return impl_->typeOf(key);
}

bool PrefsStore::hasKey(std::string_view key) {
    std::lock_guard l(impl_->mutex);
    impl_->refresh();
    return impl_->values.find(key) != impl_->values.end();
}

bool PrefsStore::deleteKey(std::string_view key) {
    std::lock_guard l(impl_->mutex);
    if (auto it = impl_->values.find(key); it != impl_->values.end()) impl_->values.erase(it);
    impl_->pending[std::string(key)] = std::nullopt;
    return impl_->commitPending();
}

bool PrefsStore::deleteAll() {
    std::lock_guard l(impl_->mutex);
    impl_->values.clear();
    impl_->pending.clear();
    impl_->pendingDeleteAll = true;
    return impl_->commitPending();
}

bool PrefsStore::flush() {
    std::lock_guard l(impl_->mutex);
    return impl_->commitPending();
}

std::string PrefsStore::saveProblem() const {
    std::lock_guard l(impl_->mutex);
    return impl_->saveProblem;
}

std::string PrefsStore::lastError() const {
    std::lock_guard l(impl_->mutex);
    return impl_->lastError;
}

bool PrefsStore::isPersistent() const {
    std::lock_guard l(impl_->mutex);
    return impl_->db != nullptr && !impl_->readOnly;
}

const fs::path& PrefsStore::path() const {
    return impl_->path;
}

std::optional<fs::path> PrefsStore::setAsidePath() const {
    std::lock_guard l(impl_->mutex);
    return impl_->asidePath;
}

// ---- The process-wide store -----------------------------------------------------------------

namespace {
struct CurrentStore {
    std::mutex mutex;
    std::unique_ptr<PrefsStore> store;
};
CurrentStore& currentStore() {
    static CurrentStore* c = new CurrentStore();  // never destroyed: usable during exit
    return *c;
}
}  // namespace

PrefsStore& PrefsStore::current() {
    CurrentStore& c = currentStore();
    std::lock_guard l(c.mutex);
    if (!c.store) c.store = openInMemory();
    return *c.store;
}

void PrefsStore::setCurrent(std::unique_ptr<PrefsStore> store) {
    std::unique_ptr<PrefsStore> old;
    {
        CurrentStore& c = currentStore();
        std::lock_guard l(c.mutex);
        old = std::move(c.store);
        c.store = std::move(store);
    }
    // `old` closes here, outside the lock.
}

}  // namespace kelm
