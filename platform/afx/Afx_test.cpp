// Tests of the class library: data exchange, the modal loop with
// pre-translation, nested dialogs, subclassed controls, drawing contexts and
// the application object.
#include <gtest/gtest.h>

#include "vl/afx.h"
#include "vl/core.h"
#include "vl/test_root.h"

// fontconfig keeps its configuration for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

using namespace vl::afx;

// Counts the paints, then calls Default() so that the control's own painting still runs.
class PaintCounter : public Static {
public:
    int paints = 0;
    void OnPaint() override
    {
        ++paints;
        Default();
    }
};

class TestDialog : public Dialog {
public:
    TestDialog() : Dialog(200) { }
    std::string text = "initial";
    PaintCounter label;
    bool swallow_escape = false;
    int inner_result = 0;
    std::vector<std::string> events;

    void DoDataExchange(DataExchange* dx) override
    {
        ddx_text(dx, 10, text);
        ddx_control(dx, 11, label);
    }
    BOOL OnInitDialog() override
    {
        events.push_back("init");
        return Dialog::OnInitDialog();
    }
    BOOL PreTranslateMessage(MSG* msg) override
    {
        if (swallow_escape && msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE) {
            events.push_back("escape swallowed");
            return TRUE;
        }
        return Dialog::PreTranslateMessage(msg);
    }
    BOOL OnCommand(WPARAM wp, LPARAM lp) override
    {
        if (LOWORD(wp) == 3) {
            TestDialog inner;
            inner.text = "inner";
            vl::IdleHook outer_hook = vl::set_idle_hook([&inner] {
                if (inner.GetSafeHwnd())
                    inner.EndDialog(42);
            });
            inner_result = int(inner.DoModal());
            vl::set_idle_hook(outer_hook);
            events.push_back("inner " + std::to_string(inner_result));
            return TRUE;
        }
        if (LOWORD(wp) == 4) {
            // The display delivers Escape to this dialog, whose inner one is
            // running: the key is the running dialog's.
            TestDialog inner;
            int turns = 0;
            HWND outer = m_hwnd;
            vl::IdleHook outer_hook = vl::set_idle_hook([&] {
                if (!inner.GetSafeHwnd())
                    return;
                if (++turns == 2)
                    PostMessageA(outer, WM_KEYDOWN, VK_ESCAPE, 0);
                else if (turns == 100)
                    inner.EndDialog(99); // bounded: the key went nowhere
            });
            inner_result = int(inner.DoModal());
            vl::set_idle_hook(outer_hook);
            events.push_back("inner " + std::to_string(inner_result));
            return TRUE;
        }
        return Dialog::OnCommand(wp, lp);
    }
};

class AfxTest : public ::testing::Test {
protected:
    void SetUp() override { vl::set_clock(&m_clock); }
    // The hooks capture locals of the test that set them, and the clock is a member of the
    // fixture, so neither may stay installed for the next test.
    void TearDown() override
    {
        vl::set_idle_hook(nullptr);
        vl::set_clock(nullptr);
    }
    vl::testing::TempRoot m_root;
    vl::ManualClock m_clock { 0 };
};

