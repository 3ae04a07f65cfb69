// The class library for programs and modules with windows: a window class with
// virtual message handlers, dialogs with data exchange and a modal loop,
// control classes, RAII drawing contexts and GDI objects, and the application
// object.
#pragma once

#include <string>
#include <utility>

#include "vl/gdi.h"
#include "vl/window.h"

namespace vl::afx {

class DataExchange;

// A C++ object bound to a window. Messages reach WindowProc, which calls the
// virtual handler for the message; a handler that does not override calls
// Default(), the window's own procedure (the class's, or the one it had
// before it was subclassed).
class VL_EXPORT Wnd {
public:
    Wnd();
    virtual ~Wnd();
    Wnd(const Wnd&) = delete;
    Wnd& operator=(const Wnd&) = delete;

    HWND GetSafeHwnd() const { return m_hwnd; }
    operator HWND() const { return m_hwnd; }
    // The object bound to hwnd, or null.
    static Wnd* FromHandle(HWND hwnd);

    // Binds to an existing window without changing its procedure.
    bool Attach(HWND hwnd);
    HWND Detach();
    // Binds and routes the window's messages through this object first.
    bool SubclassWindow(HWND hwnd);
    bool SubclassDlgItem(int id, Wnd* parent);
    // Creates a window of a registered class as a child of parent.
    bool CreateEx(DWORD ex_style, const char* class_name, const char* text, DWORD style, const RECT& rect,
                  Wnd* parent, int id);
    bool DestroyWindow();

    // Message entry: dispatches to the handlers below.
    virtual LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp);
    // Offered each message of the modal loop before dispatch; true consumes it.
    virtual BOOL PreTranslateMessage(MSG* msg);
    // The window's own procedure for the message being handled.
    LRESULT Default();
    LRESULT DefWindowProc(UINT msg, WPARAM wp, LPARAM lp);

    // Handlers. Each default calls Default().
    virtual void OnPaint();
    virtual BOOL OnEraseBkgnd(HDC dc);
    virtual void OnTimer(UINT_PTR id);
    virtual void OnSize(UINT type, int cx, int cy);
    virtual void OnMove(int x, int y);
    virtual void OnClose();
    virtual void OnDestroy();
    virtual void OnSetFocus(HWND old);
    virtual void OnKillFocus(HWND next);
    virtual void OnSysCommand(UINT id, LPARAM lp);
    // WM_COMMAND; return TRUE when handled.
    virtual BOOL OnCommand(WPARAM wp, LPARAM lp);
    // WM_DRAWITEM: the default hands the item to the control's own object
    // (DrawItem), when it has one.
    virtual void OnDrawItem(int id, DRAWITEMSTRUCT* dis);
    // Owner drawing of this control, reflected from its parent.
    virtual void DrawItem(DRAWITEMSTRUCT* dis);
    // The object is being unbound (after WM_NCDESTROY).
    virtual void PostNcDestroy();

    // Thin wrappers.
    BOOL ShowWindow(int cmd) { return ::ShowWindow(m_hwnd, cmd); }
    BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hwnd, enable); }
    BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hwnd); }
    BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hwnd); }
    HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hwnd, id); }
    Wnd* GetParent() const { return FromHandle(::GetParent(m_hwnd)); }
    void Invalidate(BOOL erase = TRUE) { ::InvalidateRect(m_hwnd, nullptr, erase); }
    void UpdateWindow() { ::UpdateWindow(m_hwnd); }
    void GetClientRect(RECT* r) const { ::GetClientRect(m_hwnd, r); }
    void GetWindowRect(RECT* r) const { ::GetWindowRect(m_hwnd, r); }
    BOOL MoveWindow(int x, int y, int w, int h, BOOL repaint = TRUE) { return ::MoveWindow(m_hwnd, x, y, w, h, repaint); }
    BOOL SetWindowPos(HWND after, int x, int y, int cx, int cy, UINT flags)
    {
        return ::SetWindowPos(m_hwnd, after, x, y, cx, cy, flags);
    }
    void SetWindowText(const char* text) { ::SetWindowTextA(m_hwnd, text); }
    std::string GetWindowText() const;
    UINT_PTR SetTimer(UINT_PTR id, UINT ms) { return ::SetTimer(m_hwnd, id, ms, nullptr); }
    BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hwnd, id); }
    LRESULT SendMessage(UINT msg, WPARAM wp = 0, LPARAM lp = 0) { return ::SendMessageA(m_hwnd, msg, wp, lp); }
    BOOL PostMessage(UINT msg, WPARAM wp = 0, LPARAM lp = 0) { return ::PostMessageA(m_hwnd, msg, wp, lp); }
    HWND SetFocus() { return ::SetFocus(m_hwnd); }
    int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hwnd); }

protected:
    HWND m_hwnd = nullptr;
    WNDPROC m_previous_proc = nullptr;

private:
    friend LRESULT CALLBACK afx_window_proc(HWND, UINT, WPARAM, LPARAM);
    struct Current {
        UINT msg;
        WPARAM wp;
        LPARAM lp;
    };
    Current m_current {};
};

// Push button (also owner-draw buttons derived from it), static, edit.
class VL_EXPORT Button : public Wnd {
public:
    void SetButtonStyle(UINT style, BOOL redraw = TRUE) { SendMessage(BM_SETSTYLE, style, redraw); }
    UINT GetState() { return UINT(SendMessage(BM_GETSTATE)); }
};
class VL_EXPORT Static : public Wnd { };
class VL_EXPORT Edit : public Wnd { };

// A dialog from a template of the current resource module.
class VL_EXPORT Dialog : public Wnd {
public:
    explicit Dialog(UINT template_id, Wnd* parent = nullptr);

