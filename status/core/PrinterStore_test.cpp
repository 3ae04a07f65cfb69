// The registry store, the profile file and the notification flags, checked
// through a real registry in a fresh machine root.
#include "StatusTestSupport.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "core/PrinterStore.h"
#include "core/Profile.h"
#include "core/RegDefaults.h"
#include "core/Registry.h"
#include "core/StatusClass.h"

using namespace status_test;

// The checks on an empty registry come first, because a missing branch gives 4 only until the
// first printer is added.
TEST(FindPrinterKey, Lookup)
{
    vl::testing::TempRoot root;
    std::string path;
    EXPECT_EQ(FindPrinterKey("PRN", 0, path), 4);
    // The kind is checked before the branch is opened, so a bad kind gives 5 and not 4 even though
    // no branch exists yet.
    EXPECT_EQ(FindPrinterKey("PRN", 2, path), 5);
    EXPECT_EQ(FindPrinterKey("PRN", -1, path), 5);
    // Added out of order and differing only in case, so both match "printer" and the enumeration
    // order has to decide for "a".
    add_printer(kLocalBranch, "b", "Printer");
    add_printer(kLocalBranch, "a", "PRINTER");
    add_printer(kLocalBranch, "c", "");
    add_printer(kNetworkBranch, "0", "\\\\server\\Printer");
    // Names compare without case; the first key in enumeration order wins.
    EXPECT_EQ(FindPrinterKey("printer", 0, path), 0);
    EXPECT_EQ(path, std::string(kLocalBranch) + "\\a");
    EXPECT_EQ(FindPrinterKey("Other", 0, path), 1);
    EXPECT_EQ(FindPrinterKey("", 0, path), 1) << "an empty Name never matches";
    EXPECT_EQ(FindPrinterKey("\\\\SERVER\\printer", 1, path), 0);
    EXPECT_EQ(path, std::string(kNetworkBranch) + "\\0");
    // The whole Name is compared, so the bare printer name does not match the one stored with its
    // server.
    EXPECT_EQ(FindPrinterKey("Printer", 1, path), 1);
    // Ten bytes cannot hold the branch path, let alone the subkey; the call then answers 1, the
    // same as for a name that is not found.
    char small[10];
    EXPECT_EQ(FindPrinterKey("printer", 0, small, sizeof small), 1) << "a path that does not fit is not reported";
    char buffer[260];
    EXPECT_EQ(FindPrinterKey("printer", 0, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, (std::string(kLocalBranch) + "\\a").c_str());
}

// Goes through the three states of a printer: no key, a key without values, and a key with values
// stored.
TEST(PrinterStore, StatusAndComStatus)
{
    vl::testing::TempRoot root;
    const Bytes reply = make_reply(392);
    EXPECT_EQ(StoreStatus("PRN", "", reply.data(), uint32_t(reply.size())), 1);
    EXPECT_EQ(ReadComStatus("PRN", ""), 2);
    // Returns nothing to check; the -1 two lines below shows that it did not create a printer key.
    WriteComStatus("PRN", "", 1);
    uint32_t capacity = 102;
    EXPECT_EQ(ReadStoredStatus("PRN", "", nullptr, &capacity), -1);

    std::string local = add_printer(kLocalBranch, "1", "PRN");
    std::string network = add_printer(kNetworkBranch, "1", "\\\\host\\PRN");
    // A key without the value reads as 2, the same answer as for no key at all.
    EXPECT_EQ(ReadComStatus("PRN", ""), 2);
    // An arbitrary start value, so that the 0 checked below must have been written by the call.
    capacity = 55;
    EXPECT_EQ(ReadStoredStatus("PRN", "", nullptr, &capacity), 0);
    EXPECT_EQ(capacity, 0u);

    EXPECT_EQ(StoreStatus("PRN", "\\\\host\\PRN", reply.data(), uint32_t(reply.size())), 0);
    EXPECT_EQ(get_value(HKEY_CURRENT_USER, local, "Status").data, reply);
    EXPECT_FALSE(get_value(HKEY_CURRENT_USER, network, "Status").has) << "the local name is used when given";
    WriteComStatus("PRN", "", 0);
    EXPECT_EQ(get_value(HKEY_CURRENT_USER, local, "ComStatus").dword(), 0u);
    EXPECT_EQ(ReadComStatus("PRN", ""), 0);
    // An empty local name picks the network printer.
    WriteComStatus("", "\\\\host\\PRN", 3);
    // A null local name counts as empty, and the network name is found whatever its case.
    EXPECT_EQ(ReadComStatus(nullptr, "\\\\HOST\\prn"), 3);

    // With no destination the capacity is output only: starting from 0 it becomes 102, the size of
    // the stored reply.
    capacity = 0;
    EXPECT_EQ(ReadStoredStatus("PRN", "", nullptr, &capacity), 1);
    EXPECT_EQ(capacity, 102u);
    // The buffer is 10 bytes longer than the capacity passed, so a copy that ran past 30 would
    // show in byte 30 and still stay inside the buffer.
    Bytes out(40, 0xEE);
    capacity = 30;
    EXPECT_EQ(ReadStoredStatus("PRN", "", out.data(), &capacity), 1);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 30, reply.begin()));
    EXPECT_EQ(out[30], 0xEE) << "at most the capacity is copied";
}

// A poll stores values that are mostly in place already; what is in place
// must be exactly the value meant, type included, or it is written.
TEST(PrinterStore, StoredValuesEndExactlyAsMeant)
{
    vl::testing::TempRoot root;
    const Bytes reply = make_reply(0);
    const std::string path = std::string(kLocalBranch) + "\\1";
    struct Case {
        const char* what;
        std::function<void()> before;
    } cases[] = {
        { "no key yet", [] {} },
        { "nothing stored", [&] { add_printer(kLocalBranch, "1", "PRN"); } },
        { "the same values",
            [&] {
                set_binary(HKEY_CURRENT_USER, path, "Status", reply);
                set_dword(HKEY_CURRENT_USER, path, "ComStatus", 1);
            } },
        { "the same bytes as other types",
            [&] {
                // The last byte is left out because a text value is stored with a null of its own,
                // which brings the data back to the reply's length.
                set_text(HKEY_CURRENT_USER, path, "Status", std::string(reply.begin(), reply.end() - 1));
                // 1, 0, 0, 0 is how a DWORD of 1 is stored, so only the type tells this value from
                // the right one.
                set_binary(HKEY_CURRENT_USER, path, "ComStatus", Bytes { 1, 0, 0, 0 });
            } },
        { "longer values that start the same",
            [&] {
                Bytes longer = reply;
                // 700 bytes do not fit the 512-byte buffer that the store compares with; the query
                // then fails, which counts as different, and the value is written.
                longer.resize(700, 0);
                set_binary(HKEY_CURRENT_USER, path, "Status", longer);
                // Five bytes whose first four are those of the DWORD 1: the length has to be
                // compared as well as the bytes.
                set_binary(HKEY_CURRENT_USER, path, "ComStatus", Bytes { 1, 0, 0, 0, 0 });
            } },
        { "one byte different",
            [&] {
                Bytes other = reply;
                // The change is in byte 101, the last one, so a comparison that stopped short
                // would take the old value for the new.
                other[101] ^= 1;
                set_binary(HKEY_CURRENT_USER, path, "Status", other);
                // 0x101 has the same low byte as 1, so looking at the first byte alone would not
                // be enough.
                set_dword(HKEY_CURRENT_USER, path, "ComStatus", 0x101);
            } },
    };
    for (const Case& c : cases) {
        c.before();
        EXPECT_EQ(store_status_at(path, reply.data(), uint32_t(reply.size())), 0) << c.what;
        write_com_status_at(path, 1);
        Value status = get_value(HKEY_CURRENT_USER, path, "Status");
        EXPECT_EQ(status.type, DWORD(REG_BINARY)) << c.what;
        EXPECT_EQ(status.data, reply) << c.what;
        Value com = get_value(HKEY_CURRENT_USER, path, "ComStatus");
        EXPECT_EQ(com.type, DWORD(REG_DWORD)) << c.what;
        EXPECT_EQ(com.dword(), 1u) << c.what;
    }
}

// The profile's text is kept between polls, but a file rewritten at once
// with another text of the same length is read again.
TEST(Profile, RewrittenFileIsReadAgain)
{
    vl::testing::TempRoot root;
    std::string file = add_profile(root, "TN-500", "[TN-500]\r\nITEM100=0\r\n");
    int32_t value = -1;
    // The values written are 1, 0, 1, 0. Each differs from the one before, the 0 written at the
    // start included, so an answer from the old text fails at once.
    for (int flip = 1; flip <= 4; ++flip) {
        add_profile(root, "TN-500", "[TN-500]\r\nITEM100=" + std::to_string(flip % 2) + "\r\n");
        EXPECT_EQ(ReadProfileInt(file.c_str(), "TN-500", "ITEM100", &value), 0);
        EXPECT_EQ(value, flip % 2) << "rewrite " << flip;
    }
    // Removes the host file that stands for C:\valto\TN500.INI in the temporary root.
    std::filesystem::remove(root.path() + "/drives/c/valto/TN500.INI");
    EXPECT_EQ(ReadProfileInt(file.c_str(), "TN-500", "ITEM100", &value), 1) << "a file that is gone is gone";
}

// The lookup needs three things: a registry entry for the name, the file it points to, and a
// section of that name in the file. Lacking one of them gives 1.
TEST(Profile, FileLookupAndReaders)
{
    vl::testing::TempRoot root;
    std::string path;
    EXPECT_EQ(ProfileFilePath(path, "TN-500"), 1);
    // A section whose name merely starts with TN-500 comes first and holds another MaxCaset, so
    // matching by prefix would read 9 in place of 3.
    std::string file = add_profile(root, "TN-500", "[TN-500X]\r\nMaxCaset=9\r\n[TN-500]\r\nMaxCaset=3\r\nVLWVER=\"2.1\"\r\n");
    EXPECT_EQ(ProfileFilePath(path, "TN-500"), 0);
    EXPECT_EQ(path, file);
    set_text(HKEY_LOCAL_MACHINE, "software\\VALTO\\WCH3\\Profile", "TN-500Y", file);
    EXPECT_EQ(ProfileFilePath(path, "TN-500Y"), 1) << "the file lacks the section";
    set_text(HKEY_LOCAL_MACHINE, "software\\VALTO\\WCH3\\Profile", "Gone", "C:\\valto\\missing.ini");
    EXPECT_EQ(ProfileFilePath(path, "Gone"), 1);

    int32_t value = -1;
    // The readers return 0 for a value found, -1 when the section lacks it, and 1 when the section
    // or the file is missing.
    EXPECT_EQ(ReadProfileInt(file.c_str(), "TN-500", "MaxCaset", &value), 0);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(ReadProfileInt(file.c_str(), "TN-500", "MaxIC", &value), -1);
    EXPECT_EQ(ReadProfileInt(file.c_str(), "TN-5", "MaxCaset", &value), 1);
    EXPECT_EQ(ReadProfileInt("C:\\valto\\missing.ini", "TN-500", "MaxCaset", &value), 1);
    char text[260];
    EXPECT_EQ(ReadProfileString(file.c_str(), "TN-500", "VLWVER", text), 0);
    // The quotes around the value in the file are not part of the result.
    EXPECT_STREQ(text, "2.1");
    // MaxCaset is in the section, but its value has no quotes, and the string reader treats that
    // as missing.
    EXPECT_EQ(ReadProfileString(file.c_str(), "TN-500", "MaxCaset", text), -1);

    ProfileSettings settings("TN-500", 0);
    EXPECT_TRUE(settings.is_valid());
    EXPECT_EQ(settings.ReadText("VLWVER", "none", 260), "2.1");
    EXPECT_EQ(settings.ReadText("Missing", "none", 260), "none");
    // Settings without a profile can still be asked; they answer with the caller's default.
    ProfileSettings missing("Nothing", 0);
    EXPECT_FALSE(missing.is_valid());
    EXPECT_EQ(missing.ReadText("VLWVER", "none", 260), "none");
}

