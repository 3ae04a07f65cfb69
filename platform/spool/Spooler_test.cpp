// The spooler: printer registration, the information calls, jobs, the write
// path with its test hooks, and RAW ports on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "vl/core.h"
#include "vl/files.h"
#include "vl/registry.h"
#include "vl/spool.h"
#include "vl/test_root.h"

namespace {

// Binary mode keeps the job's bytes as they are. A file that cannot be opened reads as an empty
// string, so a missing file and an empty one look the same to the caller.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A last line without a newline still counts, and a final newline adds no empty line.
std::vector<std::string> read_lines(const std::string& path)
{
    std::vector<std::string> lines;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The device settings of a driver with a private part: landscape letter, 2
// copies, 8 private bytes.
std::vector<BYTE> settings_with_private_part()
{
    std::vector<BYTE> bytes = vl::default_devmode("Office");
    // This pointer is good only until the push_back below, which may move the vector's storage;
    // all fields are therefore set first.
    auto* dm = reinterpret_cast<DEVMODEA*>(bytes.data());
    dm->dmOrientation = DMORIENT_LANDSCAPE;
    dm->dmPaperSize = 1;
    dm->dmCopies = 2;
    // Must equal the number of bytes appended below, because add_printer refuses settings whose
    // length differs from what their size fields say.
    dm->dmDriverExtra = 8;
    for (BYTE b : { 1, 2, 3, 4, 5, 6, 7, 8 })
        bytes.push_back(b);
    return bytes;
}

// Every test starts with one registered printer, Office on LPT1:, whose driver has a data file and
// a driver file and whose settings carry a private part. Tests that need another port add a
// printer of their own and reuse the same driver name.
class SpoolerTest : public ::testing::Test {
protected:
    // The hook variables are cleared first because a handle reads them when it opens; a value left
    // in the outer environment would otherwise shape the writes of every test.
    void SetUp() override
    {
        ::unsetenv("VALTO_SPOOL_LOG");
        ::unsetenv("VALTO_SPOOL_FAIL_AFTER");
        ::unsetenv("VALTO_SPOOL_CHUNK");
        ::unsetenv("VALTO_SPOOL_RAW_TIMEOUT");
        // Each temporary stream closes its file at the end of the statement, so the contents are
        // complete before add_printer installs them.
        std::ofstream(root.path() + "/TN500.DAT") << "data";
        std::ofstream(root.path() + "/TN500.DRV") << "driver";
        vl::PrinterSetup setup;
        setup.name = "Office";
        setup.driver = "VALTO TN-500";
        setup.port = "LPT1:";
        setup.data_file = root.path() + "/TN500.DAT";
        setup.driver_file = root.path() + "/TN500.DRV";
        setup.devmode = settings_with_private_part();
        // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
        // without its printer.
        ASSERT_EQ(vl::add_printer(setup), ERROR_SUCCESS);
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a failed
    // open the caller gets a null handle.
    HANDLE open(const char* name = "Office")
    {
        HANDLE printer = nullptr;
        EXPECT_TRUE(OpenPrinterA(const_cast<char*>(name), &printer, nullptr)) << name;
        return printer;
    }

    // Must stay above log, whose initializer uses it: members are initialized in the order they
    // are declared.
    vl::testing::TempRoot root;
    std::string log = root.path() + "/spool.log";
};

TEST_F(SpoolerTest, OpenAndClose)
{
    HANDLE printer = nullptr;
    // Cleared so that the code checked below surely comes from the failed open.
    SetLastError(0);
    EXPECT_FALSE(OpenPrinterA(const_cast<char*>("Nobody"), &printer, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_NAME));
    EXPECT_EQ(printer, nullptr);
    EXPECT_FALSE(OpenPrinterA(nullptr, &printer, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_NAME));

    PRINTER_DEFAULTSA defaults { nullptr, nullptr, PRINTER_ACCESS_USE };
    // Opened in capitals although it was registered as Office. The defaults are passed to show
    // that a caller may give them.
    ASSERT_TRUE(OpenPrinterA(const_cast<char*>("OFFICE"), &printer, &defaults)) << "names compare without case";
    EXPECT_TRUE(vl::is_printer_handle(printer));
    EXPECT_TRUE(ClosePrinter(printer));
    EXPECT_FALSE(vl::is_printer_handle(printer));
    // The second close must find the handle gone, so closing twice is an error and does nothing
    // else.
    EXPECT_FALSE(ClosePrinter(printer));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(SpoolerTest, GetPrinterLevel2)
{
    HANDLE printer = open("office");
    DWORD needed = 0;
    // The usual size query: no buffer, a failure with ERROR_INSUFFICIENT_BUFFER, and the needed
    // size in the last argument.
    EXPECT_FALSE(GetPrinterA(printer, 2, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // 164 is the 156 bytes of DEVMODEA plus the 8 private bytes. The size must be greater still,
    // since the strings need room as well.
    ASSERT_GT(needed, sizeof(PRINTER_INFO_2A) + 164);
    // 16 guard bytes follow the needed size; the fill value shows any byte that the call touches
    // without leave.
    std::vector<BYTE> buffer(needed + 16, 0xEE);
    DWORD again = 0;
    // One byte short must fail like no buffer at all, still report the full size and leave the
    // buffer alone.
    EXPECT_FALSE(GetPrinterA(printer, 2, buffer.data(), needed - 1, &again));
    EXPECT_EQ(again, needed);
    EXPECT_EQ(buffer[0], 0xEE) << "nothing written into a short buffer";
    // Exactly the reported size must be enough.
    ASSERT_TRUE(GetPrinterA(printer, 2, buffer.data(), needed, &again));
    EXPECT_EQ(buffer[needed], 0xEE) << "nothing written past the size";

    auto* info = reinterpret_cast<PRINTER_INFO_2A*>(buffer.data());
    // The strings and settings must lie in the caller's own buffer, behind the structure, since
    // the caller has nothing else to free.
    auto inside = [&](const void* p) {
        return p >= buffer.data() && p < buffer.data() + needed;
    };
    ASSERT_TRUE(inside(info->pPrinterName));
    // The handle was opened as "office", so this shows that the name comes from the registry and
    // not from the caller.
    EXPECT_STREQ(info->pPrinterName, "Office") << "the registered spelling";
    EXPECT_STREQ(info->pPortName, "LPT1:");
    EXPECT_STREQ(info->pDriverName, "VALTO TN-500");
    EXPECT_STREQ(info->pDatatype, "RAW");
    ASSERT_TRUE(inside(info->pDevMode));
    // The strings have arbitrary lengths, so settings placed next to them without padding could be
    // misaligned.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(info->pDevMode) % alignof(DEVMODEA), 0u);
    // Comparing all 164 bytes covers the private part, which a copy of sizeof(DEVMODEA) alone
    // would lose.
    const std::vector<BYTE> expected = settings_with_private_part();
    EXPECT_EQ(std::vector<BYTE>(reinterpret_cast<BYTE*>(info->pDevMode),
                                reinterpret_cast<BYTE*>(info->pDevMode) + expected.size()),
              expected);

    // Level and handle are checked even though the buffer is large enough, so neither failure can
    // be mistaken for a size problem.
    EXPECT_FALSE(GetPrinterA(printer, 1, buffer.data(), needed, &again));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_LEVEL));
    EXPECT_FALSE(GetPrinterA(reinterpret_cast<HANDLE>(0x7777), 2, buffer.data(), needed, &again));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    ClosePrinter(printer);
}

TEST_F(SpoolerTest, GetPrinterDriverLevel2)
{
    HANDLE printer = open();
    DWORD needed = 0;
    // A null environment is accepted here and the explicit name below, so both spellings of the
    // default are covered.
    EXPECT_FALSE(GetPrinterDriverA(printer, nullptr, 2, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    std::vector<BYTE> buffer(needed);
    // The same variable serves as size and as result; the size is passed by value, so the call
    // cannot disturb it.
    ASSERT_TRUE(GetPrinterDriverA(printer, const_cast<char*>("Windows NT x86"), 2, buffer.data(), needed, &needed));
    auto* info = reinterpret_cast<DRIVER_INFO_2A*>(buffer.data());
    EXPECT_EQ(info->cVersion, 3u);
    EXPECT_STREQ(info->pName, "VALTO TN-500");
    EXPECT_STREQ(info->pEnvironment, "Windows NT x86");
    // Set-up was given host paths in the temporary root; what comes back is the Windows path of
    // the installed copy in the driver folder.
    EXPECT_STREQ(info->pDataFile, "C:\\Windows\\System32\\spool\\DRIVERS\\W32X86\\3\\TN500.DAT");
    EXPECT_STREQ(info->pDriverPath, "C:\\Windows\\System32\\spool\\DRIVERS\\W32X86\\3\\TN500.DRV");
    // No config file was set up, which is reported as an empty string and not as a null pointer.
    EXPECT_STREQ(info->pConfigFile, "");
    // host_path turns the Windows path back into a host path, so the copied contents can be read
    // and compared.
    EXPECT_EQ(read_file(vl::host_path(info->pDataFile)), "data") << "the file was installed";

    EXPECT_FALSE(GetPrinterDriverA(printer, const_cast<char*>("Windows 4.0"), 2, buffer.data(), needed, &needed));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_ENVIRONMENT));
    ClosePrinter(printer);

    // A printer whose driver key was never written.
    HKEY key = nullptr;
    // Writing the key directly goes around add_printer, which would have registered the driver
    // too.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Bare", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // 6 bytes are the five letters of Ghost and the terminator, which a REG_SZ value includes.
    RegSetValueExA(key, "Printer Driver", 0, REG_SZ, reinterpret_cast<const BYTE*>("Ghost"), 6);
    RegCloseKey(key);
    HANDLE bare = open("Bare");
    // The buffer was large enough for a real driver, so the failure comes from the missing driver
    // key.
    EXPECT_FALSE(GetPrinterDriverA(bare, nullptr, 2, buffer.data(), DWORD(buffer.size()), &needed));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_UNKNOWN_PRINTER_DRIVER));
    // Nor any stored settings: the defaults are reported.
    EXPECT_EQ(DocumentPropertiesA(nullptr, bare, nullptr, nullptr, nullptr, 0), LONG(sizeof(DEVMODEA)));
    ClosePrinter(bare);
}

TEST_F(SpoolerTest, DocumentProperties)
{
    HANDLE printer = open();
    const std::vector<BYTE> stored = settings_with_private_part();
    // With no mode flags the call returns the size to allocate, here 156 + 8 = 164 bytes.
    ASSERT_EQ(DocumentPropertiesA(nullptr, printer, nullptr, nullptr, nullptr, 0), LONG(stored.size()));
    std::vector<BYTE> out(stored.size(), 0);
    ASSERT_EQ(DocumentPropertiesA(nullptr, printer, nullptr, reinterpret_cast<PDEVMODEA>(out.data()), nullptr,
                                  DM_OUT_BUFFER),
              IDOK);
    EXPECT_EQ(out, stored);

    // The fields named in the input's dmFields and its private part are
    // merged into the printer's settings; the rest stays.
    std::vector<BYTE> input = stored;
    auto* in = reinterpret_cast<DEVMODEA*>(input.data());
    // Only orientation and copies are named, so the changed paper size below must have no effect.
    in->dmFields = DM_ORIENTATION | DM_COPIES;
    in->dmOrientation = DMORIENT_PORTRAIT;
    in->dmCopies = 7;
    in->dmPaperSize = 9; // not named: ignored
    // The private bytes start at offset 156, where 0xA0 + 156 = 316 wraps to 0x3C. The eight
    // values run up to 0x43 and so differ from the stored 1 to 8.
    for (size_t i = sizeof(DEVMODEA); i < input.size(); ++i)
        input[i] = BYTE(0xA0 + i);
    ASSERT_EQ(DocumentPropertiesA(nullptr, printer, nullptr, reinterpret_cast<PDEVMODEA>(out.data()),
                                  reinterpret_cast<PDEVMODEA>(input.data()), DM_IN_BUFFER | DM_OUT_BUFFER),
              IDOK);
    // Points into out, so it also shows the results of the later calls that write to the same
    // buffer.
    auto* merged = reinterpret_cast<DEVMODEA*>(out.data());
    EXPECT_EQ(merged->dmOrientation, DMORIENT_PORTRAIT);
    EXPECT_EQ(merged->dmCopies, 7);
    // Still letter from the stored settings, not the 9 in the input.
    EXPECT_EQ(merged->dmPaperSize, 1);
    EXPECT_EQ(merged->dmSize, sizeof(DEVMODEA));
    EXPECT_EQ(merged->dmDriverExtra, 8);
    EXPECT_TRUE(std::equal(out.begin() + sizeof(DEVMODEA), out.end(), input.begin() + sizeof(DEVMODEA)));

    // A 148-byte input (no panning fields) with a shorter private part.
    std::vector<BYTE> short_input(148 + 2, 0);
    auto* sh = reinterpret_cast<DEVMODEA*>(short_input.data());
    sh->dmSize = 148;
    sh->dmDriverExtra = 2;
    // Both fields are named, but panning width would start at offset 148, where this input already
    // holds its private bytes. Reading it there would give a width made of 0x55 and 0x66 instead
    // of 0.
    sh->dmFields = DM_SCALE | 0x08000000; // panning width lies beyond its 148 bytes
    sh->dmScale = 50;
    // The private part begins at the input's own dmSize, offset 148, although in the result it
    // begins at offset 156.
    short_input[148] = 0x55;
    short_input[149] = 0x66;
    ASSERT_EQ(DocumentPropertiesA(nullptr, printer, nullptr, reinterpret_cast<PDEVMODEA>(out.data()),
                                  reinterpret_cast<PDEVMODEA>(short_input.data()), DM_IN_BUFFER | DM_OUT_BUFFER),
              IDOK);
    EXPECT_EQ(merged->dmScale, 50);
    EXPECT_EQ(merged->dmPanningWidth, 0u);
    // The two private bytes must move from offset 148 to offset 156; copying by equal offsets
    // would put them into the panning fields.
    EXPECT_EQ(out[sizeof(DEVMODEA)], 0x55);
    // The third private byte has no counterpart in the two-byte input, so the stored 3 remains.
    EXPECT_EQ(out[sizeof(DEVMODEA) + 2], 3) << "the rest of the private part stays";

    // Merging never changes the printer's own settings.
    ASSERT_EQ(DocumentPropertiesA(nullptr, printer, nullptr, reinterpret_cast<PDEVMODEA>(out.data()), nullptr,
                                  DM_OUT_BUFFER),
              IDOK);
    // out still held the merged result before this call, so equality shows both that it was fully
    // rewritten and that the stored settings are intact.
    EXPECT_EQ(out, stored);
    // An output request without an output buffer and a call without a printer both give a negative
    // result, which callers can tell from a size or IDOK.
    EXPECT_LT(DocumentPropertiesA(nullptr, printer, nullptr, nullptr, nullptr, DM_OUT_BUFFER), 0);
    EXPECT_LT(DocumentPropertiesA(nullptr, nullptr, nullptr, nullptr, nullptr, 0), 0);
    ClosePrinter(printer);
}

TEST_F(SpoolerTest, JobsGetFilesOfTheirOwn)
{
    HANDLE printer = open();
    // No job is open yet, so there is nothing to end and no page to start.
    EXPECT_FALSE(EndDocPrinter(printer));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SPL_NO_STARTDOC));
    EXPECT_FALSE(StartPagePrinter(printer));
    DOC_INFO_1A doc { const_cast<char*>("doc"), nullptr, nullptr };
    DWORD first = StartDocPrinterA(printer, 1, reinterpret_cast<LPBYTE>(&doc));
    // Numbers start at 1 for a printer that has had no job, and the file name below follows the
    // number.
    ASSERT_EQ(first, 1u);
    // One handle holds one job at a time. The refused second start must not disturb the first job,
    // whose writes below still reach 1.prn.
    EXPECT_EQ(StartDocPrinterA(printer, 1, reinterpret_cast<LPBYTE>(&doc)), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_STATE));
    EXPECT_TRUE(StartPagePrinter(printer));
    DWORD written = 0;
    EXPECT_TRUE(WritePrinter(printer, const_cast<char*>("hello "), 6, &written));
    EXPECT_EQ(written, 6u);
    EXPECT_TRUE(WritePrinter(printer, const_cast<char*>("world"), 5, &written));
    EXPECT_TRUE(EndPagePrinter(printer));
    // Asked while the job is open, then used after its end to read the finished file.
    const std::string first_path = vl::job_file_path(printer);
    EXPECT_EQ(first_path, vl::spool_folder("Office") + "/1.prn");
    EXPECT_TRUE(EndDocPrinter(printer));
    EXPECT_EQ(read_file(first_path), "hello world");

    // A write without StartDocPrinterA starts a job of its own.
    EXPECT_TRUE(WritePrinter(printer, const_cast<char*>("x"), 1, &written));
    EXPECT_EQ(vl::job_file_path(printer), vl::spool_folder("Office") + "/2.prn");
    // Opened while job 2 is still open on the first handle. Getting 3 shows that the count is
    // shared by the printer's handles and is not kept in each of them.
    HANDLE other = open();
    EXPECT_EQ(StartDocPrinterA(other, 1, reinterpret_cast<LPBYTE>(&doc)), 3u) << "job numbers are per printer";
    ClosePrinter(other);
    // Closing the handle without EndDocPrinter ends job 2, and its file must keep the byte already
    // written.
    ClosePrinter(printer);
    EXPECT_EQ(read_file(vl::spool_folder("Office") + "/2.prn"), "x");

    // written still holds 1 from the earlier write; spool_write clears it before looking up the
    // handle, hence the 0 checked below.
    EXPECT_FALSE(WritePrinter(printer, const_cast<char*>("x"), 1, &written));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(written, 0u);
}

TEST_F(SpoolerTest, WriteFileOnAPrinterHandleJoinsTheSameJob)
{
    ::setenv("VALTO_SPOOL_LOG", log.c_str(), 1);
    // The log variable is needed just while the handle opens, so it is unset right after and other
    // handles do not log.
    HANDLE printer = open();
    ::unsetenv("VALTO_SPOOL_LOG");
    DWORD written = 0;
    ASSERT_TRUE(WritePrinter(printer, const_cast<char*>("abc"), 3, &written));
    // A general file call on a printer handle: it arrives through the registered hook and must
    // append to the job that WritePrinter started.
    ASSERT_TRUE(WriteFile(printer, "defg", 4, &written, nullptr));
    EXPECT_EQ(written, 4u);
    // A write of no bytes succeeds, leaves the file as it is and still gets a line in the log.
    ASSERT_TRUE(WritePrinter(printer, const_cast<char*>(""), 0, &written));
    const std::string path = vl::job_file_path(printer);
    ClosePrinter(printer);
    EXPECT_EQ(read_file(path), "abcdefg");
    EXPECT_EQ(read_lines(log), (std::vector<std::string> { "WritePrinter 3", "WriteFile 4", "WritePrinter 0" }));
}

TEST_F(SpoolerTest, HooksShapeTheWrites)
{
    // One setting of the two hooks with what three writes of 10 bytes must return. A null string
    // leaves the variable unset.
    struct Case {
        const char* fail_after;
        const char* chunk;
        // Each pair holds the return value and the count reported in written.
        std::vector<std::pair<BOOL, DWORD>> results; // for writes of 10, 10, 10 bytes
        std::string file;
    };
    // With a limit of 15, the first write takes 10 bytes, the second the remaining 5 and still
    // succeeds, and the third fails with 0. With limit 6 and chunk 4, the writes take 4, then the
    // 2 that are left, then none. A chunk of 0 is a success that moves nothing. Values that are
    // not plain numbers, such as x12 and 4k, are ignored as if unset.
    const Case cases[] = {
        { nullptr, nullptr, { { 1, 10 }, { 1, 10 }, { 1, 10 } }, "0123456789abcdefghijABCDEFGHIJ" },
        { nullptr, "4", { { 1, 4 }, { 1, 4 }, { 1, 4 } }, "0123abcdABCD" },
        { nullptr, "0", { { 1, 0 }, { 1, 0 }, { 1, 0 } }, "" },
        { "15", nullptr, { { 1, 10 }, { 1, 5 }, { 0, 0 } }, "0123456789abcde" },
        { "0", nullptr, { { 0, 0 }, { 0, 0 }, { 0, 0 } }, "" },
        { "6", "4", { { 1, 4 }, { 1, 2 }, { 0, 0 } }, "0123ab" },
        { "x12", "4k", { { 1, 10 }, { 1, 10 }, { 1, 10 } }, "0123456789abcdefghijABCDEFGHIJ" },
    };
    // Each call sends its own piece from the start and does not resend what was cut off, so a
    // chunk of 4 yields 0123abcdABCD.
    const char* pieces[] = { "0123456789", "abcdefghij", "ABCDEFGHIJ" };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("fail_after=") + (c.fail_after ? c.fail_after : "-") +
                     " chunk=" + (c.chunk ? c.chunk : "-"));
        if (c.fail_after)
            ::setenv("VALTO_SPOOL_FAIL_AFTER", c.fail_after, 1);
        if (c.chunk)
            ::setenv("VALTO_SPOOL_CHUNK", c.chunk, 1);
        // Opened between setting and unsetting the variables, as that is when the handle reads
        // them.
        HANDLE printer = open();
        ::unsetenv("VALTO_SPOOL_FAIL_AFTER");
        ::unsetenv("VALTO_SPOOL_CHUNK");
        DOC_INFO_1A doc { const_cast<char*>("doc"), nullptr, nullptr };
        ASSERT_NE(StartDocPrinterA(printer, 1, reinterpret_cast<LPBYTE>(&doc)), 0u);
        for (int i = 0; i < 3; ++i) {
            // A value no case expects, so a call that leaves written untouched is noticed.
            DWORD written = 99;
            BOOL ok = WritePrinter(printer, const_cast<char*>(pieces[i]), 10, &written);
            EXPECT_EQ(ok, c.results[i].first) << "write " << i;
            EXPECT_EQ(written, c.results[i].second) << "write " << i;
        }
        // The path is fetched before closing, since the handle is gone when the file is read.
        const std::string path = vl::job_file_path(printer);
        ClosePrinter(printer);
        EXPECT_EQ(read_file(path), c.file);
    }
}