    // Runs the dialog in a nested modal loop; EndDialog's result, or -1 when
    // the template is missing or malformed.
    virtual INT_PTR DoModal();
    // Creates the dialog modelessly (shown when the template says so).
    bool Create(Wnd* parent = nullptr);
    void EndDialog(int result) { ::EndDialog(m_hwnd, result); }
    // Moves data between the controls and the members: save = true reads the
    // controls, false writes them.
    BOOL UpdateData(BOOL save = TRUE);

    virtual BOOL OnInitDialog(); // the default binds data (UpdateData(FALSE)); TRUE = default focus
    virtual void OnOK(); // the default saves data and ends with IDOK
    virtual void OnCancel(); // ends with IDCANCEL
    virtual void DoDataExchange(DataExchange* dx);

    BOOL OnCommand(WPARAM wp, LPARAM lp) override;
    BOOL PreTranslateMessage(MSG* msg) override;

    UINT TemplateId() const { return m_template_id; }

private:
    friend INT_PTR CALLBACK afx_dialog_proc(HWND, UINT, WPARAM, LPARAM);
    UINT m_template_id;
    Wnd* m_parent;
};

// One pass of data exchange.
class VL_EXPORT DataExchange {
public:
    DataExchange(Dialog* dialog, bool save) : m_dialog(dialog), m_save(save) { }
    Dialog* dialog() const { return m_dialog; }
    bool saving() const { return m_save; }

private:
    Dialog* m_dialog;
    bool m_save;
};
// Binds control id of the dialog to a control object (subclassing it on the
// first exchange). false when the dialog has no such control.
VL_EXPORT bool ddx_control(DataExchange* dx, int id, Wnd& control);
// Moves the control's text to or from value.
VL_EXPORT bool ddx_text(DataExchange* dx, int id, std::string& value);

// ---- Drawing --------------------------------------------------------------------

// A GDI object owned by the wrapper and deleted with it.
class VL_EXPORT GdiObject {
public:
    GdiObject() = default;
    explicit GdiObject(HGDIOBJ object) : m_object(object) { }
    ~GdiObject() { reset(); }
    GdiObject(GdiObject&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) { }
    GdiObject& operator=(GdiObject&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_object = std::exchange(other.m_object, nullptr);
        }
        return *this;
    }
    void reset(HGDIOBJ object = nullptr)
    {
        if (m_object)
            ::DeleteObject(m_object);
        m_object = object;
    }
    HGDIOBJ get() const { return m_object; }
    HGDIOBJ release() { return std::exchange(m_object, nullptr); }
    explicit operator bool() const { return m_object != nullptr; }
    template <typename T>
    T as() const { return static_cast<T>(m_object); }

private:
    HGDIOBJ m_object = nullptr;
};

// Restores the object that was selected before, at the end of its scope.
class VL_EXPORT SelectGuard {
public:
    SelectGuard(HDC dc, HGDIOBJ object) : m_dc(dc), m_previous(object ? ::SelectObject(dc, object) : nullptr) { }
    ~SelectGuard()
    {
        if (m_previous)
            ::SelectObject(m_dc, m_previous);
    }
    SelectGuard(const SelectGuard&) = delete;
    SelectGuard& operator=(const SelectGuard&) = delete;

private:
    HDC m_dc;
    HGDIOBJ m_previous;
};

// A drawing context and how to give it back.
class VL_EXPORT Dc {
public:
    enum class Kind { Borrowed, Window, Paint, Memory };
    Dc() = default;
    // Wraps a DC owned elsewhere (WM_DRAWITEM's, WM_ERASEBKGND's).
    static Dc borrow(HDC dc);
    // GetDC / ReleaseDC on a window's client area.
    static Dc client(HWND hwnd);
    // CreateCompatibleDC / DeleteDC.
    static Dc memory(HDC compatible_with);
    ~Dc();
    Dc(Dc&& other) noexcept;
    Dc& operator=(Dc&& other) noexcept;

    HDC get() const { return m_dc; }
    operator HDC() const { return m_dc; }
    explicit operator bool() const { return m_dc != nullptr; }

protected:
    void reset();
    HDC m_dc = nullptr;
    HWND m_hwnd = nullptr;
    Kind m_kind = Kind::Borrowed;
};

// BeginPaint / EndPaint for WM_PAINT.
class VL_EXPORT PaintDc {
public:
    explicit PaintDc(HWND hwnd);
    ~PaintDc();
    PaintDc(const PaintDc&) = delete;
    PaintDc& operator=(const PaintDc&) = delete;
    HDC get() const { return m_ps.hdc; }
    operator HDC() const { return m_ps.hdc; }
    const PAINTSTRUCT& paint() const { return m_ps; }

private:
    HWND m_hwnd;
    PAINTSTRUCT m_ps {};
};

// ---- The application -----------------------------------------------------------

class VL_EXPORT App {
public:
    App();
    virtual ~App();
    // FALSE: the program ends without a message loop.
    virtual BOOL InitInstance() { return TRUE; }
    virtual int ExitInstance() { return m_exit_code; }
    // The message loop until WM_QUIT; returns ExitInstance().
    virtual int Run();

    HINSTANCE instance() const { return m_instance; }
    const std::string& command_line() const { return m_command_line; }

protected:
    int m_exit_code = 0;

private:
    friend VL_EXPORT int run_app(App& app, HINSTANCE instance, const char* command_line);
    HINSTANCE m_instance = nullptr;
    std::string m_command_line;
};
// The one application object of the process (null before run_app).
VL_EXPORT App* current_app();
// Sets up the application object and runs it: InitInstance, then Run when it
// returned TRUE, else ExitInstance alone.
VL_EXPORT int run_app(App& app, HINSTANCE instance, const char* command_line);

} // namespace vl::afx
