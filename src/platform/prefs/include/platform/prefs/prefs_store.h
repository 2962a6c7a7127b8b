// The persistent key-value store: int, float and string values under string keys, kept in an
// SQLite file in the user's data folder (see kelm::dataDir, file name kFileName).
//
// Reading
//   An absent key reads as the default (0, 0.0f, "" unless given). A key holds one type at a
//   time, and writing another type replaces it. Reading it as another type converts where
//   nothing is lost (12 <-> "12", 3.0f -> 3, 7 -> 7.0f, "1.5" -> 1.5f); otherwise the read gives
//   the default and logs a warning naming the key (once per value). Players edit the file with
//   the sqlite3 tool, so a row is read by the value SQLite holds, whatever its type code says;
//   a value of no known type (a BLOB) reads as the default and is kept, never rewritten, until
//   the game writes that key. Reads come from an in-memory view, refreshed when another process
//   has changed the file.
//
// Writing
//   Every write is its own transaction (WAL journal, synchronous=FULL): when the call returns
//   true the value survives a crash or kill of the process. Two processes sharing one file wait
//   for each other (up to kBusyTimeoutMs per write) instead of failing or corrupting it; for the
//   same key the last write wins.
//   A write that cannot be made durable (disk full, read-only file, the file could not be
//   opened) returns false, logs an error and sets lastError(). The in-memory view still takes
//   the new value, so the running game stays consistent with what it wrote; the change is kept
//   pending and written with the next successful write or flush().
//
// Opening
//   open() never throws. A file that is not a readable store of ours (garbage, failed integrity
//   check, a directory in its place, no read permission) is reported in the log, renamed aside
//   to "<name>.corrupt-YYYYMMDD-HHMMSS[-n]" (UTC; with its -wal/-shm companions), and an empty
//   store is started in its place; it is never overwritten. When the file cannot be used for a
//   reason that may pass (file locked by another process beyond the timeout, out of file
//   handles, folder missing) the file is left as it is and the store runs in memory only
//   (isPersistent() false, every write returns false).
//   A folder that cannot be written, or a full disk, does not hide what is stored: the file is
//   opened for reading only, its values are read, and changes stay in memory (pending). On a
//   full disk every later write first tries to open the file for writing again, so all pending
//   values reach the file as soon as there is space. saveProblem() says, in the player's words,
//   why progress cannot be saved; it is logged once.
//
// Limits: keys and strings are any bytes (embedded NULs included) up to SQLite's 1 GB limit. A
// float NaN is kept as NaN. Values written by another process become visible at this process's
// next read. Methods are thread-safe; the game calls them from the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelm {

class PrefsStore {
public:
    static constexpr const char* kFileName = "prefs.sqlite";
    static constexpr int kBusyTimeoutMs = 10000;
    static constexpr const char* kDiskFullNotice = "the disk is full; progress will not be saved until there is space";

    // Opens or creates the store file (see "Opening" above). Never returns null.
    static std::unique_ptr<PrefsStore> open(const std::filesystem::path& file);
    // A store that lives in memory only; writes always succeed.
    static std::unique_ptr<PrefsStore> openInMemory();

    // The store the game uses, one per process. An in-memory store until setCurrent() installs
    // one. The reference stays valid until the next setCurrent().
    static PrefsStore& current();
    // Installs `store` as current(); nullptr closes the current one (back to a fresh in-memory
    // store on the next current()).
    static void setCurrent(std::unique_ptr<PrefsStore> store);

    ~PrefsStore();
    PrefsStore(const PrefsStore&) = delete;
    PrefsStore& operator=(const PrefsStore&) = delete;

    int getInt(std::string_view key, int def = 0);
    float getFloat(std::string_view key, float def = 0.0f);
    std::string getString(std::string_view key, std::string_view def = "");

    // Each returns true once the change is durable (always true for openInMemory stores).
    bool setInt(std::string_view key, int value);
    bool setFloat(std::string_view key, float value);
    bool setString(std::string_view key, std::string_view value);

    // True if the key holds a value of any type.
    bool hasKey(std::string_view key);
    // What the key holds; nullopt when absent. Lets a caller tell a value it cannot read from
    // an absent one before deciding to write a default.
    enum class Type { Int, Float, String, Unreadable };
    std::optional<Type> typeOf(std::string_view key);
    // Removing an absent key succeeds.
    bool deleteKey(std::string_view key);
    bool deleteAll();

    // Writes changes left pending by failed writes. True when nothing is pending afterwards.
    bool flush();

    // Why progress cannot be saved now, for the player ("" when it can): kDiskFullNotice, or a
    // line naming the read-only folder or file.
    std::string saveProblem() const;
    // Why the last write (or the open) failed; empty after a successful write.
    std::string lastError() const;
    // True when backed by a file that is open and writable as far as the open could tell.
    bool isPersistent() const;
    // The file given to open() (empty for openInMemory).
    const std::filesystem::path& path() const;
    // Where open() put a bad file aside, if it did.
    std::optional<std::filesystem::path> setAsidePath() const;

private:
    struct Impl;
    explicit PrefsStore(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelm
