// A head office's receipt database: the receipts of many registers in one
// PostgreSQL database, loaded from their capture folders and searched by
// several people at once. Through libpq directly; this unit is a library of
// its own, so that only the programs that use it load libpq.
//
//   std::string problem;
//   if (!CheckDatabaseConnection(uri, problem)) ...          // parses, holds no password
//   ReceiptDatabase db(uri);
//   if (!db.Load(folder, "shop12-till3", false, rules, problem)) ...   // incremental
//   ReceiptQuery query;  query.registers = {"shop12-till3"};  query.clerk = "02";
//   db.Find(query, [](const IndexedReceipt &r) { ...; return true; }, problem);
//   std::vector<DatabaseRegister> registers;  db.Registers(registers, problem);
//   db.ReceiptAt("shop12-till3/12_05_25_1.txt", 120, receipt, problem);  // REGISTER/FILE
//
// The tables live in the schema "tillscribe" of the database, made and
// upgraded by Load (a version table says which layout they have; a
// database of a newer layout is refused, never written). Receipts are kept
// by register, file and first line, in a table partitioned by month of the
// receipt's day, with the text searched through a trigram index on the text
// with A-Z folded, so that --text matches exactly what it matches in a
// folder's own index.
//
// Load reads the folder with the receipt reader (ReceiptReader.h) from where
// the database stands: a grown file from its last complete receipt, a changed
// or removed file again, as the folder's own index does; each file's
// receipts go in in one transaction, so a load cut short (the server gone,
// the program stopped) leaves whole files and is taken up from there.
//
// The connection string is a libpq URI or keyword string; it may not hold a
// password (libpq finds one in PGPASSFILE, ~/.pgpass or PGPASSWORD). One
// ReceiptDatabase is used by one thread at a time; Interrupt may be called
// from another.
#pragma once

#include "JournalSearch.h"
#include "ReceiptRules.h"
#include "ReceiptSource.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tillscribe {

// The layout of the tables this program writes and reads.
inline constexpr int kReceiptDatabaseSchema = 1;

// True when conninfo parses as a libpq URI or keyword string and holds no
// password; else false with problem (a sentence for the command line).
bool CheckDatabaseConnection(const std::string &conninfo, std::string &problem);

// A register name: 1 to 64 printable characters, no "/" (REGISTER/FILE
// names a receipt's file).
bool IsRegisterName(const std::string &name);

// The name a folder gets when none is given: its own (net-till2), when
// that is a register name.
inline std::string DefaultRegisterName(const std::string &folder)
{
    std::string name = folder;
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    const size_t slash = name.find_last_of('/');
    name = slash == std::string::npos ? name : name.substr(slash + 1);
    return IsRegisterName(name) ? name : std::string("register");
}

struct DatabaseRegister {
    std::string name, host, folder;
    std::int64_t receipts = 0;
    std::string firstDay, lastDay; // YYYY-MM-DD; empty without receipts
};

struct DatabaseLoadStats {
    std::string registerName;     // the name used (given, or kept for the folder)
    bool registered = false;      // the folder became a register of the database now
    bool reloaded = false;        // all of it read again (new rules or file-name layout)
    std::size_t filesRead = 0;
    std::size_t receiptsAdded = 0;
    std::size_t receiptsRemoved = 0;
    std::int64_t bytesRead = 0;
    std::vector<std::string> troubles; // files that could not be read ("PATH: reason")
};

class ReceiptDatabase : public ReceiptSource {
public:
    // Why Load or Connect failed: something the command line should not have
    // asked (a register's name in conflict) or something that went wrong.
    enum class Failure { None, Usage, Runtime, Busy };

    explicit ReceiptDatabase(std::string conninfo);
    ~ReceiptDatabase() override;
    ReceiptDatabase(const ReceiptDatabase &) = delete;
    ReceiptDatabase &operator=(const ReceiptDatabase &) = delete;

    // How long a connection may take (default: the string's connect_timeout, else 10 s).
    void SetConnectTimeout(std::chrono::milliseconds timeout) { connectTimeout_ = timeout; }
    // A loader that finds another loading the same register: wait for it
    // (default), or give up at once with Failure::Busy.
    void SetWaitForOtherLoaders(bool wait) { waitForLoaders_ = wait; }

    // Connects and checks the tables (create: made or upgraded when missing
    // or older). False with problem; Connect again after a failure tries anew.
    bool Connect(bool create, std::string &problem);
    bool IsConnected() const;
    void Disconnect();
    // Stops a connection being made or a statement running, from another thread.
    void Interrupt();

