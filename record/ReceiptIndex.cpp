/*
 * Keeps an SQLite index of a capture folder's receipts and answers searches from it. Update
 * compares the folder's journal parts with the files rows stored last time and deletes everything
 * from the first changed place onward, or from the receipt that was open there. It then reads the
 * journal again from that point through JournalPartReader and ReceiptCutter, writing each receipt,
 * its text into a trigram full-text table and its exceptions, all in one transaction. Find,
 * ReceiptAt and TakeUnreported read these tables, and TakeUnreported also marks receipts so that a
 * station hears of each exception receipt once. ReceiptIndexer runs Update and TakeUnreported on
 * its own thread after each Poke and passes the results to the calls set on it.
 */
#include "ReceiptIndex.h"

#include "WinePaths.h"
#include "ReceiptDay.h"
#include "ReceiptReader.h"

#include <QCryptographicHash>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>
#include <tuple>
#include <sys/stat.h>
#include <unistd.h>

namespace tillscribe {
namespace {

// This is part of the fingerprint, so a new value makes the next Update drop every table and build
// the index again.
constexpr const char *kSchemaVersion = "receipt-index 3";

struct SqlError : std::runtime_error {
    SqlError(int sqliteCode, const std::string &what) : std::runtime_error(what), code(sqliteCode) {}
    int code;
    // Open turns on extended result codes, so the low byte is masked off to get back the primary
    // code that these checks compare.
    bool Corrupt() const { return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB; }
    bool Busy() const { return (code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED; }
};

// Thrown when the cutter or the reader stops on cancel. UpdateOnce catches it and rolls the whole
// update back.
struct Stopped {};

class Statement {
public:
    Statement(sqlite3 *db, const std::string &sql) : db_(db)
    {
        // A statement that does not prepare throws at once, so every Statement in use holds a
        // prepared statement.
        const int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr);
        if (rc != SQLITE_OK)
            throw SqlError(rc, sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    Statement &Bind(int i, std::int64_t v)
    {
        Check(sqlite3_bind_int64(stmt_, i, v));
        return *this;
    }
    Statement &Bind(int i, double v)
    {
        Check(sqlite3_bind_double(stmt_, i, v));
        return *this;
    }
    Statement &Bind(int i, const std::string &v)
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so binding a temporary string, such as
        // NumberKey's result, is allowed.
        Check(sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement &Bind(int i, const QByteArray &v)
    {
        Check(sqlite3_bind_blob(stmt_, i, v.constData(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement &BindNull(int i)
    {
        Check(sqlite3_bind_null(stmt_, i));
        return *this;
    }
    // An empty string is stored as NULL, and Text reads NULL back as an empty string, so both
    // sides agree on "none".
    Statement &BindOptional(int i, const std::string &v) { return v.empty() ? BindNull(i) : Bind(i, v); }

    // True while there is a row.
    bool Step()
    {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        const int code = sqlite3_extended_errcode(db_);
        const std::string message = sqlite3_errmsg(db_);
        // Reset before throwing, so the statement can be used again after the error has been
        // handled.
        sqlite3_reset(stmt_);
        throw SqlError(code, message);
    }
    void Run()
    {
        while (Step()) {
        }
        // Reset also clears the bindings, so a reused statement starts each row with every
        // parameter NULL. insertReceipt relies on this for its total.
        Reset();
    }
    void Reset()
    {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }

    std::int64_t Int(int c) const { return sqlite3_column_int64(stmt_, c); }
    double Real(int c) const { return sqlite3_column_double(stmt_, c); }
    bool Null(int c) const { return sqlite3_column_type(stmt_, c) == SQLITE_NULL; }
    std::string Text(int c) const
    {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, c));
        // A NULL column has no text pointer and becomes an empty string.
        return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, c))) : std::string();
    }
    QByteArray Blob(int c) const
    {
        const void *blob = sqlite3_column_blob(stmt_, c);
        return QByteArray(static_cast<const char *>(blob), sqlite3_column_bytes(stmt_, c));
    }

private:
    void Check(int rc)
    {
        if (rc != SQLITE_OK)
            throw SqlError(rc, sqlite3_errmsg(db_));
    }

    sqlite3 *db_;
    sqlite3_stmt *stmt_ = nullptr;
};

std::string RealPath(const std::string &folder)
{
    // An empty folder means the working directory. When realpath fails, for example on a missing
    // folder, the folder string is used as given.
    char *real = ::realpath(folder.empty() ? "." : folder.c_str(), nullptr);
    if (!real)
        return folder;
    std::string path = real;
    std::free(real);
    return path;
}

// "001234" and "1234" are one number; anything else is kept as printed.
std::string NumberKey(const std::string &text)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return text;
    // "001234" gives "1234" and "000" gives "0". Text with any non-digit, such as "12a", is kept
    // as it is.
    const size_t first = text.find_first_not_of('0');
    return first == std::string::npos ? "0" : text.substr(first);
}

std::string LikePattern(const std::string &text)
{
    std::string out = "%";
    for (const char c : text)
        out += c == '%' || c == '_' ? '_' : c;
    return out + "%";
}

std::vector<std::string> SplitExceptions(const std::string &joined)
{
    std::vector<std::string> names;
    size_t start = 0;
    // "a;b" gives {"a", "b"}. An empty string gives no names, and a trailing ";" adds no empty
    // name.
    while (start < joined.size()) {
        size_t stop = joined.find(';', start);
        if (stop == std::string::npos)
            stop = joined.size();
        names.push_back(joined.substr(start, stop - start));
        start = stop + 1;
    }
    return names;
}

bool MakeFolders(const std::string &folder)
{
    // Creates each prefix that ends before a "/", and then the whole path. Starting at 1 skips the
    // root of an absolute path. A folder that already exists is not an error.
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at < folder.size() && folder[at] != '/')
            continue;
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// A receipt as a station's mark knows it again after it is read again.
std::string ReportedKey(const std::string &file, std::int64_t firstLine, const std::string &lastFile,
                        std::int64_t lastLine, const std::string &number)
{
    // Uses file names and line numbers, not seq or offsets: after a re-read, the receipts from the
    // same lines of the same files get the same key.
    return file + '\n' + std::to_string(firstLine) + '\n' + lastFile + '\n' + std::to_string(lastLine) + '\n' + number;
}

struct StoredFile {
    std::string name;
    // A files row as stored. A size of -1 marks a file that could not be read last time.
    std::int64_t device = 0, inode = 0, size = 0, modified = 0, headLength = 0, resumeOffset = 0, resumeLine = 0;
    QByteArray headHash;
};

// Where reading starts: a part, a byte and its line's number.
struct JournalPlace {
    std::int64_t seq = 0, offset = 0, line = 1;
};

// The receipt_text rowid is made equal to receipts.id at insertion, and receipt_exceptions
// compares names with NOCASE so an exception is found in any letter case.
const char *const kSchema[] = {
    "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    // One row per capture file, seq its place in the journal's order.
    "CREATE TABLE files(seq INTEGER PRIMARY KEY, name TEXT NOT NULL, device INTEGER, inode INTEGER,"
    " size INTEGER, mtime INTEGER, head_length INTEGER, head_hash BLOB, resume_offset INTEGER,"
    " resume_line INTEGER, day TEXT)",
    "CREATE TABLE receipts(id INTEGER PRIMARY KEY, file_seq INTEGER NOT NULL, first_offset INTEGER NOT NULL,"
    " first_line INTEGER NOT NULL, last_seq INTEGER NOT NULL, last_line INTEGER NOT NULL, end_offset INTEGER NOT NULL,"
    " closed_by_end INTEGER NOT NULL, open INTEGER NOT NULL, number TEXT, number_key TEXT, clerk TEXT,"
    " clerk_key TEXT, date TEXT, day TEXT NOT NULL, time TEXT, total TEXT, total_value REAL, exceptions TEXT,"
    " text_cut INTEGER NOT NULL, reported INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE receipt_exceptions(name TEXT NOT NULL COLLATE NOCASE, receipt INTEGER NOT NULL,"
    " PRIMARY KEY(name, receipt)) WITHOUT ROWID",
    // Trigrams: any piece of text of three characters or more is found by the index.
    "CREATE VIRTUAL TABLE receipt_text USING fts5(text, tokenize='trigram')",
};

// Made after the receipts of a rebuild are in: sorting once is cheaper
// than keeping them in order row by row.
const char *const kIndexes[] = {
    "CREATE INDEX IF NOT EXISTS receipts_place ON receipts(file_seq, first_offset)",
    "CREATE INDEX IF NOT EXISTS receipts_number ON receipts(number_key)",
    // A clerk has many receipts: with the day beside it, a clerk's day is one range.
    "CREATE INDEX IF NOT EXISTS receipts_clerk ON receipts(clerk_key, day)",
    "CREATE INDEX IF NOT EXISTS receipts_day ON receipts(day)",
    "CREATE INDEX IF NOT EXISTS receipts_total ON receipts(total_value)",
    // The few receipts a station has not checked yet.
    "CREATE INDEX IF NOT EXISTS receipts_unreported ON receipts(file_seq, first_offset) WHERE reported = 0",
};

// Every table a fresh build drops before making the schema again.
const char *const kTables[] = {"meta", "files", "receipts", "receipt_exceptions", "receipt_text"};

} // namespace

struct ReceiptIndex::Db {
    sqlite3 *handle = nullptr;
    // The Db owns the handle, and sqlite3_close_v2 accepts a null handle, so a Db whose open
    // failed can still be destroyed.
    ~Db() { sqlite3_close_v2(handle); }

    void Exec(const std::string &sql)
    {
        char *error = nullptr;
        const int rc = sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &error);
        if (rc != SQLITE_OK) {
            const std::string message = error ? error : sqlite3_errstr(rc);
            sqlite3_free(error);
            // The extended code is taken from the handle, so Corrupt and Busy also work on errors
            // raised through Exec.
            throw SqlError(sqlite3_extended_errcode(handle), message);
        }
    }
};

std::string DefaultReceiptIndexPath(const std::string &folder)
{
    const std::string real = RealPath(folder);
    // For "/srv/net-till2" the base is "net-till2", and the file becomes
    // "<cache>/tillscribe/net-till2-<16 hex chars of SHA-256 of the real path>.receipts.sqlite".
    std::string base = real.substr(real.find_last_of('/') == std::string::npos ? 0 : real.find_last_of('/') + 1);
    for (char &c : base)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
              || c == '_'))
            c = '_';
    if (base.size() > 40)
        base.resize(40);
    // Characters outside the allowed set become "_", the base is cut to 40 characters, and an
    // empty or dot-led base gets "folder" in front, so the name is never hidden or empty.
    if (base.empty() || base[0] == '.')
        base = "folder" + base;
    const QByteArray hash = QCryptographicHash::hash(QByteArray::fromStdString(real), QCryptographicHash::Sha256);
    return XdgFolder("XDG_CACHE_HOME", ".cache") + "/tillscribe/" + base + "-"
        + hash.toHex().left(16).toStdString() + ".receipts.sqlite";
}

