// Private state of the window system: window records, thread queues, and the
// helpers the files of this library share.
#pragma once

#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "vl/gdi.h"
#include "vl/window.h"

namespace vl::win {

struct Window;
struct ThreadQueue;
using WindowPtr = std::shared_ptr<Window>;


struct Window {
    uint32_t handle = 0;
    std::string class_name; // upper case
    WNDPROC proc = nullptr;
    DLGPROC dlg_proc = nullptr; // dialogs only
    bool is_dialog = false;
    uint32_t parent = 0; // child windows: the parent; top-level: the owner
    std::vector<uint32_t> children; // creation order = tab order
    DWORD style = 0, ex_style = 0;
    int id = 0;
    std::string text;
    RECT rect {}; // children: in the parent's client coordinates; top-level: screen
    HINSTANCE instance = nullptr;
    DWORD thread = 0;
    LONG_PTR user_data = 0;
    LONG_PTR msg_result = 0;
    // Dialog state.
    bool end_requested = false;
    INT_PTR end_result = 0;
    HWND last_focus = nullptr;
    int default_id = 0; // set by DM_SETDEFID; 0: the button styled as default
    // Button state.
    bool pushed = false;
    bool checked = false;
    // Paint state: bounding box of the dirty rectangles, in client coordinates.
    bool dirty = false;
    bool erase = false;
    bool begin_paint_seen = false;
    RECT update {};
    HMENU system_menu = nullptr;
    HICON icons[2] {};
    HFONT font = nullptr;
    bool destroying = false;
    HBRUSH background = nullptr; // from the class
    // Top-level windows own the surface their whole tree draws on.
    std::unique_ptr<Surface> surface;
};

struct Timer {
    uint32_t hwnd;
    UINT_PTR id;
    UINT period;
    uint64_t due;
    TIMERPROC proc;
};

struct SentMessage {
    MSG msg;
    std::promise<LRESULT> result;
};

struct ThreadQueue {
    DWORD thread_id = 0;
    std::mutex lock;
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    bool quit = false;
    int quit_code = 0;
    std::vector<Timer> timers; // owned by the thread itself
    int wake_fd = -1; // eventfd: another thread posted
    int port_fd = -1; // datagram socket: another process posted
    std::string port_path;
    int port_pid = 0; // the process that bound it (a forked child binds its own)
};

// The process's windows. Lookups take the lock briefly; window procedures run
// without it.
std::mutex& table_lock();
WindowPtr find(HWND hwnd);
WindowPtr find(uint32_t handle);
std::vector<WindowPtr> all_windows();
void add_window(const WindowPtr& w);
void remove_window(uint32_t handle);

// The calling thread's queue (made on first use) and another thread's.
ThreadQueue& this_queue();
std::shared_ptr<ThreadQueue> queue_of(DWORD thread_id);
void wake(ThreadQueue& q);
void post_to(ThreadQueue& q, const MSG& m);
// Machine-wide handle values and the ports of other processes.
uint32_t allocate_handle(ThreadQueue& owner_queue);
void release_handle(uint32_t handle);
bool post_remote(uint32_t handle, UINT msg, WPARAM wp, LPARAM lp);
void drain_port(ThreadQueue& q);

// Geometry helpers.
RECT client_rect_of(const Window& w); // client area in the window's own frame (0,0 = window's top-left)
POINT client_origin_on_screen(const Window& w);
int frame_border(const Window& w);
int caption_height(const Window& w);
bool visible_on_screen(const Window& w); // it and all its parents visible

// Painting: windows waiting for WM_PAINT on this thread.
HWND next_dirty_window(DWORD thread);
void paint_now(HWND hwnd);
void forget_timers(uint32_t handle);
// The surface a window draws on, the window's client origin on it and the
// part of it the client area may touch (clipped by its parents).
Surface* surface_of(const Window& w, POINT* client_origin, RECT* visible_client);

// Dialog internals.
LRESULT CALLBACK dialog_window_proc(HWND, UINT, WPARAM, LPARAM);
bool dialog_done(HWND dialog);
INT_PTR run_modal(HWND dialog); // runs until the dialog is ended or WM_QUIT
HWND top_level_of(HWND hwnd);
void register_builtin_classes();
void set_focus_internal(HWND hwnd);
VL_EXPORT bool key_down(int vkey);
VL_EXPORT void set_key(int vkey, bool down);
void idle_turn();
VL_EXPORT bool wait_for_work(uint32_t max_ms);
// How long this thread's loop may wait for work (milliseconds, or INFINITE):
// until its next timer for `filter` is due, without limit when it has none.
// Under a clock a test drives (ManualClock), time moves without waking
// anyone, so the wait is cut to driven_slice_ms.
uint32_t sleep_budget(HWND filter, uint32_t driven_slice_ms);
HWND last_modal_window();

// A dialog template (DIALOG or DIALOGEX layout) read with every field checked
// against size; texts converted to CP932. false when the data runs past size,
// holds an unterminated string or more than 1024 items.
struct DlgItem {
    DWORD style = 0, ex_style = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    uint32_t id = 0;
    std::string class_name; // upper case; ordinals become BUTTON, EDIT, STATIC, ...
    std::string text;
    int text_ordinal = -1; // an ordinal title (icons), else -1
};
struct DlgTemplate {
    bool extended = false;
    DWORD style = 0, ex_style = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    std::string class_name, title, font;
    int point_size = 0;
    std::vector<DlgItem> items;
};
VL_EXPORT bool parse_template(const void* data, size_t size, DlgTemplate& out);
// Creates a dialog from a parsed template (hidden unless it says WS_VISIBLE).
HWND create_dialog(HINSTANCE instance, const DlgTemplate& templ, HWND parent, DLGPROC proc, LPARAM param);

// Message boxes built from an in-memory template.
int run_message_box(HWND owner, const std::string& text, const std::string& caption, UINT type);
// A button's text ("&Yes"), and the log of headless boxes (MessageLog.cpp):
// the line of one box, and its writing to vl::message_log_path() when no
// display shows the box.
const char* message_box_button_text(int id);
std::string message_box_line(const MessageBoxCall& call, const std::vector<int>& buttons, int answer);
void log_message_box(const MessageBoxCall& call, const std::vector<int>& buttons, int answer);

std::string upper(std::string_view s);
// Tells the installed back end (if any) about a top-level window.
enum class BackendEvent { Created, Destroyed, Changed };
void backend_notify(HWND top_level, BackendEvent event);
void backend_painted(HWND top_level, const RECT& area);
bool is_descendant(HWND ancestor, HWND hwnd);
// Input from a display: the deepest visible child of a window under a point
// (in its client coordinates), and whether a window takes input.
HWND window_at(HWND hwnd, POINT client);
bool accepts_input(HWND hwnd);
// The X11 back end (x11/X11Backend.cpp): null when libX11 or the display
// cannot be opened (why, in *error).
VL_EXPORT std::unique_ptr<Backend> open_x11_backend(const char* display_name, std::string* error);
void destroy_menu(HMENU menu);
void register_class(const std::string& name, WNDPROC proc, HBRUSH background);
// Draws the frame and caption of a top-level window on its surface.
void paint_nonclient(Window& w);

} // namespace vl::win