TEST_F(AfxTest, DataExchangeAndOk)
{
    TestDialog dialog;
    int step = 0;
    vl::set_idle_hook([&] {
        HWND d = dialog.GetSafeHwnd();
        if (!d)
            return;
        // Idle can come more than once, so step makes sure the key is pressed a single time.
        // Return with the focus in the edit presses the default button, which ends the dialog with
        // IDOK.
        if (step == 0) {
            char buffer[32];
            GetDlgItemTextA(d, 10, buffer, sizeof buffer);
            EXPECT_STREQ(buffer, "initial");
            EXPECT_EQ(dialog.label.GetSafeHwnd(), GetDlgItem(d, 11));
            SetDlgItemTextA(d, 10, "changed");
            SetFocus(GetDlgItem(d, 10));
            vl::inject_key_press(VK_RETURN);
        }
        ++step;
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.text, "changed");
    EXPECT_GT(dialog.label.paints, 0) << "the subclassed label painted through its object";
    EXPECT_EQ(dialog.GetSafeHwnd(), nullptr);
    EXPECT_EQ(dialog.label.GetSafeHwnd(), nullptr);
}

TEST_F(AfxTest, PreTranslateConsumesAndCancelKeepsData)
{
    TestDialog dialog;
    dialog.swallow_escape = true;
    int step = 0;
    // Step 0 sends Escape, which the dialog swallows; at step 1 the window must still be there,
    // and a click on Cancel ends it. The text set in between is dropped because Cancel does not
    // copy the controls back.
    vl::set_idle_hook([&] {
        HWND d = dialog.GetSafeHwnd();
        if (!d)
            return;
        if (step == 0)
            vl::inject_key_press(VK_ESCAPE);
        if (step == 1) {
            EXPECT_TRUE(IsWindow(d)) << "Escape was consumed";
            SetDlgItemTextA(d, 10, "not saved");
            vl::inject_click(d, IDCANCEL);
        }
        ++step;
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(dialog.text, "initial");
    EXPECT_EQ(dialog.events, (std::vector<std::string> { "init", "escape swallowed" }));
}

TEST_F(AfxTest, NestedDoModal)
{
    TestDialog dialog;
    bool clicked = false;
    // The click on 3 makes OnCommand run the inner dialog, whose DoModal returns 42. Only then is
    // inner_result non-zero and this hook back in place, so a later idle ends the outer dialog
    // with 7. The clicked flag keeps the inner dialog from being opened again.
    vl::set_idle_hook([&] {
        HWND d = dialog.GetSafeHwnd();
        if (d && !clicked) {
            clicked = true;
            vl::inject_click(d, 3);
        } else if (d && dialog.inner_result) {
            dialog.EndDialog(7);
        }
    });
    EXPECT_EQ(dialog.DoModal(), 7);
    EXPECT_EQ(dialog.inner_result, 42);
    EXPECT_EQ(dialog.events, (std::vector<std::string> { "init", "inner 42" }));
}

TEST_F(AfxTest, KeysForADisabledOwnerGoToTheRunningDialog)
{
    TestDialog dialog;
    dialog.swallow_escape = true;
    bool clicked = false;
    vl::set_idle_hook([&] {
        HWND d = dialog.GetSafeHwnd();
        if (d && !clicked) {
            clicked = true;
            SendMessageA(d, WM_COMMAND, 4, 0);
        } else if (d && dialog.inner_result) {
            dialog.EndDialog(7);
        }
    });
    EXPECT_EQ(dialog.DoModal(), 7);
    EXPECT_EQ(dialog.events, (std::vector<std::string> { "init", "inner 2" }))
        << "Escape cancelled the inner dialog (IDCANCEL is 2) and never reached the outer one";
}

TEST_F(AfxTest, MissingTemplateFailsDoModal)
{
    Dialog dialog(4711);
    EXPECT_EQ(dialog.DoModal(), -1);
}

TEST_F(AfxTest, SelectGuardRestoresAndDcGivesBack)
{
    size_t dcs = vl::dc_count();
    {
        Dc memory = Dc::memory(nullptr);
        ASSERT_TRUE(memory);
        HGDIOBJ before = GetCurrentObject(memory, OBJ_BRUSH);
        // The brush is declared outside the guard's scope, so the guard has put the old brush back
        // before this one is deleted; a GDI object should not be deleted while selected into a DC.
        GdiObject brush(CreateSolidBrush(RGB(1, 2, 3)));
        {
            SelectGuard guard(memory, brush.get());
            EXPECT_EQ(GetCurrentObject(memory, OBJ_BRUSH), brush.get());
        }
        EXPECT_EQ(GetCurrentObject(memory, OBJ_BRUSH), before);
        EXPECT_EQ(vl::dc_count(), dcs + 1);
    }
    EXPECT_EQ(vl::dc_count(), dcs);
}

class QuitApp : public App {
public:
    BOOL init_result = TRUE;
    bool exited = false;
    BOOL InitInstance() override
    {
        // The quit message is posted before the loop starts, so Run() ends without waiting and
        // takes 9 as its exit code.
        if (init_result)
            PostQuitMessage(9);
        return init_result;
    }
    int ExitInstance() override
    {
        exited = true;
        return App::ExitInstance();
    }
};

TEST_F(AfxTest, ApplicationRunsOrEndsAfterInitInstance)
{
    QuitApp app;
    EXPECT_EQ(run_app(app, reinterpret_cast<HINSTANCE>(0x1000), "-x file"), 9);
    EXPECT_TRUE(app.exited);
    EXPECT_EQ(app.command_line(), "-x file");
    EXPECT_EQ(current_app(), &app);
    QuitApp no_loop;
    no_loop.init_result = FALSE;
    // With InitInstance returning FALSE the loop is skipped but ExitInstance still runs, and its 0
    // is the result.
    EXPECT_EQ(run_app(no_loop, nullptr, nullptr), 0);
    EXPECT_TRUE(no_loop.exited);
}

} // namespace
