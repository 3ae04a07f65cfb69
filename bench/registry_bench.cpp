// Registry speed, each figure beside a raw SQLite baseline measured in the
// same run on the same registry.db:
//   DWORD read (open a five-level path, query, close)  vs one point query
//   102-byte binary write (WAL, synchronous=NORMAL)    vs one raw upsert
//   500 subkeys enumerated with a Name read from each  vs one join
// The "after ..." rows have another process (a child forked at the start)
// write before each iteration, outside the timing, and check that the read
// sees the write; the raw baselines read after the same writes, so both pay
// SQLite's check of the new WAL frames.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Goals.h"
#include "Repetitions.h"
#include "vl/registry.h"
#include "vl/test_root.h"

namespace {

// Five levels below HKEY_CURRENT_USER. The printers' branch shares the first four, so the two
// paths part only at the last name.
const char kDeepPath[] = "Software\\Valto\\WCH3\\WCHData\\Printer";
const char kBranch[] = "Software\\Valto\\WCH3\\WCHData\\VLLTarget";
constexpr int kPrinters = 500;

vl::testing::TempRoot* g_root;
sqlite3* g_raw;
// Row ids of the two paths, looked up once in setup() so that the raw queries do not pay for
// walking the path.
int64_t g_deep_id;
int64_t g_branch_id;

void check(LONG rc, const char* what)
{
    if (rc != ERROR_SUCCESS) {
        std::fprintf(stderr, "%s failed: %ld\n", what, long(rc));
        std::exit(1);
    }
}

// Resolves a path with one query per component, each id found becoming the parent of the next:
// "Software" is looked up under row 2, "Valto" under the id that gave. A missing component ends
// the program.
int64_t key_id(const std::string& path)
{
    // Walk the key table as the registry lays it out (hive HKCU is row 2).
    int64_t id = 2;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // The fold column holds names in upper case, so "Software" is searched as "SOFTWARE". Only
        // the letters a to z are changed here.
        for (char& c : part)
            if (c >= 'a' && c <= 'z')
                c = char(c - 32);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(g_raw, "SELECT id FROM keys WHERE parent = ? AND fold = ?", -1, &s, nullptr);
        sqlite3_bind_int64(s, 1, id);
        sqlite3_bind_text(s, 2, part.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(s) != SQLITE_ROW) {
            std::fprintf(stderr, "no key %s\n", path.c_str());
            std::exit(1);
        }
        // The id is read before the finalize, which ends the life of the row.
        id = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return id;
}

// Fills the registry through its own functions first and opens the raw connection afterwards,
// because key_id() needs the tables and the keys to be there.
void setup()
{
    g_root = new vl::testing::TempRoot;
    HKEY key = nullptr;
    check(RegCreateKeyExA(HKEY_CURRENT_USER, kDeepPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
          "create");
    DWORD one = 1;
    check(RegSetValueExA(key, "ComStatus", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), "set");
    std::vector<BYTE> status(102, 0x5A);
    check(RegSetValueExA(key, "Status", 0, REG_BINARY, status.data(), DWORD(status.size())), "set");
    RegCloseKey(key);
    // Two values for each of the 500 printers make 1000 edits, handed over in a single call. The
    // edit is copied into the list, so the same object can be altered for the second value.
    std::vector<vl::RegistryEdit> edits;
    for (int i = 0; i < kPrinters; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Printer%03d", i);
        vl::RegistryEdit edit;
        edit.kind = vl::RegistryEdit::Kind::SetValue;
        edit.root = HKEY_CURRENT_USER;
        edit.path = std::string(kBranch) + "\\" + name;
        edit.name = "Name";
        edit.type = REG_SZ;
        std::string value = std::string("LP ") + name;
        edit.data.assign(value.begin(), value.end() + 1);
        edits.push_back(edit);
        edit.name = "ComStatus";
        edit.type = REG_DWORD;
        // The DWORD 1 as its four bytes, lowest first.
        edit.data = { 1, 0, 0, 0 };
        edits.push_back(edit);
    }
    check(vl::registry_apply(edits), "apply");

    std::string db = g_root->path() + "/registry.db";
    if (sqlite3_open(db.c_str(), &g_raw) != SQLITE_OK)
        std::exit(1);
    // The synchronous setting belongs to a connection, not to the file, so the raw connection has
    // to ask for NORMAL itself to write on the terms described above.
    sqlite3_exec(g_raw, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    g_deep_id = key_id(kDeepPath);
    g_branch_id = key_id(kBranch);

}

// The other process: it waits for a command on a pipe, makes the write,
// and answers when the write is committed.
struct Command {
    // Commands cross the pipe as the raw bytes of this struct. That works because the writer is a
    // fork of this process and shares its layout.
    enum Kind : char { WriteDword, WritePrinterName, ToggleKey, Quit } kind;
    // Its meaning depends on the kind: the value to store for WriteDword, the printer and its new
    // name for WritePrinterName, and odd or even for ToggleKey.
    uint32_t n;
};

// The parent's side of the two pipes: commands are written to to_child and one answer byte for
// each is read from from_child.
struct Writer {
    pid_t pid { -1 };
    int to_child { -1 };
    int from_child { -1 };
};
Writer g_writer;

// Wraps the number to an existing printer and formats it as setup() does: 503 gives 503 % 500 = 3,
// hence "\Printer003" under the branch.
std::string printer_path(uint32_t i)
{
    char name[32];
    std::snprintf(name, sizeof name, "\\Printer%03u", i % kPrinters);
    return kBranch + std::string(name);
}

// Used by the writer to store the name and by the parent to check it, so the two agree without
// sending the text over the pipe.
std::string printer_name(uint32_t n)
{
    return "LP renamed " + std::to_string(n);
}

// Opens the key without creating it, so a path that setup() did not make comes back as an error
// instead of a new key.
LONG set_value(const std::string& path, const char* name, DWORD type, const void* data, DWORD size)
{
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_SET_VALUE, &key);
    if (rc == ERROR_SUCCESS) {
        rc = RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size);
        RegCloseKey(key);
    }
    return rc;
}

int serve(int in, int out)
{
    Command c {};
    // The loop also ends on a short read or end of file, so the child does not outlive a parent
    // that goes away without sending Quit.
    while (::read(in, &c, sizeof c) == sizeof c && c.kind != Command::Quit) {
        LONG rc = ERROR_SUCCESS;
        if (c.kind == Command::WriteDword) {
            rc = set_value(kDeepPath, "ComStatus", REG_DWORD, &c.n, 4);
        } else if (c.kind == Command::WritePrinterName) {
            std::string name = printer_name(c.n);
            // The size counts the terminating zero, as REG_SZ data should.
            rc = set_value(printer_path(c.n), "Name", REG_SZ, name.c_str(), DWORD(name.size() + 1));
        } else if (c.n % 2 == 0) {
            // Even numbers delete the key and odd ones create it. The callers count from 1, so
            // each delete follows a create.
            rc = vl::registry_delete_tree(HKEY_CURRENT_USER, "Software\\Valto\\Elsewhere");
        } else {
            HKEY key = nullptr;
            rc = RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Valto\\Elsewhere", 0, nullptr, 0, KEY_ALL_ACCESS,
                                 nullptr, &key, nullptr);
            RegCloseKey(key);
        }
        // A failed write is answered with 0 rather than silence, which would leave the parent
        // blocked in its read.
        char done = rc == ERROR_SUCCESS ? 1 : 0;
        if (::write(out, &done, 1) != 1)
            break;
    }
    return 0;
}

