/*
 * Keeps a PostgreSQL copy of the receipts cut from a folder's capture files, and reads it back.
 * ReceiptDatabase connects through libpq without blocking and makes or checks the tables under an
 * advisory lock. Load registers the folder by host and resolved path and takes that register's
 * advisory lock. LoadOnce then compares the folder with the stored files rows, deletes what
 * follows the first change and streams the new receipts in through COPY, one transaction per file.
 * Find, ReceiptAt and Registers query the tables. ReceiptDatabaseFeeder runs Load on its own
 * thread when poked, and retries on a period while loads fail.
 */
#include "ReceiptDatabase.h"

#include "ReceiptReader.h"

#include "LibPq.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <set>
#include <stdexcept>
#include <unistd.h>

namespace tillscribe {
namespace {

// pg_advisory_lock(kLockSpace, register) is held by the one loading a
// register; (kLockSpace, 0) by the one making or upgrading the tables.
constexpr int kLockSpace = 0x54534372; // "TSCr"

// A printf format whose %s takes a column. It folds only A-Z, and the expression it builds must
// stay the same as the one the receipts_text index in kSchema1 is built on, or PostgreSQL cannot
// use that index for Find's text test.
constexpr const char *kFold = "translate(%s, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')";

// sqlState is empty when the error comes from Conn::Fail. Callers use connectionLost to choose
// between dropping the connection and rolling back on it.
struct DbError : std::runtime_error {
    DbError(const std::string &what, std::string state, bool lost)
        : std::runtime_error(what), sqlState(std::move(state)), connectionLost(lost)
    {
    }
    std::string sqlState;
    bool connectionLost;
};

// Thrown inside LoadOnce when a cancel is seen or reading stops with no month table missing. Its
// handler abandons the open transaction and reports the load as stopped.
struct Stopped {};

// libpq's messages end in a line end, and may hold more than one line.
std::string Tidy(const char *message)
{
    // A null message gives "no reason given". Line ends and tabs become spaces and the trailing
    // ones are cut, so "FATAL: x\n" becomes "FATAL: x".
    std::string text = message ? message : "";
    for (char &c : text)
        if (c == '\n' || c == '\r' || c == '\t')
            c = ' ';
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text.empty() ? std::string("no reason given") : text;
}

// Owns one PGresult and clears it when it goes. The move assignment swaps, so the result held
// before is cleared when the moved-from object dies. Every reader works on libpq's text format.
struct Result {
    PGresult *res = nullptr;
    explicit Result(PGresult *r = nullptr) : res(r) {}
    ~Result() { PQclear(res); }
    Result(Result &&o) noexcept : res(o.res) { o.res = nullptr; }
    Result &operator=(Result &&o) noexcept
    {
        std::swap(res, o.res);
        return *this;
    }
    int Rows() const { return PQntuples(res); }
    bool Null(int row, int col) const { return PQgetisnull(res, row, col) != 0; }
    std::string Text(int row, int col) const
    {
        return std::string(PQgetvalue(res, row, col), static_cast<size_t>(PQgetlength(res, row, col)));
    }
    // Parses the printed text; a NULL field comes back from libpq as an empty string, which reads
    // as 0.
    std::int64_t Int(int row, int col) const { return std::strtoll(PQgetvalue(res, row, col), nullptr, 10); }
    // Booleans print as 't' or 'f' in the text format.
    bool Bool(int row, int col) const { return PQgetvalue(res, row, col)[0] == 't'; }
};

std::string RealPath(const std::string &folder)
{
    char *real = ::realpath(folder.empty() ? "." : folder.c_str(), nullptr);
    if (!real)
        return folder;
    std::string path = real;
    std::free(real);
    return path;
}

std::string HostName()
{
    char name[256] = {};
    // The buffer starts zeroed and one byte is held back, so the name stays terminated even when
    // gethostname truncates it. A failure or an empty name gives "localhost".
    if (::gethostname(name, sizeof name - 1) != 0 || !name[0])
        return "localhost";
    return name;
}

// "001234" and "1234" are one number; anything else is kept as printed.
std::string NumberKey(const std::string &text)
{
    // Examples: "000120" becomes "120", "000" becomes "0", and "12A" or "" stay as they are.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return text;
    const size_t first = text.find_first_not_of('0');
    return first == std::string::npos ? "0" : text.substr(first);
}

// Exception names are told apart without regard to the case of A-Z.
std::string FoldAscii(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Builds a PostgreSQL array literal with every item quoted and its quotes and backslashes escaped,
// so the items a and b"c give {"a","b\"c"}. An empty list gives {}, the value the exceptionsOnly
// test compares with.
std::string ArrayLiteral(const std::vector<std::string> &items)
{
    std::string out = "{";
    for (const std::string &item : items) {
        if (out.size() > 1)
            out += ',';
        out += '"';
        for (const char c : item) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "}";
}

std::vector<std::string> ParseArray(const std::string &text)
{
    // As PostgreSQL prints text[]: {a,"b c","d\"e"}; NULL items are not made here.
    std::vector<std::string> items;
    // Reading starts after the opening brace and stops before the closing one. "{}" has nothing
    // between them and gives no items; "{x,\"y z\"}" gives x and y z.
    size_t i = 1;
    while (i + 1 < text.size()) {
        std::string item;
        if (text[i] == '"') {
            ++i;
            while (i < text.size() && text[i] != '"') {
                if (text[i] == '\\' && i + 1 < text.size())
                    ++i;
                item += text[i++];
            }
            ++i; // the closing quote
        } else {
            while (i < text.size() && text[i] != ',' && text[i] != '}')
                item += text[i++];
        }
        items.push_back(std::move(item));
        if (i < text.size() && text[i] == ',')
            ++i;
    }
    return items;
}

// A field of COPY's text format; text holds no NUL (PostgreSQL's text cannot).
void CopyField(std::string &out, const std::string &value)
{
    // Backslash, LF, CR and tab are COPY's escape, row and field separators, so each is written as
    // a backslash sequence.
    for (const char c : value) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\xEF\xBF\xBD"; break; // U+FFFD
        default: out += c;
        }
    }
}

// An empty value goes in as NULL, so an empty number, clerk, time or total is stored as NULL, not
// as ''.
void CopyOptional(std::string &out, const std::string &value)
{
    if (value.empty())
        out += "\\N";
    else
        CopyField(out, value);
}

std::string MonthOf(const std::string &day) { return day.substr(0, 7); } // "YYYY-MM"

// "2025-12" gives "2026-01". It supplies the excluded upper end of a month's partition.
std::string NextMonth(const std::string &month)
{
    int year = std::atoi(month.substr(0, 4).c_str());
    int m = std::atoi(month.substr(5, 2).c_str()) + 1;
    if (m > 12) {
        m = 1;
        ++year;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d", year % 10000, m);
    return text;
}

// One files row as last loaded. carrySeq, carryOffset and carryLine are all set, or all unset when
// that file did not end inside a receipt.
struct StoredFile {
    std::string name;
    std::int64_t device = 0, inode = 0, size = 0, modified = 0, headLength = 0, resumeOffset = 0, resumeLine = 0;
    std::string headHash;
    std::optional<std::int64_t> carrySeq, carryOffset, carryLine;
};

// Ordered by file seq, then by byte offset; line rides along and takes no part in the order.
struct JournalPlace {
    std::int64_t seq = 0, offset = 0, line = 1;
    bool operator<(const JournalPlace &o) const { return seq != o.seq ? seq < o.seq : offset < o.offset; }
};

// Run in order, inside the transaction that makes the schema. The receipts key holds day because a
// partitioned table's key must include its partition column.
const char *const kSchema1[] = {
    "CREATE TABLE registers(id integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY, name text NOT NULL UNIQUE,"
    " host text NOT NULL, folder text NOT NULL, fingerprint text NOT NULL DEFAULT '', UNIQUE(host, folder))",
    // One row per capture file of a register, seq its place in the journal's order.
    "CREATE TABLE files(register_id integer NOT NULL REFERENCES registers ON DELETE CASCADE, seq integer NOT NULL,"
    " name text NOT NULL, device bigint NOT NULL, inode bigint NOT NULL, size bigint NOT NULL, mtime bigint NOT NULL,"
    " head_length bigint NOT NULL, head_hash bytea NOT NULL, resume_offset bigint NOT NULL,"
    " resume_line bigint NOT NULL, carry_seq integer, carry_offset bigint, carry_line bigint, day date NOT NULL,"
    " PRIMARY KEY(register_id, seq))",
    // By month of the receipt's day: a day range reads only its months, and
    // an old month can be detached or moved whole.
    "CREATE TABLE receipts(register_id integer NOT NULL, file_seq integer NOT NULL, first_offset bigint NOT NULL,"
    " first_line bigint NOT NULL, last_seq integer NOT NULL, last_line bigint NOT NULL, end_offset bigint NOT NULL,"
    " closed_by_end boolean NOT NULL, open boolean NOT NULL, number text, number_key text, clerk text,"
    " clerk_key text, date date, day date NOT NULL, time text, total text, total_value double precision,"
    " exceptions text[] NOT NULL, exception_keys text[] NOT NULL, text text NOT NULL, text_cut boolean NOT NULL,"
    " PRIMARY KEY(register_id, file_seq, first_offset, day)) PARTITION BY RANGE (day)",
    "CREATE INDEX receipts_number ON receipts(number_key)",
    "CREATE INDEX receipts_clerk ON receipts(clerk_key, day)",
    "CREATE INDEX receipts_day ON receipts(day)",
    "CREATE INDEX receipts_total ON receipts(total_value)",
    "CREATE INDEX receipts_exceptions ON receipts USING gin(exception_keys)",
    "CREATE INDEX receipts_text ON receipts USING gin((translate(text, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ',"
    " 'abcdefghijklmnopqrstuvwxyz')) gin_trgm_ops)",
};

} // namespace

// Checks the string with PQconninfoParse only, without connecting. Any string holding a non-empty
// password is refused.
bool CheckDatabaseConnection(const std::string &conninfo, std::string &problem)
{
    if (conninfo.empty()) {
        problem = "--db needs a connection (a URI postgresql://HOST/DB or keywords host=HOST dbname=DB)";
        return false;
    }
    if (!LoadLibPq(problem))
        return false;
    char *error = nullptr;
    PQconninfoOption *options = PQconninfoParse(conninfo.c_str(), &error);
    if (!options) {
        problem = "--db '" + conninfo + "' is not a connection URI or keyword string: "
            + (error ? Tidy(error) : std::string("out of memory"));
        PQfreemem(error);
        return false;
    }
    bool password = false;
    // The parsed options end at an entry with a null keyword.
    for (const PQconninfoOption *o = options; o->keyword; ++o)
        password = password || (std::strcmp(o->keyword, "password") == 0 && o->val && o->val[0]);
    PQconninfoFree(options);
    if (password) {
        // Never echoed: it would land in the shell's history and the logs.
        problem = "--db holds a password; a password is never given on the command line: put it in ~/.pgpass "
                  "(or the file PGPASSFILE names) or in PGPASSWORD";
        return false;
    }
    return true;
}

// 1 to 64 bytes, none of them '/', a control byte below 0x20 or DEL. Bytes from 0x80 on pass, so a
// UTF-8 name is accepted.
bool IsRegisterName(const std::string &name)
{
    if (name.empty() || name.size() > 64)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return c != '/' && b >= 0x20 && b != 0x7f;
    });
}

