// Writes the status sheet template VLSHEET1.EMF: an A4 form at 300 dots per
// inch whose rows line up with the places where VLSHEET1 prints its values.
#include <cstdio>
#include <iterator>
#include <string>

#include "vl/emf.h"
#include "vl/usage.h"

namespace {

struct Label {
    int y;
    const char* text;
};

// The rows of the program's item table, from the top.
const Label kRows[] = {
    { 489, "節電モード移行時間" },
    { 554, "用紙サイズ" },
    { 619, "トナー残量" },
    { 684, "ドラム寿命" },
    { 749, "総印刷枚数" },
    { 814, "搭載メモリ" },
    { 879, "インタフェース" },
    { 944, "給紙装置" },
};

constexpr int kPageWidth = 2480; // A4 at 300 dpi
constexpr int kPageHeight = 3508;
constexpr int kRowPitch = 65;

} // namespace

int main(int argc, char** argv)
{
    if (vl::asks_for_help(argc, argv))
        return vl::show_usage("usage: vlsheet_template_gen OUTPUT.EMF\n"
                              "  Writes the status sheet template (the build runs it).\n");
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.EMF\n", argv[0]);
        return 2;
    }
    vl::EmfWriter w({ 0, 0, 21000, 29700 }, { kPageWidth, kPageHeight }, { 210, 297 });
    w.set_map_mode(MM_TEXT);
    w.set_bk_mode(TRANSPARENT);
    w.set_text_align(TA_LEFT | TA_TOP);
    w.set_text_color(RGB(0, 0, 0));

    w.create_pen(1, PS_SOLID, 4, RGB(0, 0, 0));
    w.create_pen(2, PS_SOLID, 2, RGB(128, 128, 128));
    w.create_brush(3, BS_SOLID, RGB(232, 232, 232));
    w.create_font(4, 80, FW_BOLD, SHIFTJIS_CHARSET, "ＭＳ ゴシック");
    w.create_font(5, 38, FW_NORMAL, SHIFTJIS_CHARSET, "ＭＳ ゴシック");
    w.create_font(6, 30, FW_NORMAL, SHIFTJIS_CHARSET, "ＭＳ ゴシック");

    // Title, model and a shaded band under them.
    w.select_object(4);
    w.text_out(300, 180, "プリンタ ステータスシート");
    w.select_object(6);
    w.text_out(300, 300, "VALTO TN-500");
    vl::Surface band(16, 1);
    for (int x = 0; x < 16; ++x)
        band.set_xrgb(x, 0, 0x303030 + 0x0C0C0C * x);
    w.stretch_dib(200, 280, 2080, 8, band);
    w.select_object(0x80000000u | BLACK_BRUSH);
    w.polygon({ { 200, 190 }, { 260, 220 }, { 200, 250 } }, true);

    // The table: a shaded label column, the frame and one line per row.
    int top = kRows[0].y - 20;
    int bottom = top + kRowPitch * int(std::size(kRows));
    w.select_object(2);
    w.select_object(3);
    w.rectangle(200, top, 1280, bottom);
    w.select_object(0x80000000u | NULL_BRUSH);
    w.select_object(1);
    w.rectangle(200, top, 2280, bottom);
    w.move_to(1280, top);
    w.line_to(1280, bottom);
    w.select_object(2);
    for (size_t i = 1; i < std::size(kRows); ++i) {
        int y = top + kRowPitch * int(i);
        w.polyline({ { 200, y }, { 2280, y } }, i % 2 == 0);
    }
    w.select_object(5);
    for (const Label& row : kRows)
        w.text_out(300, row.y, row.text);

    // Footer: a rule above the line that carries the date code and notes.
    w.select_object(1);
    w.move_to(100, 2835);
    w.line_to(2380, 2835);
    w.select_object(6);
    w.text_out(100, 2920, "このページはプリンタの状態を印刷したものです。");

    w.select_object(0x80000000u | BLACK_PEN);
    w.select_object(0x80000000u | WHITE_BRUSH);
    w.select_object(0x80000000u | SYSTEM_FONT);
    for (DWORD i = 1; i <= 6; ++i)
        w.delete_object(i);
    if (!w.save(argv[1])) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
