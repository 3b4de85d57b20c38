// The receipt index of a capture folder: every receipt's place, fields,
// exceptions and text, in SQLite (WAL, FTS5), for finding receipts fast.
//
//   ReceiptRules rules;  LoadReceiptRules("", rules, problem);
//   ReceiptIndex index(folder, rules);          // default place in the cache
//   if (!index.Update(problem)) ...             // brings it up to date
//   ReceiptQuery query;  query.clerk = "02";
//   index.Find(query, [](const IndexedReceipt &r) { ...; return true; }, problem);
//
// The index is derived data: the capture files stay the record. It lives in
// $XDG_CACHE_HOME/tillscribe/ (~/.cache/...), one file per capture folder,
// named after the folder's real path. One that is lost, corrupt, made by
// other rules or of another layout is rebuilt from the files; one that is
// stale is brought up to date: a file that grew is read on from its last
// complete receipt, one that changed, was replaced or went away has its
// receipts replaced or removed, and what follows it in the journal is read
// again. Each update is one transaction (BEGIN IMMEDIATE): two processes
// updating at once take turns (SQLite's lock, waited for up to the busy
// timeout), and readers in WAL mode never wait for a writer.
//
// Update is cheap when little changed: one directory read and one stat a
// file when nothing did, the grown part and one receipt before it when the
// file being captured into grew. A station calls it after each write-out,
// from a thread of its own (ReceiptIndexer), never from the byte path.
//
// One ReceiptIndex is used by one thread at a time.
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

// $XDG_CACHE_HOME/tillscribe/ + the folder's name + a hash of its real path.
std::string DefaultReceiptIndexPath(const std::string &folder);

struct ReceiptUpdateStats {
    bool rebuilt = false;     // from nothing
    bool changed = false;     // anything was read
    std::size_t filesRead = 0;
    std::size_t receiptsAdded = 0;
    std::size_t receiptsRemoved = 0;
    // Files that could not be read ("PATH: reason"); tried again next time.
    std::vector<std::string> troubles;
};

// How far a station has checked the journal: the end of a receipt.
struct JournalMark {
    std::string file;        // a name in the folder
    std::int64_t offset = 0; // after the receipt's last line
};

class ReceiptIndex : public ReceiptSource {
public:
    // indexPath empty: DefaultReceiptIndexPath(folder); ":memory:" for one
    // that lives only as long as this object.
    ReceiptIndex(std::string folder, ReceiptRules rules, std::string indexPath = {});
    ~ReceiptIndex() override;
    ReceiptIndex(const ReceiptIndex &) = delete;
    ReceiptIndex &operator=(const ReceiptIndex &) = delete;

    // How long an update waits for another updater to finish (default 10 min).
    void SetBusyTimeout(std::chrono::milliseconds timeout) { busyTimeout_ = timeout; }

    // Brings the index up to date with the folder. cancel, when set by
    // another thread, stops the update between two receipts; the index then
    // stays as it was. False with problem (a sentence naming the file).
    bool Update(std::string &problem, const std::atomic<bool> *cancel = nullptr);
    const ReceiptUpdateStats &LastUpdate() const { return stats_; }

    bool Find(const ReceiptQuery &query, const std::function<bool(const IndexedReceipt &)> &found,
              std::string &problem) override;
    bool ReceiptAt(const std::string &name, std::int64_t line, std::optional<IndexedReceipt> &receipt,
                   std::string &problem) override;

    // The complete receipts no station has checked yet, marked checked in
    // the same transaction: those with an exception come back in told,
    // oldest first, with their text (date: the receipt's, else its file's
    // day). A receipt read again (its file grew, changed or was replaced)
    // keeps its mark, so none is told twice. An index that no station has
    // checked before (new, rebuilt, made by the command line) tells none of
    // the receipts it holds, or with checkedThrough set only those that end
    // after it (a mark with no file: the journal's start). checkedThrough
    // becomes the end of the last complete receipt.
    bool TakeUnreported(std::optional<JournalMark> &checkedThrough, std::vector<IndexedReceipt> &told,
                        std::string &problem);

    const std::string &Folder() const { return folder_; }
    const std::string &IndexPath() const { return indexPath_; }

private:
    struct Db;
    bool Open(std::string &problem);
    bool UpdateOnce(std::string &problem, const std::atomic<bool> *cancel, bool &corrupt);
    void Close();

    std::string folder_;
    ReceiptRules rules_;
    std::string indexPath_;
    std::chrono::milliseconds busyTimeout_{10 * 60 * 1000};
    std::unique_ptr<Db> db_;
    ReceiptUpdateStats stats_;
};

// The station's indexer: a thread of its own that brings a folder's index
// up to date whenever asked. Poke() never waits (the byte path may call it);
// pokes that come while an update runs make one more update after it.
//
//   ReceiptIndexer indexer(folder, rules);   // the thread starts
//   indexer.SetProblemCall([](const std::string &p) { ... });   // from the thread
//   indexer.Poke();                            // after each write-out
//   ~ReceiptIndexer                            // stops a running update, joins
class ReceiptIndexer {
public:
    ReceiptIndexer(std::string folder, ReceiptRules rules, std::string indexPath = {});
    ~ReceiptIndexer();
    ReceiptIndexer(const ReceiptIndexer &) = delete;
    ReceiptIndexer &operator=(const ReceiptIndexer &) = delete;

    // Called on the indexer's thread after an update fails; a problem is
    // told once until an update succeeds again.
    void SetProblemCall(std::function<void(const std::string &)> call);
    // Called on the indexer's thread after each update that succeeded.
    void SetUpdatedCall(std::function<void(const ReceiptUpdateStats &)> call);
    void Poke();
    // Called on the indexer's thread after each update that succeeded, with
    // the receipts newly completed with an exception (TakeUnreported), when
    // there are any. A new or rebuilt index tells none of the receipts
    // that ended before the journal's end when the indexer was made.
    void SetExceptionsCall(std::function<void(const std::vector<IndexedReceipt> &)> call);
    // Waits until every poke so far has been served (for tests and shutdown).
    void WaitIdle();

private:
    void Run();

    std::string folder_, indexPath_;
    ReceiptRules rules_;
    std::optional<JournalMark> startMark_;
    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    bool poked_ = false, busy_ = false, quit_ = false;
    std::atomic<bool> cancel_{false};
    std::function<void(const std::string &)> problemCall_;
    std::function<void(const ReceiptUpdateStats &)> updatedCall_;
    std::function<void(const std::vector<IndexedReceipt> &)> exceptionsCall_;
    std::thread thread_;
};

} // namespace tillscribe