ReceiptIndex::ReceiptIndex(std::string folder, ReceiptRules rules, std::string indexPath)
    : folder_(std::move(folder)), rules_(std::move(rules)), indexPath_(std::move(indexPath))
{
    if (indexPath_.empty())
        indexPath_ = DefaultReceiptIndexPath(folder_);
}

ReceiptIndex::~ReceiptIndex() = default;

void ReceiptIndex::Close()
{
    db_.reset();
}

bool ReceiptIndex::Open(std::string &problem)
{
    // Open does nothing on an open index, so every public method can call it first.
    if (db_)
        return true;
    if (indexPath_ != ":memory:") {
        const size_t slash = indexPath_.find_last_of('/');
        if (slash != std::string::npos && slash > 0 && !MakeFolders(indexPath_.substr(0, slash))) {
            problem = indexPath_.substr(0, slash) + ": " + std::strerror(errno);
            return false;
        }
    }
    auto db = std::make_unique<Db>();
    const int rc = sqlite3_open_v2(indexPath_.c_str(), &db->handle,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) {
        problem = indexPath_ + ": " + (db->handle ? sqlite3_errmsg(db->handle) : sqlite3_errstr(rc));
        return false;
    }
    sqlite3_extended_result_codes(db->handle, 1);
    // The busy timeout in milliseconds is clamped to what SQLite's int parameter can hold.
    sqlite3_busy_timeout(db->handle, static_cast<int>(std::min<std::int64_t>(busyTimeout_.count(), INT_MAX)));
    db_ = std::move(db);
    return true;
}

bool ReceiptIndex::Update(std::string &problem, const std::atomic<bool> *cancel)
{
    stats_ = {};
    // There are at most two attempts. The second comes only after a corruption error on an index
    // on disk, once the file and its -wal, -shm and -journal companions are gone.
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool corrupt = false;
        if (!Open(problem))
            return false;
        if (UpdateOnce(problem, cancel, corrupt))
            return true;
        if (!corrupt || indexPath_ == ":memory:")
            return false;
        // Derived data: a damaged index goes, and is made again from the files.
        Close();
        for (const char *suffix : {"", "-wal", "-shm", "-journal"})
            ::unlink((indexPath_ + suffix).c_str());
    }
    return false;
}

// SQLite asks this now and then during a statement: a cancelled update
// stops there too, not only between two receipts.
static int ReceiptIndexCancelled(void *cancel)
{
    return static_cast<const std::atomic<bool> *>(cancel)->load(std::memory_order_relaxed) ? 1 : 0;
}

