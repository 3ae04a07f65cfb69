// Tokens and security identifiers. The process token lists Everyone, the
// built-in Users and, for an administrator, the built-in Administrators group;
// an administrator is root or a member of the host's sudo or wheel group,
// unless VALTO_ADMIN says otherwise.
#include "vl/security.h"

#include <grp.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "vl/core.h"

namespace {

constexpr BYTE kSidRevision = 1;
// The limit for building a SID, equal to the number of sub-authority parameters
// AllocateAndInitializeSid takes. IsValidSid accepts SIDs with up to 15.
constexpr BYTE kMaxSubAuthorities = 8;
// Pseudo handles: fixed values that are compared directly and do not come from handle_insert.
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(intptr_t(-1));
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(intptr_t(-2));

// A SID's bytes: revision, sub-authority count, 6 authority bytes (big-endian
// value), then the sub-authorities as 32-bit numbers.
std::vector<BYTE> make_sid(const BYTE (&authority)[6], std::initializer_list<DWORD> subs)
{
    // The fixed part is 8 bytes and each sub-authority adds 4, so one gives 12 bytes and two give
    // 16.
    std::vector<BYTE> sid(8 + 4 * subs.size());
    sid[0] = kSidRevision;
    sid[1] = BYTE(subs.size());
    std::memcpy(&sid[2], authority, 6);
    size_t at = 8;
    for (DWORD sub : subs) {
        std::memcpy(&sid[at], &sub, 4);
        at += 4;
    }
    return sid;
}

// Trusts the count byte, so a SID from a caller has to pass IsValidSid first.
size_t sid_length(const BYTE* sid) { return 8 + 4 * size_t(sid[1]); }

bool host_user_is_admin()
{
    // An empty value counts as unset. Only the exact text "0" denies; any other text, even "no",
    // grants.
    if (const char* forced = std::getenv("VALTO_ADMIN"); forced && *forced)
        return std::strcmp(forced, "0") != 0;
    if (::geteuid() == 0)
        return true;
    // Room for 64 groups is a first try. getgroups fails when the list is longer, and then a call
    // with size 0 returns the real count for a second try.
    std::vector<gid_t> groups(64);
    int count = ::getgroups(int(groups.size()), groups.data());
    if (count < 0) {
        count = ::getgroups(0, nullptr);
        if (count < 0)
            return false;
        groups.resize(size_t(count));
        count = ::getgroups(count, groups.data());
        if (count < 0)
            return false;
    }
    groups.resize(size_t(count));
    // getgroups need not include the effective group, so it is added by hand; a duplicate does no
    // harm to the search.
    groups.push_back(::getegid());
    for (const char* name : { "sudo", "wheel" }) {
        // A group name the host does not know gives null and is passed over.
        if (const struct group* g = ::getgrnam(name)) {
            for (gid_t gid : groups)
                if (gid == g->gr_gid)
                    return true;
        }
    }
    return false;
}

// A snapshot of the user's groups, built once in the constructor and not changed afterwards. A
// later change of VALTO_ADMIN shows only in tokens created after it. The reference groups()
// returns is valid only while the token object lives.
class TokenObject final : public vl::KernelObject {
public:
    TokenObject()
    {
        const BYTE world[6] = { 0, 0, 0, 0, 0, 1 };
        const BYTE nt[6] = { 0, 0, 0, 0, 0, 5 };
        m_groups.push_back(make_sid(world, { 0 }));
        m_groups.push_back(make_sid(nt, { SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS }));
        if (host_user_is_admin())
            m_groups.push_back(make_sid(nt, { SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS }));
    }
    const std::vector<std::vector<BYTE>>& groups() const { return m_groups; }

private:
    std::vector<std::vector<BYTE>> m_groups;
};

BOOL fail(DWORD code)
{
    SetLastError(code);
    return FALSE;
}

} // namespace

VL_API HANDLE WINAPI GetCurrentProcess() { return kCurrentProcess; }
VL_API HANDLE WINAPI GetCurrentThread() { return kCurrentThread; }

// No thread has a token of its own here, so this fails for every handle. ERROR_NO_TOKEN for the
// current thread is the usual signal for a caller to go on to OpenProcessToken.
VL_API BOOL WINAPI OpenThreadToken(HANDLE thread, DWORD, BOOL, LPHANDLE token)
{
    if (token)
        *token = nullptr;
    return fail(thread == kCurrentThread ? ERROR_NO_TOKEN : ERROR_INVALID_HANDLE);
}

// Each success creates a new TokenObject, so two handles may hold different group lists if the
// environment changed in between. The result is cleared before the process is checked and stays
// null for a foreign handle.
VL_API BOOL WINAPI OpenProcessToken(HANDLE process, DWORD, LPHANDLE token)
{
    if (!token)
        return fail(ERROR_INVALID_PARAMETER);
    *token = nullptr;
    if (process != kCurrentProcess)
        return fail(ERROR_INVALID_HANDLE);
    *token = vl::handle_insert(std::make_shared<TokenObject>());
    return TRUE;
}

