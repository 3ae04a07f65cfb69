// Builds dialog templates (DIALOG or DIALOGEX layout) in memory, for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vl/types.h"

// Collects a dialog's frame and items, then serialises them into the binary layout that the
// template parser reads. The item overloads append in call order and return the builder for
// chaining, and bytes() writes everything afresh on each call without changing the object. The
// extended flag chooses between the two layouts, which differ in header, field order and id width.
class DialogBuilder {
public:
    DialogBuilder(DWORD style, int x, int y, int cx, int cy, const std::string& title, bool extended = false)
        : m_extended(extended), m_style(style), m_x(x), m_y(y), m_cx(cx), m_cy(cy), m_title(title)
    {
    }
    // class_ordinal: 0x80 button, 0x81 edit, 0x82 static; or a class name.
    DialogBuilder& item(uint16_t class_ordinal, int id, DWORD style, int x, int y, int cx, int cy,
                        const std::string& text)
    {
        // A non-zero ordinal selects the class by number; the other overload stores 0 so that
        // bytes() writes the name instead.
        m_items.push_back({ class_ordinal, "", id, style, x, y, cx, cy, text });
        return *this;
    }
    DialogBuilder& item(const std::string& class_name, int id, DWORD style, int x, int y, int cx, int cy,
                        const std::string& text)
    {
        m_items.push_back({ 0, class_name, id, style, x, y, cx, cy, text });
        return *this;
    }
    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> b;
        // Values are written little-endian, low byte first, and anything above 16 bits is dropped:
        // 0x1234 becomes 34 12.
        auto w = [&](uint32_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); };
        auto d = [&](uint32_t v) { w(v & 0xFFFF); w(v >> 16); };
        // Each byte is widened to one UTF-16 unit, which is right for ASCII text only, and a zero
        // unit ends the string.
        auto s = [&](const std::string& t) { for (char c : t) w(uint8_t(c)); w(0); };
        // Pads to a multiple of 4 counted from the start of the template. A plain header with the
        // title "A" takes 26 bytes, so the first item begins at 28.
        auto align = [&] { while (b.size() % 4) b.push_back(0); };
        if (m_extended) {
            w(1); w(0xFFFF); d(0); d(0); d(m_style);
        } else {
            d(m_style); d(0);
        }
        w(uint32_t(m_items.size()));
        w(uint32_t(m_x)); w(uint32_t(m_y)); w(uint32_t(m_cx)); w(uint32_t(m_cy));
        // The two zero words mean no menu and the standard dialog class. No font fields follow the
        // title, so the style should not contain DS_SETFONT.
        w(0); w(0); s(m_title);
        for (const Item& i : m_items) {
            align();
            if (m_extended) {
                d(0); d(0); d(i.style);
            } else {
                d(i.style); d(0);
            }
            w(uint32_t(i.x)); w(uint32_t(i.y)); w(uint32_t(i.cx)); w(uint32_t(i.cy));
            // Ids take 32 bits in the extended layout and 16 in the plain one.
            if (m_extended) d(uint32_t(i.id)); else w(uint32_t(i.id));
            if (i.ordinal) { w(0xFFFF); w(i.ordinal); } else s(i.class_name);
            s(i.text);
            // A zero count says that the item has no creation data.
            w(0);
        }
        return b;
    }

private:
    struct Item {
        uint16_t ordinal;
        std::string class_name;
        int id;
        DWORD style;
        int x, y, cx, cy;
        std::string text;
    };
    bool m_extended;
    DWORD m_style;
    int m_x, m_y, m_cx, m_cy;
    std::string m_title;
    std::vector<Item> m_items;
};