TEST_F(SpoolerTest, HooksAreReadWhenTheHandleOpens)
{
    ::setenv("VALTO_SPOOL_FAIL_AFTER", "2", 1);
    HANDLE limited = open();
    ::unsetenv("VALTO_SPOOL_FAIL_AFTER");
    // Opened after the variable is gone, so it writes without a limit while the other handle keeps
    // its limit of 2.
    HANDLE free_handle = open();
    DWORD written = 0;
    EXPECT_TRUE(WritePrinter(free_handle, const_cast<char*>("12345"), 5, &written));
    EXPECT_EQ(written, 5u);
    // A write cut short by the limit still succeeds and reports 2 of 5 bytes; the next one finds
    // nothing left of the limit and fails.
    EXPECT_TRUE(WritePrinter(limited, const_cast<char*>("12345"), 5, &written));
    EXPECT_EQ(written, 2u);
    EXPECT_FALSE(WritePrinter(limited, const_cast<char*>("345"), 3, &written));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_WRITE_FAULT));
    ClosePrinter(limited);
    ClosePrinter(free_handle);
}

TEST_F(SpoolerTest, WritePrinterArguments)
{
    HANDLE printer = open();
    // Starts at 5 so that the 0 checked at the end must come from the failed call.
    DWORD written = 5;
    // Without a place for the count the call is refused, even though the data is fine.
    EXPECT_FALSE(WritePrinter(printer, const_cast<char*>("a"), 1, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    // A null buffer is an error here because the count is not 0.
    EXPECT_FALSE(WritePrinter(printer, nullptr, 1, &written));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(written, 0u);
    ClosePrinter(printer);
}

// A listener on a free loopback port; its port number in port.
int loopback_listener(int backlog, unsigned& port)
{
    // The caller owns the returned descriptor and must close it.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    // The port field stays 0, so the system picks a free port at bind; tests running side by side
    // do not compete for a fixed number.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // Reads the address back, which is how the chosen port becomes known.
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    ::listen(listener, backlog);
    return listener;
}

// A listener on a loopback port that collects one connection's bytes.
class LoopbackSink {
public:
    LoopbackSink()
    {
        // Listening starts before the thread does, so the port is known at once and an early
        // connection waits in the queue.
        m_listener = loopback_listener(1, m_port);
        m_thread = std::thread([this] {
            timeval timeout { 10, 0 }; // the test never waits longer than this
            ::setsockopt(m_listener, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            // The receive time limit on the listener bounds accept as well; if nobody connects,
            // the thread ends and received() gives an empty string.
            int peer = ::accept(m_listener, nullptr, nullptr);
            if (peer < 0)
                return;
            ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            char buffer[4096];
            for (;;) {
                // 0 means that the sender closed the connection, a negative value an error or the
                // time limit; both end the collecting.
                ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                m_received.append(buffer, size_t(n));
            }
            ::close(peer);
        });
    }
    ~LoopbackSink()
    {
        // received() may have joined the thread already, and a thread left joinable would end the
        // program when destroyed.
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
    }
    unsigned port() const { return m_port; }
    // Call it once: joining a second time would throw. The join also makes it valid to read the
    // string without a lock, as the thread can no longer write to it.
    std::string received()
    {
        m_thread.join();
        return m_received;
    }

private:
    int m_listener = -1;
    unsigned m_port = 0;
    std::thread m_thread;
    std::string m_received;
};

TEST_F(SpoolerTest, RawPortGetsTheBytesToo)
{
    LoopbackSink sink;
    // Gives name, driver and port; the other fields keep their defaults, so this printer has no
    // files or settings of its own.
    vl::PrinterSetup setup { "Net", "VALTO TN-500", "RAW:127.0.0.1:" + std::to_string(sink.port()) };
    ASSERT_EQ(vl::add_printer(setup), ERROR_SUCCESS);
    HANDLE printer = open("Net");
    DOC_INFO_1A doc { const_cast<char*>("doc"), nullptr, nullptr };
    ASSERT_NE(StartDocPrinterA(printer, 1, reinterpret_cast<LPBYTE>(&doc)), 0u);
    // Far larger than the sink's 4096-byte buffer, so the data arrives in many pieces whose order
    // matters.
    std::string big(100000, 'z');
    DWORD written = 0;
    // The 7 bytes include control characters, which must pass through unchanged.
    ASSERT_TRUE(WritePrinter(printer, const_cast<char*>("\x1B\x01@KTX\n"), 7, &written));
    ASSERT_TRUE(WritePrinter(printer, big.data(), DWORD(big.size()), &written));
    const std::string path = vl::job_file_path(printer);
    // Ending the job closes the connection, which the sink needs to see before received() can
    // return.
    ASSERT_TRUE(EndDocPrinter(printer));
    const std::string expected = "\x1B\x01@KTX\n" + big;
    const std::string received = sink.received();
    EXPECT_EQ(received.size(), expected.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print 100000 characters.
    EXPECT_TRUE(received == expected) << "the port got the bytes in order";
    const std::string stored = read_file(path);
    EXPECT_EQ(stored.size(), expected.size());
    EXPECT_TRUE(stored == expected) << "and so did the job file";
    ClosePrinter(printer);
}

TEST_F(SpoolerTest, RawPortThatIsNotListeningFailsTheJobStart)
{
    unsigned port;
    ::close(loopback_listener(1, port)); // a port that was free, where nobody listens now
    vl::PrinterSetup setup { "Down", "VALTO TN-500", "RAW:127.0.0.1:" + std::to_string(port) };
    ASSERT_EQ(vl::add_printer(setup), ERROR_SUCCESS);
    HANDLE printer = open("Down");
    DOC_INFO_1A doc { const_cast<char*>("doc"), nullptr, nullptr };
    // The connection is made when the job starts, so an unreachable printer is reported here and
    // not at the first write.
    EXPECT_EQ(StartDocPrinterA(printer, 1, reinterpret_cast<LPBYTE>(&doc)), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_WRITE_FAULT));
    DWORD written = 0;
    // The write tries to start a job of its own and must fail in the same way, not fall back to a
    // file.
    EXPECT_FALSE(WritePrinter(printer, const_cast<char*>("a"), 1, &written));
    ClosePrinter(printer);
    // is_empty throws for a path that does not exist, so this also expects the spool folder itself
    // to be there.
    EXPECT_TRUE(std::filesystem::is_empty(vl::spool_folder("Down"))) << "no job file is left behind";
}

// A loopback listener for the time-limit tests: it either never accepts
// (its queue full) or accepts one connection and never reads from it.
class SilentPrinter {
public:
    // The backlog decides the role: 0 gives a queue that fill_queue can fill soon, 1 leaves room
    // for the job's connection before it is accepted.
    explicit SilentPrinter(int backlog) { m_listener = loopback_listener(backlog, m_port); }
    ~SilentPrinter() { close_all(); }

    // Connects until a connection is left waiting: the listener's queue is
    // full, so a further connect hangs as against a printer that is swamped.
    // False when no connection was left waiting.
    bool fill_queue()
    {
        // Nobody accepts, so each connection that succeeds takes a place in the queue. The number
        // of tries is bounded because the system may allow a few more than the backlog asks for.
        for (int i = 0; i < 8; ++i) {
            // Non-blocking, so that the connection left waiting does not hang the test itself.
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            sockaddr_in addr {};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(uint16_t(m_port));
            ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            // Kept open on purpose: closing a descriptor here would no longer hold its place. The
            // waiting one is recorded too, so close_all frees it.
            m_fillers.push_back(fd);
            pollfd p { fd, POLLOUT, 0 };
            // 0 means that the connection was still undecided after 300 ms; a completed or refused
            // one would have made poll return earlier.
            if (::poll(&p, 1, 300) == 0)
                return true;
        }
        return false;
    }
    // Takes the job's connection and keeps it unread, with a small receive
    // buffer so that the sender's buffers fill soon.
    void accept_and_stop_reading()
    {
        int size = 4096;
        ::setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        // Blocks until a connection is there, so the job must have been started before this is
        // called.
        m_peer = ::accept(m_listener, nullptr, nullptr);
    }
    // Everything closed: a sender still waiting on them sees the end at once.
    void close_all()
    {
        for (int fd : m_fillers)
            ::close(fd);
        // Clearing the list and resetting the descriptors to -1 lets bounded() call this first and
        // the destructor again later without closing a number twice.
        m_fillers.clear();
        if (m_peer >= 0)
            ::close(m_peer);
        m_peer = -1;
        if (m_listener >= 0)
            ::close(m_listener);
        m_listener = -1;
    }
    unsigned port() const { return m_port; }

private:
    int m_listener = -1;
    int m_peer = -1;
    unsigned m_port = 0;
    std::vector<int> m_fillers;
};

// A call that the spooler should end by itself within its (shortened) time
// limit. When it does not end within `bound`, the printer is closed so that
// the call ends (and the test with it), and the test fails.
template <typename Call>
auto bounded(Call call, std::chrono::milliseconds bound, SilentPrinter& printer)
{
    // Runs on a thread of its own, so this one is free to watch the clock.
    auto done = std::async(std::launch::async, call);
    const bool in_time = done.wait_for(bound) == std::future_status::ready;
    // Must come before get(), which blocks until the call returns; with the sockets still open, a
    // hanging call would hang the test as well.
    if (!in_time)
        printer.close_all();
    EXPECT_TRUE(in_time) << "the spooler waited past its time limit";
    // Hands back the call's own result even when it was late, so the caller's further checks still
    // run.
    return done.get();
}

// Connecting to a RAW port's printer is bounded (10 s; here 300 ms through
// the test hook): a printer whose queue is full fails the job start with a
// message, where a blocking connect waited for minutes.
TEST_F(SpoolerTest, RawPortConnectionIsBounded)
{
    SilentPrinter swamped(0);
    // Without a full queue the connection would succeed and the test would prove nothing, so it
    // stops here.
    ASSERT_TRUE(swamped.fill_queue());
    ::setenv("VALTO_SPOOL_RAW_TIMEOUT", "300", 1);
    ASSERT_EQ(vl::add_printer({ "Swamped", "VALTO TN-500", "RAW:127.0.0.1:" + std::to_string(swamped.port()) }),
        ERROR_SUCCESS);
    HANDLE printer = open("Swamped");
    ::unsetenv("VALTO_SPOOL_RAW_TIMEOUT");
    // Taken before the job starts, for the lower bound checked further down.
    const auto started = std::chrono::steady_clock::now();
    const auto [job, error] = bounded(
        [&] {
            DOC_INFO_1A doc { const_cast<char*>("doc"), nullptr, nullptr };
            DWORD id = StartDocPrinterA(printer, 1, reinterpret_cast<LPBYTE>(&doc));
            // The last error belongs to the thread that made the call, so it is read inside the
            // lambda and carried out with the job number.
            return std::pair<DWORD, DWORD>(id, GetLastError());
        },
        std::chrono::seconds(5), swamped);
    // No job was started, yet the handle still keeps the reason for the failure.
    const std::string said = vl::job_error_text(printer);
    EXPECT_EQ(job, 0u);
    EXPECT_EQ(error, DWORD(ERROR_WRITE_FAULT));
    // At least 300 ms must have passed: an earlier failure would mean that the connection was
    // refused and not that it timed out.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
    EXPECT_EQ(said, "the printer at 127.0.0.1 port " + std::to_string(swamped.port())
            + " did not accept a connection within 300 ms: is it switched on and connected?");
    ClosePrinter(printer);
    EXPECT_TRUE(std::filesystem::is_empty(vl::spool_folder("Swamped")));
}

// A printer that takes the connection and then stops reading fails the job
// once a write has moved no byte for the stall limit (300 s; here 300 ms):
// the write fails and says so, later writes fail at once, and the job still
// ends without waiting for the printer.
TEST_F(SpoolerTest, RawPortThatStopsReadingFailsTheJob)
{
    // The system completes the connection in the listener's queue, so the job can start before
    // anyone has accepted it.
    SilentPrinter stalled(1);
    ::setenv("VALTO_SPOOL_RAW_TIMEOUT", "300", 1);
    ASSERT_EQ(vl::add_printer({ "Stalled", "VALTO TN-500", "RAW:127.0.0.1:" + std::to_string(stalled.port()) }),
        ERROR_SUCCESS);
    HANDLE printer = open("Stalled");
    ::unsetenv("VALTO_SPOOL_RAW_TIMEOUT");
    DOC_INFO_1A doc { const_cast<char*>("doc"), nullptr, nullptr };
    ASSERT_NE(StartDocPrinterA(printer, 1, reinterpret_cast<LPBYTE>(&doc)), 0u);
    stalled.accept_and_stop_reading();
    // The socket buffers on both sides take a few megabytes at most.
    const auto [failed_after, error] = bounded(
        [&] {
            // 1024 blocks of 64 KiB make 64 MiB, far beyond what the socket buffers hold, so some
            // write must meet a connection that takes no more.
            std::string block(64 * 1024, 'p');
            DWORD written = 0;
            for (int i = 0; i < 1024; ++i) {
                // Returns the index of the first write that failed, with the error read on the
                // same thread; -1 below means that none did.
                if (!WritePrinter(printer, block.data(), DWORD(block.size()), &written))
                    return std::pair<int, DWORD>(i, GetLastError());
            }
            return std::pair<int, DWORD>(-1, 0);
        },
        std::chrono::seconds(20), stalled);
    ASSERT_GE(failed_after, 0) << "64 MiB went to a printer that reads nothing";
    EXPECT_EQ(error, DWORD(ERROR_WRITE_FAULT));
    // The message names job 1 because this is the first job of a newly added printer.
    EXPECT_EQ(vl::job_error_text(printer), "the printer at 127.0.0.1 port " + std::to_string(stalled.port())
            + " took no byte for 300 ms; job 1 failed");
    // Times the later write and the end of the job together. Staying under 200 ms, less than the
    // 300 ms limit, shows that neither waited for the printer again.
    const auto ending = std::chrono::steady_clock::now();
    DWORD written = 0;
    EXPECT_FALSE(WritePrinter(printer, const_cast<char*>("x"), 1, &written)) << "the job is lost";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_WRITE_FAULT));
    // The caller must learn from the end of the job that the output was not delivered, even if it
    // overlooked the failed write.
    EXPECT_FALSE(EndDocPrinter(printer)) << "the job was not delivered";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_WRITE_FAULT));
    EXPECT_LT(std::chrono::steady_clock::now() - ending, std::chrono::milliseconds(200)) << "ending waits for nothing";
    EXPECT_NE(vl::job_error_text(printer).find("took no byte"), std::string::npos) << "the reason outlives the job";
    // Closing succeeds all the same, because the failure belonged to the job and not to the
    // handle.
    EXPECT_TRUE(ClosePrinter(printer));
}