void start_writer()
{
    // One pipe for each direction. Each process closes the ends it does not use; if the child kept
    // its copy of down[1], its read would never see end of file.
    int down[2], up[2];
    if (::pipe(down) != 0 || ::pipe(up) != 0)
        std::exit(1);
    // The child leaves through _exit, so it neither runs the exit handlers nor flushes the stdio
    // buffers it inherited from the parent.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(down[1]);
        ::close(up[0]);
        ::_exit(serve(down[0], up[1]));
    }
    ::close(down[0]);
    ::close(up[1]);
    g_writer = { pid, down[1], up[0] };
}

void stop_writer()
{
    // If Quit cannot be sent, a signal ends the child instead. Either way it is waited for, so it
    // is gone before main() deletes the machine root.
    Command quit { Command::Quit, 0 };
    if (::write(g_writer.to_child, &quit, sizeof quit) != sizeof quit)
        ::kill(g_writer.pid, SIGTERM);
    ::waitpid(g_writer.pid, nullptr, 0);
}

// Has the other process make one write, outside the timing.
void written_elsewhere(benchmark::State& state, Command::Kind kind, uint32_t n)
{
    state.PauseTiming();
    Command c { kind, n };
    char done = 0;
    // Blocks until the answer arrives, so the write is committed before timing resumes. The answer
    // is read only if the whole command was sent; otherwise none would come.
    const bool written = ::write(g_writer.to_child, &c, sizeof c) == sizeof c
        && ::read(g_writer.from_child, &done, 1) == 1 && done;
    // Resumed on failure too, and before the error is reported, since a run already marked as
    // skipped must not resume its timer.
    state.ResumeTiming();
    if (!written)
        state.SkipWithError("the other process's write failed");
}

