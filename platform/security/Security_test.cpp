// Tokens and SIDs: the group list with its size query, SID building and
// comparison, and the administrator answer for root and a plain user.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "vl/core.h"
#include "vl/security.h"

namespace {

// Sets an environment variable for one scope and puts the former state back at its end. The name
// is kept as a pointer, so it must outlive the object, as a string literal does.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        // The old value is copied before setenv runs, since setenv may invalidate the pointer
        // getenv returned.
        if (const char* old = std::getenv(name))
            m_old = old, m_had = true;
        ::setenv(name, value, 1);
    }
    // m_had tells a variable that was set but empty from one that was not set; m_old is empty in
    // both cases.
    ~ScopedEnv() { m_had ? (void)::setenv(m_name, m_old.c_str(), 1) : (void)::unsetenv(m_name); }

private:
    const char* m_name;
    std::string m_old;
    bool m_had = false;
};

// Whether the process token holds S-1-5-32-544, asked the long way round.
bool token_has_admins()
{
    HANDLE token = nullptr;
    // The usual order of a Windows program: ask the thread first, and on ERROR_NO_TOKEN take the
    // process token.
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_TOKEN));
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD needed = 0;
    EXPECT_FALSE(GetTokenInformation(token, TokenGroups, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // TOKEN_GROUPS has room for one entry, while the token always lists at least two groups and
    // their SIDs.
    EXPECT_GT(needed, sizeof(TOKEN_GROUPS));
    // One byte too few must still be refused. That call stores the same needed size again, so the
    // value remains good for the real buffer.
    std::vector<BYTE> shorter(needed - 1);
    EXPECT_FALSE(GetTokenInformation(token, TokenGroups, shorter.data(), needed - 1, &needed));
    std::vector<BYTE> buffer(needed);
    EXPECT_TRUE(GetTokenInformation(token, TokenGroups, buffer.data(), needed, &needed));
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    EXPECT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                         0, &admins));
    auto* groups = reinterpret_cast<TOKEN_GROUPS*>(buffer.data());
    bool found = false;
    // The Sid pointers lead into buffer, which therefore has to stay untouched until this search
    // is done.
    for (DWORD i = 0; i < groups->GroupCount; ++i)
        found = found || EqualSid(groups->Groups[i].Sid, admins);
    BOOL member = FALSE;
    EXPECT_TRUE(CheckTokenMembership(token, admins, &member));
    // The membership call must agree with the search by hand, whichever answer the host gives.
    EXPECT_EQ(bool(member), found);
    FreeSid(admins);
    EXPECT_TRUE(CloseHandle(token));
    return found;
}

TEST(Security, AdministratorsGroupFollowsTheForcedAnswer)
{
    {
        // Must be in place before the token is opened, because the group list is fixed at that
        // moment.
        ScopedEnv env("VALTO_ADMIN", "1");
        EXPECT_TRUE(token_has_admins());
    }
    {
        ScopedEnv env("VALTO_ADMIN", "0");
        EXPECT_FALSE(token_has_admins());
    }
}

TEST(Security, HostAnswerMatchesRootOrAdminGroup)
{
    ::unsetenv("VALTO_ADMIN");
    // Root is an administrator whatever its groups are, so only this case has an answer known in
    // advance.
    if (::geteuid() == 0)
        EXPECT_TRUE(token_has_admins());
    else
        (void)token_has_admins(); // depends on the host's groups; the calls themselves are checked
}

// SID a is the reference: b differs only in arguments beyond its count, c in the authority and d
// in the number of sub-authorities.
TEST(Security, SidsCompareByAuthorityAndSubAuthorities)
{
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    SID_IDENTIFIER_AUTHORITY world = { { 0, 0, 0, 0, 0, 1 } };
    PSID a = nullptr, b = nullptr, c = nullptr, d = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, 32, 544, 0, 0, 0, 0, 0, 0, &a));
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, 32, 544, 9, 9, 9, 9, 9, 9, &b)); // extra values unused
    ASSERT_TRUE(AllocateAndInitializeSid(&world, 2, 32, 544, 0, 0, 0, 0, 0, 0, &c));
    // The third sub-authority is 0, yet it counts: d is 20 bytes long and a is 16, so they are not
    // equal.
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 3, 32, 544, 0, 0, 0, 0, 0, 0, &d));
    EXPECT_TRUE(EqualSid(a, b));
    EXPECT_FALSE(EqualSid(a, c));
    EXPECT_FALSE(EqualSid(a, d));
    EXPECT_EQ(GetLengthSid(a), 16u);
    PSID bad = nullptr;
    // Nine is one more than the eight sub-authority parameters can supply.
    EXPECT_FALSE(AllocateAndInitializeSid(&nt, 9, 0, 0, 0, 0, 0, 0, 0, 0, &bad));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    for (PSID sid : { a, b, c, d })
        FreeSid(sid);
}

TEST(Security, OnlyTheCurrentProcessHasAToken)
{
    HANDLE token = nullptr;
    // Any value other than the pseudo handle of the current process is refused.
    EXPECT_FALSE(OpenProcessToken(reinterpret_cast<HANDLE>(intptr_t(1234)), TOKEN_QUERY, &token));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    DWORD needed = 0;
    EXPECT_FALSE(GetTokenInformation(reinterpret_cast<HANDLE>(intptr_t(1234)), TokenGroups, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

} // namespace
