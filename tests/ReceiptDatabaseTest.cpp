// The head office's receipt database, against a real PostgreSQL server of the
// tests' own (scripts/with-postgres.sh): folders loaded as registers, the
// same queries answered as a folder's own index answers them, loads taken up
// where they stopped, bad input refused, and a capturing service that outlives
// the server.
#include "CliProcess.h"
#include "ReceiptDatabase.h"
#include "ReceiptIndex.h"
#include "ReceiptReader.h"
#include "ReceiptRules.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <arpa/inet.h>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tillscribe {
namespace {

using namespace std::chrono_literals;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

std::string Shell(const std::string &command, int *status = nullptr)
{
    std::string out;
    FILE *pipe = ::popen(command.c_str(), "r");
    char buffer[4096];
    size_t n;
    while (pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    const int raw = pipe ? ::pclose(pipe) : -1;
    if (status)
        *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

const std::string kScript = std::string(TILLSCRIBE_SOURCE_DIR) + "/scripts/with-postgres.sh";

// The server of the test run: the one ctest's fixture started
// (TILLSCRIBE_TEST_POSTGRES names its folder), else one of this program's own.
class Server : public ::testing::Environment {
public:
    static Server *instance;
    void SetUp() override
    {
        if (const char *given = std::getenv("TILLSCRIBE_TEST_POSTGRES"); given && *given) {
            dir_ = given;
        } else {
            dir_ = "/tmp/tillscribe-pg-" + std::to_string(::getpid());
            own_ = true;
            Shell("bash '" + kScript + "' start '" + dir_ + "' 2>&1");
        }
        conninfo_ = ReadFile(dir_ + "/conninfo");
        while (!conninfo_.empty() && conninfo_.back() == '\n')
            conninfo_.pop_back();
        absent_ = ReadFile(dir_ + "/absent");
        if (conninfo_.empty() && absent_.empty())
            absent_ = "the test server in " + dir_ + " did not start (see " + dir_ + "/server.log)";
    }
    void TearDown() override
    {
        if (own_) {
            Shell("bash '" + kScript + "' stop '" + dir_ + "' 2>&1");
            std::filesystem::remove_all(dir_);
        }
    }
    std::string dir_, conninfo_, absent_;
    bool own_ = false;
};
Server *Server::instance = static_cast<Server *>(::testing::AddGlobalTestEnvironment(new Server));

// One statement as the server's owner; its first value.
std::string Sql(const std::string &conninfo, const std::string &sql)
{
    PGconn *pg = PQconnectdb(conninfo.c_str());
    std::string value;
    if (PQstatus(pg) != CONNECTION_OK) {
        ADD_FAILURE() << PQerrorMessage(pg);
    } else {
        PGresult *res = PQexec(pg, sql.c_str());
        if (PQresultStatus(res) != PGRES_TUPLES_OK && PQresultStatus(res) != PGRES_COMMAND_OK)
            ADD_FAILURE() << sql << ": " << PQresultErrorMessage(res);
        else if (PQntuples(res) > 0)
            value = PQgetvalue(res, 0, 0);
        PQclear(res);
    }
    PQfinish(pg);
    return value;
}

// A database of the test's own on the server (dropped at the end).
class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = std::setlocale(LC_TIME, nullptr);
        std::setlocale(LC_TIME, "C"); // file names MM_DD_YY_N.txt
        const Server &server = *Server::instance;
        if (!server.absent_.empty()) {
            if (const char *required = std::getenv("TILLSCRIBE_DATABASE_TEST"); required && std::string(required) == "required")
                FAIL() << server.absent_;
            GTEST_SKIP() << server.absent_;
        }
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        name_ = "t_" + std::to_string(::getpid()) + "_" + info->name();
        for (char &c : name_)
            c = std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_';
        name_ = name_.substr(0, 60);
        admin_ = server.conninfo_;
        Sql(admin_, "DROP DATABASE IF EXISTS " + name_);
        Sql(admin_, "CREATE DATABASE " + name_);
        db_ = "host=" + server.dir_ + " user=tillscribe_test dbname=" + name_;
    }
    void TearDown() override
    {
        std::setlocale(LC_TIME, saved_.c_str());
        if (!name_.empty())
            Sql(admin_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    }

    ReceiptRules Rules(const std::string &text = BuiltInReceiptRulesText())
    {
        ReceiptRules rules;
        std::string problem;
        EXPECT_TRUE(ParseReceiptRules(text, "receipts.ini", rules, problem)) << problem;
        return rules;
    }

    std::string saved_, name_, admin_, db_;
    TempDir dir_;
};

// "REGISTER|FILE:FIRST-[LASTFILE:]LAST|number|clerk|date|time|total|exceptions"
std::string Summary(const IndexedReceipt &r)
{
    std::string exceptions;
    for (const std::string &e : r.exceptions)
        exceptions += (exceptions.empty() ? "" : ";") + e;
    return r.registerName + "|" + r.file + ":" + std::to_string(r.firstLine) + "-"
        + (r.lastFile == r.file ? "" : r.lastFile + ":") + std::to_string(r.lastLine) + "|" + r.number + "|" + r.clerk
        + "|" + r.date + "|" + r.time + "|" + r.total + "|" + exceptions + (r.textCut ? "|cut" : "");
}

std::vector<std::string> Found(ReceiptSource &source, const ReceiptQuery &query, const std::string &asRegister = {})
{
    std::vector<std::string> found;
    std::string problem;
    EXPECT_TRUE(source.Find(query,
                            [&](const IndexedReceipt &r) {
                                IndexedReceipt named = r;
                                if (!asRegister.empty())
                                    named.registerName = asRegister;
                                return found.push_back(Summary(named)), true;
                            },
                            problem))
        << problem;
    return found;
}

// What a folder's own index, made from nothing, finds: the register's rows.
std::vector<std::string> FromFolder(const std::string &folder, const ReceiptRules &rules, const std::string &name,
                                    const ReceiptQuery &query = {})
{
    ReceiptIndex index(folder, rules, ":memory:");
    std::string problem;
    EXPECT_TRUE(index.Update(problem)) << problem;
    return Found(index, query, name);
}

std::string Sale(const char *number, const char *clerk, const char *date, const char *total,
                 std::initializer_list<const char *> extra = {})
{
    std::string text = std::string("      VIVUDIV MARKET\r\nDATE ") + date + "  TIME 10:02\r\nRECEIPT " + number
        + "   CLERK " + clerk + "\r\nBREAD                       2.49\r\n";
    for (const char *line : extra)
        text += std::string(line) + "\r\n";
    return text + "TOTAL                    " + total + "\r\n\r\n";
}

// A simulated day of the ER-6500, as the station captures it.
void SimulatedDay(const std::string &path, const std::string &day, int receipts)
{
    int status = 0;
    const std::string cli = TILLSCRIBE_CLI;
    Shell("'" + cli + "' simulate --model ER-6500 --day " + day + " --receipts " + std::to_string(receipts)
              + " --out - | '" + cli + "' filter --model ER-6500 > '" + path + "'",
          &status);
    ASSERT_EQ(status, 0) << path;
}

struct CliRun {
    int status;
    std::string out, err;
};

CliRun Cli(const TempDir &dir, const std::string &arguments, const std::string &environment = {})
{
    // Bounded: a command that should have been refused may otherwise run on.
    const std::string command = "timeout 120 env LC_ALL=C XDG_CACHE_HOME='" + (dir / "cache") + "' XDG_CONFIG_HOME='"
        + (dir / "config") + "' " + environment + " '" + TILLSCRIBE_CLI + "' " + arguments + " >'" + (dir / "stdout")
        + "' 2>'" + (dir / "stderr") + "'";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(dir / "stdout"), ReadFile(dir / "stderr")};
}

TEST_F(DatabaseTest, TwoFoldersAsTwoRegistersAnswerAsTheirOwnIndexes)
{
    const std::string a = dir_ / "shop1", b = dir_ / "shop2";
    std::filesystem::create_directories(a);
    std::filesystem::create_directories(b);
    SimulatedDay(a + "/11_30_25_1.txt", "2025-11-30", 120);
    SimulatedDay(a + "/12_01_25_1.txt", "2025-12-01", 120);
    SimulatedDay(b + "/12_01_25_1.txt", "2025-12-01", 90);
    // By hand: a receipt a roll-over cut in two, one dated in a month no
    // file is of, text with signs LIKE knows, a letter beyond A-Z, and a
    // receipt the file ends inside.
    WriteFile(a + "/12_02_25_1.txt",
              Sale("001201", "02", "12/02/2025", "4.04", {"DISCOUNT 100%"})
                  + Sale("001202", "03", "12/02/2025", "104.04-", {"REFUND Caf\xe9"})
                  + Sale("001203", "02", "01/15/2026", "7.00", {"NOTE a_b"}) + "      VIVUDIV MARKET\r\nDATE 12/02/2025"
                  + "  TIME 23:59\r\nRECEIPT 001204   CLERK 04\r\n");
    WriteFile(a + "/12_02_25_2.txt", "VOID ITEM TEA\r\nTOTAL                    2.00\r\n\r\n"
                                         + Sale("001205", "4", "12/02/2025", "55.00") + "      VIVUDIV MARKET\r\nRECEIPT 1206");
    const ReceiptRules rules = Rules();
    ReceiptDatabase db(db_);
    std::string problem;
    ASSERT_TRUE(db.Load(a, "shop1", false, rules, problem)) << problem;
    EXPECT_TRUE(db.LastLoad().registered);
    // A receipt dated in January makes January's table; the load goes on from
    // the files it had loaded, the receipt they ended in read again.
    EXPECT_EQ(db.LastLoad().receiptsAdded - db.LastLoad().receiptsRemoved, FromFolder(a, rules, "shop1").size());
    ASSERT_TRUE(db.Load(b, "shop2", false, rules, problem)) << problem;

    struct Case {
        const char *what;
        ReceiptQuery query;
    };
    const auto q = [](auto set) {
        ReceiptQuery query;
        set(query);
        return query;
    };
    const std::vector<Case> cases = {
        {"all", {}},
        {"clerk 2", q([](ReceiptQuery &x) { x.clerk = "2"; })},
        {"number", q([](ReceiptQuery &x) { x.number = "1203"; })},
        {"day range", q([](ReceiptQuery &x) { x.from = CalendarDay{2025, 12, 1}; x.to = CalendarDay{2025, 12, 2}; })},
        {"next year", q([](ReceiptQuery &x) { x.from = CalendarDay{2026, 1, 1}; })},
        {"totals", q([](ReceiptQuery &x) { x.minTotal = -200; x.maxTotal = 5; })},
        {"exceptions", q([](ReceiptQuery &x) { x.exceptions = {"REFUND", "void-item", "no-sale"}; })},
        {"exceptions only", q([](ReceiptQuery &x) { x.exceptionsOnly = true; })},
        {"text", q([](ReceiptQuery &x) { x.text = "void"; })},
        {"text and clerk", q([](ReceiptQuery &x) { x.text = "tea"; x.clerk = "04"; })},
        {"text e-acute", q([](ReceiptQuery &x) { x.text = "CAF\xc3\xa9"; })},
        {"text E-acute", q([](ReceiptQuery &x) { x.text = "caf\xc3\x89"; })},
        {"text percent", q([](ReceiptQuery &x) { x.text = "100%"; })},
        {"text underscore", q([](ReceiptQuery &x) { x.text = "a_b"; })},
        {"text any one", q([](ReceiptQuery &x) { x.text = "_"; })},
        {"text across lines", q([](ReceiptQuery &x) { x.text = "TEA\nTOTAL"; })},
    };
    for (const Case &c : cases) {
        ReceiptQuery one = c.query;
        one.registers = {"shop1"};
        const std::vector<std::string> expected = FromFolder(a, rules, "shop1", c.query);
        EXPECT_EQ(Found(db, one), expected) << c.what;
        // Both registers: shop1's, then shop2's.
        std::vector<std::string> both = expected;
        for (const std::string &row : FromFolder(b, rules, "shop2", c.query))
            both.push_back(row);
        EXPECT_EQ(Found(db, c.query), both) << c.what;
    }
    EXPECT_GT(Found(db, {}).size(), 300u);
    EXPECT_EQ(Found(db, q([](ReceiptQuery &x) { x.text = "caf\xc3\xa9"; x.registers = {"shop1"}; })).size(), 1u);

    // A receipt by its line, the one a roll-over cut in two included.
    ReceiptIndex index(a, rules, ":memory:");
    ASSERT_TRUE(index.Update(problem)) << problem;
    for (const auto &[file, line] : std::vector<std::pair<std::string, int>>{
             {"12_02_25_1.txt", 9}, {"12_02_25_1.txt", 23}, {"12_02_25_2.txt", 1}, {"11_30_25_1.txt", 40}}) {
        std::optional<IndexedReceipt> there, here;
        ASSERT_TRUE(index.ReceiptAt(file, line, there, problem)) << problem;
        ASSERT_TRUE(db.ReceiptAt("shop1/" + file, line, here, problem)) << problem;
        ASSERT_TRUE(there && here) << file << ":" << line;
        EXPECT_EQ(here->text, there->text);
        there->registerName = "shop1";
        EXPECT_EQ(Summary(*here), Summary(*there));
    }

    std::vector<DatabaseRegister> registers;
    ASSERT_TRUE(db.Registers(registers, problem)) << problem;
    ASSERT_EQ(registers.size(), 2u);
    EXPECT_EQ(registers[0].name, "shop1");
    EXPECT_EQ(registers[0].folder, std::filesystem::canonical(a).string());
    EXPECT_EQ(registers[0].lastDay, "2026-01-15");
    EXPECT_EQ(registers[1].receipts, static_cast<std::int64_t>(FromFolder(b, rules, "shop2").size()));

    // The command line: the same rows, named REGISTER/FILE.
    const CliRun local = Cli(dir_, "receipts --dir '" + a + "' --exception refund --format csv");
    const CliRun remote = Cli(dir_, "receipts --db '" + db_ + "' --register shop1 --exception refund --format csv");
    ASSERT_EQ(local.status, 0) << local.err;
    ASSERT_EQ(remote.status, 0) << remote.err;
    std::string renamed = local.out;
    for (size_t at; (at = renamed.find(a + "/")) != std::string::npos;)
        renamed.replace(at, a.size() + 1, "shop1/");
    EXPECT_EQ(remote.out, renamed);
    const CliRun shown = Cli(dir_, "receipts --db '" + db_ + "' --show shop1/12_02_25_2.txt:1");
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out.substr(0, 60), "shop1/12_02_25_1.txt:22-shop1/12_02_25_2.txt:3  No. 001204  ");
}

