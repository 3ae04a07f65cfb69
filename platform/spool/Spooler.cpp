// The spooler's Windows calls: printer handles, jobs, pages and writes.
#include <cstring>

#include "PrinterHandle.h"
#include "vl/files.h"

using vl::spool::PrinterObject;
using vl::spool::printer_from;

namespace {

// WriteFile on a printer handle reaches the spooler through the files
// service's hook, registered while this library is loaded.
struct FilesHookRegistration {
    // The two functions work as a pair: is_printer_handle tells whether a handle belongs to the
    // spooler, and spool_write_file then takes the write, tagged as WriteFile so that the log can
    // tell it from WritePrinter.
    FilesHookRegistration()
    {
        vl::PrinterWriteHook hook;
        hook.is_printer = vl::is_printer_handle;
        hook.write = vl::spool_write_file;
        vl::set_printer_write_hook(hook);
    }
    // An empty hook replaces ours on unload, so that no pointer into this library stays behind in
    // the files service.
    ~FilesHookRegistration() { vl::set_printer_write_hook({}); }
} g_files_hook;

} // namespace

VL_API BOOL WINAPI OpenPrinterA(LPSTR printer_name, HANDLE* printer, LPPRINTER_DEFAULTSA defaults)
{
    // Checked before the handle is cleared through it; after that, every failure leaves the caller
    // with a null handle.
    if (!printer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *printer = nullptr;
    // A null name is refused here because load_printer takes a string_view, which must not be
    // built from a null pointer.
    if (!printer_name) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return FALSE;
    }
    auto config = vl::spool::load_printer(printer_name);
    if (!config) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return FALSE;
    }
    // The write hooks are read from the environment once, at open, and belong to this handle;
    // changing the variables later affects handles opened afterwards.
    auto object =
        std::make_shared<PrinterObject>(std::move(*config), vl::spool::WriteHooks::from_environment());
    *printer = vl::handle_insert(std::move(object));
    return TRUE;
}

VL_API BOOL WINAPI ClosePrinter(HANDLE printer)
{
    // Checking the type first keeps a handle that is not a printer from being removed from the
    // handle table.
    if (!printer_from(printer))
        return FALSE;
    vl::handle_remove(printer); // an open job is closed with the object
    return TRUE;
}

VL_API DWORD WINAPI StartDocPrinterA(HANDLE printer, DWORD level, LPBYTE doc_info)
{
    auto object = printer_from(printer);
    if (!object)
        return 0;
    // The cast below relies on this: doc_info is read as DOC_INFO_1A, which is the layout for
    // level 1.
    if (level != 1) {
        SetLastError(ERROR_INVALID_LEVEL);
        return 0;
    }
    auto* info = reinterpret_cast<DOC_INFO_1A*>(doc_info);
    // A null structure and a null document name both give an empty name; the output file and data
    // type fields are not read.
    std::string_view name = info && info->pDocName ? std::string_view(info->pDocName) : std::string_view();
    std::lock_guard guard(object->lock());
    return object->start_job(name);
}

VL_API BOOL WINAPI EndDocPrinter(HANDLE printer)
{
    auto object = printer_from(printer);
    if (!object)
        return FALSE;
    std::lock_guard guard(object->lock());
    return object->end_job() ? TRUE : FALSE;
}

VL_API BOOL WINAPI StartPagePrinter(HANDLE printer)
{
    auto object = printer_from(printer);
    if (!object)
        return FALSE;
    std::lock_guard guard(object->lock());
    // Pages need an open job, whereas a write without one starts a job by itself.
    if (!object->has_job()) {
        SetLastError(ERROR_SPL_NO_STARTDOC);
        return FALSE;
    }
    ++object->pages;
    return TRUE;
}

VL_API BOOL WINAPI EndPagePrinter(HANDLE printer)
{
    auto object = printer_from(printer);
    if (!object)
        return FALSE;
    std::lock_guard guard(object->lock());
    if (!object->has_job()) {
        SetLastError(ERROR_SPL_NO_STARTDOC);
        return FALSE;
    }
    return TRUE;
}

VL_API BOOL WINAPI WritePrinter(HANDLE printer, LPVOID buffer, DWORD count, LPDWORD written)
{
    return vl::spool_write(printer, buffer, count, written, vl::SpoolCall::WritePrinter);
}

namespace vl {

BOOL spool_write(HANDLE printer, const void* buffer, DWORD count, LPDWORD written, SpoolCall call)
{
    // Cleared before the handle is looked up, so that a bad handle also reports 0 bytes.
    if (written)
        *written = 0;
    auto object = printer_from(printer);
    if (!object)
        return FALSE;
    // A null buffer is accepted when count is 0.
    if (!written || (!buffer && count)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard guard(object->lock());
    return object->write(buffer, count, written, call);
}

bool is_printer_handle(HANDLE handle)
{
    return handle_get<PrinterObject>(handle) != nullptr;
}

BOOL spool_write_file(HANDLE printer, const void* buffer, DWORD count, LPDWORD written)
{
    return spool_write(printer, buffer, count, written, SpoolCall::WriteFile);
}

// Empty for an unknown handle and also for a job that keeps no file, as on a NUL: port.
std::string job_file_path(HANDLE printer)
{
    auto object = handle_get<PrinterObject>(printer);
    if (!object)
        return {};
    std::lock_guard guard(object->lock());
    return object->job_path();
}

// The text can still be read after the failed job has ended.
std::string job_error_text(HANDLE printer)
{
    auto object = handle_get<PrinterObject>(printer);
    if (!object)
        return {};
    std::lock_guard guard(object->lock());
    return object->job_error();
}

} // namespace vl