// Owns the connection and its cancel object. The destructor frees the cancel object before it
// closes the connection. months caches the month partitions, as "YYYY-MM", known to exist.
struct ReceiptDatabase::Conn {
    PGconn *pg = nullptr;
    PGcancel *cancel = nullptr;
    std::set<std::string> months; // partitions known to exist

    ~Conn()
    {
        PQfreeCancel(cancel);
        PQfinish(pg);
    }

    // For libpq calls that give no PGresult. The error counts as a lost connection when the
    // connection's status is no longer OK.
    [[noreturn]] void Fail(const char *fallback = nullptr)
    {
        const bool lost = PQstatus(pg) != CONNECTION_OK;
        throw DbError(fallback ? fallback : Tidy(PQerrorMessage(pg)), std::string(), lost);
    }

    Result Check(PGresult *res)
    {
        // The Result takes the PGresult before any test, so it is cleared whether Check returns or
        // throws. A null result reads as PGRES_FATAL_ERROR.
        Result r(res);
        const ExecStatusType status = PQresultStatus(res);
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_COPY_IN
            || status == PGRES_SINGLE_TUPLE)
            return r;
        const char *state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
        const char *primary = res ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
        // A server shutting down, or the session ended by an administrator,
        // says so before it closes the connection.
        const std::string code = state ? state : "";
        // SQLSTATE class 08 (connection errors) and 57P01 to 57P03 (the server shutting down,
        // crashing or not yet taking connections) count as lost, so the caller drops the
        // connection rather than rolling back on it.
        const bool lost = PQstatus(pg) != CONNECTION_OK || code.rfind("08", 0) == 0 || code == "57P01"
            || code == "57P02" || code == "57P03";
        throw DbError(primary ? Tidy(primary) : Tidy(PQerrorMessage(pg)), code, lost);
    }

    // A nullopt parameter is passed as a null pointer, which libpq sends as SQL NULL. Parameters
    // and results all use the text format.
    Result Exec(const std::string &sql, const std::vector<std::optional<std::string>> &params = {})
    {
        std::vector<const char *> values;
        for (const auto &p : params)
            values.push_back(p ? p->c_str() : nullptr);
        return Check(PQexecParams(pg, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                                  nullptr, 0));
    }
};

ReceiptDatabase::ReceiptDatabase(std::string conninfo) : conninfo_(std::move(conninfo)) {}

ReceiptDatabase::~ReceiptDatabase() = default;

bool ReceiptDatabase::IsConnected() const
{
    // Reflects only libpq's last known status. A connection the server has closed since still
    // reads as OK until a statement finds out.
    return conn_ && PQstatus(conn_->pg) == CONNECTION_OK;
}

void ReceiptDatabase::SetConn(std::unique_ptr<Conn> conn)
{
    // connMutex_ keeps Interrupt on another thread from using a Conn while it is swapped out. The
    // old Conn is destroyed inside the lock.
    std::lock_guard<std::mutex> lock(connMutex_);
    conn_ = std::move(conn);
}

void ReceiptDatabase::Disconnect()
{
    SetConn(nullptr);
}

void ReceiptDatabase::Interrupt()
{
    // interrupted_ is set first, so a Connect that is waiting stops at its next turn. PQcancel
    // asks the server to cancel the running statement, and its error text is dropped.
    interrupted_ = true;
    std::lock_guard<std::mutex> lock(connMutex_);
    if (conn_ && conn_->cancel) {
        char error[256];
        PQcancel(conn_->cancel, error, sizeof error);
    }
}