// ---- DWORD read ---------------------------------------------------------

// The raw point query, each iteration after the other process wrote the
// value it reads when `after_write`.
void raw_point_query(benchmark::State& state, bool after_write)
{
    sqlite3_stmt* s = nullptr;
    // Prepared once outside the loop, so an iteration pays for bind, step and reset but not for
    // parsing the SQL.
    sqlite3_prepare_v2(g_raw, "SELECT data FROM vals WHERE key = ? AND fold = ?", -1, &s, nullptr);
    uint32_t n = 0;
    for (auto _ : state) {
        if (after_write)
            written_elsewhere(state, Command::WriteDword, ++n);
        sqlite3_bind_int64(s, 1, g_deep_id);
        sqlite3_bind_text(s, 2, "COMSTATUS", -1, SQLITE_STATIC);
        // Stays 0 when the row is missing or is not four bytes long. The writes count from 1, so
        // the comparison below reports that as a missed write.
        DWORD value = 0;
        if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_bytes(s, 0) == 4)
            std::memcpy(&value, sqlite3_column_blob(s, 0), 4);
        // The step stopped on a row, so the statement still holds its read transaction. Without
        // the reset, the next bind would be refused and the connection would stay on the old
        // snapshot.
        sqlite3_reset(s);
        if (after_write && value != n)
            state.SkipWithError("the raw query missed the write");
        benchmark::DoNotOptimize(value);
    }
    sqlite3_finalize(s);
}

void BM_DwordRead_RawPointQuery(benchmark::State& state)
{
    raw_point_query(state, false);
}

// One full round of open, query and close. A failure is not reported here but leaves 0, which
// BM_DwordRead_AfterValueWrite notices because it expects 1 or more.
DWORD read_dword_through_registry()
{
    HKEY key = nullptr;
    DWORD value = 0, size = sizeof value, type = 0;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kDeepPath, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        RegQueryValueExA(key, "ComStatus", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
        RegCloseKey(key);
    }
    benchmark::DoNotOptimize(value);
    return value;
}

void BM_DwordRead_Registry(benchmark::State& state)
{
    for (auto _ : state)
        read_dword_through_registry();
}

// The baseline of the rows below: the point query after the other process
// wrote the value it reads.
void BM_DwordRead_RawAfterWrite(benchmark::State& state)
{
    raw_point_query(state, true);
}

void BM_DwordRead_AfterValueWrite(benchmark::State& state)
{
    uint32_t n = 0;
    for (auto _ : state) {
        // The writer stores n itself, so the value read back shows whether this very write was
        // seen: the third iteration must read 3.
        written_elsewhere(state, Command::WriteDword, ++n);
        if (read_dword_through_registry() != n)
            state.SkipWithError("the read missed the other process's write");
    }
}

// Another key's value written: what this one caches stays.
void BM_DwordRead_AfterOtherKeyWrite(benchmark::State& state)
{
    uint32_t n = 0;
    for (auto _ : state) {
        written_elsewhere(state, Command::WritePrinterName, ++n);
        read_dword_through_registry();
    }
}

void BM_DwordRead_AfterKeyChange(benchmark::State& state)
{
    uint32_t n = 0;
    for (auto _ : state) {
        // The key made or deleted is Software\Valto\Elsewhere. It shares the first two levels of
        // the path read here, but is not on that path.
        written_elsewhere(state, Command::ToggleKey, ++n);
        read_dword_through_registry();
    }
}

// ---- 102-byte binary write ------------------------------------------------