// Each change of a folder, then a load: the register holds what a load from
// nothing holds, and only what changed was read.
TEST_F(DatabaseTest, IncrementalLoadReadsOnlyWhatChanged)
{
    const std::string folder = dir_ / "till";
    std::filesystem::create_directories(folder);
    WriteFile(folder + "/12_05_25_1.txt", Sale("000001", "01", "12/05/2025", "1.00") + Sale("000002", "01", "12/05/2025", "2.00"));
    WriteFile(folder + "/12_06_25_1.txt", Sale("000003", "02", "12/06/2025", "3.00"));
    const ReceiptRules rules = Rules();
    ReceiptDatabase db(db_);
    std::string problem;
    const auto load = [&] {
        EXPECT_TRUE(db.Load(folder, "till", false, rules, problem)) << problem;
        EXPECT_EQ(Found(db, {}), FromFolder(folder, rules, "till"));
        return db.LastLoad();
    };
    EXPECT_EQ(load().receiptsAdded, 3u);
    EXPECT_EQ(load().filesRead, 0u); // nothing changed

    // Grown: read from its last receipt, which is read again.
    WriteFile(folder + "/12_06_25_1.txt", ReadFile(folder + "/12_06_25_1.txt") + Sale("000004", "02", "12/06/2025", "4.00"));
    DatabaseLoadStats stats = load();
    EXPECT_EQ(stats.filesRead, 1u);
    EXPECT_EQ(stats.receiptsRemoved, 1u);
    EXPECT_EQ(stats.receiptsAdded, 2u);

    // A new file that carries on the receipt the last one ended in.
    WriteFile(folder + "/12_06_25_2.txt", "REFUND\r\n" + Sale("000005", "03", "12/06/2025", "5.00"));
    stats = load();
    EXPECT_EQ(stats.filesRead, 2u);
    EXPECT_EQ(Found(db, {})[3], "till|12_06_25_1.txt:7-12_06_25_2.txt:1|000004|02|2025-12-06|10:02|4.00|refund");

    // Replaced in the middle, then removed: the journal from there is read again.
    WriteFile(folder + "/x.tmp", Sale("000033", "09", "12/06/2025", "33.00"));
    ASSERT_EQ(::rename((folder + "/x.tmp").c_str(), (folder + "/12_06_25_1.txt").c_str()), 0);
    load();
    ASSERT_EQ(::unlink((folder + "/12_05_25_1.txt").c_str()), 0);
    load();
    EXPECT_EQ(Found(db, {}).front().substr(0, 45), "till|12_06_25_1.txt:1-12_06_25_2.txt:1|000033");

    // Other rules: the register is read again whole.
    const ReceiptRules other = Rules(BuiltInReceiptRulesText() + "\nbig=total > 30\n");
    ASSERT_TRUE(db.Load(folder, "", false, other, problem)) << problem;
    EXPECT_TRUE(db.LastLoad().reloaded);
    EXPECT_EQ(Found(db, {}), FromFolder(folder, other, "till"));
}