bool ReceiptDatabase::Connect(bool create, std::string &problem)
{
    // failure_ starts over for each call. A live connection is reused without checking the schema
    // again.
    failure_ = Failure::None;
    if (IsConnected())
        return true;
    SetConn(nullptr);
    if (!LoadLibPq(problem)) {
        failure_ = Failure::Runtime;
        return false;
    }
    if (!CheckDatabaseConnection(conninfo_, problem)) {
        failure_ = Failure::Usage;
        return false;
    }
    // connectTimeout_ wins when positive. Otherwise the string's connect_timeout is used, raised
    // to at least 2 s, and 10 s when it has none; connect_timeout=1 gives 2 s.
    std::chrono::milliseconds timeout = connectTimeout_;
    if (timeout.count() <= 0) {
        timeout = std::chrono::seconds(10);
        if (PQconninfoOption *options = PQconninfoParse(conninfo_.c_str(), nullptr)) {
            for (const PQconninfoOption *o = options; o->keyword; ++o)
                if (std::strcmp(o->keyword, "connect_timeout") == 0 && o->val && std::atoi(o->val) > 0)
                    timeout = std::chrono::seconds(std::max(2, std::atoi(o->val)));
            PQconninfoFree(options);
        }
    }
    // The string's own values win over these defaults, which come before it;
    // the encoding, after it, is always UTF-8 (the receipts' text is).
    const char *keys[] = {"keepalives_idle", "keepalives_interval", "keepalives_count", "fallback_application_name",
                          "dbname", "client_encoding", nullptr};
    const char *values[] = {"30", "10", "3", "tillscribe", conninfo_.c_str(), "UTF8", nullptr};
    auto conn = std::make_unique<Conn>();
    // The expand_dbname flag of 1 makes libpq read the dbname value as the whole connection
    // string.
    conn->pg = PQconnectStartParams(keys, values, 1);
    if (!conn->pg) {
        problem = "cannot connect to the database: out of memory";
        failure_ = Failure::Runtime;
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Starting at WRITING follows libpq's non-blocking connect: the first wait is for the socket
    // to be writable.
    PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
    while (PQstatus(conn->pg) != CONNECTION_BAD && polling != PGRES_POLLING_OK && polling != PGRES_POLLING_FAILED) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            problem = "cannot connect to the database: no answer within "
                + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) + " s";
            failure_ = Failure::Runtime;
            return false;
        }
        // Waits in the direction PQconnectPoll last asked for, at most 100 ms at a time, so the
        // deadline and interrupted_ are checked often.
        pollfd fd{PQsocket(conn->pg), static_cast<short>(polling == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        const int waited = ::poll(&fd, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 100)));
        // A poll error other than EINTR leaves the loop; the status test below then reports a
        // failure.
        if (waited < 0 && errno != EINTR)
            break;
        // A poll that timed out calls nothing and only goes round to check the deadline again.
        if (waited > 0)
            polling = PQconnectPoll(conn->pg);
        if (interrupted_) {
            problem = "cannot connect to the database: stopped";
            failure_ = Failure::Runtime;
            return false;
        }
    }
    if (PQstatus(conn->pg) != CONNECTION_OK) {
        problem = "cannot connect to the database: " + Tidy(PQerrorMessage(conn->pg));
        failure_ = Failure::Runtime;
        return false;
    }
    // PQserverVersion gives the major version times 10000 for PostgreSQL 10 and later, so 100012
    // is reported as 10.
    if (PQserverVersion(conn->pg) < 110000) {
        problem = "the database server is PostgreSQL " + std::to_string(PQserverVersion(conn->pg) / 10000)
            + "; receipts need PostgreSQL 11 or later";
        failure_ = Failure::Runtime;
        return false;
    }
    // The cancel object is taken now and handed over with the connection, so Interrupt can cancel
    // the schema statements below as well.
    conn->cancel = PQgetCancel(conn->pg);
    SetConn(std::move(conn));
    try {
        // Later statements name tables without a schema, and this makes them resolve to
        // tillscribe.
        conn_->Exec("SELECT pg_catalog.set_config('search_path', 'tillscribe, public', false)");
        // Gives nullopt when schema_version does not exist, and 0 when it exists but holds no row.
        const auto version = [this]() -> std::optional<int> {
            Result has = conn_->Exec("SELECT to_regclass('tillscribe.schema_version') IS NOT NULL");
            if (!has.Bool(0, 0))
                return std::nullopt;
            Result v = conn_->Exec("SELECT max(version) FROM tillscribe.schema_version");
            return v.Null(0, 0) ? 0 : static_cast<int>(v.Int(0, 0));
        };
        std::optional<int> have = version();
        // Only Connect(true), as a load calls it, makes or upgrades tables; queries connect with
        // false and never write.
        if ((!have || *have < kReceiptDatabaseSchema) && create) {
            // One program makes the tables; another that comes meanwhile waits, then finds them.
            conn_->Exec("BEGIN");
            // The transaction lock is released at COMMIT. Reading the version again under it lets
            // a program that waited find the tables another one made meanwhile.
            conn_->Exec("SELECT pg_advisory_xact_lock(" + std::to_string(kLockSpace) + ", 0)");
            have = version();
            if (!have) {
                conn_->Exec("CREATE SCHEMA IF NOT EXISTS tillscribe");
                conn_->Exec("CREATE EXTENSION IF NOT EXISTS pg_trgm");
                conn_->Exec("CREATE TABLE tillscribe.schema_version(version integer NOT NULL)");
                for (const char *sql : kSchema1)
                    conn_->Exec(sql);
                conn_->Exec("INSERT INTO tillscribe.schema_version(version) VALUES(1)");
                have = 1;
            }
            // Later layouts are reached from here, one version at a time.
            conn_->Exec("COMMIT");
        }
        // Past these three tests the layout equals kReceiptDatabaseSchema. Each refusal drops the
        // connection, so the next call connects afresh.
        if (!have) {
            problem = "the database holds no receipts yet (load a folder with tillscribe-cli index first)";
            failure_ = Failure::Runtime;
            SetConn(nullptr);
            return false;
        }
        if (*have > kReceiptDatabaseSchema) {
            problem = "the database's receipts are in layout " + std::to_string(*have)
                + ", newer than this program's (" + std::to_string(kReceiptDatabaseSchema)
                + "): use the Tillscribe that wrote them, or a newer one";
            failure_ = Failure::Runtime;
            SetConn(nullptr);
            return false;
        }
        if (*have < kReceiptDatabaseSchema) {
            problem = "the database's receipts are in layout " + std::to_string(*have)
                + ", older than this program's: load a folder into it first to bring it up to date";
            failure_ = Failure::Runtime;
            SetConn(nullptr);
            return false;
        }
    } catch (const DbError &error) {
        problem = "the database: " + std::string(error.what());
        // 42501 is PostgreSQL's insufficient-privilege code.
        if (error.sqlState == "42501")
            problem += " (the role needs the right to create in the database, or its tables made by one that has)";
        failure_ = Failure::Runtime;
        SetConn(nullptr);
        return false;
    }
    return true;
}

