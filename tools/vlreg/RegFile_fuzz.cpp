// Fuzz target: the .reg reader must reject or accept any bytes without a
// fault; a rejection leaves no edits and names a line inside the file, and
// reading the bytes in small pieces gives the same edits (or the same error
// line) as reading them whole.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "RegFile.h"

namespace {

// The bytes a few at a time, as a pipe may give them.
class Trickle final : public vlreg::ByteSource {
public:
    Trickle(std::string_view bytes, size_t step) : m_bytes(bytes), m_step(step) { }
    long read(char* buffer, size_t size) override
    {
        const size_t n = std::min({ size, m_step, m_bytes.size() - m_at });
        std::memcpy(buffer, m_bytes.data() + m_at, n);
        m_at += n;
        return long(n);
    }
    bool rewind() override
    {
        m_at = 0;
        return true;
    }

private:
    std::string_view m_bytes;
    size_t m_step;
    size_t m_at { 0 };
};

bool same(const vl::RegistryEdit& a, const vl::RegistryEdit& b)
{
    return a.kind == b.kind && a.root == b.root && a.path == b.path && a.name == b.name && a.type == b.type
        && a.data == b.data;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<vl::RegistryEdit> edits;
    vlreg::ParseError error;
    const bool ok = vlreg::parse_reg_file(bytes, edits, error);
    if (!ok && (!edits.empty() || error.line < 1 || error.message.empty()))
        std::abort();
    for (const vl::RegistryEdit& edit : edits)
        if (edit.root != HKEY_LOCAL_MACHINE && edit.root != HKEY_CURRENT_USER && edit.root != HKEY_CLASSES_ROOT)
            std::abort();

    Trickle source(bytes, size % 7 + 1);
    vlreg::RegFileReader reader(source);
    std::vector<vl::RegistryEdit> trickled;
    vl::RegistryEdit edit;
    vl::EditStep step;
    while ((step = reader.next(edit)) != vl::EditStep::End && step != vl::EditStep::Stop) {
        if (step == vl::EditStep::Restart)
            trickled.clear();
        else
            trickled.push_back(edit);
    }
    if ((step == vl::EditStep::End) != ok)
        std::abort();
    if (!ok && reader.error().line != error.line)
        std::abort();
    if (ok && !std::equal(edits.begin(), edits.end(), trickled.begin(), trickled.end(), same))
        std::abort();
    return 0;
}