bool ReceiptIndex::UpdateOnce(std::string &problem, const std::atomic<bool> *cancel, bool &corrupt)
{
    Db &db = *db_;
    bool inTransaction = false;
    // Every 1000 virtual-machine steps SQLite asks the cancel flag. A true answer interrupts the
    // statement with SQLITE_INTERRUPT, which is reported as "the update was stopped".
    sqlite3_progress_handler(db.handle, cancel ? 1000 : 0, cancel ? ReceiptIndexCancelled : nullptr,
                             const_cast<std::atomic<bool> *>(cancel));
    // The flag may not outlive the update: no later statement asks it.
    struct Unhook {
        sqlite3 *handle;
        ~Unhook() { sqlite3_progress_handler(handle, 0, nullptr, nullptr); }
    } unhook{db.handle};
    try {
        // WAL lets a reader such as Find on another connection go on while the update writes.
        Statement(db.handle, "PRAGMA journal_mode=WAL").Run();
        db.Exec("PRAGMA synchronous=NORMAL");
        // IMMEDIATE takes the write lock at the start, so a second updater meets busy here and not
        // halfway through its writes.
        db.Exec("BEGIN IMMEDIATE");
        inTransaction = true;

        // Made by this program with these rules, this layout, for this folder?
        const std::string fingerprint = std::string(kSchemaVersion) + "\n" + rules_.fingerprint + "\n"
            + CaptureFileDateLayout() + "\n" + RealPath(folder_);
        bool fresh = true;
        {
            Statement hasMeta(db.handle, "SELECT count(*) FROM sqlite_master WHERE name='meta'");
            hasMeta.Step();
            if (hasMeta.Int(0) > 0) {
                Statement meta(db.handle, "SELECT value FROM meta WHERE key='fingerprint'");
                fresh = !meta.Step() || meta.Text(0) != fingerprint;
            }
        }
        if (fresh) {
            // A missing or different fingerprint, because of new rules, schema version, date
            // layout or real folder path, rebuilds everything from the first part.
            for (const char *table : kTables)
                db.Exec(std::string("DROP TABLE IF EXISTS ") + table);
            for (const char *sql : kSchema)
                db.Exec(sql);
            Statement(db.handle, "INSERT INTO meta(key, value) VALUES('fingerprint', ?)").Bind(1, fingerprint).Run();
            stats_.rebuilt = true;
        }

        std::vector<JournalPart> parts;
        if (const int error = ListJournalParts(folder_, parts)) {
            db.Exec("ROLLBACK");
            problem = folder_ + ": " + std::strerror(error);
            return false;
        }
        std::vector<StoredFile> stored;
        {
            Statement files(db.handle, "SELECT name, device, inode, size, mtime, head_length, head_hash,"
                                       " resume_offset, resume_line FROM files ORDER BY seq");
            while (files.Step()) {
                StoredFile f;
                f.name = files.Text(0);
                f.device = files.Int(1);
                f.inode = files.Int(2);
                f.size = files.Int(3);
                f.modified = files.Int(4);
                f.headLength = files.Int(5);
                f.headHash = files.Blob(6);
                f.resumeOffset = files.Int(7);
                f.resumeLine = files.Int(8);
                stored.push_back(std::move(f));
            }
        }

        // The first place where the journal may differ from what is indexed.
        std::optional<JournalPlace> changed;
        const size_t common = std::min(parts.size(), stored.size());
        // Part i is stored as seq i. An unchanged part (same name, device, inode, size and mtime,
        // with a stored size that is not -1) is skipped.
        for (size_t i = 0; i < common && !changed; ++i) {
            const JournalPart &now = parts[i];
            const StoredFile &then = stored[i];
            const auto seq = static_cast<std::int64_t>(i);
            const bool sameFile = now.name == then.name && static_cast<std::int64_t>(now.device) == then.device
                && static_cast<std::int64_t>(now.inode) == then.inode && then.size >= 0;
            if (sameFile && now.size == then.size && now.modifiedNs == then.modified)
                continue;
            // A part that only grew, with the same bytes up to the stored head length, resumes
            // after its last complete line. Anything else is read again from its start.
            if (sameFile && now.size > then.size && HeadHashOf(now.path, then.headLength) == then.headHash)
                changed = JournalPlace{seq, then.resumeOffset, then.resumeLine + 1}; // grown
            else
                changed = JournalPlace{seq, 0, 1};
        }
        // With every common part unchanged, a part added or removed at the end is the first
        // change.
        if (!changed && parts.size() != stored.size())
            changed = JournalPlace{static_cast<std::int64_t>(common), 0, 1};
        if (!changed) {
            db.Exec("COMMIT");
            return true;
        }
        stats_.changed = true;

        // Reading starts at the receipt that was open there, if any.
        JournalPlace start = *changed;
        {
            Statement last(db.handle, "SELECT file_seq, first_offset, first_line, closed_by_end, last_seq, end_offset"
                                      " FROM receipts WHERE (file_seq, first_offset) < (?, ?)"
                                      " ORDER BY file_seq DESC, first_offset DESC LIMIT 1");
            last.Bind(1, changed->seq).Bind(2, changed->offset);
            if (last.Step()) {
                // The receipt that begins last before the change is kept only when it was closed
                // by an end and that end lies at or before the change. Otherwise reading restarts
                // at its first line, because it may run on into the changed part.
                const bool endedBefore = last.Int(3) != 0
                    && (last.Int(4) < changed->seq || (last.Int(4) == changed->seq && last.Int(5) <= changed->offset));
                if (!endedBefore)
                    start = {last.Int(0), last.Int(1), last.Int(2)};
            }
        }
        // Receipts read again keep their mark: a station told of them already.
        std::set<std::string> reported;
        {
            // Receipts from the start place onward are about to be deleted, so their reported
            // marks are saved first by key.
            Statement marked(db.handle, "SELECT f.name, r.first_line, l.name, r.last_line, r.number FROM receipts r"
                                        " JOIN files f ON f.seq = r.file_seq JOIN files l ON l.seq = r.last_seq"
                                        " WHERE r.reported = 1 AND (r.file_seq, r.first_offset) >= (?, ?)");
            marked.Bind(1, start.seq).Bind(2, start.offset);
            while (marked.Step())
                reported.insert(ReportedKey(marked.Text(0), marked.Int(1), marked.Text(2), marked.Int(3), marked.Text(4)));
        }
        // Text and exception rows go first, because their subqueries look up receipts that the
        // last statement deletes.
        for (const char *sql :
             {"DELETE FROM receipt_text WHERE rowid IN (SELECT id FROM receipts WHERE (file_seq, first_offset) >= (?, ?))",
              "DELETE FROM receipt_exceptions WHERE receipt IN"
              " (SELECT id FROM receipts WHERE (file_seq, first_offset) >= (?, ?))",
              "DELETE FROM receipts WHERE (file_seq, first_offset) >= (?, ?)"}) {
            Statement remove(db.handle, sql);
            remove.Bind(1, start.seq).Bind(2, start.offset).Run();
            // The last assignment, from deleting receipts, is the count that stays.
            stats_.receiptsRemoved = static_cast<size_t>(sqlite3_changes(db.handle));
        }
        // Rows before the changed part stay, even when reading starts earlier. That is why
        // insertFile uses INSERT OR REPLACE.
        Statement(db.handle, "DELETE FROM files WHERE seq >= ?").Bind(1, changed->seq).Run();

        Statement insertReceipt(
            db.handle, "INSERT INTO receipts(file_seq, first_offset, first_line, last_seq, last_line, end_offset,"
                       " closed_by_end, open, number, number_key, clerk, clerk_key, date, day, time, total,"
                       " total_value, exceptions, text_cut, reported) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        Statement insertText(db.handle, "INSERT INTO receipt_text(rowid, text) VALUES(?, ?)");
        Statement insertException(db.handle, "INSERT OR IGNORE INTO receipt_exceptions(name, receipt) VALUES(?, ?)");
        Statement insertFile(db.handle, "INSERT OR REPLACE INTO files(seq, name, device, inode, size, mtime,"
                                        " head_length, head_hash, resume_offset, resume_line, day)"
                                        " VALUES(?,?,?,?,?,?,?,?,?,?,?)");
        ReceiptCutter cutter(rules_, [&](const ReadReceipt &r) {
            // A false return stops the reader, which reports stopped, and the update is rolled
            // back through Stopped.
            if (cancel && cancel->load(std::memory_order_relaxed))
                return false;
            std::string exceptions;
            for (const std::string &name : r.exceptions)
                exceptions += (exceptions.empty() ? "" : ";") + name;
            // The day is the receipt's own date when it printed one, else the day of the part it
            // starts in.
            const std::string day = FormatCalendarDay(r.date ? *r.date : parts[r.first.part].day);
            insertReceipt.Bind(1, static_cast<std::int64_t>(r.first.part))
                .Bind(2, r.first.offset)
                .Bind(3, r.first.line)
                .Bind(4, static_cast<std::int64_t>(r.last.part))
                .Bind(5, r.last.line)
                .Bind(6, r.endOffset)
                .Bind(7, std::int64_t{r.closedByEnd})
                .Bind(8, std::int64_t{r.open})
                .BindOptional(9, r.number)
                .BindOptional(10, NumberKey(r.number))
                .BindOptional(11, r.clerk)
                .BindOptional(12, NumberKey(r.clerk))
                .BindOptional(13, r.date ? FormatCalendarDay(*r.date) : std::string())
                .Bind(14, day)
                .BindOptional(15, r.time)
                .BindOptional(16, r.total)
                .BindOptional(18, exceptions)
                .Bind(19, std::int64_t{r.textCut})
                .Bind(20, std::int64_t{!reported.empty()
                                       && reported.count(ReportedKey(parts[r.first.part].name, r.first.line,
                                                                     parts[r.last.part].name, r.last.line, r.number))
                                           > 0});
            // Without a total, parameter 17 stays NULL from the previous Reset, so a minimum or
            // maximum total never finds the receipt.
            if (r.hasTotal)
                insertReceipt.Bind(17, r.totalValue);
            insertReceipt.Run();
            const std::int64_t id = sqlite3_last_insert_rowid(db.handle);
            // The text row takes the receipt's id as its rowid, which Find and TextOf rely on.
            insertText.Bind(1, id).Bind(2, r.text).Run();
            for (const std::string &name : r.exceptions)
                insertException.Bind(1, name).Bind(2, id).Run();
            ++stats_.receiptsAdded;
            return true;
        });
        JournalPartReader reader;
        for (size_t i = static_cast<size_t>(start.seq); i < parts.size(); ++i) {
            const bool first = static_cast<std::int64_t>(i) == start.seq;
            const PartReadResult read =
                reader.Read(parts[i].path, first ? start.offset : 0, first ? start.line : 1,
                            [&](const JournalLine &line) { return cutter.Line(i, line); });
            if (read.stopped)
                throw Stopped();
            ++stats_.filesRead;
            insertFile.Bind(1, static_cast<std::int64_t>(i)).Bind(2, parts[i].name);
            insertFile.Bind(11, FormatCalendarDay(parts[i].day));
            if (read.error != 0) {
                // Not read (gone meanwhile, or held without sharing): a size
                // no file has, so that the next update tries it again.
                insertFile.Bind(3, std::int64_t{0}).Bind(4, std::int64_t{0}).Bind(5, std::int64_t{-1});
                insertFile.Bind(6, std::int64_t{0}).Bind(7, std::int64_t{0}).Bind(8, QByteArray());
                insertFile.Bind(9, std::int64_t{0}).Bind(10, std::int64_t{0});
                stats_.troubles.push_back(parts[i].path + ": "
                                          + (read.sharingViolation ? std::string("in use without sharing by another program")
                                             : read.notRegularFile ? std::string("no longer a regular file")
                                                                   : std::string(std::strerror(read.error))));
            } else {
                insertFile.Bind(3, static_cast<std::int64_t>(read.device))
                    .Bind(4, static_cast<std::int64_t>(read.inode))
                    .Bind(5, read.size)
                    .Bind(6, read.modifiedNs)
                    .Bind(7, read.headLength)
                    .Bind(8, read.headHash)
                    .Bind(9, read.completeOffset)
                    .Bind(10, read.completeLines);
            }
            insertFile.Run();
        }
        // A false from Finish is taken as a stop and rolls the update back.
        if (!cutter.Finish())
            throw Stopped();
        // The indexes are made after a rebuild's rows are in. On an incremental update they
        // already exist, and IF NOT EXISTS makes this a no-op.
        for (const char *sql : kIndexes)
            db.Exec(sql);
        db.Exec("COMMIT");
        return true;
    } catch (const SqlError &error) {
        sqlite3_progress_handler(db.handle, 0, nullptr, nullptr);
        if (inTransaction)
            sqlite3_exec(db.handle, "ROLLBACK", nullptr, nullptr, nullptr);
        corrupt = error.Corrupt();
        problem = indexPath_ + ": "
            + (error.Busy()                                  ? std::string("busy: another program is updating this receipt index")
               : (error.code & 0xff) == SQLITE_INTERRUPT ? std::string("the update was stopped")
                                                             : std::string(error.what()));
        return false;
    } catch (const Stopped &) {
        sqlite3_progress_handler(db.handle, 0, nullptr, nullptr);
        if (inTransaction)
            sqlite3_exec(db.handle, "ROLLBACK", nullptr, nullptr, nullptr);
        problem = indexPath_ + ": the update was stopped";
        return false;
    }
}

namespace {

// The column order ReceiptFromRow reads. Column 11, the id, is what TextOf is called with.
const char *kReceiptColumns =
    "SELECT f.name, l.name, r.first_line, r.last_line, r.number, r.clerk, r.date, r.time, r.total, r.exceptions,"
    " r.text_cut, r.id FROM receipts r JOIN files f ON f.seq = r.file_seq JOIN files l ON l.seq = r.last_seq";

IndexedReceipt ReceiptFromRow(const Statement &row)
{
    // The text is not filled in here; callers that need it fetch it with TextOf.
    IndexedReceipt r;
    r.file = row.Text(0);
    r.lastFile = row.Text(1);
    r.firstLine = row.Int(2);
    r.lastLine = row.Int(3);
    r.number = row.Text(4);
    r.clerk = row.Text(5);
    r.date = row.Text(6);
    r.time = row.Text(7);
    r.total = row.Text(8);
    r.exceptions = SplitExceptions(row.Text(9));
    r.textCut = row.Int(10) != 0;
    return r;
}

std::string TextOf(sqlite3 *db, std::int64_t id)
{
    Statement text(db, "SELECT text FROM receipt_text WHERE rowid = ?");
    text.Bind(1, id);
    return text.Step() ? text.Text(0) : std::string();
}

} // namespace

bool ReceiptIndex::Find(const ReceiptQuery &query, const std::function<bool(const IndexedReceipt &)> &found,
                        std::string &problem)
{
    if (!Open(problem))
        return false;
    // Times are kept as the receipt printed them ("9:05", "09:05:00 PM"):
    // they are compared as times of day, each receipt's read as it comes. A
    // bound without seconds takes in its whole minute at the "to" end. A
    // receipt whose time is missing or does not read is not found by a
    // time range.
    std::optional<int> fromSeconds, toSeconds;
    for (const auto &[bound, seconds, to] : {std::make_tuple(&query.fromTime, &fromSeconds, false),
                                              std::make_tuple(&query.toTime, &toSeconds, true)}) {
        if (!*bound)
            continue;
        *seconds = ReceiptTimeSeconds(**bound);
        if (!*seconds) {
            problem = "'" + **bound + "' is not a time of day such as 09:05 or 09:05:30";
            return false;
        }
        // A "to" bound with fewer than two separators takes in its whole minute: "17:30" gives
        // 63000 + 59 = 63059, so 17:30:59 is still found.
        const size_t colons = static_cast<size_t>(std::count((*bound)->begin(), (*bound)->end(), ':'))
            + static_cast<size_t>(std::count((*bound)->begin(), (*bound)->end(), '.'));
        if (to && colons < 2)
            **seconds += 59;
    }
    try {
        std::string sql = kReceiptColumns;
        std::vector<std::function<void(Statement &, int)>> binds;
        std::string where;
        // Conditions are joined with AND. binds holds one call per "?" in the order the "?"s
        // appear in the SQL, and they are applied by position.
        const auto condition = [&](const std::string &test) { where += (where.empty() ? " WHERE " : " AND ") + test; };
        // A condition with one value bound to its "?".
        const auto bound = [&](const std::string &test, auto value) {
            condition(test);
            binds.push_back([value](Statement &s, int i) { s.Bind(i, value); });
        };
        if (query.from)
            bound("r.day >= ?", FormatCalendarDay(*query.from));
        if (query.to)
            bound("r.day <= ?", FormatCalendarDay(*query.to));
        if (query.number)
            bound("r.number_key = ?", NumberKey(*query.number));
        if (query.clerk)
            bound("r.clerk_key = ?", NumberKey(*query.clerk));
        if (query.minTotal)
            bound("r.total_value >= ?", *query.minTotal);
        if (query.maxTotal)
            bound("r.total_value <= ?", *query.maxTotal);
        if (!query.exceptions.empty()) {
            std::string marks;
            for (const std::string &name : query.exceptions) {
                marks += marks.empty() ? "?" : ", ?";
                binds.push_back([name](Statement &s, int i) { s.Bind(i, name); });
            }
            condition("r.id IN (SELECT receipt FROM receipt_exceptions WHERE name IN (" + marks + "))");
        }
        if (query.exceptionsOnly)
            condition("r.id IN (SELECT receipt FROM receipt_exceptions)");
        std::optional<Needle> needle;
        if (query.text) {
            // As search: an empty text, or one that holds a line end, is on no line.
            if (query.text->empty() || query.text->find_first_of("\r\n") != std::string::npos)
                return true;
            // SQLite's LIKE is the viewer's rule (A-Z without regard to
            // case, every other character exactly), and the trigram index
            // serves it, but only without ESCAPE: a "%" or "_" of the text
            // stands as "_" (any one character), and the receipts LIKE
            // finds then are held to the text itself.
            bound("r.id IN (SELECT rowid FROM receipt_text WHERE text LIKE ?)", LikePattern(*query.text));
            // Without "%" or "_", the LIKE pattern already is the text itself, so no second check
            // is needed.
            if (query.text->find_first_of("%_") != std::string::npos)
                needle.emplace(*query.text);
        }
        // Results come in journal order: part, then byte offset.
        sql += where + " ORDER BY r.file_seq, r.first_offset";
        Statement select(db_->handle, sql);
        for (size_t i = 0; i < binds.size(); ++i)
            binds[i](select, static_cast<int>(i + 1));
        while (select.Step()) {
            IndexedReceipt receipt = ReceiptFromRow(select);
            // Times are filtered here because they are stored as printed and cannot be compared in
            // SQL.
            if (fromSeconds || toSeconds) {
                const std::optional<int> at = ReceiptTimeSeconds(receipt.time);
                if (!at || (fromSeconds && *at < *fromSeconds) || (toSeconds && *at > *toSeconds))
                    continue;
            }
            if (query.withText || needle)
                receipt.text = TextOf(db_->handle, select.Int(11));
            if (needle && !needle->Find(receipt.text.data(), receipt.text.data() + receipt.text.size()))
                continue;
            // A false from found stops the search early, and the search still counts as
            // successful.
            if (!found(receipt))
                break;
        }
        return true;
    } catch (const SqlError &error) {
        problem = indexPath_ + ": " + error.what();
        return false;
    }
}

bool ReceiptIndex::ReceiptAt(const std::string &name, std::int64_t line, std::optional<IndexedReceipt> &receipt,
                             std::string &problem)
{
    receipt.reset();
    if (!Open(problem))
        return false;
    try {
        Statement seq(db_->handle, "SELECT seq FROM files WHERE name = ?");
        seq.Bind(1, name);
        // A file the index does not know is not a failure: the result is true with no receipt.
        if (!seq.Step())
            return true;
        const std::int64_t s = seq.Int(0);
        Statement at(db_->handle, std::string(kReceiptColumns)
                                      + " WHERE (r.file_seq, r.first_line) <= (?, ?) AND (r.last_seq, r.last_line) >= (?, ?)"
                                        " ORDER BY r.file_seq DESC, r.first_offset DESC LIMIT 1");
        at.Bind(1, s).Bind(2, line).Bind(3, s).Bind(4, line);
        if (at.Step()) {
            receipt = ReceiptFromRow(at);
            receipt->text = TextOf(db_->handle, at.Int(11));
        }
        return true;
    } catch (const SqlError &error) {
        problem = indexPath_ + ": " + error.what();
        return false;
    }
}

bool ReceiptIndex::TakeUnreported(std::optional<JournalMark> &checkedThrough, std::vector<IndexedReceipt> &told,
                                  std::string &problem)
{
    told.clear();
    if (!Open(problem))
        return false;
    bool inTransaction = false;
    try {
        // The choice of what to tell and the marking happen in one transaction, so no receipt is
        // both missed and marked.
        db_->Exec("BEGIN IMMEDIATE");
        inTransaction = true;
        bool checked = false;
        {
            Statement meta(db_->handle, "SELECT 1 FROM meta WHERE key = 'checked'");
            checked = meta.Step();
        }
        // Receipts that end at or before the floor count as told.
        std::optional<std::pair<std::int64_t, std::int64_t>> floor;
        // Once 'checked' is stored, every unreported closed receipt with exceptions is told.
        // Before that, only a known mark allows telling.
        bool tellAny = checked;
        if (!checked && checkedThrough) {
            if (checkedThrough->file.empty()) {
                tellAny = true; // the journal's start: every receipt is new
            } else {
                Statement seq(db_->handle, "SELECT seq FROM files WHERE name = ?");
                seq.Bind(1, checkedThrough->file);
                // A mark whose file the index does not know tells nothing. The receipts are still
                // marked below.
                if (seq.Step()) {
                    floor = std::make_pair(seq.Int(0), checkedThrough->offset);
                    tellAny = true;
                }
            }
        }
        if (tellAny) {
            Statement fresh(db_->handle,
                            "SELECT f.name, l.name, r.first_line, r.last_line, r.number, r.clerk, coalesce(r.date, r.day),"
                            " r.time, r.total, r.exceptions, r.text_cut, r.id, r.last_seq, r.end_offset FROM receipts r"
                            " JOIN files f ON f.seq = r.file_seq JOIN files l ON l.seq = r.last_seq"
                            " WHERE r.reported = 0 AND r.open = 0 AND r.exceptions IS NOT NULL"
                            " ORDER BY r.file_seq, r.first_offset");
            while (fresh.Step()) {
                // Receipts that end at or before the mark (part, end offset) were completed before
                // the station started and are only marked, not told.
                if (floor && std::make_pair(fresh.Int(12), fresh.Int(13)) <= *floor)
                    continue;
                IndexedReceipt receipt = ReceiptFromRow(fresh);
                receipt.text = TextOf(db_->handle, fresh.Int(11));
                told.push_back(std::move(receipt));
            }
        }
        // Marks every closed unreported receipt, told or not, including those without exceptions.
        // Open receipts wait until they close.
        db_->Exec("UPDATE receipts SET reported = 1 WHERE reported = 0 AND open = 0");
        // Nothing is written while there is nothing to mark.
        if (!checked && sqlite3_changes(db_->handle) > 0)
            db_->Exec("INSERT INTO meta(key, value) VALUES('checked', '1')");
        {
            // Receipts do not overlap: the last to begin is the last to end
            // (found from the end of the index in journal order).
            Statement last(db_->handle, "SELECT l.name, r.end_offset FROM receipts r JOIN files l ON l.seq = r.last_seq"
                                        " WHERE r.open = 0 ORDER BY r.file_seq DESC, r.first_offset DESC LIMIT 1");
            // Moves the caller's mark to the end of the last closed receipt, for the next call.
            if (last.Step())
                checkedThrough = JournalMark{last.Text(0), last.Int(1)};
        }
        db_->Exec("COMMIT");
        return true;
    } catch (const SqlError &error) {
        if (inTransaction)
            sqlite3_exec(db_->handle, "ROLLBACK", nullptr, nullptr, nullptr);
        told.clear();
        problem = indexPath_ + ": " + error.what();
        return false;
    }
}

ReceiptIndexer::ReceiptIndexer(std::string folder, ReceiptRules rules, std::string indexPath)
    : folder_(std::move(folder)), indexPath_(std::move(indexPath)), rules_(std::move(rules))
{
    // Where the journal ends now, before the station writes anything: a
    // new or rebuilt index tells of the receipts completed after it only,
    // however late its first update comes.
    std::vector<JournalPart> parts;
    // The mark is the end of the last part as listed now. An empty folder gives an empty mark,
    // which tells every receipt.
    if (ListJournalParts(folder_, parts) == 0)
        startMark_ = parts.empty() ? JournalMark{} : JournalMark{parts.back().name, parts.back().size};
    // The thread starts last, because Run reads startMark_ and the other members set above.
    thread_ = std::thread([this] { Run(); });
}

ReceiptIndexer::~ReceiptIndexer()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    // cancel_ reaches a running Update through the progress handler and the cutter callback, so
    // join does not wait for a whole update.
    cancel_ = true;
    wake_.notify_all();
    thread_.join();
}