// The profile is the same in all cases, so the differences come from what the key holds. With a
// key that has no values, the item comes from the profile, the sound is not looked up and the
// result is 1; with only the sound missing, the profile supplies it and the result is 0.
TEST(ReadNotifyFlags, RegistryThenProfile)
{
    struct Case {
        const char* what;
        bool key;
        // Absent is -2 because -1 is what the code under test reads as a missing value.
        int sound;     // SoundNotifyEnable in the key, -2 = absent
        int notify100; // Notify\100, -2 = absent
        int item;
        int32_t sound_flag;
        int32_t item_flag;
        // How many of the two flags were found nowhere.
        int result;
    } cases[] = {
        { "key says sound 1, item 100 off", true, 1, 0, 100, 0, 0, 0 },
        { "key says sound 1, item 100 on", true, 1, 1, 100, 1, 1, 0 },
        { "item 12 is always notified", true, 1, -2, 12, 1, 1, 0 },
        { "item 11 too, sound from the key", true, 0, -2, 11, 0, 1, 0 },
        { "no key: item 7 from the profile, sound not looked up", false, -2, -2, 7, 0, 1, 1 },
        { "no key: item 12 comes from the profile like any other", false, -2, -2, 12, 0, 0, 2 },
        { "key without values: item from the profile", true, -2, -2, 100, 0, 1, 1 },
        { "key with item only: sound from the profile", true, -2, 1, 100, 1, 1, 0 },
    };
    for (const Case& c : cases) {
        // A new root for each case, so that no key or value is left over from the one before.
        vl::testing::TempRoot case_root;
        add_profile(case_root, "TN-500", "[TN-500]\nITEM007=1\nITEM100=1\nSoundNotifyEnable=1\n");
        if (c.key) {
            std::string key = add_printer(kLocalBranch, "0", "PRN");
            if (c.sound != -2)
                set_dword(HKEY_CURRENT_USER, key, "SoundNotifyEnable", uint32_t(c.sound));
            if (c.notify100 != -2)
                set_dword(HKEY_CURRENT_USER, key + "\\Notify", "100", uint32_t(c.notify100));
        }
        // Neither flag can come out as -9, so a call that left an output unwritten would be
        // noticed.
        int32_t sound = -9, item = -9;
        EXPECT_EQ(ReadNotifyFlags("PRN", "", c.item, &sound, &item, "TN-500"), c.result) << c.what;
        EXPECT_EQ(sound, c.sound_flag) << c.what;
        EXPECT_EQ(item, c.item_flag) << c.what;
    }
}

TEST(ReadNotifyFlags, AProfileChangedBetweenPollsIsSeenAtOnce)
{
    // A profile left alone for two seconds is kept between polls, with the
    // answers read from it; a rewrite, even to the same size, or a file of
    // another case put in its place is seen by the next poll.
    vl::testing::TempRoot root;
    const std::string folder = root.path() + "/drives/c/valto/";
    add_profile(root, "TN-500", "[TN-500]\nITEM007=1\n");
    // Just over the two seconds, so that the polls below work with a profile that is kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    // The flag of item 7, or -1 when no profile says it.
    auto item7 = [] {
        int32_t sound = -9, item = -9;
        // The result is 1 when the profile gave the item, since there is no printer key and the
        // sound is then not looked up. Without a profile both flags are missing, the result is 2
        // and the lambda gives -1.
        return ReadNotifyFlags("PRN", "", 7, &sound, &item, "TN-500") == 1 ? item : -1;
    };
    EXPECT_EQ(item7(), 1);
    // The second poll can use what the first one kept and has to give the same answer.
    EXPECT_EQ(item7(), 1);
    // Only the digit changes, so the file size does not give the rewrite away.
    std::ofstream(folder + "TN500.INI", std::ios::binary) << "[TN-500]\nITEM007=0\n";
    EXPECT_EQ(item7(), 0);
    std::filesystem::remove(folder + "TN500.INI");
    // On a host that tells case apart this is a different file, yet the registered path has to
    // lead to it.
    std::ofstream(folder + "tn500.ini", std::ios::binary) << "[TN-500]\nITEM007=1\n";
    EXPECT_EQ(item7(), 1);
    std::filesystem::remove(folder + "tn500.ini");
    EXPECT_EQ(item7(), -1);
}

