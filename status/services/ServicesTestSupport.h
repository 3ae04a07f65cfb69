// For the services tests: a machine root with a model profile file, the
// driver key with its install folder, and the module-wide state reset.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/ModuleState.h"
#include "core/Registry.h"
#include "services/Language.h"
#include "vl/core.h"
#include "vl/test_root.h"

class ServicesTest : public ::testing::Test {
protected:
    static constexpr const char* kModel = "TN-500";
    static constexpr const char* kDriverKey = "software\\VALTO\\WCH3\\Driver\\VALTO TN-500";

    void SetUp() override
    {
        LanguageSection.clear();
        CommonKey = kDriverKey;
        m_install = m_root.path() + "/install";
        std::filesystem::create_directories(m_install);
        m_profile = m_root.path() + "/model.ini";
        Registry(HKEY_LOCAL_MACHINE, "software\\VALTO\\WCH3\\Profile", true).WriteText(kModel, m_profile.c_str());
        set_install_path(m_install.c_str());
        ::setenv("VALTO_LANGID", "0x0411", 1);
    }
    void TearDown() override
    {
        LanguageSection.clear();
        CommonKey.clear();
        ::unsetenv("VALTO_LANGID");
    }

    void set_install_path(const char* folder)
    {
        Registry key(HKEY_LOCAL_MACHINE, kDriverKey, true);
        if (folder)
            key.WriteText("InstallPath", folder);
        else
            key.DeleteValue("InstallPath");
    }
    void write_profile(const std::string& text) { std::ofstream(m_profile, std::ios::binary) << text; }
    // A new folder whose host path is exactly length characters long.
    std::string folder_of_length(size_t length)
    {
        std::string path = m_root.path() + "/long";
        while (path.size() < length) {
            size_t part = std::min<size_t>(length - path.size() - 1, 100);
            path += "/" + std::string(part ? part : 1, 'f');
        }
        EXPECT_EQ(path.size(), length);
        std::filesystem::create_directories(path);
        return path;
    }
    void touch(const std::string& name) { std::ofstream(m_install + "/" + name) << "x"; }

    vl::testing::TempRoot m_root;
    std::string m_install;
    std::string m_profile;
};