TEST_F(SpoolerTest, MalformedRawPortFailsTheJob)
{
    // A network port that names no host or no port number. The set-up tool
    // refuses it; one that reaches the registry another way fails the job
    // instead of leaving the bytes in a spool file and reporting success.
    const char* const ports[] = { "RAW:", "RAW:127.0.0.1", "RAW:127.0.0.1:", "RAW::9100", "raw:9100" };
    // The last entry is in lower case: it must be recognized as a network port too, or its job
    // would quietly go to a file.
    for (const char* port : ports) {
        EXPECT_EQ(vl::add_printer({ "Bad", "VALTO TN-500", port }), ERROR_INVALID_PARAMETER) << port;
        // Registered with a valid port first, since set-up does not let the malformed one through;
        // the value is then replaced in the registry.
        ASSERT_EQ(vl::add_printer({ "Bad", "VALTO TN-500", "LPT1:" }), ERROR_SUCCESS) << port;
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Print\\Printers\\Bad", 0,
                                KEY_ALL_ACCESS, &key),
                  ERROR_SUCCESS);
        // The length counts the terminator, as a REG_SZ value requires.
        ASSERT_EQ(RegSetValueExA(key, "Port", 0, REG_SZ, reinterpret_cast<const BYTE*>(port), DWORD(std::strlen(port) + 1)),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        // Opening still succeeds, as the port is not checked until a job starts.
        HANDLE printer = open("Bad");
        DOC_INFO_1A doc { const_cast<char*>("doc"), nullptr, nullptr };
        EXPECT_EQ(StartDocPrinterA(printer, 1, reinterpret_cast<LPBYTE>(&doc)), 0u) << port;
        // A different error from the ERROR_WRITE_FAULT of a printer that cannot be reached, so a
        // wrong setting can be told from a printer that is off.
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER)) << port;
        DWORD written = 0;
        EXPECT_FALSE(WritePrinter(printer, const_cast<char*>("a"), 1, &written)) << port;
        ClosePrinter(printer);
        EXPECT_TRUE(std::filesystem::is_empty(vl::spool_folder("Bad"))) << port << ": no job file";
        // Removed so that the next port starts from an unregistered printer.
        ASSERT_EQ(vl::remove_printer("Bad"), ERROR_SUCCESS);
    }
}