// ITEMNUM is the number of items to find, not the highest item number, so items 0, 2 and 5 satisfy
// a count of 3. Finding only two of three gives 5, but those two are written all the same.
TEST(SetRegDefaultValue, SeedsThePrinterKey)
{
    struct Case {
        const char* what;
        const char* profile;
        bool notify_exists;
        // 0 = all items written, 3 = the Notify key was already there, 4 = no ITEMNUM, 5 = fewer
        // items than ITEMNUM says.
        int result;
        std::vector<std::pair<const char*, uint32_t>> notify_values;
    } cases[] = {
        { "items 0, 2 and 5 of 3", "ITEMNUM=3\nITEM000=1\nITEM002=0\nITEM005=1\n", false, 0,
          { { "000", 1 }, { "002", 0 }, { "005", 1 } } },
        { "two of three", "ITEMNUM=3\nITEM000=1\nITEM005=1\n", false, 5, { { "000", 1 }, { "005", 1 } } },
        { "no ITEMNUM", "ITEM000=1\n", false, 4, {} },
        { "Notify exists", "ITEMNUM=1\nITEM000=1\n", true, 3, {} },
        { "stops at ITEMNUM", "ITEMNUM=1\nITEM001=1\nITEM002=1\n", false, 0, { { "001", 1 } } },
    };
    for (const Case& c : cases) {
        vl::testing::TempRoot root;
        // The section after the printer's own holds an item as well. In the "two of three" case a
        // search that ran on past the section would find its third item there and answer 0.
        std::string file = add_profile(root, "TN-500",
                                       std::string("[TN-500]\nSoundNotifyEnable=1\nTrayIconEnable=2\nMaxCaset=4\n")
                                           + c.profile + "[Other]\nITEM009=1\n");
        std::string key = add_printer(kLocalBranch, "0", "PRN");
        if (c.notify_exists)
            set_dword(HKEY_CURRENT_USER, key + "\\Notify", "100", 0);
        EXPECT_EQ(write_reg_defaults(file.c_str(), "TN-500", key.c_str()), c.result) << c.what;
        // The general values are expected in every case, so they are written even when the items
        // end in 3, 4 or 5.
        EXPECT_EQ(get_value(HKEY_CURRENT_USER, key, "SoundNotifyEnable").dword(), 1u) << c.what;
        EXPECT_EQ(get_value(HKEY_CURRENT_USER, key, "TrayIconEnable").dword(), 2u) << c.what;
        EXPECT_EQ(get_value(HKEY_CURRENT_USER, key, "TrayIconSelected").dword(), 0u) << "written as 0 when missing";
        EXPECT_EQ(get_value(HKEY_CURRENT_USER, key, "MaxCaset").dword(), 4u) << c.what;
        // MaxIC is treated differently from TrayIconSelected: when the profile lacks it, the value
        // is left out.
        EXPECT_FALSE(get_value(HKEY_CURRENT_USER, key, "MaxIC").has) << "not written when missing";
        for (const auto& [name, value] : c.notify_values)
            EXPECT_EQ(get_value(HKEY_CURRENT_USER, key + "\\Notify", name).dword(), value) << c.what << " " << name;
        EXPECT_FALSE(get_value(HKEY_CURRENT_USER, key + "\\Notify", "009").has) << c.what;
        if (c.notify_exists) {
            EXPECT_EQ(get_value(HKEY_CURRENT_USER, key + "\\Notify", "100").dword(), 0u) << "the user's choice stays";
        }
    }
    vl::testing::TempRoot root;
    // A missing profile gives 1, and the printer key must not be created on the way.
    EXPECT_EQ(write_reg_defaults("C:\\none.ini", "TN-500", "software\\VALTO\\WCH3\\WCHData\\VLLTarget\\9"), 1);
    EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, "software\\VALTO\\WCH3\\WCHData\\VLLTarget\\9"));
    // Without a key path there is no printer key: nothing lands in the hive's root.
    std::string file = add_profile(root, "TN-500", "[TN-500]\nSoundNotifyEnable=1\nITEMNUM=0\n");
    EXPECT_EQ(write_reg_defaults(file.c_str(), "TN-500", nullptr), 1);
    // An empty subkey path names the root of the hive itself, which is where a null key path could
    // have led.
    EXPECT_FALSE(get_value(HKEY_CURRENT_USER, "", "SoundNotifyEnable").has);
}