VL_API BOOL WINAPI GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID buffer, DWORD size,
                                       LPDWORD returned)
{
    auto object = vl::handle_get<TokenObject>(token);
    if (!object)
        return fail(ERROR_INVALID_HANDLE);
    // The size pointer is required even when the buffer is large enough.
    if (kind != TokenGroups || !returned)
        return fail(ERROR_INVALID_PARAMETER);
    const auto& groups = object->groups();
    // The block: the count, the array, then the SIDs it points to.
    size_t header = offsetof(TOKEN_GROUPS, Groups) + groups.size() * sizeof(SID_AND_ATTRIBUTES);
    // Each SID is rounded up to a multiple of 4. With 8-byte pointers and three groups the header
    // is 8 + 3 * 16 = 56 bytes and the SIDs 12 + 16 + 16, so 100 in all.
    size_t needed = header;
    for (const auto& sid : groups)
        needed += (sid.size() + 3) & ~size_t(3);
    *returned = DWORD(needed);
    // The needed size is already stored at this point, so a call with a null buffer and size 0
    // serves as the size query.
    if (!buffer || size < needed)
        return fail(ERROR_INSUFFICIENT_BUFFER);
    auto* block = static_cast<BYTE*>(buffer);
    DWORD count = DWORD(groups.size());
    std::memcpy(block, &count, sizeof count);
    auto* entries = reinterpret_cast<SID_AND_ATTRIBUTES*>(block + offsetof(TOKEN_GROUPS, Groups));
    size_t at = header;
    for (size_t i = 0; i < groups.size(); ++i) {
        std::memcpy(block + at, groups[i].data(), groups[i].size());
        // Points into the caller's own buffer, so the entries are valid only while that buffer
        // stays alive and in place; copying the block elsewhere leaves them pointing at the old
        // one.
        entries[i].Sid = block + at;
        entries[i].Attributes = SE_GROUP_ENABLED;
        at += (groups[i].size() + 3) & ~size_t(3);
    }
    return TRUE;
}

// Only the first count sub-authorities are stored and the remaining arguments are ignored. On
// failure the output pointer is not written.
VL_API BOOL WINAPI AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD sub0, DWORD sub1,
                                            DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5, DWORD sub6, DWORD sub7,
                                            PSID* sid)
{
    if (!authority || !sid || count == 0 || count > kMaxSubAuthorities)
        return fail(ERROR_INVALID_PARAMETER);
    const DWORD subs[kMaxSubAuthorities] = { sub0, sub1, sub2, sub3, sub4, sub5, sub6, sub7 };
    // Allocated with malloc because FreeSid releases it with free; the two must change together.
    auto* bytes = static_cast<BYTE*>(std::malloc(8 + 4 * size_t(count)));
    if (!bytes)
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    bytes[0] = kSidRevision;
    bytes[1] = count;
    std::memcpy(bytes + 2, authority->Value, 6);
    std::memcpy(bytes + 8, subs, 4 * size_t(count));
    *sid = bytes;
    return TRUE;
}

VL_API PVOID WINAPI FreeSid(PSID sid)
{
    std::free(sid);
    return nullptr;
}

// Looks only at the revision and the count, so the caller must make sure that the sub-authorities
// the count announces are really there.
VL_API BOOL WINAPI IsValidSid(PSID sid)
{
    auto* bytes = static_cast<const BYTE*>(sid);
    return bytes && bytes[0] == kSidRevision && bytes[1] <= 15;
}

VL_API DWORD WINAPI GetLengthSid(PSID sid) { return IsValidSid(sid) ? DWORD(sid_length(static_cast<BYTE*>(sid))) : 0; }

// FALSE means either different or invalid; only the invalid case sets the last error. Comparing
// the lengths first keeps memcmp inside both SIDs.
VL_API BOOL WINAPI EqualSid(PSID a, PSID b)
{
    if (!IsValidSid(a) || !IsValidSid(b))
        return fail(ERROR_INVALID_PARAMETER);
    size_t length = sid_length(static_cast<BYTE*>(a));
    return length == sid_length(static_cast<BYTE*>(b)) && std::memcmp(a, b, length) == 0;
}

// The return value says whether the question could be answered; the answer itself goes to
// is_member. A null token stands for a fresh snapshot of the current process's groups.
VL_API BOOL WINAPI CheckTokenMembership(HANDLE token, PSID group, LPBOOL is_member)
{
    if (!is_member || !IsValidSid(group))
        return fail(ERROR_INVALID_PARAMETER);
    *is_member = FALSE;
    std::shared_ptr<TokenObject> object;
    if (token)
        object = vl::handle_get<TokenObject>(token);
    else
        object = std::make_shared<TokenObject>();
    if (!object)
        return fail(ERROR_INVALID_HANDLE);
    for (const auto& sid : object->groups())
        if (EqualSid(const_cast<BYTE*>(sid.data()), group))
            *is_member = TRUE;
    return TRUE;
}