// A register's name is given once; a load the server drops keeps whole files
// and is taken up from there, the receipt a file ended inside included.
TEST_F(DatabaseTest, ServerGoneMidLoadKeepsWholeFilesAndTheNextLoadGoesOn)
{
    const char *layout = "[Receipt]\nBegin=^BON (?<number>\\d+)\nEnd=^ENDE (?<time>\\d\\d:\\d\\d)$\n"
                         "DateFormat=dd.MM.yy\nFields=^KASSIERER (?<clerk>\\w+) +(?<date>\\d\\d\\.\\d\\d\\.\\d\\d)\n"
                         "Total=^SUMME +(?<total>[\\d.,]+)$\n";
    const ReceiptRules rules = Rules(layout);
    WriteFile(dir_ / "receipts.ini", layout);
    const std::string folder = dir_ / "kasse", other = dir_ / "other";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(other);
    // November's last file ends inside a receipt that December's first ends.
    WriteFile(folder + "/11_30_25_1.txt", "BON 1\nKASSIERER A 30.11.25\nSUMME 1,00\nENDE 09:00\nWERBUNG\n"
                                          "BON 2\nKASSIERER A 30.11.25\n");
    WriteFile(folder + "/12_01_25_1.txt", "SUMME 2,00\nENDE 23:59\nBON 3\nKASSIERER B 01.12.25\nSUMME 3,00\nENDE 08:00\n");
    WriteFile(other + "/12_01_25_1.txt", "BON 9\nKASSIERER C 01.12.25\nSUMME 9,00\nENDE 08:00\n");
    const std::string rulesOption = " --rules '" + (dir_ / "receipts.ini") + "'";
    ASSERT_EQ(Cli(dir_, "index --dir '" + other + "' --register other --db '" + db_ + "'" + rulesOption).status, 0);

    // December's table held by another session: the load stops there.
    PGconn *holder = PQconnectdb(db_.c_str());
    ASSERT_EQ(PQstatus(holder), CONNECTION_OK) << PQerrorMessage(holder);
    PQclear(PQexec(holder, "BEGIN"));
    PGresult *locked = PQexec(holder, "LOCK TABLE tillscribe.receipts_2025_12 IN ACCESS EXCLUSIVE MODE");
    ASSERT_EQ(PQresultStatus(locked), PGRES_COMMAND_OK) << PQresultErrorMessage(locked);
    PQclear(locked);
    CliRun cut{};
    std::thread loader([&] {
        cut = Cli(dir_, "index --dir '" + folder + "' --register kasse --db '" + db_ + "'" + rulesOption);
    });
    // The loader waits on the lock inside December's file; then its server goes.
    std::string pid;
    for (int i = 0; i < 600 && pid.empty(); ++i) {
        pid = Sql(db_, "SELECT pid FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND query LIKE 'COPY%'");
        if (pid.empty())
            std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(pid.empty()) << "the load never waited on December's table";
    Sql(db_, "SELECT pg_terminate_backend(" + pid + ")");
    loader.join();
    PQclear(PQexec(holder, "ROLLBACK"));
    PQfinish(holder);
    EXPECT_EQ(cut.status, 1) << cut.err;
    EXPECT_NE(cut.err.find("tillscribe-cli index: the connection to the database was lost: "), std::string::npos)
        << cut.err;
    // November's file whole, nothing of December's.
    EXPECT_EQ(Sql(db_, "SELECT string_agg(f.name, ',') FROM tillscribe.files f JOIN tillscribe.registers g"
                       " ON g.id = f.register_id WHERE g.name = 'kasse'"),
              "11_30_25_1.txt");
    EXPECT_EQ(Sql(db_, "SELECT string_agg(number, ',' ORDER BY number) FROM tillscribe.receipts r"
                       " JOIN tillscribe.registers g ON g.id = r.register_id WHERE g.name = 'kasse'"),
              "1");

    // The name is kept: another is refused, none is the kept one.
    const CliRun renamed = Cli(dir_, "index --dir '" + folder + "' --register till --db '" + db_ + "'" + rulesOption);
    EXPECT_EQ(renamed.status, 2);
    EXPECT_NE(renamed.err.find("is the register 'kasse' of the database: a register keeps the name it was first given"),
              std::string::npos)
        << renamed.err;
    const CliRun again = Cli(dir_, "index --dir '" + folder + "' --db '" + db_ + "'" + rulesOption);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "kasse: 2 files read, 2 receipts added, 0 removed\n");
    ReceiptDatabase db(db_);
    ReceiptQuery query;
    query.registers = {"kasse"};
    EXPECT_EQ(Found(db, query), FromFolder(folder, rules, "kasse"));
    EXPECT_EQ(Found(db, query)[1], "kasse|11_30_25_1.txt:6-12_01_25_1.txt:2|2|A|2025-11-30|23:59|2.00|");
}