// For "2025-12" the partition is receipts_2025_12, holding the days from 2025-12-01 up to, but not
// including, 2026-01-01. Its existence is checked again under the lock, so two loaders do not both
// make it. A month enters months only after its COMMIT. Errors are thrown, not returned.
bool ReceiptDatabase::EnsurePartitions(const std::vector<std::string> &months)
{
    for (const std::string &month : months) {
        if (conn_->months.count(month))
            continue;
        const std::string table = "receipts_" + month.substr(0, 4) + "_" + month.substr(5, 2);
        // Made in a transaction of its own, never inside a file's load: the
        // table's lock is held only as long as the making takes.
        conn_->Exec("BEGIN");
        try {
            conn_->Exec("SELECT pg_advisory_xact_lock(" + std::to_string(kLockSpace) + ", 0)");
            Result has = conn_->Exec("SELECT to_regclass($1) IS NOT NULL", {"tillscribe." + table});
            if (!has.Bool(0, 0))
                conn_->Exec("CREATE TABLE tillscribe." + table + " PARTITION OF tillscribe.receipts FOR VALUES FROM ('"
                            + month + "-01') TO ('" + NextMonth(month) + "-01')");
            conn_->Exec("COMMIT");
        } catch (const DbError &) {
            // Rolls back only on a live connection, then passes the error up.
            if (PQstatus(conn_->pg) == CONNECTION_OK)
                PQclear(PQexec(conn_->pg, "ROLLBACK"));
            throw;
        }
        conn_->months.insert(month);
    }
    return true;
}

bool ReceiptDatabase::Load(const std::string &folder, const std::string &name, bool nameIsDefault,
                           const ReceiptRules &rules, std::string &problem, const std::atomic<bool> *cancel)
{
    // A connection kept from an earlier load may have been closed since by a
    // server that restarted: its first statement finds out, and a new
    // connection is made once.
    const bool kept = IsConnected();
    // The retry happens only when the kept connection was dropped during the first try, no file
    // had been committed and the failure was of the runtime kind; Connect then opens a new
    // connection.
    if (LoadConnected(folder, name, nameIsDefault, rules, problem, cancel))
        return true;
    if (kept && !conn_ && stats_.filesRead == 0 && failure_ == Failure::Runtime)
        return LoadConnected(folder, name, nameIsDefault, rules, problem, cancel);
    return false;
}

bool ReceiptDatabase::LoadConnected(const std::string &folder, const std::string &name, bool nameIsDefault,
                                    const ReceiptRules &rules, std::string &problem, const std::atomic<bool> *cancel)
{
    // Each call starts with empty statistics.
    stats_ = {};
    if (!Connect(true, problem))
        return false;
    // Until the load succeeds, any return not given another kind counts as a runtime failure.
    failure_ = Failure::Runtime;
    const std::string real = RealPath(folder);
    const std::string host = HostName();
    const std::string place = host + ":" + real;
    // A change in the rules' fingerprint or in the capture file date layout makes LoadOnce load
    // the whole register again.
    const std::string fingerprint = rules.fingerprint + "\n" + CaptureFileDateLayout();
    // Rolls back the registration transaction and marks the failure as one of usage.
    const auto refuse = [&](const std::string &text) {
        PQclear(PQexec(conn_->pg, "ROLLBACK"));
        problem = text;
        failure_ = Failure::Usage;
        return false;
    };
    std::int64_t id = 0;
    bool locked = false;
    try {
        conn_->Exec("BEGIN");
        conn_->Exec("SELECT pg_advisory_xact_lock(" + std::to_string(kLockSpace) + ", 0)");
        // A register is found by host and resolved folder. A name given by default, not by the
        // user, may differ from the stored one without a refusal.
        Result kept = conn_->Exec("SELECT id, name FROM registers WHERE host = $1 AND folder = $2", {host, real});
        if (kept.Rows() > 0) {
            const std::string keptName = kept.Text(0, 1);
            if (!name.empty() && !nameIsDefault && name != keptName)
                return refuse(place + " is the register '" + keptName
                              + "' of the database: a register keeps the name it was first given (give --register "
                              + keptName + ", or none)");
            id = kept.Int(0, 0);
            stats_.registerName = keptName;
        } else {
            if (name.empty())
                return refuse(place + " is no register of the database yet: name it with --register NAME");
            if (!IsRegisterName(name))
                return refuse("'" + name + "' is not a register name (1 to 64 printable characters, no '/')");
            // Register names are unique in the table; checking first gives a message that names
            // the folder holding the name.
            Result other = conn_->Exec("SELECT host, folder FROM registers WHERE name = $1", {name});
            if (other.Rows() > 0)
                return refuse("the register '" + name + "' of the database is the folder " + other.Text(0, 0) + ":"
                              + other.Text(0, 1) + ", not " + place);
            Result made = conn_->Exec("INSERT INTO registers(name, host, folder, fingerprint) VALUES($1, $2, $3, $4)"
                                      " RETURNING id",
                                      {name, host, real, fingerprint});
            id = made.Int(0, 0);
            stats_.registerName = name;
            stats_.registered = true;
        }
        // The registration is committed before the register's lock is taken, so the shared lock
        // (kLockSpace, 0) is not held while waiting for another loader.
        conn_->Exec("COMMIT");

        // One loader a register at a time: a station and a hand-run index take turns.
        const std::string key = std::to_string(kLockSpace) + ", " + std::to_string(id);
        // A session-level lock, which outlives LoadOnce's transactions. It is released below, or
        // in the error handler, or when the session ends.
        if (waitForLoaders_) {
            conn_->Exec("SELECT pg_advisory_lock(" + key + ")");
        } else if (!conn_->Exec("SELECT pg_try_advisory_lock(" + key + ")").Bool(0, 0)) {
            problem = "the register '" + stats_.registerName + "' is being loaded by another program";
            failure_ = Failure::Busy;
            return false;
        }
        locked = true;
        {
            // months is rebuilt from the catalog on every load, since another program may have
            // made partitions since. A 16-character name receipts_YYYY_MM gives "YYYY-MM" from its
            // characters 9 to 12 and 14 to 15.
            Result parts = conn_->Exec("SELECT c.relname FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid"
                                       " WHERE i.inhparent = 'tillscribe.receipts'::regclass");
            conn_->months.clear();
            for (int row = 0; row < parts.Rows(); ++row) {
                const std::string table = parts.Text(row, 0); // receipts_YYYY_MM
                if (table.size() == 16)
                    conn_->months.insert(table.substr(9, 4) + "-" + table.substr(14, 2));
            }
        }
        // LoadOnce gives Again when a receipt needed a month table not yet made. The next round
        // recomputes the changed place from the files rows committed so far, so committed files
        // are not read again.
        Step step = Step::Again;
        // Each round makes at least one month's table, or ends.
        for (int round = 0; step == Step::Again && round < 1000; ++round)
            step = LoadOnce(id, folder, fingerprint, rules, problem, cancel);
        conn_->Exec("SELECT pg_advisory_unlock(" + key + ")");
        if (step != Step::Done)
            return false;
        failure_ = Failure::None;
        return true;
    } catch (const DbError &error) {
        // Nothing can be rolled back on a lost connection. The server rolls back the open
        // transaction and releases the session's advisory locks when the session ends, and the
        // files committed before stay as they are.
        if (error.connectionLost) {
            problem = "the connection to the database was lost: " + std::string(error.what())
                + (stats_.filesRead ? "; the files loaded before it are kept whole, the rest is loaded next time"
                                    : "");
            Disconnect();
        } else {
            // The connection is live, so the transaction is rolled back and the register's lock
            // released by hand. 57014 is the query-cancelled code PQcancel leads to.
            PQclear(PQexec(conn_->pg, "ROLLBACK"));
            if (locked)
                PQclear(PQexec(conn_->pg, ("SELECT pg_advisory_unlock(" + std::to_string(kLockSpace) + ", "
                                           + std::to_string(id) + ")").c_str()));
            problem = "the database: " + std::string(error.what());
            if (error.sqlState == "57014")
                problem = "the load was stopped";
        }
        return false;
    }
}