TEST(Registry, Wrapper)
{
    vl::testing::TempRoot root;
    // A key that failed to open can still be used for reading: the readers return the caller's
    // default and the enumeration is empty.
    Registry missing(HKEY_CURRENT_USER, "software\\none", false);
    EXPECT_FALSE(missing.is_open());
    EXPECT_EQ(missing.ReadDword("x", -1), -1);
    EXPECT_EQ(missing.ReadText("x", "dflt", 10), "dflt");
    EXPECT_EQ(missing.enum_subkey(0), "");
    {
        // Creating this key makes the parent software\t along with it, which the deletion at the
        // end relies on.
        Registry created(HKEY_CURRENT_USER, "software\\t\\a", true);
        EXPECT_TRUE(created.is_open());
        EXPECT_TRUE(created.created_new());
        EXPECT_EQ(created.access(), DWORD(KEY_ALL_ACCESS));
        EXPECT_TRUE(created.WriteText("s", "hello"));
        EXPECT_TRUE(created.WriteDword("d", 0xFFFFFFFFu));
        const uint8_t bytes[] = { 1, 2, 3 };
        EXPECT_TRUE(created.WriteBinary("b", bytes, 3));
        EXPECT_TRUE(created.is_text("s"));
        EXPECT_TRUE(created.is_dword("d"));
        EXPECT_TRUE(created.is_binary("b"));
        EXPECT_FALSE(created.is_text("d"));
        // The limit includes the closing null: "hello" needs 6 bytes, so 4 gives the default and
        // not a shortened text, while 6 is just enough.
        EXPECT_EQ(created.ReadText("s", "dflt", 4), "dflt") << "a value longer than the maximum is not read";
        EXPECT_EQ(created.ReadText("s", "dflt", 6), "hello");
        EXPECT_EQ(created.ReadText("d", "dflt", 10), "dflt");
        // The DWORD is returned signed, so 0xFFFFFFFF comes back as -1. A caller that passes -1 as
        // the default cannot tell it from a missing value.
        EXPECT_EQ(created.ReadDword("d", 5), -1);
        // A value of another type counts as missing, for text and for DWORDs alike.
        EXPECT_EQ(created.ReadDword("s", 5), 5);
        EXPECT_EQ(created.ValueSize("b"), 3u);
        EXPECT_EQ(created.ValueSize("none"), 0u);
        std::vector<uint8_t> out;
        EXPECT_TRUE(created.ReadBinary("b", out));
        EXPECT_EQ(out, (std::vector<uint8_t> { 1, 2, 3 }));
        // Index 0 is the value written first. Three values exist, so index 3 is past the end and
        // gives an empty name.
        EXPECT_EQ(created.enum_value(0), "s");
        EXPECT_EQ(created.enum_value(3), "");
        EXPECT_TRUE(created.DeleteValue("s"));
        EXPECT_FALSE(created.DeleteValue("s"));
    }
    // Asked to create as before, but the key exists by now, so it is opened and not reported as
    // new.
    Registry again(HKEY_CURRENT_USER, "software\\t\\a", true);
    EXPECT_FALSE(again.created_new());
    // Gives "a" a subtree, because RegDeleteKey refuses a key that has subkeys; DeleteSubkey has
    // to remove the tree.
    set_dword(HKEY_CURRENT_USER, "software\\t\\a\\b\\c", "x", 1);
    Registry parent(HKEY_CURRENT_USER, "software\\t", false, KEY_ALL_ACCESS);
    EXPECT_EQ(parent.enum_subkey(0), "a");
    EXPECT_TRUE(parent.DeleteSubkey("a"));
    EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, "software\\t\\a"));
    EXPECT_FALSE(parent.DeleteSubkey("a"));
}