void ReceiptIndexer::SetProblemCall(std::function<void(const std::string &)> call)
{
    std::lock_guard<std::mutex> lock(mutex_);
    problemCall_ = std::move(call);
}

void ReceiptIndexer::SetUpdatedCall(std::function<void(const ReceiptUpdateStats &)> call)
{
    std::lock_guard<std::mutex> lock(mutex_);
    updatedCall_ = std::move(call);
}

void ReceiptIndexer::SetExceptionsCall(std::function<void(const std::vector<IndexedReceipt> &)> call)
{
    std::lock_guard<std::mutex> lock(mutex_);
    exceptionsCall_ = std::move(call);
}

void ReceiptIndexer::Poke()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock: a poke during an update is kept, and Run updates again once the
        // current update ends.
        poked_ = true;
    }
    wake_.notify_one();
}

void ReceiptIndexer::WaitIdle()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns once no poke is pending and no update is running, or at quit.
    idle_.wait(lock, [this] { return quit_ || (!poked_ && !busy_); });
}

void ReceiptIndexer::Run()
{
    ReceiptIndex index(folder_, rules_, indexPath_);
    // Another program updating the index makes this update wait a little,
    // then give up until the next poke: the station's own stop is never
    // held up for long.
    index.SetBusyTimeout(std::chrono::milliseconds(1000));
    std::string told; // the last problem told, not told again
    // How far this station checked the receipts: an index rebuilt meanwhile
    // tells none of them again.
    std::optional<JournalMark> checkedThrough = startMark_;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return quit_ || poked_; });
        if (quit_)
            break;
        poked_ = false;
        busy_ = true;
        // The lock is free during the update, so Poke and the setters never wait on it.
        lock.unlock();
        std::string problem;
        bool ok = index.Update(problem, &cancel_);
        lock.lock();
        // The calls are made without the lock: they may poke.
        const auto updated = updatedCall_;
        const auto tell = problemCall_;
        const auto exceptions = exceptionsCall_;
        const bool quitting = quit_;
        lock.unlock();
        std::vector<IndexedReceipt> fresh;
        // Without an exceptions call nothing is marked, so receipts stay unreported until one is
        // set.
        if (ok && exceptions)
            ok = index.TakeUnreported(checkedThrough, fresh, problem);
        if (ok) {
            told.clear();
            if (updated)
                updated(index.LastUpdate());
            if (!fresh.empty())
                exceptions(fresh);
        } else if (problem != told && !quitting && problem.find(": busy:") == std::string::npos) {
            told = problem;
            if (tell)
                tell(problem);
        }
        lock.lock();
        busy_ = false;
        idle_.notify_all();
    }
    // Wakes WaitIdle callers on quit, since no later update will clear busy_ for them.
    idle_.notify_all();
}

} // namespace tillscribe
