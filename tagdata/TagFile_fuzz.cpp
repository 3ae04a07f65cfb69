// Feeds arbitrary bytes as a tag file (and as its saved copy) to every read
// operation of the tag store, to the edits that must refuse it cleanly, and
// to close, which must leave the saved copy of a damaged file as it was.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "TagFile.h"
#include "TagFixture.h"
#include "TagStore.h"
#include "vl/memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One scratch folder for the whole run, removed when the run ends.
    struct Scratch {
        std::string path;
        Scratch()
        {
            char pattern[] = "/tmp/valto-tagfuzz-XXXXXX";
            const char* made = ::mkdtemp(pattern);
            path = made ? made : "/tmp/valto-tagfuzz";
        }
        ~Scratch()
        {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static Scratch scratch;
    const std::string& folder = scratch.path;
    static TagStoreHandle handle = make_handle(folder, 1);
    for (const char* name : { "/STAMP.DAT", "/STAMP.TOD" })
        std::ofstream(folder + name, std::ios::binary).write(reinterpret_cast<const char*>(data), long(size));
    uint16_t ids[256];
    uint32_t count = VLTAGGetSubID(&handle, nullptr, 1);
    if (count <= 256)
        VLTAGGetSubID(&handle, ids, 1);
    char name[260];
    uint8_t buffer[64];
    for (uint32_t id : { 0u, 1u, 2u, 50u, 52u, 255u }) {
        VLTAGGetSubName(&handle, id, name, 1);
        VLTAGGetSubstance(&handle, id, buffer, sizeof buffer, 1);
    }
    VLTAGGetIDFromName(&handle, "Mine", 1);
    VLTAGGetMinID(&handle, 1);
    uint16_t version;
    VLTAGGetVersion(&handle, 0, 1, &version);
    VLTAGMergeDat(&handle, 1);
    uint8_t insert[4] = { 0, 0, 1, 2 };
    VLTAGSubInsert(&handle, insert, "fuzz", sizeof insert, 1);
    VLTAGSubDelete(&handle, 1, 1);

    const std::string tag = folder + "/STAMP.DAT", tod = folder + "/STAMP.TOD";
    const bool damaged = check_tag_file(tag.c_str()) == TagFileCheck::Damaged;
    auto* closing = static_cast<TagStoreHandle*>(GlobalAlloc(GPTR, sizeof(TagStoreHandle)));
    if (!closing)
        return 0;
    *closing = handle;
    VLTAGCloseTag(closing);
    if (damaged) {
        // Nothing edits a damaged file, so its saved copy is still the input.
        std::ifstream in(tod, std::ios::binary);
        std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (kept != std::string(reinterpret_cast<const char*>(data), size))
            __builtin_trap();
    }
    return 0;
}