TEST_F(DatabaseTest, BadInputIsRefusedClearly)
{
    const std::string folder = dir_ / "till";
    std::filesystem::create_directories(folder);
    WriteFile(folder + "/12_05_25_1.txt", Sale("000001", "01", "12/05/2025", "1.00"));
    const std::string host = db_.substr(5, db_.find(' ') - 5);
    const CliRun empty = Cli(dir_, "receipts --db '" + db_ + "'");
    EXPECT_EQ(empty.status, 2);
    EXPECT_NE(empty.err.find("receipts: the database holds no receipts yet"), std::string::npos) << empty.err;
    // A role that reads, with its password in a password file.
    ASSERT_EQ(Cli(dir_, "index --dir '" + folder + "' --register r --db '" + db_ + "'").status, 0);
    Sql(db_, "DROP ROLE IF EXISTS clerk");
    Sql(db_, "CREATE ROLE clerk LOGIN PASSWORD 'sesame'");
    Sql(db_, "GRANT USAGE ON SCHEMA tillscribe TO clerk");
    Sql(db_, "GRANT SELECT ON ALL TABLES IN SCHEMA tillscribe TO clerk");
    WriteFile(dir_ / "pgpass", "*:*:*:clerk:sesame\n");
    ::chmod((dir_ / "pgpass").c_str(), 0600);
    const std::string asClerk = "host=" + host + " user=clerk dbname=" + name_;
    const std::string pgpass = "PGPASSFILE='" + (dir_ / "pgpass") + "'";
    const std::string noPass = "PGPASSFILE=/nonexistent";
    const std::string d = " --dir '" + folder + "'";
    const std::string other = dir_ / "other";
    std::filesystem::create_directories(other);
    const std::string d2 = " --dir '" + other + "'";
    struct Case {
        std::string arguments, environment;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"index" + d + " --register r --db 'postgresql://till@[::1'", "", 2,
         "index: --db 'postgresql://till@[::1' is not a connection URI or keyword string: "},
        {"index" + d + " --register r --db 'host=x dbname'", "", 2, "is not a connection URI or keyword string: "},
        {"receipts --db 'postgresql://clerk:sesame@localhost/db'", "", 2,
         "receipts: --db holds a password; a password is never given on the command line: put it in ~/.pgpass"},
        {"index" + d + " --register r --db 'host=/nonexistent password=sesame'", "", 2, "--db holds a password"},
        {"index" + d + " --register a/b --db '" + db_ + "'", "", 2, "--register 'a/b' is not a register name"},
        {"index" + d2 + " --db '" + db_ + "'", "", 2, " is no register of the database yet: name it with --register NAME"},
        {"receipts --db '" + asClerk + "'", noPass, 2,
         "receipts: cannot connect to the database: connection to server on socket"},
        {"index" + d + " --register r --db '" + asClerk + "'", noPass, 1,
         "index: cannot connect to the database: connection to server on socket"},
        {"receipts --db '" + asClerk + "' --register r --number 1", pgpass, 0, ""},
        {"index" + d2 + " --register r2 --db '" + asClerk + "'", pgpass, 1, "index: the database: permission denied"},
        {"receipts --db '" + asClerk + "' --register r --register s", pgpass, 2,
         "--register 's' is no register of the database (r)"},
        {"receipts --db '" + db_ + "'" + d, "", 2, "--db takes no --dir"},
        {"receipts --register r" + d, "", 2, "--register needs --db"},
        {"receipts --db '" + db_ + "' --show 12_05_25_1.txt:1", "", 2, "is not REGISTER/FILE:LINE"},
        {"capture --device tcp://127.0.0.1:9 --model ER-6500" + d + " --db 'user=x password=y'", "", 2,
         "--db holds a password"},
    };
    for (const Case &c : cases) {
        const CliRun run = Cli(dir_, c.arguments, c.environment);
        EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.arguments << "\n" << run.err;
        EXPECT_EQ(run.err.find("sesame"), std::string::npos) << "a password was echoed: " << run.err;
    }
    const CliRun refused = Cli(dir_, "index" + d + " --db '" + asClerk + "'", "PGPASSWORD=wrong " + noPass);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("password authentication failed for user \"clerk\""), std::string::npos) << refused.err;

    // A database of a newer layout is read by no one and written by no one.
    const std::string before = Sql(db_, "SELECT count(*) FROM tillscribe.files");
    Sql(db_, "UPDATE tillscribe.schema_version SET version = " + std::to_string(kReceiptDatabaseSchema + 1));
    WriteFile(folder + "/12_06_25_1.txt", Sale("000002", "01", "12/06/2025", "2.00"));
    for (const std::string &arguments : {"index" + d + " --db '" + db_ + "'", "receipts --db '" + db_ + "'"}) {
        const CliRun run = Cli(dir_, arguments);
        EXPECT_EQ(run.status, arguments.rfind("index", 0) == 0 ? 1 : 2) << run.err;
        EXPECT_NE(run.err.find("the database's receipts are in layout 2, newer than this program's (1): use the "
                               "Tillscribe that wrote them, or a newer one"),
                  std::string::npos)
            << run.err;
    }
    EXPECT_EQ(Sql(db_, "SELECT count(*) FROM tillscribe.files"), before);
}