ReceiptDatabase::Step ReceiptDatabase::LoadOnce(std::int64_t registerId, const std::string &folder,
                                                const std::string &fingerprint, const ReceiptRules &rules,
                                                std::string &problem, const std::atomic<bool> *cancel)
{
    Conn &db = *conn_;
    const std::string reg = std::to_string(registerId);
    std::vector<JournalPart> parts;
    // Each file's position in parts is the seq stored for it in files and receipts.
    if (const int error = ListJournalParts(folder, parts)) {
        problem = folder + ": " + std::strerror(error);
        return Step::Failed;
    }
    // A changed fingerprint leaves stored empty, so the comparison below finds no common file and
    // everything is loaded again from seq 0.
    const bool reload = db.Exec("SELECT fingerprint FROM registers WHERE id = $1", {reg}).Text(0, 0) != fingerprint;
    std::vector<StoredFile> stored;
    if (!reload) {
        Result files = db.Exec("SELECT name, device, inode, size, mtime, head_length, encode(head_hash, 'hex'),"
                               " resume_offset, resume_line, carry_seq, carry_offset, carry_line"
                               " FROM files WHERE register_id = $1 ORDER BY seq",
                               {reg});
        for (int row = 0; row < files.Rows(); ++row) {
            StoredFile f;
            f.name = files.Text(row, 0);
            f.device = files.Int(row, 1);
            f.inode = files.Int(row, 2);
            f.size = files.Int(row, 3);
            f.modified = files.Int(row, 4);
            f.headLength = files.Int(row, 5);
            f.headHash = files.Text(row, 6);
            f.resumeOffset = files.Int(row, 7);
            f.resumeLine = files.Int(row, 8);
            if (!files.Null(row, 9)) {
                f.carrySeq = files.Int(row, 9);
                f.carryOffset = files.Int(row, 10);
                f.carryLine = files.Int(row, 11);
            }
            stored.push_back(std::move(f));
        }
    }

    // The first place where the journal may differ from what is loaded.
    std::optional<JournalPlace> changed;
    // Walks the files both lists share; the first one that differs fixes changed.
    const size_t common = std::min(parts.size(), stored.size());
    for (size_t i = 0; i < common && !changed; ++i) {
        const JournalPart &now = parts[i];
        const StoredFile &then = stored[i];
        const auto seq = static_cast<std::int64_t>(i);
        // A stored size of -1 marks a file that could not be read, so it never counts as the same
        // file and is read again.
        const bool sameFile = now.name == then.name && static_cast<std::int64_t>(now.device) == then.device
            && static_cast<std::int64_t>(now.inode) == then.inode && then.size >= 0;
        // The same size and modification time: the file is taken as unchanged.
        if (sameFile && now.size == then.size && now.modifiedNs == then.modified)
            continue;
        if (sameFile && now.size > then.size
            && HeadHashOf(now.path, then.headLength).toHex().toStdString() == then.headHash)
            changed = JournalPlace{seq, then.resumeOffset, then.resumeLine + 1}; // grown
        else
            changed = JournalPlace{seq, 0, 1};
    }
    // Every shared file is unchanged but the count differs. With 5 stored and 7 now, changed is
    // seq 5 at offset 0; with 7 stored and 5 now it is also seq 5, past the last file, and only
    // deletion follows.
    if (!changed && parts.size() != stored.size())
        changed = JournalPlace{static_cast<std::int64_t>(common), 0, 1};
    // Nothing changed and the fingerprint is the same: nothing is written.
    if (!changed && !reload)
        return Step::Done;
    if (!changed)
        changed = JournalPlace{0, 0, 1};
    // A register made by this load has nothing to reload, so it is not counted as reloaded.
    stats_.reloaded = stats_.reloaded || (reload && !stats_.registered);

    // Reading starts at the receipt that was open there, if any: the last
    // one loaded when it did not end before, or the one a file ended inside.
    JournalPlace start = *changed;
    // Nothing lies before the journal's beginning.
    if (changed->seq > 0 || changed->offset > 0) {
        // The last receipt that begins before the changed place. If it was not closed before that
        // place it is read again from its beginning. For example, with changed at seq 3, offset
        // 5000 and a receipt from seq 3, offset 4000 closed at seq 3, offset 4800, start stays at
        // 5000.
        Result last = db.Exec("SELECT file_seq, first_offset, first_line, closed_by_end, last_seq, end_offset"
                              " FROM receipts WHERE register_id = $1 AND (file_seq, first_offset) < ($2, $3)"
                              " ORDER BY file_seq DESC, first_offset DESC LIMIT 1",
                              {reg, std::to_string(changed->seq), std::to_string(changed->offset)});
        if (last.Rows() > 0) {
            const bool endedBefore = last.Bool(0, 3)
                && (last.Int(0, 4) < changed->seq || (last.Int(0, 4) == changed->seq && last.Int(0, 5) <= changed->offset));
            if (!endedBefore)
                start = {last.Int(0, 0), last.Int(0, 1), last.Int(0, 2)};
        }
        // A change at the start of a file: the receipt the previous file ended inside, when
        // earlier, is where reading starts.
        if (changed->offset == 0 && changed->seq > 0) {
            const StoredFile &before = stored[static_cast<size_t>(changed->seq - 1)];
            if (before.carrySeq) {
                const JournalPlace carry{*before.carrySeq, *before.carryOffset, *before.carryLine};
                if (carry < start)
                    start = carry;
            }
        }
    }

    // The months the files' days fall in have their tables before any load;
    // a receipt dated in another month makes its table and the load begins again.
    {
        // Month tables for the days of the files to be read; a receipt dated in another month is
        // caught by missing in the cutter's callback.
        std::vector<std::string> months;
        for (size_t i = static_cast<size_t>(start.seq); i < parts.size(); ++i)
            months.push_back(MonthOf(FormatCalendarDay(parts[i].day)));
        EnsurePartitions(months);
    }

    bool inTransaction = false, inCopy = false;
    // Ends a COPY with an error text, so the server throws its rows away, then drains the results
    // and rolls back. It does nothing when neither a COPY nor a transaction is open.
    const auto abandon = [&] {
        if (inCopy)
            PQputCopyEnd(db.pg, "the load stopped");
        if (inCopy || inTransaction) {
            while (PGresult *r = PQgetResult(db.pg))
                PQclear(r);
            PQclear(PQexec(db.pg, "ROLLBACK"));
        }
        inCopy = inTransaction = false;
    };
    std::string copy;
    // Rows are sent once 1 MiB has gathered, or on demand. PQputCopyData gives 1 when the data was
    // queued.
    const auto flush = [&](bool always) {
        if (copy.empty() || (!always && copy.size() < 1024 * 1024))
            return;
        if (PQputCopyData(db.pg, copy.data(), static_cast<int>(copy.size())) != 1)
            db.Fail();
        copy.clear();
    };
    // One transaction per file. Only the first one deletes the receipts from start and the files
    // rows from changed->seq and stores the fingerprint. The rows between start.seq and
    // changed->seq are kept and overwritten by the upsert below.
    const auto begin = [&](bool first) {
        db.Exec("BEGIN");
        inTransaction = true;
        // A register with nothing loaded yet has nothing to remove.
        if (first && (reload || !stored.empty())) {
            // Both deletes and the fingerprint take effect only with this first file's COMMIT; a
            // rollback undoes them.
            Result removed =
                db.Exec("DELETE FROM receipts WHERE register_id = $1 AND (file_seq, first_offset) >= ($2, $3)",
                        {reg, std::to_string(start.seq), std::to_string(start.offset)});
            // PQcmdTuples gives the number of deleted rows as text.
            stats_.receiptsRemoved += static_cast<size_t>(std::atoll(PQcmdTuples(removed.res)));
            db.Exec("DELETE FROM files WHERE register_id = $1 AND seq >= $2", {reg, std::to_string(changed->seq)});
            db.Exec("UPDATE registers SET fingerprint = $2 WHERE id = $1", {reg, fingerprint});
        }
        db.Exec("COPY receipts(register_id, file_seq, first_offset, first_line, last_seq, last_line, end_offset,"
                " closed_by_end, open, number, number_key, clerk, clerk_key, date, day, time, total, total_value,"
                " exceptions, exception_keys, text, text_cut) FROM STDIN");
        inCopy = true;
    };
    // PQputCopyEnd with no error text ends the COPY normally. The first result is COPY's own and
    // is checked; any others are drained.
    const auto endCopy = [&] {
        flush(true);
        inCopy = false;
        if (PQputCopyEnd(db.pg, nullptr) != 1)
            db.Fail();
        db.Check(PQgetResult(db.pg));
        while (PGresult *r = PQgetResult(db.pg))
            PQclear(r);
    };

    // The months a receipt needed with no table yet. The callback returns false on such a receipt,
    // which stops the read.
    std::set<std::string> missing;
    std::size_t added = 0;
    // Builds one COPY row, tab-separated, in the order of the COPY's column list, and ends it with
    // LF.
    ReceiptCutter cutter(rules, [&](const ReadReceipt &r) {
        if (cancel && cancel->load(std::memory_order_relaxed))
            return false;
        // A receipt without a printed date is filed under its file's day.
        const std::string day = FormatCalendarDay(r.date ? *r.date : parts[r.first.part].day);
        if (!db.months.count(MonthOf(day))) {
            missing.insert(MonthOf(day));
            return false;
        }
        std::vector<std::string> keys;
        for (const std::string &e : r.exceptions)
            keys.push_back(FoldAscii(e));
        // total_value stays NULL without a total. %.17g prints a double so that it reads back as
        // the same value.
        char total[40] = "\\N";
        if (r.hasTotal)
            std::snprintf(total, sizeof total, "%.17g", r.totalValue);
        copy += reg + '\t' + std::to_string(r.first.part) + '\t' + std::to_string(r.first.offset) + '\t'
            + std::to_string(r.first.line) + '\t' + std::to_string(r.last.part) + '\t' + std::to_string(r.last.line)
            + '\t' + std::to_string(r.endOffset) + '\t' + (r.closedByEnd ? 't' : 'f') + '\t' + (r.open ? 't' : 'f')
            + '\t';
        CopyOptional(copy, r.number);
        copy += '\t';
        // number_key and clerk_key go through NumberKey, so that Find matches "007" and "7" alike.
        CopyOptional(copy, NumberKey(r.number));
        copy += '\t';
        CopyOptional(copy, r.clerk);
        copy += '\t';
        CopyOptional(copy, NumberKey(r.clerk));
        copy += '\t';
        // date is NULL when the receipt printed none, but day is always set.
        copy += (r.date ? FormatCalendarDay(*r.date) : std::string("\\N")) + '\t' + day + '\t';
        CopyOptional(copy, r.time);
        copy += '\t';
        CopyOptional(copy, r.total);
        copy += '\t' + std::string(total) + '\t';
        CopyField(copy, ArrayLiteral(r.exceptions));
        copy += '\t';
        CopyField(copy, ArrayLiteral(keys));
        copy += '\t';
        CopyField(copy, r.text);
        copy += '\t';
        copy += r.textCut ? "t\n" : "f\n";
        ++added;
        flush(false);
        return true;
    });

    try {
        // start lies past the last file, so files were only removed from the end: the first
        // transaction deletes, and its COPY is empty.
        if (static_cast<size_t>(start.seq) >= parts.size()) {
            // Only files gone from the end: their receipts go.
            begin(true);
            endCopy();
            db.Exec("COMMIT");
            inTransaction = false;
            return Step::Done;
        }
        JournalPartReader reader;
        for (size_t i = static_cast<size_t>(start.seq); i < parts.size(); ++i) {
            // A cancel is seen here between files, and inside a file through the cutter's
            // callback, which stops the read.
            if (cancel && cancel->load(std::memory_order_relaxed))
                throw Stopped();
            begin(static_cast<std::int64_t>(i) == start.seq);
            const bool first = static_cast<std::int64_t>(i) == start.seq;
            const PartReadResult read = reader.Read(parts[i].path, first ? start.offset : 0, first ? start.line : 1,
                                                    [&](const JournalLine &line) { return cutter.Line(i, line); });
            bool finished = true;
            // Finish runs only after the journal's last file, to close the receipt still open at
            // its end.
            if (!read.stopped && i + 1 == parts.size())
                finished = cutter.Finish();
            // A stop with a missing month rolls back this file, makes the tables and asks for
            // another round; any other stop is a cancel.
            if (read.stopped || !finished) {
                if (missing.empty())
                    throw Stopped();
                abandon();
                EnsurePartitions(std::vector<std::string>(missing.begin(), missing.end()));
                return Step::Again;
            }
            endCopy();
            std::vector<std::optional<std::string>> row{reg, std::to_string(i), parts[i].name};
            // Device, inode, size -1, mtime and head length, then an empty bytea head hash and a
            // resume place of 0 and 0.
            if (read.error != 0) {
                // Not read (gone meanwhile, or held without sharing): a size
                // no file has, so that the next load tries it again.
                for (const char *v : {"0", "0", "-1", "0", "0"})
                    row.emplace_back(v);
                row.emplace_back("\\x");
                row.emplace_back("0");
                row.emplace_back("0");
                stats_.troubles.push_back(parts[i].path + ": "
                                          + (read.sharingViolation ? std::string("in use without sharing by another program")
                                             : read.notRegularFile ? std::string("no longer a regular file")
                                                                   : std::string(std::strerror(read.error))));
            } else {
                row.emplace_back(std::to_string(static_cast<std::int64_t>(read.device)));
                row.emplace_back(std::to_string(static_cast<std::int64_t>(read.inode)));
                row.emplace_back(std::to_string(read.size));
                row.emplace_back(std::to_string(read.modifiedNs));
                row.emplace_back(std::to_string(read.headLength));
                row.emplace_back("\\x" + read.headHash.toHex().toStdString());
                // Where the file's last complete line ends, and how many lines come before it: the
                // resume place used when the file has grown next time.
                row.emplace_back(std::to_string(read.completeOffset));
                row.emplace_back(std::to_string(read.completeLines));
                stats_.bytesRead += read.size - (first ? start.offset : 0);
            }
            // The receipt the file ends inside: read again from its beginning
            // when the load goes on from the next file another time.
            if (const std::optional<ReceiptPlace> open = cutter.OpenReceipt()) {
                row.emplace_back(std::to_string(open->part));
                row.emplace_back(std::to_string(open->offset));
                row.emplace_back(std::to_string(open->line));
            } else {
                row.emplace_back(std::nullopt);
                row.emplace_back(std::nullopt);
                row.emplace_back(std::nullopt);
            }
            row.emplace_back(FormatCalendarDay(parts[i].day));
            // An upsert, because the files rows from start.seq up to changed->seq were kept by the
            // first transaction's delete.
            db.Exec("INSERT INTO files(register_id, seq, name, device, inode, size, mtime, head_length, head_hash,"
                    " resume_offset, resume_line, carry_seq, carry_offset, carry_line, day)"
                    " VALUES($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15)"
                    " ON CONFLICT(register_id, seq) DO UPDATE SET name = EXCLUDED.name, device = EXCLUDED.device,"
                    " inode = EXCLUDED.inode, size = EXCLUDED.size, mtime = EXCLUDED.mtime,"
                    " head_length = EXCLUDED.head_length, head_hash = EXCLUDED.head_hash,"
                    " resume_offset = EXCLUDED.resume_offset, resume_line = EXCLUDED.resume_line,"
                    " carry_seq = EXCLUDED.carry_seq, carry_offset = EXCLUDED.carry_offset,"
                    " carry_line = EXCLUDED.carry_line, day = EXCLUDED.day",
                    row);
            db.Exec("COMMIT");
            inTransaction = false;
            // Statistics count only the files whose transaction committed, and added starts over
            // for the next file.
            ++stats_.filesRead;
            stats_.receiptsAdded += added;
            added = 0;
        }
        return Step::Done;
    } catch (const Stopped &) {
        abandon();
        problem = "the load was stopped";
        return Step::Failed;
    } catch (const DbError &) {
        // On a live connection the transaction is abandoned here; LoadConnected then decides about
        // the connection.
        if (PQstatus(db.pg) == CONNECTION_OK)
            abandon();
        throw;
    }
}