// Lookups are remembered between calls; every change of the branch that can
// change the answer must still be seen.
TEST(FindPrinterKey, RememberedLookupsFollowTheBranch)
{
    vl::testing::TempRoot root;
    std::string path;
    add_printer(kLocalBranch, "m", "PRN");
    add_printer(kLocalBranch, "x", "Other");
    // This search fills the memory: two subkeys in the branch, with the match at "m".
    ASSERT_EQ(FindPrinterKey("PRN", 0, path), 0);
    EXPECT_EQ(path, std::string(kLocalBranch) + "\\m");
    // Names are remembered with their case folded, so this call can use the entry made for "PRN".
    EXPECT_EQ(FindPrinterKey("prn", 0, path), 0);

    // A new key earlier in enumeration order with the same name wins.
    add_printer(kLocalBranch, "a", "prn");
    // The branch has gone from two subkeys to three, so the count alone rules out the remembered
    // answer.
    ASSERT_EQ(FindPrinterKey("PRN", 0, path), 0);
    EXPECT_EQ(path, std::string(kLocalBranch) + "\\a");

    // One key removed and another added before it: same count, new answer.
    ASSERT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, (std::string(kLocalBranch) + "\\x").c_str()), ERROR_SUCCESS);
    add_printer(kLocalBranch, "0", "Prn");
    // The count is three again, as remembered, but the first subkey is now "0" where "a" was
    // remembered. Comparing the subkeys up to the match is what reveals the change.
    ASSERT_EQ(FindPrinterKey("PRN", 0, path), 0);
    EXPECT_EQ(path, std::string(kLocalBranch) + "\\0");

    // The remembered key renamed: found no more, or found elsewhere.
    set_text(HKEY_CURRENT_USER, std::string(kLocalBranch) + "\\0", "Name", "Renamed");
    // Count and subkeys are unchanged here; only reading the Name of the remembered key again
    // shows that it no longer fits.
    ASSERT_EQ(FindPrinterKey("PRN", 0, path), 0);
    EXPECT_EQ(path, std::string(kLocalBranch) + "\\a");
    set_text(HKEY_CURRENT_USER, std::string(kLocalBranch) + "\\a", "Name", "Gone");
    set_text(HKEY_CURRENT_USER, std::string(kLocalBranch) + "\\m", "Name", "Gone too");
    // With no match left, the remembered path through "a" must not be returned.
    EXPECT_EQ(FindPrinterKey("PRN", 0, path), 1);

    // Another machine root does not see this one's answers.
    vl::testing::TempRoot other;
    // The first root also has a key named "Renamed", at "0". The machine root is part of what is
    // remembered, so the answer has to be this root's "z".
    add_printer(kLocalBranch, "z", "Renamed");
    ASSERT_EQ(FindPrinterKey("Renamed", 0, path), 0);
    EXPECT_EQ(path, std::string(kLocalBranch) + "\\z");
}