void BM_BinaryWrite_RawUpsert(benchmark::State& state)
{
    sqlite3_stmt* s = nullptr;
    // Type 3 is REG_BINARY. setup() has already stored Status, so the insert meets the conflict on
    // key and fold and takes the update branch.
    sqlite3_prepare_v2(g_raw,
                       "INSERT INTO vals(key, name, fold, type, data) VALUES(?, 'Status', 'STATUS', 3, ?) "
                       "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data",
                       -1, &s, nullptr);
    std::vector<BYTE> status(102);
    int n = 0;
    for (auto _ : state) {
        // Changes one byte each time, so that no write repeats the one before it; the byte wraps
        // from 255 to 0.
        status[0] = BYTE(++n);
        sqlite3_bind_int64(s, 1, g_deep_id);
        sqlite3_bind_blob(s, 2, status.data(), int(status.size()), SQLITE_STATIC);
        // No transaction is open around the step, so each iteration is a commit of its own.
        if (sqlite3_step(s) != SQLITE_DONE)
            state.SkipWithError("raw write failed");
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
}

void BM_BinaryWrite_Registry(benchmark::State& state)
{
    HKEY key = nullptr;
    // Opened once outside the loop, so only the write is timed, just as the raw upsert starts from
    // a known key id.
    check(RegOpenKeyExA(HKEY_CURRENT_USER, kDeepPath, 0, KEY_ALL_ACCESS, &key), "open");
    std::vector<BYTE> status(102);
    int n = 0;
    for (auto _ : state) {
        status[0] = BYTE(++n);
        if (RegSetValueExA(key, "Status", 0, REG_BINARY, status.data(), DWORD(status.size())) != ERROR_SUCCESS)
            state.SkipWithError("registry write failed");
    }
    RegCloseKey(key);
}

// ---- enumerate 500 subkeys and read Name from each ------------------------

// The raw join, each iteration after a write by the other process when
// `after_write`.
void raw_join(benchmark::State& state, bool after_write)
{
    sqlite3_stmt* s = nullptr;
    // The fold filter leaves out the ComStatus values, so each printer gives one row and the join
    // returns 500.
    sqlite3_prepare_v2(g_raw,
                       "SELECT k.name, v.data FROM keys k JOIN vals v ON v.key = k.id "
                       "WHERE k.parent = ? AND v.fold = 'NAME' ORDER BY k.fold",
                       -1, &s, nullptr);
    uint32_t n = 0;
    for (auto _ : state) {
        if (after_write)
            written_elsewhere(state, Command::WritePrinterName, ++n);
        sqlite3_bind_int64(s, 1, g_branch_id);
        int rows = 0;
        std::string last;
        while (sqlite3_step(s) == SQLITE_ROW) {
            // Each name is copied out, since the blob pointer is good only until the next step.
            last.assign(static_cast<const char*>(sqlite3_column_blob(s, 1)), size_t(sqlite3_column_bytes(s, 1)));
            ++rows;
        }
        sqlite3_reset(s);
        if (rows != kPrinters)
            state.SkipWithError("join returned the wrong count");
        benchmark::DoNotOptimize(last);
    }
    sqlite3_finalize(s);
}

void BM_Enumerate500_RawJoin(benchmark::State& state)
{
    raw_join(state, false);
}

// Enumerates the branch and reads each printer's Name; the name of printer
// `changed` (when not negative) must be `expected`.
void enumerate_through_registry(benchmark::State& state, int changed = -1, const std::string& expected = {})
{
    HKEY branch = nullptr;
    check(RegOpenKeyExA(HKEY_CURRENT_USER, kBranch, 0, KEY_READ, &branch), "open");
    int found = 0;
    char sub[256], name[256];
    for (DWORD i = 0;; ++i) {
        // Set anew on every pass, because the call replaces the buffer's size with the length of
        // the name it returned.
        DWORD size = sizeof sub;
        if (RegEnumKeyExA(branch, i, sub, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        HKEY printer = nullptr;
        // A subkey that cannot be opened is passed over without being counted, so the total after
        // the loop shows it.
        if (RegOpenKeyExA(branch, sub, 0, KEY_READ, &printer) != ERROR_SUCCESS)
            continue;
        DWORD name_size = sizeof name;
        if (RegQueryValueExA(printer, "Name", nullptr, nullptr, reinterpret_cast<BYTE*>(name), &name_size) ==
            ERROR_SUCCESS)
            ++found;
        // The index stands for the printer's number. This relies on the subkeys arriving in name
        // order, where the three padded digits put Printer007 at index 7.
        if (int(i) == changed && expected != name)
            state.SkipWithError("the enumeration missed the other process's write");
        RegCloseKey(printer);
    }
    RegCloseKey(branch);
    if (found != kPrinters)
        state.SkipWithError("enumeration found the wrong count");
}

void BM_Enumerate500_Registry(benchmark::State& state)
{
    for (auto _ : state)
        enumerate_through_registry(state);
}

// The baseline of the row below: the join after the same writes.
void BM_Enumerate500_RawJoinAfterWrite(benchmark::State& state)
{
    raw_join(state, true);
}

void BM_Enumerate500_AfterValueWrite(benchmark::State& state)
{
    uint32_t n = 0;
    for (auto _ : state) {
        written_elsewhere(state, Command::WritePrinterName, ++n);
        // For n = 503 the writer renamed Printer003 to "LP renamed 503", so index 3 must carry
        // that name.
        enumerate_through_registry(state, int(n % kPrinters), printer_name(n));
    }
}

void BM_Enumerate500_AfterKeyChange(benchmark::State& state)
{
    uint32_t n = 0;
    for (auto _ : state) {
        // The toggled key lies outside the enumerated branch, so the count must remain 500 whether
        // it exists or not.
        written_elsewhere(state, Command::ToggleKey, ++n);
        enumerate_through_registry(state);
    }
}

} // namespace

// main() repeats these names as strings when it prints the goals, so a benchmark renamed here must
// be renamed there too.
BENCHMARK(BM_DwordRead_RawPointQuery);
BENCHMARK(BM_DwordRead_Registry);
BENCHMARK(BM_DwordRead_RawAfterWrite);
BENCHMARK(BM_DwordRead_AfterValueWrite);
BENCHMARK(BM_DwordRead_AfterOtherKeyWrite);
BENCHMARK(BM_DwordRead_AfterKeyChange);
BENCHMARK(BM_BinaryWrite_RawUpsert);
BENCHMARK(BM_BinaryWrite_Registry);
BENCHMARK(BM_Enumerate500_RawJoin);
BENCHMARK(BM_Enumerate500_Registry);
BENCHMARK(BM_Enumerate500_RawJoinAfterWrite);
BENCHMARK(BM_Enumerate500_AfterValueWrite);
BENCHMARK(BM_Enumerate500_AfterKeyChange);

int main(int argc, char** argv)
{
    initialize_with_repetitions(argc, argv);
    // The keys must exist before the writer starts, since its value writes only open keys and
    // never create them.
    setup();
    start_writer();
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    stop_writer();
    // Judged on processor time: with synchronous=NORMAL a write makes no
    // fsync, so its cost is processor time, while the wall time on a shared
    // machine mostly measures the other load.
    std::printf("\nregistry vs raw SQLite, medians of the repetitions (processor time)\n");
    print_goal(reporter, "DWORD read after another process's write", "BM_DwordRead_AfterValueWrite",
               "BM_DwordRead_RawAfterWrite", 1.5);
    print_goal(reporter, "500 subkeys + Name each, after a value write", "BM_Enumerate500_AfterValueWrite",
               "BM_Enumerate500_RawJoinAfterWrite", 2.0);
    print_goal(reporter, "DWORD read, five-level path, warm", "BM_DwordRead_Registry", "BM_DwordRead_RawPointQuery",
               0);
    // This row and the next share the baseline whose writes change the value being read, although
    // their own writes touch other keys.
    print_goal(reporter, "DWORD read after another key's write", "BM_DwordRead_AfterOtherKeyWrite",
               "BM_DwordRead_RawAfterWrite", 0);
    print_goal(reporter, "DWORD read after a key made or deleted", "BM_DwordRead_AfterKeyChange",
               "BM_DwordRead_RawAfterWrite", 0);
    print_goal(reporter, "102-byte binary write", "BM_BinaryWrite_Registry", "BM_BinaryWrite_RawUpsert", 0);
    print_goal(reporter, "500 subkeys + Name each, warm", "BM_Enumerate500_Registry", "BM_Enumerate500_RawJoin", 0);
    print_goal(reporter, "500 subkeys + Name each, after a key change", "BM_Enumerate500_AfterKeyChange",
               "BM_Enumerate500_RawJoinAfterWrite", 0);
    benchmark::Shutdown();
    // The raw connection is closed before the root goes, because its database file lies under that
    // root.
    sqlite3_close(g_raw);
    delete g_root;
    return 0;
}