namespace {

// Columns 0 to 11 in the order ReceiptFromRow reads them; Find and ReceiptAt append r.text as
// column 12.
const char *kReceiptColumns =
    "SELECT g.name, f.name, l.name, r.first_line, r.last_line, r.number, r.clerk, to_char(r.date, 'YYYY-MM-DD'),"
    " r.time, r.total, r.exceptions, r.text_cut";
// files is joined twice, once for the file a receipt begins in and once for the file it ends in.
const char *kReceiptTables =
    " FROM receipts r JOIN registers g ON g.id = r.register_id"
    " JOIN files f ON f.register_id = r.register_id AND f.seq = r.file_seq"
    " JOIN files l ON l.register_id = r.register_id AND l.seq = r.last_seq";

// A NULL column reads as an empty string.
IndexedReceipt ReceiptFromRow(const Result &row, int i, bool withText)
{
    IndexedReceipt r;
    r.registerName = row.Text(i, 0);
    r.file = row.Text(i, 1);
    r.lastFile = row.Text(i, 2);
    r.firstLine = row.Int(i, 3);
    r.lastLine = row.Int(i, 4);
    r.number = row.Text(i, 5);
    r.clerk = row.Text(i, 6);
    r.date = row.Text(i, 7);
    r.time = row.Text(i, 8);
    r.total = row.Text(i, 9);
    r.exceptions = ParseArray(row.Text(i, 10));
    r.textCut = row.Bool(i, 11);
    if (withText)
        r.text = row.Text(i, 12);
    return r;
}

// LIKE's own signs stand for themselves.
std::string LikeContains(const std::string &text)
{
    std::string out = "%";
    for (const char c : FoldAscii(text)) {
        if (c == '%' || c == '_' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "%";
}

} // namespace

bool ReceiptDatabase::Find(const ReceiptQuery &query, const std::function<bool(const IndexedReceipt &)> &found,
                           std::string &problem)
{
    // Queries connect with create false and never make tables.
    if (!Connect(false, problem))
        return false;
    // As search: an empty text, or one that holds a line end, is on no line.
    if (query.text && (query.text->empty() || query.text->find_first_of("\r\n") != std::string::npos))
        return true;
    std::vector<std::optional<std::string>> params;
    std::string where;
    // The value becomes the next $n and replaces the first '?' in test, so a second value in
    // "r.day <= ?::date" gives "r.day <= $2::date". A test without a value is added as it stands.
    const auto condition = [&](const std::string &test, std::optional<std::string> value) {
        if (value) {
            params.push_back(std::move(value));
            where += (where.empty() ? " WHERE " : " AND ")
                + test.substr(0, test.find('?')) + "$" + std::to_string(params.size()) + test.substr(test.find('?') + 1);
        } else {
            where += (where.empty() ? " WHERE " : " AND ") + test;
        }
    };
    if (query.from)
        condition("r.day >= ?::date", FormatCalendarDay(*query.from));
    if (query.to)
        condition("r.day <= ?::date", FormatCalendarDay(*query.to));
    if (query.fromTime)
        condition("r.time >= ?", *query.fromTime);
    if (query.toTime) // "10:00" holds 10:00:59
        condition("r.time <= ?", *query.toTime + (query.toTime->size() <= 5 ? ":99" : ""));
    if (query.number)
        condition("r.number_key = ?", NumberKey(*query.number));
    if (query.clerk)
        condition("r.clerk_key = ?", NumberKey(*query.clerk));
    char number[40];
    if (query.minTotal) {
        std::snprintf(number, sizeof number, "%.17g", *query.minTotal);
        condition("r.total_value >= ?::float8", std::string(number));
    }
    if (query.maxTotal) {
        std::snprintf(number, sizeof number, "%.17g", *query.maxTotal);
        condition("r.total_value <= ?::float8", std::string(number));
    }
    // The && overlap holds when a receipt has any one of the asked exceptions.
    if (!query.exceptions.empty()) {
        std::vector<std::string> keys;
        for (const std::string &e : query.exceptions)
            keys.push_back(FoldAscii(e));
        condition("r.exception_keys && ?::text[]", ArrayLiteral(keys));
    }
    if (query.exceptionsOnly)
        condition("r.exception_keys <> '{}'", std::nullopt);
    if (!query.registers.empty())
        condition("g.name = ANY(?::text[])", ArrayLiteral(query.registers));
    if (query.text) {
        // LIKE on the text with A-Z folded, the pattern folded the same way:
        // A-Z match without regard to case, every other character exactly,
        // whatever the database's locale; the trigram index serves it.
        char fold[200];
        std::snprintf(fold, sizeof fold, kFold, "r.text");
        condition(std::string(fold) + " LIKE ?", LikeContains(*query.text));
    }
    // Rows come grouped by register name, in journal order within each register.
    const std::string sql = std::string(kReceiptColumns) + (query.withText ? ", r.text" : "") + kReceiptTables + where
        + " ORDER BY g.name, r.file_seq, r.first_offset";
    // Every parameter here has a value, so none is sent as NULL.
    std::vector<const char *> values;
    for (const auto &p : params)
        values.push_back(p->c_str());
    try {
        if (!PQsendQueryParams(conn_->pg, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                               nullptr, nullptr, 0))
            conn_->Fail();
        // A row at a time: a year of a chain is never held in memory.
        PQsetSingleRowMode(conn_->pg);
        bool wanted = true;
        std::optional<DbError> failed;
        // Every result is read until libpq gives null, even after a stop or an error, so that the
        // connection is ready for its next command.
        while (PGresult *res = PQgetResult(conn_->pg)) {
            Result r(res);
            const ExecStatusType status = PQresultStatus(res);
            if (status == PGRES_SINGLE_TUPLE) {
                // When found asks to stop, the query is cancelled on the server. interrupted_ is
                // cleared so that it does not stop a later Connect, and the rest of the rows and
                // the cancel error are dropped.
                if (wanted && !found(ReceiptFromRow(r, 0, query.withText))) {
                    wanted = false;
                    Interrupt();
                    interrupted_ = false;
                }
            } else if (status != PGRES_TUPLES_OK && wanted && !failed) {
                try {
                    conn_->Check(r.res);
                    r.res = nullptr;
                } catch (const DbError &error) {
                    failed = error;
                }
            }
        }
        if (failed)
            throw *failed;
        return true;
    } catch (const DbError &error) {
        problem = "the database: " + std::string(error.what());
        if (error.connectionLost)
            Disconnect();
        return false;
    }
}

bool ReceiptDatabase::ReceiptAt(const std::string &name, std::int64_t line, std::optional<IndexedReceipt> &receipt,
                                std::string &problem)
{
    // receipt stays empty whenever nothing is found; true then means only that nothing failed.
    receipt.reset();
    if (!Connect(false, problem))
        return false;
    // name is a register name, then '/', then a file name. The last '/' splits them, and a name
    // without one matches nothing.
    const size_t slash = name.find_last_of('/');
    if (slash == std::string::npos)
        return true;
    try {
        Result seq = conn_->Exec("SELECT f.register_id, f.seq FROM files f JOIN registers g ON g.id = f.register_id"
                                 " WHERE g.name = $1 AND f.name = $2",
                                 {name.substr(0, slash), name.substr(slash + 1)});
        if (seq.Rows() == 0)
            return true;
        const std::string s = seq.Text(0, 1), l = std::to_string(line);
        // Finds the receipt whose span, from (file_seq, first_line) to (last_seq, last_line),
        // holds the line. When more than one does, the one that begins latest is taken.
        Result at = conn_->Exec(std::string(kReceiptColumns) + ", r.text" + kReceiptTables
                                    + " WHERE r.register_id = $1 AND (r.file_seq, r.first_line) <= ($2, $3)"
                                      " AND (r.last_seq, r.last_line) >= ($2, $3)"
                                      " ORDER BY r.file_seq DESC, r.first_offset DESC LIMIT 1",
                                {seq.Text(0, 0), s, l});
        if (at.Rows() > 0)
            receipt = ReceiptFromRow(at, 0, true);
        return true;
    } catch (const DbError &error) {
        problem = "the database: " + std::string(error.what());
        if (error.connectionLost)
            Disconnect();
        return false;
    }
}

bool ReceiptDatabase::Registers(std::vector<DatabaseRegister> &registers, std::string &problem)
{
    registers.clear();
    if (!Connect(false, problem))
        return false;
    try {
        // The LEFT JOIN keeps a register without receipts: its count is 0, and its first and last
        // days are NULL, which read as empty.
        Result rows = conn_->Exec(
            "SELECT g.name, g.host, g.folder, count(r.*), to_char(min(r.day), 'YYYY-MM-DD'),"
            " to_char(max(r.day), 'YYYY-MM-DD') FROM registers g LEFT JOIN receipts r ON r.register_id = g.id"
            " GROUP BY g.id ORDER BY g.name");
        for (int i = 0; i < rows.Rows(); ++i)
            registers.push_back({rows.Text(i, 0), rows.Text(i, 1), rows.Text(i, 2), rows.Int(i, 3), rows.Text(i, 4),
                                 rows.Text(i, 5)});
        return true;
    } catch (const DbError &error) {
        problem = "the database: " + std::string(error.what());
        if (error.connectionLost)
            Disconnect();
        return false;
    }
}

ReceiptDatabaseFeeder::ReceiptDatabaseFeeder(std::string conninfo, std::string folder, std::string registerName,
                                             ReceiptRules rules, bool nameIsDefault)
    : conninfo_(std::move(conninfo)), folder_(std::move(folder)), name_(std::move(registerName)),
      rules_(std::move(rules)), nameIsDefault_(nameIsDefault)
{
    // The thread is started last, once every member it reads is set.
    thread_ = std::thread([this] { Run(); });
}

ReceiptDatabaseFeeder::~ReceiptDatabaseFeeder()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // cancel_ is the flag Load checks between files and receipts, and Interrupt cancels the
        // statement the server is running. The wake lets a waiting Run see quit_, and the join
        // waits for the load in progress to end.
        quit_ = true;
        cancel_ = true;
        if (db_)
            db_->Interrupt();
    }
    wake_.notify_all();
    thread_.join();
}