// A stand-in for a register's network device server: what is written to it
// goes to the station that connects.
class DeviceServer {
public:
    DeviceServer()
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(listen_, 1);
        socklen_t length = sizeof address;
        ::getsockname(listen_, reinterpret_cast<sockaddr *>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~DeviceServer()
    {
        if (peer_ >= 0)
            ::close(peer_);
        ::close(listen_);
    }
    int Port() const { return port_; }
    bool Accept() { return (peer_ = ::accept(listen_, nullptr, nullptr)) >= 0; }
    void Send(const std::string &bytes) { ASSERT_EQ(::write(peer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }

private:
    int listen_ = -1, peer_ = -1, port_ = 0;
};

TEST_F(DatabaseTest, CapturingServiceGoesOnWithoutTheServerAndCatchesUp)
{
    // A server of this test's own, stopped and started under the service.
    const std::string serverDir = dir_ / "pg";
    ::chmod(dir_.Folder().c_str(), 0755); // the server's user reaches its folder
    int status = 0;
    Shell("bash '" + kScript + "' start '" + serverDir + "' 2>&1", &status);
    ASSERT_EQ(status, 0);
    const std::string db = "host=" + serverDir + " user=tillscribe_test dbname=postgres";
    struct Stop {
        std::string dir;
        ~Stop() { Shell("bash '" + kScript + "' stop '" + dir + "' 2>&1"); }
    } stop{serverDir};

    const std::string captures = dir_ / "captures";
    std::filesystem::create_directories(captures);
    Shell("'" + std::string(TILLSCRIBE_CLI) + "' simulate --model ER-6500 --day 2025-12-05 --receipts 60 --out '"
          + (dir_ / "day.raw") + "'");
    const std::string day = ReadFile(dir_ / "day.raw");
    ASSERT_GT(day.size(), 1000u);
    DeviceServer device;
    ::setenv("WINEPREFIX", (dir_ / "wine").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
    test::CliProcess capture("capture", {"--device", "tcp://127.0.0.1:" + std::to_string(device.Port()), "--model",
                                         "ER-6500", "--dir", captures, "--tick", "1", "--db", db, "--register", "till-1"});
    ASSERT_TRUE(device.Accept());
    ASSERT_TRUE(capture.WaitFor("COLLECTING")) << capture.Said();

    const ReceiptRules rules = Rules();
    // Waits until the register holds what the capture folder holds, and that is at least `least` receipts.
    const auto current = [&](size_t least) {
        for (int i = 0; i < 600; ++i) {
            ReceiptDatabase reader(db);
            std::vector<std::string> found;
            std::string problem;
            ReceiptQuery query;
            reader.Find(query, [&](const IndexedReceipt &r) { return found.push_back(Summary(r)), true; }, problem);
            const std::vector<std::string> expected = FromFolder(captures, rules, "till-1");
            if (found.size() >= least && found == expected)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    };
    const size_t quarter = day.size() / 4;
    device.Send(day.substr(0, quarter));
    ASSERT_TRUE(current(5)) << capture.Said();

    Shell("bash '" + kScript + "' stop '" + serverDir + "' 2>&1");
    device.Send(day.substr(quarter, quarter));
    ASSERT_TRUE(capture.WaitFor("The receipt database cannot be kept current (capture goes on, and the database "
                                "catches up when it can): "))
        << capture.Said();
    // Captured meanwhile, write-out after write-out (each one a load that
    // fails again, told no more), the end of the day included.
    for (const std::string &rest : {day.substr(2 * quarter, quarter), day.substr(3 * quarter)}) {
        const size_t before = FromFolder(captures, rules, "till-1").size();
        device.Send(rest);
        for (int i = 0; i < 600 && FromFolder(captures, rules, "till-1").size() <= before; ++i)
            std::this_thread::sleep_for(100ms);
    }
    for (int i = 0; i < 600 && FromFolder(captures, rules, "till-1").back().find("|end-of-day") == std::string::npos; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_NE(FromFolder(captures, rules, "till-1").back().find("|end-of-day"), std::string::npos);

    Shell("bash '" + kScript + "' restart '" + serverDir + "' 2>&1", &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(capture.WaitFor("The receipt database is reachable again and is brought up to date")) << capture.Said();
    EXPECT_TRUE(current(60)) << capture.Said();
    EXPECT_EQ(capture.Stop(), 0) << capture.Said();
    size_t told = 0;
    for (size_t at = 0; (at = capture.Said().find("The receipt database cannot", at)) != std::string::npos; ++at)
        ++told;
    EXPECT_EQ(told, 1u) << capture.Said();
    EXPECT_NE(capture.Said().find("The receipt database holds this folder as the register 'till-1'"), std::string::npos);
}

} // namespace
} // namespace tillscribe