TEST_F(SpoolerTest, NulPortDiscards)
{
    vl::PrinterSetup setup { "Void", "VALTO TN-500", "NUL:" };
    ASSERT_EQ(vl::add_printer(setup), ERROR_SUCCESS);
    HANDLE printer = open("Void");
    DWORD written = 0;
    // Starts a job by itself and reports all bytes as taken although none are kept.
    EXPECT_TRUE(WritePrinter(printer, const_cast<char*>("abc"), 3, &written));
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(vl::job_file_path(printer), "");
    // Succeeds because there was a job, even though it had no file.
    EXPECT_TRUE(EndDocPrinter(printer));
    ClosePrinter(printer);
    EXPECT_TRUE(std::filesystem::is_empty(vl::spool_folder("Void")));
}

TEST_F(SpoolerTest, SetUpChecksItsInput)
{
    // Name, driver and port are each required. A backslash in the name is refused as well, because
    // in a registry path it would separate two keys.
    EXPECT_EQ(vl::add_printer({ "", "D", "LPT1:" }), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(vl::add_printer({ "P", "", "LPT1:" }), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(vl::add_printer({ "P", "D", "" }), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(vl::add_printer({ "A\\B", "D", "LPT1:" }), ERROR_INVALID_PARAMETER);
    // A raw port needs a host and a TCP port number.
    for (const char* port : { "RAW:127.0.0.1", "RAW::9100", "RAW:127.0.0.1:", "RAW:127.0.0.1:0", "RAW:127.0.0.1:-1",
             "RAW:127.0.0.1:65536", "RAW:127.0.0.1:99999", "RAW:127.0.0.1:91x" }) {
        // The port number must be 1 to 65535 with nothing after it, so 0, -1, 65536 and 91x all
        // fail. The check and add_printer must agree on every one.
        EXPECT_FALSE(vl::is_valid_port(port)) << port;
        EXPECT_EQ(vl::add_printer({ "P", "D", port }), ERROR_INVALID_PARAMETER) << port;
    }
    // The ends of the range are accepted. In the bracketed IPv6 address, the colons inside the
    // brackets must not be taken for the one before the port number.
    for (const char* port : { "RAW:127.0.0.1:1", "RAW:[::1]:65535", "RAW:printer.lan:9100", "NUL:", "LPT1:" })
        EXPECT_TRUE(vl::is_valid_port(port)) << port;
    vl::PrinterSetup missing { "P", "D", "LPT1:" };
    // The file to install does not exist, so set-up must fail instead of registering a driver that
    // points to nothing.
    missing.data_file = root.path() + "/nope.dat";
    EXPECT_EQ(vl::add_printer(missing), ERROR_FILE_NOT_FOUND);
    vl::PrinterSetup bad_settings { "P", "D", "LPT1:" };
    bad_settings.devmode = vl::default_devmode("P");
    // The buffer now has 157 bytes while its fields describe 156.
    bad_settings.devmode.push_back(0); // one byte more than its sizes say
    EXPECT_EQ(vl::add_printer(bad_settings), ERROR_INVALID_DATA);
    // Checked after all the refused calls: none of them may have left a printer behind in the
    // registry.
    EXPECT_EQ(vl::list_printers(), std::vector<std::string> { "Office" }) << "nothing half-made";

    ASSERT_EQ(vl::add_printer({ "表示プリンタ", "VALTO TN-500", "LPT1:" }), ERROR_SUCCESS);
    EXPECT_EQ(vl::list_printers().size(), 2u);
    // The name has to survive the way into the registry and back for the printer to be found
    // again.
    HANDLE printer = open("表示プリンタ");
    DWORD written = 0;
    ASSERT_TRUE(WritePrinter(printer, const_cast<char*>("j"), 1, &written));
    // The u8 literal is UTF-8 whatever encoding the plain literals have; the cast is needed where
    // such literals are not of type char.
    EXPECT_EQ(vl::job_file_path(printer),
              root.path() + "/spool/" + reinterpret_cast<const char*>(u8"表示プリンタ") + "/1.prn")
        << "the folder is named in UTF-8";
    ClosePrinter(printer);
    // Removing an unknown printer is an error and, as the last check shows, leaves the others in
    // place.
    EXPECT_EQ(vl::remove_printer("Nobody"), ERROR_INVALID_PRINTER_NAME);
    EXPECT_EQ(vl::remove_printer("表示プリンタ"), ERROR_SUCCESS);
    EXPECT_EQ(vl::list_printers(), std::vector<std::string> { "Office" });
}

} // namespace