// Run copies the call under the lock and calls it on the feeder thread without the lock.
void ReceiptDatabaseFeeder::SetTellCall(std::function<void(bool, const std::string &)> call)
{
    std::lock_guard<std::mutex> lock(mutex_);
    tellCall_ = std::move(call);
}

void ReceiptDatabaseFeeder::SetLoadedCall(std::function<void(const DatabaseLoadStats &)> call)
{
    std::lock_guard<std::mutex> lock(mutex_);
    loadedCall_ = std::move(call);
}

void ReceiptDatabaseFeeder::SetRetryPeriod(std::chrono::milliseconds period)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Run reads it when it next waits for a retry.
        retry_ = period;
    }
    wake_.notify_all();
}

void ReceiptDatabaseFeeder::Poke()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Pokes that come before the thread wakes give one load.
        poked_ = true;
    }
    wake_.notify_one();
}

void ReceiptDatabaseFeeder::WaitIdle()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns once no poke is pending and no load runs, or once the feeder quits.
    idle_.wait(lock, [this] { return quit_ || (!poked_ && !busy_); });
}

void ReceiptDatabaseFeeder::Run()
{
    ReceiptDatabase db(conninfo_);
    // A station's own loads never wait long: not for a server that does not
    // answer, nor for another program loading the same register.
    db.SetConnectTimeout(std::chrono::seconds(5));
    // A register another program is loading is a Busy failure, not a wait.
    db.SetWaitForOtherLoaders(false);
    std::unique_lock<std::mutex> lock(mutex_);
    db_ = &db;
    std::string told;
    for (;;) {
        // While loads fail, the next one comes after retry_ even without a poke; otherwise only a
        // poke or quit wakes the thread.
        if (failing_)
            wake_.wait_for(lock, retry_, [this] { return quit_ || poked_; });
        else
            wake_.wait(lock, [this] { return quit_ || poked_; });
        if (quit_)
            break;
        poked_ = false;
        busy_ = true;
        // The lock is free during the load, so Poke, the setters and the destructor do not wait
        // for it.
        lock.unlock();
        std::string problem;
        const bool ok = db.Load(folder_, name_, nameIsDefault_, rules_, problem, &cancel_);
        const bool busyElsewhere = !ok && db.LastFailure() == ReceiptDatabase::Failure::Busy;
        // A Busy failure keeps the connection, since nothing went wrong with it.
        if (!ok && !busyElsewhere)
            db.Disconnect(); // a connection that failed once is made anew
        lock.lock();
        // The calls are copied under the lock and made without it.
        const auto tell = tellCall_;
        const auto loaded = loadedCall_;
        const bool quitting = quit_;
        const bool wasFailing = failing_;
        failing_ = !ok;
        lock.unlock();
        if (ok) {
            // The recovery is told only when a problem was told before.
            if (wasFailing && !told.empty() && tell)
                tell(false, "The receipt database is reachable again and is brought up to date");
            told.clear();
            if (loaded)
                loaded(db.LastLoad());
        } else if (!quitting && !busyElsewhere && told.empty()) {
            told = problem;
            if (tell)
                tell(true, problem);
        }
        lock.lock();
        // Ends a load and wakes WaitIdle.
        busy_ = false;
        idle_.notify_all();
    }
    // The lock is still held here, so the destructor's Interrupt never reaches db after it is
    // gone.
    db_ = nullptr;
    idle_.notify_all();
}

} // namespace tillscribe