    // Brings the register of folder up to date. name: the register's name;
    // with nameIsDefault it only names a folder the database does not know
    // yet (the name kept for the folder wins); else a name other than the
    // one kept is refused (Failure::Usage), and so is a name another folder
    // has. An empty name is refused for a folder the database does not know.
    // cancel, set by another thread, stops the load between two files.
    bool Load(const std::string &folder, const std::string &name, bool nameIsDefault, const ReceiptRules &rules,
              std::string &problem, const std::atomic<bool> *cancel = nullptr);
    const DatabaseLoadStats &LastLoad() const { return stats_; }
    Failure LastFailure() const { return failure_; }

    // The registers, by name.
    bool Registers(std::vector<DatabaseRegister> &registers, std::string &problem);

    bool Find(const ReceiptQuery &query, const std::function<bool(const IndexedReceipt &)> &found,
              std::string &problem) override;
    // name: "REGISTER/FILE".
    bool ReceiptAt(const std::string &name, std::int64_t line, std::optional<IndexedReceipt> &receipt,
                   std::string &problem) override;

    // The connection string as given (never holds a password).
    const std::string &Connection() const { return conninfo_; }

private:
    struct Conn;
    enum class Step { Done, Again, Failed };
    bool LoadConnected(const std::string &folder, const std::string &name, bool nameIsDefault,
                       const ReceiptRules &rules, std::string &problem, const std::atomic<bool> *cancel);
    Step LoadOnce(std::int64_t registerId, const std::string &folder, const std::string &fingerprint,
                  const ReceiptRules &rules, std::string &problem, const std::atomic<bool> *cancel);
    bool EnsurePartitions(const std::vector<std::string> &months);

    std::string conninfo_;
    std::chrono::milliseconds connectTimeout_{0};
    bool waitForLoaders_ = true;
    void SetConn(std::unique_ptr<Conn> conn);

    std::unique_ptr<Conn> conn_;
    std::mutex connMutex_; // conn_ changes, and Interrupt reads it
    std::atomic<bool> interrupted_{false};
    DatabaseLoadStats stats_;
    Failure failure_ = Failure::None;
};

// A station's loader: a thread of its own that keeps a register of the
// database current with the capture folder. Poke() never waits (the station
// calls it after each write-out). When the database cannot be reached or
// refuses, capture goes on: the problem is told once, the loader tries again
// every retry period and after each poke, and says once when it caught up.
//
//   ReceiptDatabaseFeeder feeder(uri, folder, "shop12-till3", rules);
//   feeder.SetTellCall([](bool problem, const std::string &text) { ... });  // from the thread
//   feeder.Poke();
//   ~ReceiptDatabaseFeeder    // stops a connection or load going on, joins
class ReceiptDatabaseFeeder {
public:
    ReceiptDatabaseFeeder(std::string conninfo, std::string folder, std::string registerName, ReceiptRules rules,
                          bool nameIsDefault = false);
    ~ReceiptDatabaseFeeder();
    ReceiptDatabaseFeeder(const ReceiptDatabaseFeeder &) = delete;
    ReceiptDatabaseFeeder &operator=(const ReceiptDatabaseFeeder &) = delete;

    // problem true: the database cannot be kept current (told once until a
    // load succeeds); false: it is current again after a problem.
    void SetTellCall(std::function<void(bool problem, const std::string &text)> call);
    // After each load that succeeded.
    void SetLoadedCall(std::function<void(const DatabaseLoadStats &)> call);
    // How soon a failed load is tried again without a poke (default 30 s).
    void SetRetryPeriod(std::chrono::milliseconds period);
    void Poke();
    // Waits until every poke so far has been served (tests, shutdown).
    void WaitIdle();

private:
    void Run();

    std::string conninfo_, folder_, name_;
    ReceiptRules rules_;
    bool nameIsDefault_;
    ReceiptDatabase *db_ = nullptr; // while the thread runs
    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    bool poked_ = false, busy_ = false, quit_ = false, failing_ = false;
    std::chrono::milliseconds retry_{30000};
    std::atomic<bool> cancel_{false};
    std::function<void(bool, const std::string &)> tellCall_;
    std::function<void(const DatabaseLoadStats &)> loadedCall_;
    std::thread thread_;
};

} // namespace tillscribe
