// What the two channel modules show the world: the kernel-mode build imports
// nothing but the graphics engine's three calls, and each build exports only
// its documented entry points.
#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OutputTestSupport.h"


namespace {

// The names are kept in sets, so a comparison with an expected list ignores the order of the
// symbol table and repeated entries. A weak symbol lands in neither set.
struct DynamicSymbols {
    std::set<std::string> imported; // undefined, not weak
    std::set<std::string> exported; // defined, global, default visibility
};

// One body serves both ELF classes. Bind is a function because the ELF macros that unpack st_info
// cannot be passed as template arguments.
template <typename Ehdr, typename Shdr, typename Sym, unsigned char (*Bind)(unsigned char)>
DynamicSymbols read_symbols(const std::vector<char>& file)
{
    DynamicSymbols out;
    Ehdr header;
    // The structures are copied out with memcpy because a char buffer promises no alignment for
    // them.
    std::memcpy(&header, file.data(), sizeof header);
    std::vector<Shdr> sections(header.e_shnum);
    std::memcpy(sections.data(), file.data() + header.e_shoff, sizeof(Shdr) * header.e_shnum);
    for (const Shdr& section : sections) {
        if (section.sh_type != SHT_DYNSYM)
            continue;
        // In a SHT_DYNSYM section sh_link is the index of its string table, and each st_name is an
        // offset into that table.
        const char* names = file.data() + sections[section.sh_link].sh_offset;
        for (size_t off = 0; off < section.sh_size; off += sizeof(Sym)) {
            Sym sym;
            std::memcpy(&sym, file.data() + section.sh_offset + off, sizeof sym);
            const std::string name = names + sym.st_name;
            const unsigned bind = Bind(sym.st_info);
            // The first entry of a symbol table is a reserved one without a name. Weak symbols are
            // dropped here, before the test for undefined ones, so optional toolchain hooks do not
            // count as imports.
            if (name.empty() || bind == STB_WEAK)
                continue;
            if (sym.st_shndx == SHN_UNDEF)
                out.imported.insert(name);
            else if (bind == STB_GLOBAL)
                out.exported.insert(name);
        }
    }
    return out;
}

unsigned char bind32(unsigned char info)
{
    return ELF32_ST_BIND(info);
}
unsigned char bind64(unsigned char info)
{
    return ELF64_ST_BIND(info);
}

// Finds the module through the address of one of its functions and reads its file from disk, so
// the function passed in must live in the module under test.
DynamicSymbols module_symbols(const void* function_in_module)
{
    Dl_info info {};
    EXPECT_NE(dladdr(function_in_module, &info), 0);
    std::ifstream in(info.dli_fname, std::ios::binary);
    std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_GT(file.size(), size_t(EI_NIDENT));
    // An unreadable file gives an empty vector. The class byte may be read only after this check,
    // and the failure is already recorded above.
    if (file.size() <= EI_NIDENT)
        return {};
    if (file[EI_CLASS] == ELFCLASS32)
        return read_symbols<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym, bind32>(file);
    return read_symbols<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym, bind64>(file);
}

// The sanitizers of the native test build add their own imports.
std::set<std::string> without_sanitizer(const std::set<std::string>& names)
{
    std::set<std::string> kept;
    // rfind with position 0 matches only at the start of the name, so a name that merely contains
    // the prefix is kept.
    for (const std::string& n : names)
        if (n.rfind("__asan", 0) != 0 && n.rfind("__ubsan", 0) != 0 && n.rfind("__sanitizer", 0) != 0)
            kept.insert(n);
    return kept;
}

TEST(ChannelModules, KernelBuildImportsOnlyTheEngine)
{
    const DynamicSymbols symbols = module_symbols(reinterpret_cast<const void*>(&VlEnable));
    // The whole set is compared, so one extra import, even a C library function, fails the test
    // just as a missing one does.
    EXPECT_EQ(without_sanitizer(symbols.imported),
              (std::set<std::string> { "EngAllocMem", "EngFreeMem", "EngWritePrinter" }));
    EXPECT_EQ(symbols.exported, std::set<std::string> { "VlEnable" });
}

TEST(ChannelModules, UserBuildExportsStartAndEntryPoint)
{
    const DynamicSymbols symbols = module_symbols(reinterpret_cast<const void*>(&VLOUTStartPrinter));
    EXPECT_EQ(symbols.exported, (std::set<std::string> { "DllEntryPoint", "VLOUTStartPrinter" }));
    const std::set<std::string> imported = without_sanitizer(symbols.imported);
    // Unlike the kernel build's test, this one asks only that these calls are present; other
    // imports are allowed.
    for (const char* call : { "GlobalAlloc", "GlobalFree", "WritePrinter", "WriteFile", "lstrlenA" })
        EXPECT_EQ(imported.count(call), 1u) << call;
    EXPECT_EQ(imported.count("EngWritePrinter"), 0u);
}

} // namespace
